// vellum: compiles a program in memory and runs it. "vellum file.prg [args]" registers the
// program's module with p-code function symbols after the run-time's own modules, its public
// functions taking over the names of library functions they define again (as a program's object
// file wins over a library at link time), makes its first function the starting procedure and
// runs it with the arguments. "-c file.prg -o file.cpp" and "-d file.prg" are those of vlcc;
// "-p file.prg" prints the preprocessed text; "-I folder" (before the rest) adds a folder that
// #include searches; "-w" lists on standard error the library functions the program replaces.
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler.h"
#include "loader.h"
#include "preproc.h"
#include "vm/cmdarg.h"
#include "vm/symbols.h"
#include "vm/vm.h"

// Native modules are named by their source path; the file name is enough to find them.
static const char* baseName(const char* path) {
  if (!path) return "?";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void reportReplacements() {
  for (const VlReplacement* r = vl_dynsymReplacements(); r; r = r->next)
    std::fprintf(stderr, "%s: warning: %s replaces the library function %s of %s\n", baseName(r->program), r->name,
                 r->name, baseName(r->library));
}

int main(int argc, char** argv) {
  // Leading -I folders are searched by #include; -p prints the preprocessed text instead of running.
  int first = 1;
  bool preprocessOnly = false;
  bool warnings = false;
  while (first < argc) {
    std::string a = argv[first];
    if (a == "-I" && first + 1 < argc) {
      vl_preprocessAddIncludePath(argv[first + 1]);
      first += 2;
    } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
      vl_preprocessAddIncludePath(a.substr(2));
      ++first;
    } else if (a == "-p") {
      preprocessOnly = true;
      ++first;
    } else if (a == "-w") {
      warnings = true;
      ++first;
    } else {
      break;
    }
  }
  if (first >= argc || (preprocessOnly && first + 1 != argc)) {
    std::fputs(
        "usage: vellum [-I folder] [-w] file.prg [arguments]\n       vellum [-I folder] -p file.prg\n"
        "       vellum [-I folder] -c file.prg -o file.cpp\n       vellum [-I folder] -d file.prg\n",
        stderr);
    return 2;
  }
  if (preprocessOnly) return vl_compilePreprocessFile(argv[first]);
  if (!std::strcmp(argv[first], "-c") || !std::strcmp(argv[first], "-d"))
    return vl_compileCommand(argc - first, argv + first, "vellum");

  VlCompiledModule module;
  if (!vl_compileFile(argv[first], module)) return 1;
  int start = module.firstSymbol;
  VlSymbol* symbols = vl_compileRegister(std::move(module), true);
  if (!symbols || start < 0) {
    std::fprintf(stderr, "%s: the program has no procedure\n", argv[first]);
    return 1;
  }
  if (warnings) reportReplacements();
  vl_vmSetStartSymbol(&symbols[start]);
  // The program sees its own path as the program path and the rest as its arguments.
  vl_cmdargInit(argc - first, argv + first);
  vl_vmInit(true);
  return vl_vmQuit();
}
