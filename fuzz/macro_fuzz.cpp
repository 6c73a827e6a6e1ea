// libFuzzer target: arbitrary bytes as macro texts, compiled by the run-time services and run
// (as an expression, as a block, as TYPE() and as text substitution) in an initialised VM. The
// text is handed over in a buffer of exactly its length, so any read past it is reported. Runs
// stop after about a million instructions; only side-effect-free functions are left callable
// (everything else answers NIL), so the fuzzer cannot touch files, wait for keys or quit.
// Built only with the fuzz preset (clang): cmake --preset fuzz && cmake --build --preset fuzz
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "macro/rt/macrort.h"
#include "vm/cmdarg.h"
#include "vm/errapi.h"
#include "vm/executor.h"
#include "vm/extend.h"
#include "vm/memvars.h"
#include "vm/stack.h"
#include "vm/symbols.h"
#include "vm/vm.h"
#include "vm/vmcall.h"

namespace {

void nilResult() { vl_ret(); }
VlSymbol s_standIns[] = {
    {"__ERRORBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
    {"__BREAKBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
};
struct Register {
  Register() { vl_vmProcessSymbols(s_standIns, 2, "macro_fuzz.cpp", VL_PCODE_VERSION); }
} s_register;

// Every error takes its default when it has one, a substitutable one gets NIL, anything else ends
// the run (a break flag, cleared after each input).
VlItem* answer(VlErrorHandler* h) {
  if (vl_itemGetL(vl_objSendMsg(h->error, "CANSUBSTITUTE", 0))) return vl_itemNew(nullptr);
  if (vl_itemGetL(vl_objSendMsg(h->error, "CANDEFAULT", 0))) {
    VlItem* no = vl_itemNew(nullptr);
    vl_itemPutL(no, false);
    return no;
  }
  vl_vmRequestRestore(VL_REQ_BREAK);
  return nullptr;
}
VlErrorHandler s_handler{answer, nullptr, nullptr, nullptr, nullptr};

// The step limit: the executor polls every 65,536 instructions.
int s_polls;
void poll() {
  if (++s_polls > 16) vl_vmRequestRestore(VL_REQ_BREAK);
}

void init() {
  static char prog[] = "macro_fuzz";
  static char* argv[] = {prog, nullptr};
  vl_cmdargInit(1, argv);
  vl_vmInit(false);
  vl_errorHandler(&s_handler);
  vl_vmSetPollHook(poll);
  // Functions that only compute stay; every other one answers NIL.
  static const std::set<std::string> keep = {
      "ABS", "ASC", "AT", "CHR", "CTOD", "DAY", "DTOC", "DTOS", "EMPTY", "INT", "LEFT", "LEN", "LOWER", "LTRIM",
      "MAX", "MIN", "MONTH", "RIGHT", "ROUND", "RTRIM", "STR", "SUBSTR", "TRIM", "TYPE", "UPPER", "VAL", "VALTYPE",
      "YEAR", "ALLTRIM", "EVAL", "AADD", "ATAIL", "HASH", "__EVAL", "ERRORNEW", "__ERRORBLOCK", "__BREAKBLOCK"};
  for (uint32_t i = 0; i < vl_dynsymCount(); ++i) {
    VlSymbol* s = vl_dynsymAt(i)->symbol;
    if (s->value.func && !(s->scope & VL_FS_PCODEFUNC) && !keep.count(s->name)) s->value.func = nilResult;
    // P-code functions (the library modules) are not linked here.
  }
  VlItem v;
  v.type = VL_IT_NIL;
  vl_itemPutC(&v, "1 + 2");
  VlDynSym* x = vl_dynsymGet("X");
  vl_memvarCreate(x, VL_MV_PUBLIC, nullptr);
  vl_memvarAssign(x, &v);
  vl_itemClear(&v);
  // The room a frame's symbol and self would take: the macro instructions run as if called from
  // p-code.
  vl_vmPushNil();
  vl_vmPushNil();
}

void settle(int32_t mark) {
  vl_vmRequestReset();
  vl_stackRemove(mark);
  s_polls = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (init(), true);
  (void)ready;
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  int32_t mark = vl_stackTopOffset();

  if (VlMacro* m = vl_macroCompileLen(text.get(), size)) {
    VlItem r;
    r.type = VL_IT_NIL;
    vl_macroEval(m, &r);
    vl_itemClear(&r);
    vl_macroDelete(m);
  }
  settle(mark);

  VlItem block;
  block.type = VL_IT_NIL;
  if (vl_macroCompileBlock(text.get(), size, &block)) vl_vmEvalBlock(&block);
  vl_itemClear(&block);
  settle(mark);

  VlItem item;
  item.type = VL_IT_NIL;
  vl_itemPutCL(&item, text.get(), size);
  (void)vl_macroGetType(&item, 0x40);
  settle(mark);

  // As MACLOAD, MACSTORE and MACTEXT see it.
  vl_vmPush(&item);
  vl_macroGetValue(vl_stack.pos[-1], 0, 0x40);
  settle(mark);
  vl_vmPushNil();
  vl_vmPush(&item);
  vl_macroSetValue(vl_stack.pos[-1], 0x40);
  settle(mark);
  vl_vmPush(&item);
  vl_macroTextValue(vl_stack.pos[-1]);
  settle(mark);
  vl_itemClear(&item);
  return 0;
}
