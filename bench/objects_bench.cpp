// Runs bench/objects.prg (a method-call loop and a hash of 500,000 string keys) compiled in
// memory, as vellum would; the program prints its own timings.
#include <cstdio>
#include <string>

#include "compiler/compiler.h"
#include "compiler/loader.h"
#include "vm/cmdarg.h"
#include "vm/symbols.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : VL_SOURCE_DIR "/bench/objects.prg";
  VlCompiledModule module;
  if (!vl_compileFile(path, module)) return 1;
  int first = module.firstSymbol;
  VlSymbol* symbols = vl_compileRegister(std::move(module));
  if (!symbols || first < 0) return 1;
  vl_vmSetStartSymbol(&symbols[first]);
  char* args[] = {const_cast<char*>(path.c_str())};
  vl_cmdargInit(1, args);
  vl_vmInit(true);
  return vl_vmQuit();
}
