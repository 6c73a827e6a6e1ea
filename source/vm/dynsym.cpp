// Module registration and the global name table.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "errint.h"
#include "extend.h"
#include "modcode.h"
#include "symbols.h"
#include "vm.h"
#include "xmem.h"

namespace {

// Zero-initialised, so registration works whatever the order of static initialisation.
struct NameTable {
  // Kept sorted by symbol name in strcmp order, so vl_dynsymFind can bisect it; insertAt keeps
  // that order by inserting at the position a failed look-up left in lastPos.
  VlDynSym** items;
  uint32_t count;
  uint32_t capacity;
  uint32_t lastPos;  // where the last look-up ended: the insertion point on a miss
};
NameTable s_table;
// Modules form a singly linked list in registration order; vl_vmProcessSymbols appends at
// s_lastModule, and the searches walk from s_firstModule.
VlModule* s_firstModule;
VlModule* s_lastModule;
// The first symbol, over all modules in registration order, that has VL_FS_FIRST and not
// VL_FS_INITEXIT; vl_vmReleaseModules clears it because it points into a module's symbols.
VlSymbol* s_startSymbol;
// While a program registers (vl_vmProcessProgramSymbols), its public functions take their names
// over from the library, as a program's own object file wins over a library at link time.
bool s_programRegistering;
// Kept in the order the replacements happened; each record borrows its names from the symbol and
// the modules, so vl_dynsymRelease frees only the records.
VlReplacement* s_replacements;

bool isNameOnly(const VlSymbol* sym) { return sym->scope == VL_FS_NAMEONLY; }

// A placeholder that owns a copy of its name and has no function; it is freed when a symbol with a
// function takes over the entry, or at release.
VlSymbol* newNameOnlySymbol(const char* name) {
  auto* sym = static_cast<VlSymbol*>(vl_xgrab(sizeof(VlSymbol)));
  sym->name = vl_strdup(name);
  sym->scope = VL_FS_NAMEONLY;
  sym->value.func = nullptr;
  sym->dynsym = nullptr;
  return sym;
}

void freeNameOnlySymbol(VlSymbol* sym) {
  vl_xfree(const_cast<char*>(sym->name));
  vl_xfree(sym);
}

// pos must be the lastPos of a vl_dynsymFind that missed, with no change to the table since, or
// the sorted order breaks.
VlDynSym* insertAt(uint32_t pos, VlSymbol* sym) {
  if (s_table.count == s_table.capacity) {
    // One pointer at a time keeps the vector exactly as large as the table.
    uint32_t cap = s_table.capacity + 1;
    s_table.items = static_cast<VlDynSym**>(s_table.items ? vl_xrealloc(s_table.items, cap * sizeof(VlDynSym*))
                                                          : vl_xgrab(cap * sizeof(VlDynSym*)));
    s_table.capacity = cap;
  }
  // Opens the gap at pos: with count 3 and pos 1, items 1..2 move to 2..3 and the new entry goes
  // into 1.
  std::memmove(s_table.items + pos + 1, s_table.items + pos, (s_table.count - pos) * sizeof(VlDynSym*));
  auto* d = static_cast<VlDynSym*>(vl_xgrab(sizeof(VlDynSym)));
  d->symbol = sym;
  d->memvar = 0;
  d->area = 0;
  d->module = nullptr;
  s_table.items[pos] = d;
  ++s_table.count;
  return d;
}

// A module name needs an extension of one to three characters.
bool hasExtension(const char* name) {
  // A dot two to four characters from the end counts: "main.prg" (len 8) matches at k = 4 and
  // "a.b" matches at k = 2. A null name gives length 0 and is false.
  size_t len = name ? std::strlen(name) : 0;
  for (size_t k = 2; k <= 4; ++k)
    if (len >= k && name[len - k] == '.') return true;
  return false;
}

// The library's definition stops being a function, so that calls from inside its own module,
// which use its own symbol, follow the name to the program's definition like every other call.
void replaceLibraryFunction(VlDynSym* d, VlSymbol* sym, VlModule* module) {
  // old keeps dynsym pointing at d, so anything that reaches the entry through the library's
  // symbol finds the program's symbol from here on.
  VlSymbol* old = d->symbol;
  auto* r = static_cast<VlReplacement*>(vl_xgrab(sizeof(VlReplacement)));
  r->name = sym->name;
  r->library = d->module ? d->module->name : nullptr;
  r->program = module ? module->name : nullptr;
  r->next = nullptr;
  VlReplacement** tail = &s_replacements;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  old->value.func = nullptr;
  old->scope &= ~static_cast<uint32_t>(VL_FS_PCODEFUNC);
  old->dynsym = d;
  d->symbol = sym;
  d->module = module;
}

}  // namespace

