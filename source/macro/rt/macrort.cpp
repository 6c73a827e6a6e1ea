// The macro compiler's run-time services: expression texts compiled with the front end of
// source/macro and run by the executor in the caller's frame, with the names resolved to dynamic
// symbols.
//
// Invariants:
//  1. Code compiled for one macro instruction (or TYPE()) lives in a vector owned by the C++
//     frame that runs it and dies with it. Blocks made by that code (RTBLOCK) copy their code and
//     strings are copied by RTSTRING, so nothing made by a run points into the vector; names are
//     dynamic symbols, which live until the quit sequence.
//  2. Nested runs (a macro whose value holds a macro) are counted; past MAX_DEPTH the text is
//     refused with an error instead of overflowing the host stack.
//  3. Texts are read by (pointer, length) only: a string item is never read past its length.
#include "macro/rt/macrort.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeblock.h"
#include "errapi.h"
#include "executor.h"
#include "extend.h"
#include "macro/macro.h"
#include "memvars.h"
#include "pcodes.h"
#include "rdd/rddapi.h"
#include "stack.h"
#include "symbols.h"
#include "vm.h"
#include "vmcall.h"
#include "xmem.h"

namespace {

constexpr uint32_t DEFAULT_FEATURES = VL_FEAT_SHORTCUT;
constexpr uint32_t MAX_LISTS = 16;    // pending macro argument lists, open macro lists
constexpr uint32_t MAX_DEPTH = 64;    // nested macro runs
constexpr uint32_t MAX_SUBSTS = 1024; // substitutions in one text
constexpr size_t MAX_GROWTH = 4u << 20;  // bytes substitution may add to one text

uint32_t s_features = DEFAULT_FEATURES;
uint32_t s_depth;

struct ArgList {
  VlSymbol* owner;
  uint32_t extra;
};
ArgList s_args[MAX_LISTS];
uint32_t s_argCount;
uint32_t s_lists[MAX_LISTS];
uint32_t s_listDepth;
uint32_t s_arrayExtra;
uint32_t s_indexExtra;

inline bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

size_t trimmedLength(const char* text, size_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

uint32_t featuresOf(uint32_t flags) { return (flags & 0x40) ? s_features : (flags & 0xFF); }

// Names of compiled code are dynamic symbols; TYPE() also asks what they are bound to.
class RuntimeNames : public VlMacroNames {
 public:
  void* symbol(const char* name) override { return vl_dynsymGet(name); }
  bool known(const char* name) override {
    bool k = vl_dynsymFindName(name) != nullptr;
    if (!k) unknownName = true;
    return k;
  }
  bool hasValue(const char* name) override {
    VlDynSym* d = vl_dynsymFindName(name);
    if (d && vl_memvarValueOf(d)) return true;
    VlArea* area = vl_rddGetCurrentWorkAreaPointer();
    return area && vl_rddFieldIndexByName(area, name) > 0;
  }
  bool hasFunction(const char* name) override {
    VlDynSym* d = vl_dynsymFindName(name);
    return d && (d->symbol->value.func || d->area);
  }
  bool replaced(const char* name) override { return vl_dynsymReplaced(name); }
  bool unknownName = false;
};

// A word with "&" inside it (abc&x.) outside quotes: a macro text, which names a variable only
// after substitution.
bool hasMacroText(const char* text, size_t len) {
  char quote = 0;
  char prev = 0;  // the last character outside blanks and strings
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == ' ' || c == '\t') continue;
    char before = prev;
    prev = c;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' && !isNameChar(before) && before != ')' && before != ']' && before != '}') {
      quote = ']';  // "[" where no operand precedes it opens a string
    } else if (c == '&' && i > 0 && isNameChar(text[i - 1]) && i + 1 < len && isNameStart(text[i + 1])) {
      return true;
    }
  }
  return false;
}

bool compile(const char* text, size_t len, uint32_t flags, uint32_t features, VlMacroResult& out,
             RuntimeNames* names = nullptr) {
  RuntimeNames local;
  if (hasMacroText(text, len)) {
    size_t n = len;
    char* subst = vl_macroTextSubst(text, &n);
    // A macro text left as it was names no variable; compiled, it would load itself again.
    bool ok;
    if (hasMacroText(subst, n)) {
      out = VlMacroResult{};
      out.error = "a macro text that names no variable";
      ok = false;
    } else {
      ok = vl_macroCompileText(subst, n, flags, features, names ? *names : local, out);
    }
    if (subst != text) vl_xfree(subst);
    return ok;
  }
  return vl_macroCompileText(text, len, flags, features, names ? *names : local, out);
}

