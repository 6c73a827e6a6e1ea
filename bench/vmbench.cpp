// Executor benchmarks on hand-assembled p-code: an integer loop, a call-heavy recursion (fib),
// string concatenation, an array built with AADD and summed by index, and string building with
// STR/LTRIM/UPPER. Each prints its result and the best time of a few runs, so bench/run.sh can
// set them beside the same programs in Lua 5.4 (bench/NAME.lua). Times are processor time.
//
//   vl_bench loop|fib|concat|array|strings|block [repetitions [count]]
//
// block evaluates {|| .T.} 10,000,000 times from C++ through vl_vmEvalBlock, the way the work
// areas evaluate FOR/WHILE blocks once a record: the fixed cost of a block call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../tests/unit/asm.h"
#include "vm/cmdarg.h"
#include "vm/extend.h"
#include "vm/stack.h"
#include "vm/vm.h"
#include "vm/vmcall.h"

// The run-time's error-system stand-ins (the library modules are not linked here): no error is
// expected, so no error block is installed.
VL_FUNC(__ERRORBLOCK) { vl_ret(); }
VL_FUNC(__BREAKBLOCK) { vl_ret(); }
VL_NATIVE_MODULE(bench_support, VL_FUNCENTRY(__ERRORBLOCK), VL_FUNCENTRY(__BREAKBLOCK));

namespace {

// LOOP(n): s := 0; i := 0; DO WHILE i < n; s := s + i; i++; ENDDO; RETURN s
const char* kLoop =
    "ENTER 2 1\n"
    "LOCALSETINT 2 0\n"
    "LOCALSETINT 3 0\n"
    "top: LOADLOCAL1 3\nLOADLOCAL1 1\nLT\nIFNOT1 done\n"
    "LOADLOCAL1 2\nLOADLOCAL1 3\nADD\nSTORELOCAL1 2\n"
    "LOCALADDINT 3 1\n"
    "GOTO1 top\n"
    "done: LOADLOCAL1 2\nSETRESULT\nPROCEXIT";

// FIB(n): IF n < 2; RETURN n; ENDIF; RETURN FIB(n - 1) + FIB(n - 2)
const char* kFib =
    "ENTER 0 1\n"
    "LOADLOCAL1 1\nPUTINT8 2\nLT\nIFNOT1 rec\n"
    "LOADLOCAL1 1\nSETRESULT\nPROCEXIT\n"
    "rec: PUTSYM1 FIB\nPUTNIL\nLOADLOCAL1 1\nADDINT16 -1\nCALLF1 1\n"
    "PUTSYM1 FIB\nPUTNIL\nLOADLOCAL1 1\nADDINT16 -2\nCALLF1 1\n"
    "ADD\nSETRESULT\nPROCEXIT";

// CONCAT(n): s := ""; FOR i := 1 TO n; s := s + "abc"; NEXT; RETURN LEN(s) (as the length)
const char* kConcat =
    "ENTER 2 1\n"
    "LOCALSETSTR 2 \"\"\n"
    "LOCALSETINT 3 1\n"
    "top: LOADLOCAL1 3\nLOADLOCAL1 1\nLE\nIFNOT1 done\n"
    "LOADLOCAL1 2\nPUTSTR1 \"abc\"\nADD\nSTORELOCAL1 2\n"
    "LOCALADDINT 3 1\n"
    "GOTO1 top\n"
    "done: LOADLOCAL1 2\nSETRESULT\nPROCEXIT";

// ARRAY(n), in the shapes the compiler gives FOR loops (LOOPCHECK):
//   a := {}; s := 0
//   FOR i := 1 TO n; AADD(a, i); NEXT
//   nLen := LEN(a)
//   FOR k := 1 TO 3; FOR i := 1 TO nLen; s := s + a[i]; NEXT; NEXT
//   RETURN s
const char* kArray =
    "ENTER 5 1\n"
    "MAKEARRAY 0\nSTORELOCAL1 2\n"
    "LOCALSETINT 4 0\n"
    "LOCALSETINT 3 1\n"
    "GOTO1 t1\n"
    "b1: PUTSYM1 AADD\nPUTNIL\nLOADLOCAL1 2\nLOADLOCAL1 3\nCALLP1 2\n"
    "LOCALADDINT 3 1\n"
    "t1: LOADLOCAL1 3\nLOADLOCAL1 1\nPUTONE\nLOOPCHECK\nIFSO1 b1\n"
    "PUTSYM1 LEN\nPUTNIL\nLOADLOCAL1 2\nCALLF1 1\nSTORELOCAL1 6\n"
    "LOCALSETINT 5 1\n"
    "GOTO1 t2\n"
    "b2: LOCALSETINT 3 1\n"
    "GOTO1 t3\n"
    "b3: LOADLOCAL1 4\nLOADLOCAL1 2\nLOADLOCAL1 3\nELEMGET\nADD\nSTORELOCAL1 4\n"
    "LOCALADDINT 3 1\n"
    "t3: LOADLOCAL1 3\nLOADLOCAL1 6\nPUTONE\nLOOPCHECK\nIFSO1 b3\n"
    "LOCALADDINT 5 1\n"
    "t2: LOADLOCAL1 5\nPUTINT8 3\nPUTONE\nLOOPCHECK\nIFSO1 b2\n"
    "LOADLOCAL1 4\nSETRESULT\nPROCEXIT";

// STRINGS(n): FOR i := 1 TO n; s := UPPER(LTRIM(STR(i, 10)) + "abc"); NEXT; RETURN s
const char* kStrings =
    "ENTER 2 1\n"
    "LOCALSETSTR 2 \"\"\n"
    "LOCALSETINT 3 1\n"
    "GOTO1 test\n"
    "top: PUTSYM1 UPPER\nPUTNIL\nPUTSYM1 LTRIM\nPUTNIL\nPUTSYM1 STR\nPUTNIL\n"
    "LOADLOCAL1 3\nPUTINT8 10\nCALLF1 2\nCALLF1 1\nPUTSTR1 \"abc\"\nADD\nCALLF1 1\n"
    "STORELOCAL1 2\n"
    "LOCALADDINT 3 1\n"
    "test: LOADLOCAL1 3\nLOADLOCAL1 1\nPUTONE\nLOOPCHECK\nIFSO1 top\n"
    "LOADLOCAL1 2\nSETRESULT\nPROCEXIT";

// BLOCK(): RETURN {|| .T.}
const char* kBlock =
    "ENTER 0 0\n"
    "MAKEBLOCK1 {\nPUTTRUE\nBLOCKEXIT\n}\n"
    "SETRESULT\nPROCEXIT";

struct Module {
  std::vector<uint8_t> code;
  VlPcodeFunc func;
  VlSymbol symbols[4];
};

// The function NAME and the functions it calls (run-time functions, resolved at registration).
VlSymbol* load(Module& m, const char* name, const char* text, const std::vector<std::string>& calls = {}) {
  std::vector<std::string> names{name};
  names.insert(names.end(), calls.begin(), calls.end());
  m.code = vlAssemble(text, names);
  m.func = VlPcodeFunc{m.code.data(), m.symbols, nullptr, static_cast<uint32_t>(m.code.size())};
  m.symbols[0] = VlSymbol{name, VL_FS_PUBLIC | VL_FS_PCODEFUNC, {nullptr}, VL_SYM_DEFINED};
  m.symbols[0].value.pcodeFunc = &m.func;
  for (size_t i = 0; i < calls.size(); ++i) m.symbols[i + 1] = VlSymbol{calls[i].c_str(), VL_FS_PUBLIC, {nullptr}, nullptr};
  vl_vmProcessSymbols(m.symbols, static_cast<uint16_t>(names.size()), "bench.prg", VL_PCODE_VERSION);
  return &m.symbols[0];
}

std::string run(VlSymbol* proc, int64_t arg, bool strings) {
  vl_vmPushSymbol(proc);
  vl_vmPushNil();
  vl_vmPushLongLong(arg);
  vl_vmDo(1);
  const VlItem* r = &vl_stack.ret;
  std::string out;
  if (VL_IS_STRING(r)) out = strings ? std::string(r->u.str.text, r->n32) : "length " + std::to_string(r->n32);
  else out = std::to_string(vl_itemGetNLL(r));
  vl_itemClear(&vl_stack.ret);
  return out;
}

// Evaluates the block BLOCK() returns n times; the result counts the .T. results.
std::string runBlock(VlSymbol* proc, int64_t n) {
  vl_vmPushSymbol(proc);
  vl_vmPushNil();
  vl_vmDo(0);
  VlItem block;
  block.type = VL_IT_NIL;
  vl_itemCopy(&block, &vl_stack.ret);
  int64_t trues = 0;
  for (int64_t i = 0; i < n; ++i)
    if (vl_itemGetL(vl_vmEvalBlock(&block))) ++trues;
  vl_itemClear(&block);
  vl_itemClear(&vl_stack.ret);
  return std::to_string(trues);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vl_bench loop|fib|concat|array|strings|block [repetitions [count]]\n");
    return 2;
  }
  std::string which = argv[1];
  int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  char* vmArgv[] = {argv[0], nullptr};
  vl_cmdargInit(1, vmArgv);
  vl_vmInit(false);