const VlReplacement* vl_dynsymReplacements() { return s_replacements; }

void vl_vmProcessProgramSymbols(VlSymbol* symbols, uint16_t count, const char* moduleName) {
  // The flag is read only by vl_dynsymNew, which lets a program's function take a name that a
  // library function already holds.
  s_programRegistering = true;
  vl_vmProcessSymbols(symbols, count, moduleName, VL_PCODE_VERSION);
  s_programRegistering = false;
}

VlDynSym* vl_dynsymFind(const char* name) {
  // On a miss lo ends at the first name that compares greater: for ["A","C"] and "B", mid 1 sets
  // hi 1, mid 0 sets lo 1, so lastPos is 1.
  uint32_t lo = 0, hi = s_table.count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    int cmp = std::strcmp(s_table.items[mid]->symbol->name, name);
    if (cmp == 0) {
      s_table.lastPos = mid;
      return s_table.items[mid];
    }
    if (cmp < 0) lo = mid + 1;
    else hi = mid;
  }
  s_table.lastPos = lo;
  return nullptr;
}

// Upper-cases a-z, cuts at the first blank or tab and at 63 characters.
static void normaliseName(const char* name, char* out) {
  size_t n = 0;
  // buf holds VL_SYMBOL_NAME_LEN + 1 bytes, which leaves room for the terminator. For example "abc
  // def" becomes "ABC".
  for (; name[n] && name[n] != ' ' && name[n] != '\t' && n < VL_SYMBOL_NAME_LEN; ++n) {
    char c = name[n];
    out[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[n] = '\0';
}

VlDynSym* vl_dynsymFindName(const char* name) {
  char buf[VL_SYMBOL_NAME_LEN + 1];
  normaliseName(name, buf);
  return vl_dynsymFind(buf);
}

// A linear scan of the replacement list; the name is normalised first because the table stores
// upper-case names.
bool vl_dynsymReplaced(const char* name) {
  if (!s_replacements) return false;
  char buf[VL_SYMBOL_NAME_LEN + 1];
  normaliseName(name, buf);
  for (const VlReplacement* r = s_replacements; r; r = r->next)
    if (std::strcmp(r->name, buf) == 0) return true;
  return false;
}

// Takes the name as it stands, with no normalising. A miss enters a name-only placeholder whose
// dynsym points back to its new entry.
VlDynSym* vl_dynsymGetCase(const char* name) {
  VlDynSym* d = vl_dynsymFind(name);
  if (d) return d;
  VlSymbol* sym = newNameOnlySymbol(name);
  d = insertAt(s_table.lastPos, sym);
  sym->dynsym = d;
  return d;
}

VlDynSym* vl_dynsymGet(const char* name) {
  char buf[VL_SYMBOL_NAME_LEN + 1];
  normaliseName(name, buf);
  return vl_dynsymGetCase(buf);
}

VlDynSym* vl_dynsymNew(VlSymbol* sym, VlModule* module) {
  bool definedHere = sym->dynsym == VL_SYM_DEFINED;
  bool isStaticFunc = (sym->scope & VL_FS_STATIC_MASK) == VL_FS_STATIC;
  VlDynSym* d = vl_dynsymFind(sym->name);
  if (d) {
    // An entry with no function yet takes the first non-static symbol that has one. A placeholder
    // it held is freed, because the table no longer refers to it.
    if (sym->value.func && !d->symbol->value.func && !isStaticFunc) {
      if (isNameOnly(d->symbol)) freeNameOnlySymbol(d->symbol);
      d->symbol = sym;
    } else if (s_programRegistering && definedHere && sym->value.func && !isStaticFunc && d->symbol != sym) {
      replaceLibraryFunction(d, sym, module);
    }
    // The first defining module of a non-static symbol becomes the entry's module.
    if (definedHere && !d->module && !isStaticFunc) d->module = module;
  } else {
    VlSymbol* entered = sym;
    // A new static function gets a placeholder, so the entry has no function and no module.
    if (isStaticFunc && sym->value.func) {
      // The name exists globally, but calls by name must not reach a module's static function.
      entered = newNameOnlySymbol(sym->name);
    }
    d = insertAt(s_table.lastPos, entered);
    if (entered != sym) entered->dynsym = d;
    if (definedHere && entered == sym) d->module = module;
  }
  // Every processed symbol ends up pointing to its entry, and the VL_SYM_DEFINED marker is
  // dropped.
  sym->dynsym = d;
  return d;
}

void vl_vmProcessSymbols(VlSymbol* symbols, uint16_t count, const char* moduleName, int pcodeVersion) {
  if (vl_vmIsFinished()) vl_vmRestartMemory();

  char* name;
  if (hasExtension(moduleName)) {
    name = vl_strdup(moduleName);
  } else {
    const VlSymbol* pick = nullptr;
    for (uint16_t i = 0; i < count && !pick; ++i)
      if (symbols[i].value.func) pick = &symbols[i];
    char buf[128];
    if (pick) std::snprintf(buf, sizeof buf, "Program with 1st fun: %s", pick->name);
    else std::snprintf(buf, sizeof buf, "Program with 1st sym: %s", count ? symbols[0].name : "");
    name = vl_strdup(buf);
    // A version of 0 makes the check below fail for every module whose name has no extension.
    pcodeVersion = 0;
  }
  if (pcodeVersion != VL_PCODE_VERSION) {
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "'%s' was compiled by older version, PCODE version %i is no longer supported - Please recompile.\n",
                  name, pcodeVersion);
    vl_errInternal(9000, msg, nullptr, nullptr);
  }

  // The record owns its name, which vl_vmReleaseModules frees, but not the symbols array.
  auto* mod = static_cast<VlModule*>(vl_xgrab(sizeof(VlModule)));
  mod->symbols = symbols;
  mod->count = count;
  mod->scopes = 0;
  mod->next = nullptr;
  mod->name = name;
  if (s_lastModule) s_lastModule->next = mod;
  else s_firstModule = mod;
  s_lastModule = mod;

  for (uint16_t i = 0; i < count; ++i) {
    VlSymbol* sym = &symbols[i];
    // scopes is the OR of every symbol's scope bits.
    mod->scopes = static_cast<uint16_t>(mod->scopes | sym->scope);
    if (!s_startSymbol && (sym->scope & VL_FS_FIRST) && !(sym->scope & VL_FS_INITEXIT)) s_startSymbol = sym;
    // Only VL_FS_ENTERED symbols enter the name table; the rest lose the VL_SYM_DEFINED marker.
    if (sym->scope & VL_FS_ENTERED) vl_dynsymNew(sym, mod);
    else if (sym->dynsym == VL_SYM_DEFINED) sym->dynsym = nullptr;
  }
}

// Frees the entries and the placeholders only; module symbols belong to their modules. s_table is
// then zeroed, so the next registration starts from an empty table.
void vl_dynsymRelease() {
  for (uint32_t i = 0; i < s_table.count; ++i) {
    VlDynSym* d = s_table.items[i];
    if (isNameOnly(d->symbol)) freeNameOnlySymbol(d->symbol);
    vl_xfree(d);
  }
  if (s_table.items) vl_xfree(s_table.items);
  s_table = NameTable{};
  while (VlReplacement* r = s_replacements) {
    s_replacements = r->next;
    vl_xfree(r);
  }
}

uint32_t vl_dynsymCount() { return s_table.count; }
// Entries come back in sorted-name order; an index at or beyond the count gives null.
VlDynSym* vl_dynsymAt(uint32_t index) { return index < s_table.count ? s_table.items[index] : nullptr; }

// Matches on the identity of the symbols array, not on its contents.
VlModule* vl_vmFindModuleBySymbols(const VlSymbol* symbols) {
  for (VlModule* m = s_firstModule; m; m = m->next)
    if (m->symbols == symbols) return m;
  return nullptr;
}

namespace {
// Ties a module's symbols array to its code; vl_vmModuleCodeOf finds the table by comparing those
// pointers.
struct CodeTable {
  const VlSymbol* symbols;
  const VlModuleCode* code;
  uint16_t count;
};
// Filled before main by the modules compiled into the program; never released.
std::vector<CodeTable>& codeTables() {
  // A function-local static is built on its first call, so the static initialisers of other files
  // can register whatever the order of initialisation.
  static auto* tables = new std::vector<CodeTable>;
  return *tables;
}
}  // namespace

void vl_vmModuleCode(const VlSymbol* symbols, const VlModuleCode* code, uint16_t count) {
  codeTables().push_back({symbols, code, count});
}

// The first registered table with matching symbols wins. On a miss *count is set to 0 and null is
// returned.
const VlModuleCode* vl_vmModuleCodeOf(const VlModule* module, uint16_t* count) {
  for (const CodeTable& t : codeTables())
    if (t.symbols == module->symbols) {
      *count = t.count;
      return t.code;
    }
  *count = 0;
  return nullptr;
}

VlModule* vl_vmFindModuleByName(const char* name) {
  for (VlModule* m = s_firstModule; m; m = m->next)
    if (std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

VlModule* vl_vmFirstModule() { return s_firstModule; }

// The symbols arrays are not freed. The start symbol is cleared because it points into them.
void vl_vmReleaseModules() {
  for (VlModule* m = s_firstModule; m;) {
    VlModule* next = m->next;
    vl_xfree(m->name);
    vl_xfree(m);
    m = next;
  }
  s_firstModule = s_lastModule = nullptr;
  s_startSymbol = nullptr;
}

VlSymbol* vl_vmStartSymbol() { return s_startSymbol; }
void vl_vmSetStartSymbol(VlSymbol* sym) { s_startSymbol = sym; }

VlNativeModule::VlNativeModule(const char* file, VlSymbol* symbols, size_t count) {
  // The module is named by its path from the source root, extension included.
  const char* rel = std::strstr(file, "source/");
  vl_vmProcessSymbols(symbols, static_cast<uint16_t>(count), rel ? rel : file, VL_PCODE_VERSION);
}

// VL_FUNCPTR(cName): the entry point of a function by name, or 0.
VL_FUNC(VL_FUNCPTR) {
  const VlItem* name = vl_param(1, VL_IT_STRING);
  if (!name) {
    vl_errRT_BASE_SubstR(1, 1099, nullptr, "VL_FuncPtr", 1, vl_paramError(1));
    return;
  }
  // The name is normalised (upper-cased, cut at the first blank or tab) before the look-up. A
  // missing entry, or one holding a placeholder with no function, returns 0.
  VlDynSym* d = vl_dynsymFindName(vl_itemGetCPtr(name));
  if (d && d->symbol->value.func) vl_retptr(reinterpret_cast<void*>(d->symbol->value.func));
  else vl_retni(0);
}

VL_NATIVE_MODULE(dynsym, VL_FUNCENTRY(VL_FUNCPTR));