// Runs code in the current frame; its values stay on the stack.
void runCode(const std::vector<uint8_t>& code) {
  ++s_depth;
  vl_vmExecute(code.data(), nullptr, nullptr, static_cast<uint32_t>(code.size()));
  --s_depth;
}

// The last few texts the macro instructions compiled, so that a loop evaluating the same &cExpr
// compiles it once. Only texts whose code depends on nothing but the text, the compile flags and
// the features are kept (no macro text, whose substitution depends on variables); names in the
// code are dynamic symbols, which stay until the quit sequence, and the reset empties the cache.
// A run holds its entry's code, so a nested compile that reuses the slot cannot free it.
struct CacheEntry {
  std::string text;
  uint32_t flags = 0;
  uint32_t features = 0;
  uint32_t extraValues = 0;
  std::shared_ptr<const std::vector<uint8_t>> code;
};
constexpr uint32_t CACHE_SIZE = 8;
constexpr size_t CACHE_TEXT_MAX = 256;
CacheEntry s_cache[CACHE_SIZE];
uint32_t s_cacheNext;

// The compiled code of the text, from the cache or compiled now (and kept); null when it does not
// compile (r then says why).
std::shared_ptr<const std::vector<uint8_t>> cachedCompile(const char* text, size_t len, uint32_t flags,
                                                          uint32_t features, VlMacroResult& r) {
  bool cacheable = len <= CACHE_TEXT_MAX;
  if (cacheable) {
    for (CacheEntry& e : s_cache) {
      if (e.code && e.flags == flags && e.features == features && e.text.size() == len &&
          std::memcmp(e.text.data(), text, len) == 0) {
        r.extraValues = e.extraValues;
        return e.code;
      }
    }
  }
  if (!compile(text, len, flags, features, r)) return nullptr;
  auto code = std::make_shared<const std::vector<uint8_t>>(std::move(r.code));
  if (cacheable && !hasMacroText(text, len)) {
    CacheEntry& e = s_cache[s_cacheNext++ % CACHE_SIZE];
    e.text.assign(text, len);
    e.flags = flags;
    e.features = features;
    e.extraValues = r.extraValues;
    e.code = code;
  }
  return code;
}

void clearCache() {
  for (CacheEntry& e : s_cache) {
    e.code.reset();
    e.text.clear();
  }
  s_cacheNext = 0;
}

// A macro operand that is not a string: the argument error, whose substitute replaces it.
// True when item (a stack cell) now holds a string.
bool checkString(VlItem* item) {
  if (VL_IS_STRING(item)) return true;
  VlItem* sub = vl_errRT_BASE_Subst(VL_EG_ARG, 1065, nullptr, "&", 1, item);
  if (!sub) return false;
  vl_itemForwardValue(item, sub);
  vl_itemRelease(sub);
  return VL_IS_STRING(item);
}

// A text that does not compile: the substitutable syntax error with the text as its argument;
// the substitute (NIL when the handler broke out) is pushed in the text's place. Past the
// nesting limit the error says so.
void compileFailure(const VlItem* text, bool pushResult, bool tooDeep) {
  vl_vmPush(text);
  VlItem* sub = tooDeep ? vl_errRT_BASE_Subst(VL_EG_LIMIT, 1449, "Macro nesting too deep", "&", 1, vl_stack.pos[-1])
                        : vl_errRT_BASE_Subst(VL_EG_SYNTAX, 1449, nullptr, "&", 1, vl_stack.pos[-1]);
  vl_stackPop();
  if (pushResult) {
    if (sub) vl_vmPush(sub);
    else vl_vmPushNil();
  }
  if (sub) vl_itemRelease(sub);
}

// Takes the top of the stack into a local (the caller clears it).
void popInto(VlItem* out) {
  out->type = VL_IT_NIL;
  vl_itemCopy(out, vl_stack.pos[-1]);
  vl_stackPop();
}

void pushSymbolItem(VlDynSym* d) {
  VlItem* p = vl_stackAllocItem();
  vl_itemPutSymbol(p, d->symbol);
  p->u.sym.prevFrame = static_cast<int32_t>(vl_stack.pos - vl_stack.items) - 1;
}

}  // namespace

