// Runs bench/objects.prg, compiled in memory as vellum would, once per part ("method": o:Inc()
// 10,000,000 times; "hash": 500,000 string keys in scattered order, then every look-up), each in
// a process of its own, and prints the processor time of each beside what bench/objects.lua
// measures the same way (os.clock).
//   vl_bench_objects            both parts
//   vl_bench_objects PART       one part, its result and time
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "compiler/compiler.h"
#include "compiler/loader.h"
#include "vm/cmdarg.h"
#include "vm/symbols.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const char* part : {"method", "hash"}) {
      std::string cmd = std::string("'") + argv[0] + "' " + part;
      if (std::system(cmd.c_str()) != 0) return 1;
    }
    return 0;
  }
  std::string path = VL_SOURCE_DIR "/bench/objects.prg";
  std::clock_t start = std::clock();
  VlCompiledModule module;
  if (!vl_compileFile(path, module)) return 1;
  int first = module.firstSymbol;
  VlSymbol* symbols = vl_compileRegister(std::move(module));
  if (!symbols || first < 0) return 1;
  vl_vmSetStartSymbol(&symbols[first]);
  char* args[] = {const_cast<char*>(path.c_str()), argv[1]};
  vl_cmdargInit(2, args);
  vl_vmInit(true);
  int rc = vl_vmQuit();
  std::printf("%-12s %ld ms\n", argv[1], static_cast<long>((std::clock() - start) * 1000 / CLOCKS_PER_SEC));
  return rc;
}