  static Module module;
  VlSymbol* proc;
  int64_t n;
  if (which == "loop") {
    proc = load(module, "LOOP", kLoop);
    n = 20000000;
  } else if (which == "fib") {
    proc = load(module, "FIB", kFib);
    n = 30;
  } else if (which == "concat") {
    proc = load(module, "CONCAT", kConcat);
    n = 30000;
  } else if (which == "array") {
    proc = load(module, "ARRAY", kArray, {"AADD", "LEN"});
    n = 1000000;
  } else if (which == "strings") {
    proc = load(module, "STRINGS", kStrings, {"UPPER", "LTRIM", "STR"});
    n = 500000;
  } else if (which == "block") {
    proc = load(module, "BLOCK", kBlock);
    n = 10000000;
  } else {
    std::fprintf(stderr, "unknown benchmark %s\n", which.c_str());
    return 2;
  }

  if (argc > 3) n = std::atoll(argv[3]);  // a smaller count, for profiling

  double best = 1e30;
  std::string result;
  for (int r = 0; r < reps; ++r) {
    // Processor time, as Lua's os.clock() measures it: the machine is shared.
    std::clock_t t0 = std::clock();
    result = which == "block" ? runBlock(proc, n) : run(proc, n, which == "strings");
    double ms = 1000.0 * static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    if (ms < best) best = ms;
  }
  std::printf("%s %s %.1f ms\n", which.c_str(), result.c_str(), best);
  return vl_vmQuit();
}