// ---- compiled expressions (compile once, evaluate many times) ----
// A run holds the code, so vl_macroDelete called while the expression runs (a filter that clears
// itself) frees it only when the run ends.
struct VlMacro {
  std::shared_ptr<const std::vector<uint8_t>> code;
  std::string text;
};

VlMacro* vl_macroCompileLen(const char* text, size_t len) {
  if (!text) return nullptr;
  VlMacroResult r;
  if (!compile(text, len, VL_MCF_PUSH | VL_MCF_LIST | VL_MCF_PAREN, s_features, r)) return nullptr;
  auto* m = new VlMacro;
  m->code = std::make_shared<const std::vector<uint8_t>>(std::move(r.code));
  m->text.assign(text, len);
  return m;
}

VlMacro* vl_macroCompile(const char* text) { return text ? vl_macroCompileLen(text, std::strlen(text)) : nullptr; }

void vl_macroRun(VlMacro* macro) {
  if (!macro) {
    vl_vmPushNil();
    return;
  }
  if (s_depth >= MAX_DEPTH) {
    VlItem t;
    t.type = VL_IT_NIL;
    vl_itemPutCL(&t, macro->text.data(), macro->text.size());
    compileFailure(&t, true, true);
    vl_itemClear(&t);
    return;
  }
  std::shared_ptr<const std::vector<uint8_t>> code = macro->code;
  runCode(*code);
}

bool vl_macroEval(VlMacro* macro, VlItem* out) {
  int32_t mark = vl_stackTopOffset();
  // Outside any frame (native code at the top level) the code's own pops need the room a frame's
  // symbol and self would give.
  while (vl_stack.pos < vl_stack.base + 2) vl_vmPushNil();
  vl_macroRun(macro);
  bool ok = !vl_vmRequestQuery() && vl_stackTopOffset() > mark;
  vl_itemClear(out);
  if (ok) vl_itemCopy(out, vl_stack.pos[-1]);
  if (!vl_vmRequestQuery()) vl_stackRemove(mark);
  return ok;
}

void vl_macroDelete(VlMacro* macro) { delete macro; }

const char* vl_macroText(const VlMacro* macro) { return macro ? macro->text.c_str() : ""; }

bool vl_macroCompileBlock(const char* text, size_t len, VlItem* out) {
  if (!text) return false;
  VlMacroResult r;
  if (!compile(text, len, VL_MCF_PUSH | VL_MCF_LIST | VL_MCF_PAREN, s_features, r)) return false;
  // The code ends with PROCEXIT, leaving one value: as a block body it ends with BLOCKEXIT.
  if (r.code.empty() || r.code.back() != VL_P_PROCEXIT) return false;
  r.code.back() = VL_P_BLOCKEXIT;
  VlItem block;
  block.type = VL_IT_NIL;
  vl_codeblockMacroNew(&block, r.code.data(), static_cast<uint32_t>(r.code.size()), 0);
  vl_itemClear(out);
  vl_itemMove(out, &block);
  return true;
}

// ---- text substitution ----
char* vl_macroTextSubst(const char* text, size_t* len) {
  size_t n = *len;
  size_t body = trimmedLength(text, n);
  if (!std::memchr(text, '&', body)) {
    *len = body;
    return const_cast<char*>(text);
  }
  std::string out;          // done
  std::string in(text, body);  // still to scan
  size_t pos = 0;
  uint32_t substs = 0;
  bool changed = false;
  while (pos < in.size()) {
    size_t amp = in.find('&', pos);
    if (amp == std::string::npos) break;
    size_t start = amp + 1;
    if (start >= in.size() || !isNameStart(in[start])) {
      pos = start;
      continue;
    }
    size_t end = start;
    while (end < in.size() && isNameChar(in[end])) ++end;
    if (end - start == 1 && in[start] == '_') {
      pos = end;
      continue;
    }
    std::string name = in.substr(start, end - start);
    VlDynSym* d = vl_dynsymFindName(name.c_str());
    VlItem* value = d ? vl_memvarValueOf(d) : nullptr;
    if (!value || !VL_IS_STRING(value) || substs >= MAX_SUBSTS ||
        out.size() + in.size() + value->n32 > body + MAX_GROWTH) {
      pos = end;
      continue;
    }
    if (end < in.size() && in[end] == '.') ++end;
    // What precedes the name is final; the value is scanned again, then the rest.
    out.append(in, 0, amp);
    in = std::string(value->u.str.text, value->n32) + in.substr(end);
    pos = 0;
    ++substs;
    changed = true;
  }
  if (!changed) {
    *len = body;
    return const_cast<char*>(text);
  }
  out += in;
  out.append(text + body, n - body);  // the trailing blanks stay at the end
  char* buffer = static_cast<char*>(vl_xgrab(out.size() + 1));
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = '\0';
  *len = out.size();
  return buffer;
}

