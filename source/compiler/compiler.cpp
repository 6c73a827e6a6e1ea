// The compiler's entry points: source to module, errors as text, module as C++.
#include "compiler.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "classdecl.h"
#include "modgen.h"
#include "modparse.h"
#include "preproc.h"

namespace {

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The procedure made of the code before the first FUNCTION is named after the file.
std::string implicitName(const std::string& path) {
  std::string base = baseName(path);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (char c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    name += ok ? c : '_';
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace

// A compile builds and drops large vectors and strings statement by statement. With the C
// library's default trim threshold (128 KiB) the heap is handed back to the system and faulted
// in again dozens of times a file, which cost a third of the compile time; freed memory up to
// 64 MiB is kept for reuse instead.
bool vl_compileModule(const char* text, size_t len, const std::string& path, VlCompiledModule& out,
                      std::vector<VlDiagnostic>& errors, size_t errorLimit) {
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  out = VlCompiledModule{};
  out.name = baseName(path);
  VlArena arena;
  VlDiagnostics diag(errorLimit);
  VlModuleAst ast;
  // Directives and commands first: the preprocessed text keeps the file's lines.
  std::string preprocessed;
  VlPreprocessOptions options;
  options.includePaths = vl_preprocessIncludePaths();
  if (!vl_preprocess(text, len, path, options, preprocessed, errors)) {
    if (errors.size() > errorLimit) errors.resize(errorLimit);
    return false;
  }
  text = preprocessed.c_str();
  len = preprocessed.size();
  // Class declarations become plain code next; the rewritten text lives as long as the parse.
  std::string rewritten;
  if (vl_classRewrite(text, len, rewritten, diag)) {
    text = rewritten.c_str();
    len = rewritten.size();
  }
  VlLexer lexer(text, len, VlLexer::Module, arena, diag);
  VlModuleParser parser(lexer, text, arena, diag, ast, implicitName(path));
  parser.parseModule();
  if (!diag.hasErrors()) vl_moduleGenerate(arena, diag, ast, out);
  errors = diag.list();
  if (diag.full()) errors.push_back({0, 0, "too many errors, compilation stopped"});
  return !diag.hasErrors();
}

bool vl_compileReadFile(const std::string& path, std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  return true;
}

bool vl_compileWriteFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

bool vl_compileFile(const std::string& path, VlCompiledModule& out) {
  std::string text;
  if (!vl_compileReadFile(path, text)) {
    std::fprintf(stderr, "%s: cannot read the file\n", path.c_str());
    return false;
  }
  std::vector<VlDiagnostic> errors;
  if (!vl_compileModule(text.data(), text.size(), path, out, errors)) {
    std::fputs(vl_compileFormatErrors(path, errors).c_str(), stderr);
    return false;
  }
  return true;
}

int vl_compileCommand(int argc, char** argv, const char* tool) {
  std::string source, output;
  bool list = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-c" && i + 1 < argc) {
      source = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "-d" && i + 1 < argc) {
      source = argv[++i];
      list = true;
    } else if (a == "-I" && i + 1 < argc) {
      vl_preprocessAddIncludePath(argv[++i]);
    } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
      vl_preprocessAddIncludePath(a.substr(2));
    } else {
      source.clear();
      break;
    }
  }
  if (source.empty() || (!list && output.empty()) || (list && !output.empty())) {
    std::fprintf(stderr, "usage: %s [-I folder] -c file.prg -o file.cpp\n       %s [-I folder] -d file.prg\n", tool, tool);
    return 2;
  }
  VlCompiledModule module;
  if (!vl_compileFile(source, module)) return 1;
  if (list) {
    std::fputs(vl_compileListing(module).c_str(), stdout);
    return 0;
  }
  if (!vl_compileWriteFile(output, vl_compileToCpp(module, source))) {
    std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
    return 1;
  }
  return 0;
}

std::string vl_compileFormatErrors(const std::string& path, const std::vector<VlDiagnostic>& errors) {
  std::string text;
  for (const VlDiagnostic& d : errors) {
    char pos[48];
    if (d.line > 0) std::snprintf(pos, sizeof pos, ":%d:%d: ", d.line, d.col);
    else std::snprintf(pos, sizeof pos, ": ");
    text += (d.file.empty() ? path : d.file) + pos + d.message + "\n";
  }
  return text;
}

