// Macro evaluation on the optimised build: `&cExpr` of a small expression evaluated 1,000,000
// times as the MACLOAD instruction does it (compile, run), once with a text that changes
// every time and once with the same text, beside the same expression compiled once and evaluated
// 1,000,000 times (how a filter or index key given as text runs after its first record). The
// goal is a compilation of a short expression under 1 microsecond.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "macro/rt/macrort.h"
#include "vm/cmdarg.h"
#include "vm/memvars.h"
#include "vm/stack.h"
#include "vm/symbols.h"
#include "vm/vm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int N = 1000000;

double nsPer(Clock::time_point t0, int n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

// MACLOAD of the text: the text on the stack is replaced by its value, which is then dropped.
int64_t macload(const std::string& text) {
  vl_vmPushString(text.data(), text.size());
  vl_macroGetValue(vl_stack.pos[-1], 0, 0x40);
  int64_t v = vl_itemGetL(vl_stack.pos[-1]);
  vl_stackPop();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  vl_cmdargInit(argc, argv);
  vl_vmInit(false);
  VlDynSym* n = vl_dynsymGet("NAGE");
  vl_memvarCreate(n, VL_MV_PUBLIC, nullptr);
  VlItem v;
  v.type = VL_IT_NIL;
  vl_itemPutNI(&v, 41);
  vl_memvarAssign(n, &v);

  // The room a frame's symbol and self would take: the code runs as if called from p-code.
  vl_vmPushNil();
  vl_vmPushNil();

  // 1,000 different texts, used in turn.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("NAGE > " + std::to_string(i) + " .AND. NAGE < 90");
  int64_t sum = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < N; ++i) sum += macload(texts[i % 1000]);
  double changing = nsPer(t0, N);

  const std::string same = "NAGE > 30 .AND. NAGE < 90";
  t0 = Clock::now();
  for (int i = 0; i < N; ++i) sum += macload(same);
  double fixed = nsPer(t0, N);

  VlMacro* m = vl_macroCompile(same.c_str());
  VlItem r;
  r.type = VL_IT_NIL;
  t0 = Clock::now();
  for (int i = 0; i < N; ++i) {
    vl_macroEval(m, &r);
    sum += vl_itemGetL(&r);
  }
  double once = nsPer(t0, N);
  vl_macroDelete(m);

  std::printf("&cExpr, a changing text (compiled each time): %.0f ns per evaluation\n", changing);
  std::printf("&cExpr, the same text (the compiled code kept): %.0f ns per evaluation\n", fixed);
  std::printf("the same text compiled once:                  %.0f ns per evaluation (checksum %lld)\n", once,
              static_cast<long long>(sum));
  return vl_vmQuit();
}