// ---- the macro instructions ----
void vl_macroGetValue(VlItem* item, char context, uint32_t flags) {
  if (!checkString(item)) return;
  uint32_t cflags = VL_MCF_PUSH;
  if (context) cflags |= VL_MCF_LIST;
  if (context == ',') cflags |= VL_MCF_PAREN;
  bool full = context && (s_argCount >= MAX_LISTS || s_listDepth >= MAX_LISTS);
  bool tooDeep = s_depth >= MAX_DEPTH;
  VlItem text;
  popInto(&text);
  VlMacroResult r;
  std::shared_ptr<const std::vector<uint8_t>> code;
  if (!full && !tooDeep && (code = cachedCompile(text.u.str.text, text.n32, cflags, featuresOf(flags), r))) {
    runCode(*code);
    if (context && r.extraValues && !vl_vmRequestQuery()) {
      switch (context) {
        case ')': s_args[s_argCount++] = ArgList{nullptr, r.extraValues}; break;
        case '*':
          if (s_listDepth) s_lists[s_listDepth - 1] += r.extraValues;
          break;
        case '+': s_indexExtra = r.extraValues; break;
        default: break;
      }
    }
  } else {
    compileFailure(&text, true, tooDeep);
  }
  vl_itemClear(&text);
}

void vl_macroSetValue(VlItem* item, uint32_t flags) {
  if (!checkString(item)) {
    // Nothing to store into: the text and the value go.
    vl_stackPop();
    vl_stackPop();
    return;
  }
  bool tooDeep = s_depth >= MAX_DEPTH;
  VlItem text;
  popInto(&text);
  size_t len = trimmedLength(text.u.str.text, text.n32);
  VlMacroResult r;
  std::shared_ptr<const std::vector<uint8_t>> code;
  if (!tooDeep && (code = cachedCompile(text.u.str.text, len, VL_MCF_POP, featuresOf(flags), r))) {
    runCode(*code);
  } else {
    // The value below the text has nowhere to go; a substitute has no place either.
    compileFailure(&text, false, tooDeep);
    if (!vl_vmRequestQuery()) vl_stackPop();
  }
  vl_itemClear(&text);
}

namespace {

void aliased(VlItem* alias, VlItem* var, uint32_t flags, bool pop) {
  uint32_t mode = pop ? VL_MCF_POP : VL_MCF_PUSH;
  bool tooDeep = s_depth >= MAX_DEPTH;
  VlMacroResult r;
  if (VL_IS_STRING(alias) && VL_IS_STRING(var)) {
    std::string t(alias->u.str.text, trimmedLength(alias->u.str.text, alias->n32));
    t += "->";
    t.append(var->u.str.text, var->n32);
    vl_stackPop();
    vl_stackPop();
    if (!tooDeep && compile(t.data(), t.size(), mode, featuresOf(flags), r)) {
      runCode(r.code);
    } else {
      VlItem text;
      text.type = VL_IT_NIL;
      vl_itemPutCL(&text, t.data(), t.size());
      compileFailure(&text, !pop, tooDeep);
      if (pop && !vl_vmRequestQuery()) vl_stackPop();
      vl_itemClear(&text);
    }
    return;
  }
  if (!checkString(var)) {
    vl_stackPop();  // the variable
    vl_stackPop();  // the alias
    if (pop) vl_stackPop();
    else vl_vmPushNil();
    return;
  }
  VlItem text;
  popInto(&text);
  if (!tooDeep && compile(text.u.str.text, text.n32, mode | VL_MCF_ALIASED, featuresOf(flags), r)) {
    runCode(r.code);
  } else {
    vl_stackPop();  // the alias
    compileFailure(&text, !pop, tooDeep);
    if (pop && !vl_vmRequestQuery()) vl_stackPop();
  }
  vl_itemClear(&text);
}

}  // namespace

