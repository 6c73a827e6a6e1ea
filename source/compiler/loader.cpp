// Registration of modules compiled in memory (vellum, tests).
#include "loader.h"

#include <memory>
#include <vector>

#include "vm/symbols.h"

namespace {

// Owns the compiled module together with the VlSymbol table and p-code records built from it.
// Symbol names, code pointers and each record's symbol pointer all point into this object, so it
// must stay alive for as long as the registered names can be used.
struct LoadedModule {
  VlCompiledModule compiled;
  std::vector<VlSymbol> symbols;
  std::vector<VlPcodeFunc> functions;
};

// The name table and any running code point into these for the rest of the process.
std::vector<std::unique_ptr<LoadedModule>>& loaded() {
  // Allocated with new and never deleted, so the vector is not destroyed at exit and code that
  // runs during shutdown can still reach the tables.
  static std::vector<std::unique_ptr<LoadedModule>>* modules = new std::vector<std::unique_ptr<LoadedModule>>;
  return *modules;
}

}  // namespace

VlSymbol* vl_compileRegister(VlCompiledModule&& module, bool program) {
  // The count is passed on as uint16_t, so a table of more than 0xFFFF symbols is refused, as is
  // an empty one.
  if (module.symbols.empty() || module.symbols.size() > 0xFFFF) return nullptr;
  auto m = std::make_unique<LoadedModule>();
  m->compiled = std::move(module);
  // Both vectors are sized before any pointer into them is taken and are never resized afterwards,
  // so &f and data() stay valid.
  m->functions.resize(m->compiled.functions.size());
  m->symbols.resize(m->compiled.symbols.size());
  for (size_t i = 0; i < m->symbols.size(); ++i) {
    const VlCompiledSymbol& cs = m->compiled.symbols[i];
    VlSymbol& s = m->symbols[i];
    // Points into the moved-in copy, which is not changed after this.
    s.name = cs.name.c_str();
    s.scope = cs.scope;
    s.value.ptr = nullptr;
    s.dynsym = nullptr;
    if (cs.function >= 0) {
      VlPcodeFunc& f = m->functions[static_cast<size_t>(cs.function)];
      const VlCompiledFunction& cf = m->compiled.functions[static_cast<size_t>(cs.function)];
      f.pcode = cf.code.data();
      f.symbols = m->symbols.data();
      f.globals = nullptr;
      f.length = static_cast<uint32_t>(cf.code.size());
      s.scope |= VL_FS_PCODEFUNC;
      s.value.pcodeFunc = &f;
      s.dynsym = VL_SYM_DEFINED;
    }
  }
  VlSymbol* table = m->symbols.data();
  if (program) vl_vmProcessProgramSymbols(table, static_cast<uint16_t>(m->symbols.size()), m->compiled.name.c_str());
  else vl_vmProcessSymbols(table, static_cast<uint16_t>(m->symbols.size()), m->compiled.name.c_str(), VL_PCODE_VERSION);
  // The unique_ptr keeps the module at a fixed address as the vector grows.
  loaded().push_back(std::move(m));
  return table;
}

VlSymbol* vl_compileFunction(VlSymbol* symbols, const VlCompiledModule& module, const char* name) {
  // Index i of module.symbols matches symbols[i] because vl_compileRegister builds the table in
  // the same order; names are compared exactly, case included.
  for (size_t i = 0; i < module.symbols.size(); ++i)
    if (module.symbols[i].function >= 0 && module.symbols[i].name == name) return &symbols[i];
  return nullptr;
}