namespace {
std::string cString(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}
}  // namespace

std::string vl_compileToCpp(const VlCompiledModule& m, const std::string& sourcePath) {
  std::string o;
  char buf[256];
  o += "// Generated by vlcc from " + sourcePath + "; do not edit.\n";
  o += "// The module \"" + m.name + "\": its symbol table and the p-code of its functions, registered\n";
  o += "// before main; each function is a native stub that runs its p-code.\n";
  o += "#include <cstdint>\n\n#include \"vm/executor.h\"\n#include \"vm/modcode.h\"\n#include \"vm/symbols.h\"\n\n";
  if (m.symbols.empty()) {
    o += "// The module defines and uses no names.\n";
    return o;
  }
  o += "namespace {\n\n";
  for (size_t i = 0; i < m.functions.size(); ++i) {
    std::snprintf(buf, sizeof buf, "void vl_fn%zu();  // ", i);
    o += buf + m.functions[i].name + "\n";
  }
  o += "\nVlSymbol s_symbols[] = {\n";
  for (const VlCompiledSymbol& s : m.symbols) {
    std::string name = cString(s.name);
    if (s.function >= 0) std::snprintf(buf, sizeof buf, "0x%04X, {vl_fn%d}, VL_SYM_DEFINED", s.scope, s.function);
    else std::snprintf(buf, sizeof buf, "0x%04X, {nullptr}, nullptr", s.scope);
    o += "    {\"" + name + "\", " + buf + "},\n";
  }
  o += "};\n";
  for (size_t i = 0; i < m.functions.size(); ++i) {
    const VlCompiledFunction& f = m.functions[i];
    std::snprintf(buf, sizeof buf, "\nconst uint8_t s_pcode%zu[] = {  // ", i);
    o += buf + f.name + "\n";
    for (size_t k = 0; k < f.code.size(); ++k) {
      if (k % 16 == 0) o += "    ";
      std::snprintf(buf, sizeof buf, "0x%02X,", f.code[k]);
      o += buf;
      o += (k % 16 == 15 || k + 1 == f.code.size()) ? "\n" : " ";
    }
    o += "};\n";
    std::snprintf(buf, sizeof buf, "void vl_fn%zu() { vl_vmExecute(s_pcode%zu, s_symbols, nullptr, sizeof s_pcode%zu); }\n",
                  i, i, i);
    o += buf;
  }
  // The functions' code stays readable through the module (restoring a saved block needs it).
  std::string entries, code;
  for (size_t i = 0; i < m.functions.size(); ++i) {
    size_t sym = 0;
    while (sym < m.symbols.size() && m.symbols[sym].function != static_cast<int>(i)) ++sym;
    if (sym == m.symbols.size()) continue;
    std::snprintf(buf, sizeof buf, "    {&s_symbols[%zu], s_pcode%zu, sizeof s_pcode%zu},\n", sym, i, i);
    entries += buf;
  }
  if (!entries.empty()) {
    o += "\nconst VlModuleCode s_code[] = {\n" + entries + "};\n";
    code = " vl_vmModuleCode(s_symbols, s_code, static_cast<uint16_t>(sizeof s_code / sizeof s_code[0]));";
  }
  std::snprintf(buf, sizeof buf, "%zu", m.symbols.size());
  o += "\nstruct Register {\n  Register() { vl_vmProcessSymbols(s_symbols, " + std::string(buf) + ", \"" + cString(m.name) +
       "\", VL_PCODE_VERSION);" + code + " }\n} s_register;\n\n}  // namespace\n";
  return o;
}

int vl_compilePreprocessFile(const std::string& path) {
  std::string text, out;
  if (!vl_compileReadFile(path, text)) {
    std::fprintf(stderr, "%s: cannot read the file\n", path.c_str());
    return 1;
  }
  std::vector<VlDiagnostic> errors;
  VlPreprocessOptions options;
  options.includePaths = vl_preprocessIncludePaths();
  bool ok = vl_preprocess(text.data(), text.size(), path, options, out, errors);
  std::fputs(out.c_str(), stdout);
  if (!ok) std::fputs(vl_compileFormatErrors(path, errors).c_str(), stderr);
  return ok ? 0 : 1;
}