void vl_macroPushAliased(VlItem* alias, VlItem* var, uint32_t flags) { aliased(alias, var, flags, false); }
void vl_macroPopAliased(VlItem* alias, VlItem* var, uint32_t flags) { aliased(alias, var, flags, true); }

void vl_macroPushSymbol(VlItem* item) {
  if (!checkString(item)) {
    // A call or send of what stands here follows, so it must be a symbol: one that names no
    // function (calling it is the ordinary "no function" error), never the substitute value.
    vl_stackPop();
    pushSymbolItem(vl_dynsymGet("&"));
    return;
  }
  size_t len = item->n32;
  char* text = vl_macroTextSubst(item->u.str.text, &len);
  bool owned = text != item->u.str.text;
  bool name = len > 0 && isNameStart(text[0]) && !(len == 1 && text[0] == '_');
  for (size_t i = 1; name && i < len; ++i) name = isNameChar(text[i]);
  if (name) {
    std::string n(text, len);
    if (owned) vl_xfree(text);
    VlDynSym* d = vl_dynsymGet(n.c_str());
    vl_stackPop();
    pushSymbolItem(d);
    return;
  }
  // Not a name: the syntax error. Whatever takes the text's place is called or sent next, so it
  // must be a symbol: a substitute symbol is kept, a substitute text names one, and anything else
  // leaves the symbol of the text itself (a call of it fails as any unknown function does).
  VlItem t;
  t.type = VL_IT_NIL;
  vl_itemPutCL(&t, text, len);
  if (owned) vl_xfree(text);
  vl_stackPop();
  vl_vmPush(&t);
  VlItem* sub = vl_errRT_BASE_Subst(VL_EG_SYNTAX, 1449, nullptr, "&", 1, vl_stack.pos[-1]);
  vl_stackPop();
  if (sub && VL_IS_SYMBOL(sub)) {
    vl_vmPush(sub);
  } else {
    const VlItem* from = sub && VL_IS_STRING(sub) ? sub : &t;
    std::string n(from->u.str.text, trimmedLength(from->u.str.text, from->n32));
    if (n.empty()) n = "&";
    pushSymbolItem(vl_dynsymGet(n.c_str()));
  }
  if (sub) vl_itemRelease(sub);
  vl_itemClear(&t);
}

void vl_macroTextValue(VlItem* item) {
  if (!checkString(item)) return;
  size_t len = item->n32;
  char* text = vl_macroTextSubst(item->u.str.text, &len);
  if (text != item->u.str.text) vl_itemPutCPtr(item, text, len);
}

// ---- TYPE() ----
namespace {

// Errors while TYPE() runs the code never reach the error block: the first is kept, and the run
// is left as by a break.
struct TypeHandler {
  VlErrorHandler h;  // first: the error system passes its address
  VlItem* caught;
};

VlItem* typeHandler(VlErrorHandler* handler) {
  auto* t = reinterpret_cast<TypeHandler*>(handler);
  if (!t->caught && handler->error) t->caught = vl_itemNew(handler->error);
  vl_vmActionRequest = VL_REQ_BREAK;
  return vl_itemNew(nullptr);
}

int genCodeOf(VlItem* error) {
  VlItem* r = vl_objSendMsg(error, "GENCODE", 0);
  return r ? vl_itemGetNI(r) : 0;
}

}  // namespace

const char* vl_macroGetType(VlItem* item, uint32_t flags) {
  if (!VL_IS_STRING(item)) {
    VlItem* sub = vl_errRT_BASE_Subst(VL_EG_ARG, 1065, nullptr, "&", 1, item);
    bool isString = sub && VL_IS_STRING(sub);
    if (isString) vl_itemForwardValue(item, sub);
    if (sub) vl_itemRelease(sub);
    if (!isString) return "U";
  }
  VlMacroResult r;
  RuntimeNames names;
  compile(item->u.str.text, item->n32, VL_MCF_PUSH | VL_MCF_TYPECHECK, featuresOf(flags), r, &names);
  if (!r.parsed) return "UE";
  if (r.rootKind == VlNk::Block && (r.status & VL_MST_OK)) return "B";
  if (r.status & VL_MST_ERR8) return "U";
  if (r.status & VL_MST_ERR4) return (r.status & VL_MST_OK) ? "UI" : "U";
  if (!(r.status & VL_MST_OK)) {
    // Only a name that nothing has declared yet cleared the status: an undefined variable.
    return (names.unknownName && r.error.empty()) ? "U" : "UE";
  }
  if (s_depth >= MAX_DEPTH) return "UE";

  TypeHandler t{};
  t.h.func = typeHandler;
  VlErrorHandler* previous = vl_errorHandler(&t.h);
  // Inside TRY an error would go to the CATCH before any handler sees it.
  uint32_t tryDepth = vl_vmTryDepth;
  vl_vmTryDepth = 0;
  uint16_t request = vl_vmRequestQuery();
  int32_t mark = vl_stackTopOffset();
  while (vl_stack.pos < vl_stack.base + 2) vl_vmPushNil();  // as in vl_macroEval
  runCode(r.code);
  vl_vmTryDepth = tryDepth;
  vl_errorHandler(previous);

  const char* result;
  if (t.caught) {
    result = genCodeOf(t.caught) == VL_EG_NOVAR ? "U" : "UE";
    vl_itemRelease(t.caught);
    vl_vmActionRequest = request;
  } else if (vl_vmRequestQuery()) {
    // Left by a request of its own (QUIT, BREAK()): it stands.
    return "U";
  } else {
    result = vl_stackTopOffset() > mark ? vl_itemTypeStr(vl_stack.pos[-1]) : "U";
  }
  vl_stackRemove(mark);
  return result;
}

VL_FUNC(TYPE) {
  VlItem* text = vl_param(1, VL_IT_ANY);
  if (!text || !VL_IS_STRING(text)) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 1121, nullptr, "TYPE", VL_ERR_ARGS_BASEPARAMS);
    return;
  }
  VlItem* f = vl_param(2, VL_IT_NUMERIC);
  uint32_t flags = f ? static_cast<uint32_t>(vl_itemGetNI(f)) : 0x40;
  VlItem copy;
  copy.type = VL_IT_NIL;
  vl_itemCopy(&copy, text);
  const char* r = vl_macroGetType(&copy, flags);
  vl_itemClear(&copy);
  vl_retc(r);
}

VL_NATIVE_MODULE(macrort, VL_FUNCENTRY(TYPE));

// ---- macro lists and argument lists ----
uint32_t vl_macroArgsPending;

uint32_t vl_macroFeatures() { return s_features; }
void vl_macroSetFeatures(uint32_t features) { s_features = features & 0xFF; }

void vl_macroListOpen() {
  if (s_listDepth < MAX_LISTS) s_lists[s_listDepth] = 0;
  ++s_listDepth;
}

uint32_t vl_macroListClose() {
  if (!s_listDepth) return 0;
  --s_listDepth;
  uint32_t n = s_listDepth < MAX_LISTS ? s_lists[s_listDepth] : 0;
  s_arrayExtra = n;
  return n;
}

uint32_t vl_macroArrayExtra() {
  uint32_t n = s_arrayExtra;
  s_arrayExtra = 0;
  return n;
}

void vl_macroArgsBind(VlSymbol* owner) {
  if (s_argCount && !s_args[s_argCount - 1].owner) {
    s_args[s_argCount - 1].owner = owner;
    vl_macroArgsPending = s_argCount;
  }
}

uint32_t vl_macroIndexExtra() {
  uint32_t n = s_indexExtra;
  s_indexExtra = 0;
  return n;
}

uint16_t vl_macroArgsAdjust(uint16_t n) {
  if (!s_argCount) return n;
  ArgList& l = s_args[s_argCount - 1];
  if (!l.owner) return n;
  int64_t below = static_cast<int64_t>(n) + l.extra + 2;
  if (vl_stack.pos - below < vl_stack.items) return n;
  VlItem* symItem = vl_stack.pos[-below];
  if (!VL_IS_SYMBOL(symItem)) return n;
  VlSymbol* s = symItem->u.sym.sym;
  bool same = s == l.owner || (s->dynsym && s->dynsym == l.owner->dynsym);
  if (!same) return n;
  uint32_t total = n + l.extra;
  --s_argCount;
  vl_macroArgsPending = s_argCount;
  return static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
}

void vl_macroReset() {
  clearCache();
  s_features = DEFAULT_FEATURES;
  s_depth = 0;
  s_argCount = 0;
  s_listDepth = 0;
  s_arrayExtra = 0;
  s_indexExtra = 0;
  vl_macroArgsPending = 0;
}
