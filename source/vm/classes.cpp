// The class table and message dispatch: class records, method tables probed by message hash,
// inheritance, class variables, inline methods, super-class casts, scope checks, destructors,
// the built-in handlers and the language-level class functions.
//
// Invariants:
//  1. Class records live in one vector that may move when a class is added: they are always
//     reached through their handle (index + 1), never kept by address across a creation or
//     across a call that may run code.
//  2. A method table has 5 slots per bucket; a message is found by probing from the first slot
//     of its bucket, slot after slot, wrapping around. Empty slots do not end a probe.
//  3. s_current is the method record of the latest successful look-up; the built-in handlers
//     copy what they need from it before they can run code. Since a table may grow (and its
//     records move) only while a message is registered, a handler that runs code never reads
//     s_current again afterwards.
//  4. An object's class list holds the super-class casts active on it; every push in a send is
//     matched by a pop when the send returns (or unwinds).
#include "classes.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "arrays.h"
#include "codeblock.h"
#include "errapi.h"
#include "errint.h"
#include "executor.h"
#include "extend.h"
#include "gc.h"
#include "hashes.h"
#include "stack.h"
#include "vmcall.h"
#include "xmem.h"

uint32_t vl_clsPendingDestructors;

namespace {

struct Method {
  VlDynSym* message;  // null: empty slot
  VlFunc func;        // a built-in handler or a native method
  VlSymbol* fsym;     // a method's function symbol (p-code or native), or null
  uint16_t dataIndex;
  uint16_t sharedIndex;
  uint16_t cls;  // class that declared the message; for a super message the super class
  uint16_t scope;
  uint16_t type;
  bool initialised;
  uint32_t persistent;
  VlItem* initValue;  // owned, or null
};

struct Callee {
  VlFunc func;
  VlSymbol* fsym;
};

struct Class {
  char* name;
  uint16_t dataCount;
  uint16_t inheritedData;
  uint16_t methodCount;
  uint16_t buckets;
  uint16_t sharedCount;
  Method* methods;  // 5 x buckets records
  VlItem classData;  // array: class variables
  VlItem inlines;    // array: inline blocks
  Callee onError;
  Callee destructor;
  VlModule* module;
  const char* moduleName;
};

constexpr int SLOTS = 5;
constexpr uint16_t GROWTH = 20;

Class* s_classes;
uint16_t s_count;
const Method* s_current;
uint16_t s_dispatchClass;  // class the latest look-up searched (the cast class through a proxy)
bool s_rootsRegistered;
bool s_scopeCheck = true;
bool s_autoInit = true;
VlItem* s_dtorQueue;  // objects whose destructor is to run, one hold each
uint32_t s_dtorCapacity;
bool s_runningDtors;
bool s_noDestructors;  // shutting down

// Scalar classes, by value kind.
enum Scalar { SC_ARRAY, SC_BLOCK, SC_CHARACTER, SC_DATE, SC_LOGICAL, SC_NIL, SC_NUMERIC, SC_POINTER, SC_COUNT };
const char* const s_scalarNames[SC_COUNT] = {"ARRAY", "BLOCK", "CHARACTER", "DATE", "LOGICAL", "NIL", "NUMERIC", "POINTER"};
uint16_t s_scalar[SC_COUNT];

inline Class* classOf(uint16_t h) { return (h >= 1 && h <= s_count) ? &s_classes[h - 1] : nullptr; }

// The message hash: shift in each byte (as a signed char), fold the top nibble back in.
uint32_t bucketOf(const char* name, uint16_t buckets) {
  int32_t h = 0;
  for (const char* p = name; *p; ++p) {
    h = static_cast<int32_t>((static_cast<uint32_t>(h) << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p))));
    int32_t g = static_cast<int32_t>(static_cast<uint32_t>(h) & 0xF0000000u);
    if (g) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  if (h < 0) h = -h;
  if (h < 0) h = 0;  // the most negative value has no positive twin
  return static_cast<uint32_t>(h % buckets);
}

inline uint32_t slotCount(const Class* c) { return static_cast<uint32_t>(c->buckets) * SLOTS; }

Method* lookup(const Class* c, const VlDynSym* msg) {
  uint32_t total = slotCount(c);
  uint32_t startSlot = bucketOf(msg->symbol->name, c->buckets) * SLOTS;
  uint32_t stop = startSlot == 0 ? total - 1 : startSlot - 1;
  for (uint32_t i = startSlot; i != stop; i = (i + 1 == total) ? 0 : i + 1) {
    if (c->methods[i].message == msg) return &c->methods[i];
  }
  return nullptr;
}

// Look-ups of the sends remembered by (class, message): a method call in a loop then skips the
// hash and the probe. Every change of any method table (registration, removal, growth, a new
// class) bumps the epoch, which empties the cache at once.
struct CacheEntry {
  const VlDynSym* msg;
  uint32_t epoch;
  uint16_t cls;
  uint32_t slot;  // index in the class's table + 1; 0 for a miss
};
constexpr uint32_t CACHE_SIZE = 1024;
CacheEntry s_cache[CACHE_SIZE];
uint32_t s_epoch = 1;

inline void invalidateCache() { ++s_epoch; }

Method* lookupCached(const Class* c, uint16_t h, const VlDynSym* msg) {
  uint32_t k = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(msg) >> 4) ^ (h * 2654435761u)) & (CACHE_SIZE - 1);
  CacheEntry& e = s_cache[k];
  if (e.msg == msg && e.cls == h && e.epoch == s_epoch) return e.slot ? &c->methods[e.slot - 1] : nullptr;
  Method* m = lookup(c, msg);
  e.msg = msg;
  e.cls = h;
  e.epoch = s_epoch;
  e.slot = m ? static_cast<uint32_t>(m - c->methods) + 1 : 0;
  return m;
}

// Places a record in its bucket (same message or first empty slot of the 5); null when the
// bucket is full of other messages.
Method* place(Method* table, uint16_t buckets, const VlDynSym* msg) {
  uint32_t first = bucketOf(msg->symbol->name, buckets) * SLOTS;
  for (uint32_t i = first; i < first + SLOTS; ++i)
    if (table[i].message == msg || !table[i].message) return &table[i];
  return nullptr;
}

Method* newTable(uint16_t buckets) {
  auto* t = static_cast<Method*>(vl_xgrab(static_cast<size_t>(buckets) * SLOTS * sizeof(Method)));
  std::memset(t, 0, static_cast<size_t>(buckets) * SLOTS * sizeof(Method));
  return t;
}

// Grows the table by 20 buckets (again while a bucket overflows during re-insertion). The
// bucket count is 16-bit: a table that cannot grow any more is an internal error rather than a
// silent wrap to a tiny table.
void grow(Class* c) {
  uint32_t buckets = c->buckets;
  for (;;) {
    buckets += GROWTH;
    if (buckets > 0xFFFF) vl_errInternal(9000, "Method table of class %s is full", c->name, nullptr);
    Method* t = newTable(static_cast<uint16_t>(buckets));
    bool ok = true;
    for (uint32_t i = 0; i < slotCount(c) && ok; ++i) {
      if (!c->methods[i].message) continue;
      Method* m = place(t, static_cast<uint16_t>(buckets), c->methods[i].message);
      if (m) *m = c->methods[i];
      else ok = false;
    }
    if (ok) {
      invalidateCache();
      vl_xfree(c->methods);
      c->methods = t;
      c->buckets = static_cast<uint16_t>(buckets);
      return;
    }
    vl_xfree(t);
  }
}

void markDestructorQueue() {
  for (uint32_t i = 0; i < vl_clsPendingDestructors; ++i)
    if (VL_IS_ARRAY(&s_dtorQueue[i])) vl_gcItemRef(&s_dtorQueue[i]);
}

void markClasses() {
  markDestructorQueue();
  for (uint16_t h = 0; h < s_count; ++h) {
    const Class& c = s_classes[h];
    for (uint32_t i = 0; i < slotCount(&c); ++i)
      if (c.methods[i].initValue && (c.methods[i].initValue->type & VL_IT_GCITEM)) vl_gcItemRef(c.methods[i].initValue);
    vl_gcItemRef(&c.classData);
    vl_gcItemRef(&c.inlines);
  }
}

// A private copy of a value: arrays and hashes cloned, anything else copied.
void privateCopy(VlItem* dst, const VlItem* src) {
  if (VL_IS_ARRAY(src)) vl_arrayCloneTo(dst, src);
  else if (VL_IS_HASH(src)) vl_hashClone(src, dst);
  else vl_itemCopy(dst, src);
}

VlItem* newInit(const VlItem* value) {
  auto* p = static_cast<VlItem*>(vl_xgrab(sizeof(VlItem)));
  p->type = VL_IT_NIL;
  privateCopy(p, value);
  return p;
}

void dropInit(Method* m) {
  if (m->initValue) {
    vl_itemClear(m->initValue);
    vl_xfree(m->initValue);
    m->initValue = nullptr;
  }
}

int scalarKind(const VlItem* v) {
  VlType t = static_cast<VlType>(v->type & ~VL_IT_MEMOFLAG);
  if (t & VL_IT_ARRAY) return SC_ARRAY;
  if (t & VL_IT_BLOCK) return SC_BLOCK;
  if (t & VL_IT_STRING) return SC_CHARACTER;
  if (t & VL_IT_DATE) return SC_DATE;
  if (t & VL_IT_LOGICAL) return SC_LOGICAL;
  if (t & VL_IT_NUMERIC) return SC_NUMERIC;
  if (t & VL_IT_POINTER) return SC_POINTER;
  if (t == VL_IT_NIL) return SC_NIL;
  return -1;
}

// The class of a value: its base's handle when it is an object, else its scalar class.
inline uint16_t valueClass(const VlItem* v) {
  if (VL_IS_ARRAY(v) && v->u.arr.base->classH) return v->u.arr.base->classH;
  int k = scalarKind(v);
  return k < 0 ? 0 : s_scalar[k];
}

inline const VlDynSym* messageOf(VlSymbol* msg) {
  if (msg->dynsym && msg->dynsym != VL_SYM_DEFINED) return msg->dynsym;
  return vl_dynsymFindName(msg->name);
}

VlModule* moduleOfSymbol(const VlSymbol* s) {
  if (!s) return nullptr;
  if (s->dynsym && s->dynsym != VL_SYM_DEFINED && s->dynsym->module && s->dynsym->symbol->value.func == s->value.func &&
      s->value.func)
    return s->dynsym->module;
  for (VlModule* m = vl_vmFirstModule(); m; m = m->next)
    if (s >= m->symbols && s < m->symbols + m->count) return m;
  return nullptr;
}

// The function symbol whose entry point is `ptr` (a function pointer as VL_FUNCPTR or @f()
// give it): p-code functions compiled at run time are entered through their symbol.
VlSymbol* symbolOfPointer(const void* ptr) {
  if (!ptr) return nullptr;
  for (VlModule* m = vl_vmFirstModule(); m; m = m->next)
    for (uint16_t i = 0; i < m->count; ++i) {
      VlSymbol* s = &m->symbols[i];
      if (s->value.ptr == ptr && (s->scope & VL_FS_INITEXIT) != VL_FS_INITEXIT) return s;
    }
  return nullptr;
}

void callCallee(const Callee& c) {
  if (c.fsym && (c.fsym->scope & VL_FS_PCODEFUNC)) {
    const VlPcodeFunc* pf = c.fsym->value.pcodeFunc;
    vl_vmExecute(pf->pcode, pf->symbols, pf->globals, pf->length);
  } else if (c.fsym) {
    c.fsym->value.func();
  } else if (c.func) {
    c.func();
  }
}

Callee calleeOf(const VlItem* p) {
  Callee c{nullptr, nullptr};
  if (!p) return c;
  if (VL_IS_POINTER(p)) {
    void* ptr = vl_itemGetPtr(p);
    // Only the entry point of a known function is ever called: any other pointer value (a stray
    // number made into a pointer) registers a message that does nothing.
    c.fsym = symbolOfPointer(ptr);
  } else if (VL_IS_SYMBOL(p)) {
    c.fsym = vl_symbolFunction(p->u.sym.sym);
  } else if (VL_IS_STRING(p)) {
    VlDynSym* d = vl_dynsymFindName(vl_itemGetCPtr(p));
    if (d && d->symbol->value.func) c.fsym = d->symbol;
  }
  return c;
}

// ---- built-in handlers ----
inline VlItem* selfItem() { return vl_stack.base[1]; }

VlItem* dataSlot(uint16_t index) {
  VlItem* self = selfItem();
  if (!VL_IS_ARRAY(self)) return nullptr;
  if (vl_arrayLen(self) < index) vl_arraySize(self, index);
  return vl_arrayGetItemPtr(self, index);
}

void dataGetter() {
  VlItem* slot = dataSlot(s_current->dataIndex);
  if (slot) vl_itemReturn(vl_itemUnRef(slot));
}

void storeParam(VlItem* slot) {
  if (VL_IS_BYREF(slot)) slot = vl_itemUnRef(slot);
  VlItem* value = vl_param(1, VL_IT_ANY);
  if (value) {
    vl_itemCopy(slot, value);
    slot->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
  } else {
    vl_itemClear(slot);
  }
  vl_itemReturn(slot);
}

void dataSetter() {
  VlItem* slot = dataSlot(s_current->dataIndex);
  if (slot) storeParam(slot);
}

VlItem* classDataSlot(uint16_t cls, uint16_t index) {
  Class* c = classOf(cls);
  if (!c || index == 0) return nullptr;
  if (vl_arrayLen(&c->classData) < index) vl_arraySize(&c->classData, index);
  return vl_arrayGetItemPtr(&c->classData, index);
}

void classDataGetter() {
  if (VlItem* slot = classDataSlot(s_dispatchClass, s_current->dataIndex)) vl_itemReturn(vl_itemUnRef(slot));
}
void classDataSetter() {
  if (VlItem* slot = classDataSlot(s_dispatchClass, s_current->dataIndex)) storeParam(slot);
}
void sharedGetter() {
  if (VlItem* slot = classDataSlot(s_current->cls, s_current->sharedIndex)) vl_itemReturn(vl_itemUnRef(slot));
}
void sharedSetter() {
  if (VlItem* slot = classDataSlot(s_current->cls, s_current->sharedIndex)) storeParam(slot);
}

void inlineHandler() {
  Class* c = classOf(s_dispatchClass);
  uint16_t index = s_current->dataIndex;
  if (!c || index == 0 || index > vl_arrayLen(&c->inlines)) return;
  VlItem block;
  block.type = VL_IT_NIL;
  vl_itemCopy(&block, vl_arrayGetItemPtr(&c->inlines, index));
  if (!VL_IS_BLOCK(&block)) {
    vl_itemClear(&block);
    return;
  }
  int n = vl_pcount();
  vl_vmPushSymbol(vl_vmEvalSymbol());
  vl_vmPush(&block);
  vl_vmPush(selfItem());
  for (int i = 1; i <= n; ++i) vl_vmPush(vl_stack.base[1 + i]);
  vl_itemClear(&block);
  vl_vmSend(static_cast<uint16_t>(n + 1));
}

void virtualHandler() {}

void superHandler() {
  VlItem proxy;
  proxy.type = VL_IT_NIL;
  vl_arrayNew(&proxy, 1);
  VlItem* self = selfItem();
  vl_itemCopy(vl_arrayGetItemPtr(&proxy, 1), self);
  proxy.u.arr.base->classH = s_current->cls;
  proxy.u.arr.base->castClassH = VL_IS_ARRAY(self) && self->u.arr.base->classH ? self->u.arr.base->classH : 1;
  vl_itemReturn(&proxy);
  vl_itemClear(&proxy);
}

const char* typeClassName(const VlItem* v) {
  switch (v->type & ~(VL_IT_MEMOFLAG)) {
    case VL_IT_NIL: return "NIL";
    case VL_IT_INTEGER:
    case VL_IT_LONG:
    case VL_IT_DOUBLE: return "NUMERIC";
    case VL_IT_DATE: return "DATE";
    case VL_IT_LOGICAL: return "LOGICAL";
    case VL_IT_SYMBOL: return "SYMBOL";
    case VL_IT_STRING: return "CHARACTER";
    case VL_IT_BLOCK: return "BLOCK";
    case VL_IT_ARRAY: return "ARRAY";
    default: return "UNKNOWN";
  }
}

void noMessage(const char* className, const char* message) {
  VlItem* args = vl_arrayFromParams(static_cast<int32_t>(vl_stack.base - vl_stack.items));
  char desc[160];
  if (message[0] == '_') {
    std::snprintf(desc, sizeof desc, "Class: '%s' has no property", className);
    vl_errRT_BASE_SubstR(VL_EG_NOVARMETHOD, 1005, desc, message + 1, 1, args);
  } else {
    std::snprintf(desc, sizeof desc, "Class: '%s' has no exported method", className);
    vl_errRT_BASE_SubstR(VL_EG_NOMETHOD, 1004, desc, message, 1, args);
  }
  vl_itemRelease(args);
}

// CLASSSEL and CLASSFULLSEL: mode 0 all, 1 class variables only, 2 all but class variables.
void messageList(uint16_t cls, int mode, uint16_t mask, bool full, VlItem* out) {
  vl_arrayNew(out, 0);
  Class* c = classOf(cls);
  if (!c) return;
  for (uint32_t i = 0; i < slotCount(c); ++i) {
    const Method& m = c->methods[i];
    if (!m.message) continue;
    bool isClassData = m.type == VL_MT_CLASSDATA;
    if ((mode == 1 && !isClassData) || (mode == 2 && isClassData)) continue;
    if (mask && !(m.scope & mask)) continue;
    VlItem e;
    e.type = VL_IT_NIL;
    if (full) {
      vl_arrayNew(&e, 4);
      vl_itemPutC(vl_arrayGetItemPtr(&e, 1), m.message->symbol->name);
      vl_itemPutNI(vl_arrayGetItemPtr(&e, 3), m.type);
      vl_itemPutNI(vl_arrayGetItemPtr(&e, 4), m.scope);
    } else {
      vl_itemPutC(&e, m.message->symbol->name);
    }
    vl_arrayAddForward(out, &e);
  }
}

void classSelHandler(bool full) {
  uint16_t cls = s_dispatchClass;
  int mode = vl_param(1, VL_IT_NUMERIC) ? vl_parni(1) : 0;
  uint16_t mask = vl_param(2, VL_IT_NUMERIC) ? static_cast<uint16_t>(vl_parni(2)) : 0;
  VlItem list;
  list.type = VL_IT_NIL;
  messageList(cls, mode, mask, full, &list);
  vl_itemReturn(&list);
  vl_itemClear(&list);
}

// ---- special messages, resolved once ----
const VlDynSym* s_msgClassName;
const VlDynSym* s_msgClassH;
const VlDynSym* s_msgClassSel;
const VlDynSym* s_msgClassFullSel;

void resolveSpecial() {
  if (s_msgClassName) return;
  s_msgClassName = vl_dynsymGet("CLASSNAME");
  s_msgClassH = vl_dynsymGet("CLASSH");
  s_msgClassSel = vl_dynsymGet("CLASSSEL");
  s_msgClassFullSel = vl_dynsymGet("CLASSFULLSEL");
}

// ---- scope ----
bool isSubclassOf(uint16_t cls, uint16_t ancestor);

// True when class `cls` has a super-object message named after class `other`.
bool hasSuperNamed(uint16_t cls, uint16_t other) {
  const Class* c = classOf(cls);
  const Class* o = classOf(other);
  if (!c || !o) return false;
  const VlDynSym* d = vl_dynsymFindName(o->name);
  const Method* m = d ? lookup(c, d) : nullptr;
  return m && (m->scope & VL_CLS_SUPER);
}

bool isSubclassOf(uint16_t cls, uint16_t ancestor) {
  if (cls == ancestor) return true;
  const Class* c = classOf(cls);
  if (!c) return false;
  // A class's super-object messages name its supers (and, copied, theirs).
  for (uint32_t i = 0; i < slotCount(c); ++i) {
    const Method& m = c->methods[i];
    if (m.message && m.type == VL_MT_SUPER && m.cls == ancestor) return true;
  }
  return false;
}

// The class of the code that sent the message; 0 when it is no method of an object.
struct Caller {
  uint16_t cls = 0;
  VlModule* module = nullptr;
};

Caller findCaller(int mode) {
  Caller who;
  int32_t off = vl_stackFrameOffset(mode == 0 ? 1 : 0);
  if (off < 0) return who;
  const VlItem* symItem = vl_stack.items[off];
  if (VL_IS_SYMBOL(symItem)) {
    const char* name = symItem->u.sym.sym->name;
    if ((!std::strcmp(name, "__OBJSENDMSG") || !std::strcmp(name, "__OBJSENDMSGCASE") || !std::strcmp(name, "ASCAN") ||
         !std::strcmp(name, "VL_EXECFROMARRAY")) && off > 0) {
      off = symItem->u.sym.prevFrame;
      symItem = vl_stack.items[off];
    }
  }
  // Blocks: the object of the method that made the block, else the first frame up that is no
  // block.
  for (int hops = 0; off >= 0 && hops < 1000; ++hops) {
    const VlItem* sym = vl_stack.items[off];
    const VlItem* self = vl_stack.items[off + 1];
    if (VL_IS_BLOCK(self)) {
      const VlCodeblock* cb = self->u.blk.base;
      if (cb->object && cb->object->classH) {
        who.cls = cb->object->classH;
        return who;
      }
      if (!who.module && cb->symbols) who.module = vl_vmFindModuleBySymbols(cb->symbols);
      if (off == 0) break;
      off = sym->u.sym.prevFrame;
      continue;
    }
    if (VL_IS_ARRAY(self) && self->u.arr.base->classH) {
      who.cls = sym->u.sym.classH ? sym->u.sym.classH : self->u.arr.base->classH;
      return who;
    }
    if (!who.module && VL_IS_SYMBOL(sym)) who.module = moduleOfSymbol(vl_symbolFunction(sym->u.sym.sym));
    break;
  }
  return who;
}

void scopeError(const Method* m, const VlItem* receiver) {
  char desc[96] = "Scope Violation <";
  if (m->scope & VL_CLS_HIDDEN) std::strcat(desc, "HIDDEN+");
  if (m->scope & VL_CLS_PROTECTED) std::strcat(desc, "PROTECTED+");
  if (m->scope & VL_CLS_READONLY) std::strcat(desc, "READONLY+");
  size_t n = std::strlen(desc);
  if (desc[n - 1] == '+') desc[n - 1] = '>';
  else std::strcat(desc, ">");
  vl_errRT_BASE(VL_EG_NOMETHOD, 1004, desc, m->message->symbol->name, 1, receiver);
}

// Hidden members are for the declaring class; protected ones for it and its subclasses;
// read-only ones may be read by anyone and written as protected ones. Code of the module that
// declared the class passes, as does everything while checking is switched off.
bool scopePasses(const Method* m, uint16_t recvCls, int mode) {
  if (!(m->scope & (VL_CLS_PROTECTED | VL_CLS_HIDDEN | VL_CLS_READONLY))) return true;
  if (!s_scopeCheck) return true;
  bool setter = m->message->symbol->name[0] == '_';
  if ((m->scope & VL_CLS_READONLY) && !(m->scope & (VL_CLS_PROTECTED | VL_CLS_HIDDEN)) && !setter && mode != 2)
    return true;
  Caller who = findCaller(mode);
  uint16_t declaring = (m->scope & VL_CLS_INHERITED) ? m->cls : recvCls;
  const Class* dc = classOf(declaring);
  if (!who.cls) return dc && dc->module && who.module == dc->module;
  const Class* cc = classOf(who.cls);
  if (dc && cc && dc->module && cc->module == dc->module && who.cls == declaring) return true;
  if (m->scope & VL_CLS_HIDDEN) return who.cls == declaring;
  // Protected, or a read-only member written.
  return isSubclassOf(who.cls, declaring) || isSubclassOf(recvCls, who.cls);
}

const char* s_lastMessage = "";

}  // namespace

// ---- internal interface ----
uint16_t vl_clsCount() { return s_count; }

const char* vl_clsName(uint16_t handle) {
  const Class* c = classOf(handle);
  return c ? c->name : "";
}

const char* vl_clsModuleName(uint16_t handle) {
  const Class* c = classOf(handle);
  return c ? c->moduleName : nullptr;
}

uint16_t vl_clsDataCount(uint16_t cls) {
  const Class* c = classOf(cls);
  return c ? c->dataCount : 0;
}
uint16_t vl_clsMethodCount(uint16_t cls) {
  const Class* c = classOf(cls);
  return c ? c->methodCount : 0;
}
uint16_t vl_clsBucketCount(uint16_t cls) {
  const Class* c = classOf(cls);
  return c ? c->buckets : 0;
}

uint16_t vl_clsOfValue(const VlItem* value) { return value ? valueClass(value) : 0; }

void vl_clsSetModule(uint16_t handle, const VlSymbol* symbols) {
  Class* c = classOf(handle);
  if (!c) return;
  VlModule* m = symbols ? vl_vmFindModuleBySymbols(symbols) : nullptr;
  if (!m) m = moduleOfSymbol(symbols);
  c->module = m;
  c->moduleName = m ? m->name : nullptr;
}

void vl_clsReleaseAll() {
  // Destructors do not run at shutdown: the queue only lets its objects go (and an object that
  // goes meanwhile is released at once).
  s_noDestructors = true;
  VlItem* queue = s_dtorQueue;
  uint32_t pending = vl_clsPendingDestructors;
  s_dtorQueue = nullptr;
  s_dtorCapacity = 0;
  vl_clsPendingDestructors = 0;
  for (uint32_t i = 0; i < pending; ++i)
    if (!vl_gcIsReleasingAll()) vl_itemClear(&queue[i]);
  if (queue) vl_xfree(queue);
  for (uint16_t h = 0; h < s_count; ++h) {
    Class& c = s_classes[h];
    for (uint32_t i = 0; i < slotCount(&c); ++i) dropInit(&c.methods[i]);
    vl_xfree(c.methods);
    vl_xfree(c.name);
    // The collector's final release has emptied these arrays already, or will.
    c.classData.type = VL_IT_NIL;
    c.inlines.type = VL_IT_NIL;
  }
  if (s_classes) vl_xfree(s_classes);
  s_classes = nullptr;
  s_count = 0;
  s_current = nullptr;
  s_scopeCheck = true;
  s_autoInit = true;
  s_msgClassName = s_msgClassH = s_msgClassSel = s_msgClassFullSel = nullptr;
  invalidateCache();
  for (auto& s : s_scalar) s = 0;
  s_noDestructors = false;
}

namespace {

// Copies the records of super class `sh` into class `c` (handle h): the first super wins a
// message; indexes move by the offsets of what earlier supers brought.
void inheritFrom(uint16_t h, uint16_t sh, uint16_t dataOffset, uint16_t classDataOffset, uint16_t inlineOffset) {
  for (uint32_t i = 0;; ++i) {
    Class* sc = classOf(sh);
    if (i >= slotCount(sc)) break;
    Method src = sc->methods[i];
    if (!src.message) continue;
    Class* c = classOf(h);
    if (lookup(c, src.message)) continue;
    if (static_cast<uint32_t>(c->methodCount) + 1 > slotCount(c)) grow(c);
    Method* m;
    while (!(m = place(c->methods, c->buckets, src.message))) grow(c);
    *m = src;
    m->initValue = src.initValue ? newInit(src.initValue) : nullptr;
    m->scope |= VL_CLS_INHERITED;
    switch (src.type) {
      case VL_MT_DATA:
      case VL_MT_SUPER: m->dataIndex = static_cast<uint16_t>(m->dataIndex + dataOffset); break;
      case VL_MT_CLASSDATA:
        if (!(src.scope & VL_CLS_SHARED)) m->dataIndex = static_cast<uint16_t>(m->dataIndex + classDataOffset);
        break;
      case VL_MT_INLINE: m->dataIndex = static_cast<uint16_t>(m->dataIndex + inlineOffset); break;
      default: break;
    }
    ++c->methodCount;
  }
}

void appendArray(VlItem* to, const VlItem* from) {
  for (uint32_t i = 1; i <= vl_arrayLen(from); ++i) {
    VlItem v;
    v.type = VL_IT_NIL;
    privateCopy(&v, vl_arrayGetItemPtr(from, i));
    vl_arrayAddForward(to, &v);
  }
}

}  // namespace

uint16_t vl_clsNew(const char* name, uint16_t dataCount, uint16_t methodCount, const uint16_t* supers,
                   uint16_t superCount) {
  if (s_count >= VL_CLS_MAX) return 0;
  if (!s_rootsRegistered) {
    vl_gcRegisterRoots(markClasses);
    s_rootsRegistered = true;
  }
  s_classes = static_cast<Class*>(s_classes ? vl_xrealloc(s_classes, (s_count + 1u) * sizeof(Class))
                                            : vl_xgrab(sizeof(Class)));
  uint16_t h = static_cast<uint16_t>(s_count + 1);
  Class& c = s_classes[s_count];
  std::memset(&c, 0, sizeof c);
  c.name = vl_strdup(name);
  c.classData.type = VL_IT_NIL;
  c.inlines.type = VL_IT_NIL;
  vl_arrayNew(&c.classData, 0);
  vl_arrayNew(&c.inlines, 0);
  int want = 2 * dataCount + methodCount;
  if (want < 100) want = 100;
  uint32_t buckets = static_cast<uint32_t>((want / SLOTS) * 2);
  // Only valid supers count.
  uint16_t valid[64];
  uint16_t nValid = 0;
  for (uint16_t i = 0; i < superCount && nValid < 64; ++i)
    if (classOf(supers[i])) valid[nValid++] = supers[i];
  if (nValid) {
    buckets += classOf(valid[0])->buckets;
    if (buckets > 0xFFFF - GROWTH) buckets = 0xFFFF - GROWTH;
  }
  c.buckets = static_cast<uint16_t>(buckets);
  c.methods = newTable(c.buckets);
  ++s_count;  // from here on the class is reached through its handle only
  invalidateCache();
  uint32_t inherited = 0;
  for (uint16_t k = 0; k < nValid; ++k) {
    uint16_t sh = valid[k];
    Class* cc = classOf(h);
    Class* sc = classOf(sh);
    uint16_t dataOffset = static_cast<uint16_t>(inherited);
    uint16_t classDataOffset = static_cast<uint16_t>(vl_arrayLen(&cc->classData));
    uint16_t inlineOffset = static_cast<uint16_t>(vl_arrayLen(&cc->inlines));
    if (k == 0) {
      cc->onError = sc->onError;
      cc->destructor = sc->destructor;
      cc->sharedCount = sc->sharedCount;
    } else {
      cc->sharedCount = static_cast<uint16_t>(cc->sharedCount + sc->sharedCount);
    }
    VlItem cd, il;
    cd.type = il.type = VL_IT_NIL;
    vl_itemCopy(&cd, &sc->classData);
    vl_itemCopy(&il, &sc->inlines);
    appendArray(&classOf(h)->classData, &cd);
    appendArray(&classOf(h)->inlines, &il);
    vl_itemClear(&cd);
    vl_itemClear(&il);
    inherited += classOf(sh)->dataCount;
    inheritFrom(h, sh, dataOffset, classDataOffset, inlineOffset);
  }
  Class* cc = classOf(h);
  cc->inheritedData = static_cast<uint16_t>(inherited > 0xFFFF ? 0xFFFF : inherited);
  uint32_t total = dataCount + inherited;
  cc->dataCount = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
  for (int k = 0; k < SC_COUNT; ++k)
    if (!std::strcmp(name, s_scalarNames[k])) s_scalar[k] = h;
  invalidateCache();
  return h;
}

namespace {

// Registration with every field of the record (the one path behind __CLSADDMSG and the C++
// helpers). `block` is the inline block of an inline registration.
bool addMsg(uint16_t cls, const char* name, uint16_t type, Callee fn, const VlItem* block, uint16_t dataIndex,
            uint16_t superCls, uint16_t scope, uint32_t persistent, const VlItem* initValue, bool caseSensitive) {
  Class* c = classOf(cls);
  if (!c || !name || !*name) return false;
  static const struct {
    const char* op;
    const char* msg;
  } ops[] = {{"+", "__OpPlus"},       {"-", "__OpMinus"},     {"*", "__OpMult"},        {"/", "__OpDivide"},
             {"%", "__OpMod"},        {"^", "__OpPower"},     {"**", "__OpPower"},      {"++", "__OpInc"},
             {"--", "__OpDec"},       {"==", "__OpEqual"},    {"=", "__OpEqual"},       {"!=", "__OpNotEqual"},
             {"<>", "__OpNotEqual"},  {"#", "__OpNotEqual"},  {"<", "__OpLess"},        {"<=", "__OpLessEqual"},
             {">", "__OpGreater"},    {">=", "__OpGreaterEqual"}, {":=", "__OpAssign"}, {"$", "__OpInstring"},
             {"!", "__OpNot"},        {".NOT.", "__OpNot"},   {".AND.", "__OpAnd"},     {".OR.", "__OpOr"},
             {"[]", "__OpArrayIndex"}};
  VlDynSym* msg = nullptr;
  for (const auto& o : ops)
    if (!std::strcmp(name, o.op)) msg = vl_dynsymGet(o.msg);
  if (!msg) msg = caseSensitive ? vl_dynsymGetCase(name) : vl_dynsymGet(name);
  const char* mname = msg->symbol->name;

  if (type == VL_MT_INLINE && !(block && VL_IS_BLOCK(block))) {
    vl_errRT_BASE(VL_EG_ARG, 3000, nullptr, "__CLSADDMSG", 0);
    c = classOf(cls);
  }
  if (static_cast<uint32_t>(c->methodCount) + 1 > slotCount(c)) grow(c);
  Method* m;
  while (!(m = place(c->methods, c->buckets, msg))) grow(c);
  invalidateCache();
  if (!m->message) {
    ++c->methodCount;
    std::memset(m, 0, sizeof *m);
    m->message = msg;
  }
  m->cls = cls;
  m->initialised = false;
  m->persistent = persistent;
  m->type = type;
  m->fsym = nullptr;
  m->func = nullptr;
  dropInit(m);
  bool setter = mname[0] == '_';
  if (!scope) scope = VL_CLS_EXPORTED;
  switch (type) {
    case VL_MT_METHOD:
      m->func = fn.func;
      m->fsym = fn.fsym;
      m->scope = scope;
      m->dataIndex = 0;
      break;
    case VL_MT_DATA:
      m->dataIndex = dataIndex;
      m->scope = scope;
      m->func = setter ? dataSetter : dataGetter;
      if (!setter && initValue && !VL_IS_NIL(initValue)) m->initValue = newInit(initValue);
      if (dataIndex > c->dataCount) c->dataCount = dataIndex;
      break;
    case VL_MT_CLASSDATA:
      m->dataIndex = dataIndex;
      m->sharedIndex = dataIndex;
      m->scope = scope;
      if (vl_arrayLen(&c->classData) < dataIndex) vl_arraySize(&c->classData, dataIndex);
      if (!setter && initValue && !VL_IS_NIL(initValue)) m->initValue = newInit(initValue);
      if (scope & VL_CLS_SHARED) {
        m->func = setter ? sharedSetter : sharedGetter;
        if (setter) ++c->sharedCount;
      } else {
        m->func = setter ? classDataSetter : classDataGetter;
      }
      break;
    case VL_MT_INLINE:
      m->scope = scope;
      m->func = inlineHandler;
      if (block && VL_IS_BLOCK(block)) {
        vl_arrayAdd(&c->inlines, block);
        m->dataIndex = static_cast<uint16_t>(vl_arrayLen(&c->inlines));
      } else {
        m->func = virtualHandler;  // no block: the message answers NIL
      }
      break;
    case VL_MT_VIRTUAL: m->func = virtualHandler; break;
    case VL_MT_SUPER:
      m->dataIndex = dataIndex;
      m->cls = superCls;
      m->scope = scope;
      m->func = superHandler;
      break;
    case VL_MT_ONERROR:
      m->func = fn.func;
      m->fsym = fn.fsym;
      c->onError = fn;
      break;
    case VL_MT_DESTRUCTOR:
      m->func = fn.func;
      m->fsym = fn.fsym;
      c->destructor = fn;
      break;
    default: break;
  }
  return true;
}

}  // namespace

bool vl_clsAddMsg(uint16_t cls, const char* name, uint16_t type, VlFunc func, uint16_t dataIndex, uint16_t scope,
                  const VlItem* initValue) {
  return addMsg(cls, name, type, Callee{func, nullptr}, nullptr, dataIndex, 0, scope, 0, initValue, false);
}

bool vl_clsAddData(uint16_t cls, const char* name, uint16_t dataIndex, const VlItem* initValue) {
  char setter[VL_SYMBOL_NAME_LEN + 2];
  std::snprintf(setter, sizeof setter, "_%s", name);
  return vl_clsAddMsg(cls, name, VL_MT_DATA, nullptr, dataIndex, VL_CLS_EXPORTED, initValue) &&
         vl_clsAddMsg(cls, setter, VL_MT_DATA, nullptr, dataIndex, VL_CLS_EXPORTED, nullptr);
}

void vl_clsInst(uint16_t cls, VlItem* out) {
  Class* c = classOf(cls);
  if (!c) {
    vl_itemClear(out);
    return;
  }
  vl_arrayNew(out, c->dataCount);
  out->u.arr.base->classH = cls;
  for (uint32_t i = 0; i < slotCount(c); ++i) {
    Method& m = c->methods[i];
    if (!m.initValue || !m.message) continue;
    if (m.type == VL_MT_DATA && m.func == dataGetter) {
      if (m.dataIndex >= 1 && m.dataIndex <= c->dataCount) privateCopy(&out->u.arr.base->items[m.dataIndex - 1], m.initValue);
    } else if (m.type == VL_MT_CLASSDATA && !m.initialised && (m.func == classDataGetter || m.func == sharedGetter)) {
      uint16_t owner = m.func == sharedGetter ? m.cls : cls;
      uint16_t index = m.func == sharedGetter ? m.sharedIndex : m.dataIndex;
      VlItem* slot = classDataSlot(owner, index);
      c = classOf(cls);
      if (slot && VL_IS_NIL(slot)) privateCopy(slot, m.initValue);
      c->methods[i].initialised = true;
    }
  }
}

uint16_t vl_clsFindByName(const char* name) {
  for (uint16_t h = 0; h < s_count; ++h)
    if (std::strcmp(s_classes[h].name, name) == 0) return static_cast<uint16_t>(h + 1);
  return 0;
}

bool vl_objHasMsgDyn(const VlItem* value, const VlDynSym* message) {
  const Class* c = classOf(valueClass(value));
  return c && message && lookup(c, message);
}

bool vl_objHasMessage(const VlItem* value, const char* name) {
  return vl_objHasMsgDyn(value, vl_dynsymFindName(name));
}

uint16_t vl_objQuickSend(const VlItem* object, VlSymbol* message, uint16_t argc, const VlPcodeFunc** method) {
  *method = nullptr;
  if (!VL_IS_ARRAY(object) || object->u.arr.base->castClassH) return 0;
  uint16_t h = object->u.arr.base->classH;
  const Class* c = classOf(h);
  if (!c) return 0;
  const VlDynSym* msg = messageOf(message);
  const Method* m = msg ? lookupCached(c, h, msg) : nullptr;
  if (!m) return 0;
  // Restricted members take the long way, through the scope check; constructors answer their
  // receiver, which the long way sees to.
  if (m->scope & (VL_CLS_PROTECTED | VL_CLS_HIDDEN | VL_CLS_READONLY)) return 0;
  if (m->type == VL_MT_DATA) {
    // A getter sent with one argument assigns; a setter sent without one is left to the send.
    if (argc > 1 || (argc == 0 && m->func != dataGetter)) return 0;
    return m->dataIndex;
  }
  if (m->type == VL_MT_METHOD && !(m->scope & VL_CLS_CTOR) && m->fsym && (m->fsym->scope & VL_FS_PCODEFUNC)) {
    // What the dispatch records for the handlers and Super sends of the method about to run.
    s_current = m;
    s_dispatchClass = h;
    *method = m->fsym->value.pcodeFunc;
  }
  return 0;
}

uint16_t vl_clsImplementingClass(const VlItem* value, const char* message) {
  uint16_t own = valueClass(value);
  const VlDynSym* d = vl_dynsymFindName(message);
  if (!d) return own;
  const uint16_t* list = VL_IS_ARRAY(value) ? value->u.arr.base->classList : nullptr;
  if (!list || !list[0]) {
    const Class* c = classOf(own);
    const Method* m = c ? lookup(c, d) : nullptr;
    return m ? m->cls : own;
  }
  for (uint16_t i = list[0]; i >= 1; --i) {
    const Class* c = classOf(list[i]);
    const Method* m = c ? lookup(c, d) : nullptr;
    if (m) return m->cls;
  }
  return own;
}

namespace {

void pushCast(VlArrayBase* base, uint16_t cls) {
  uint16_t n = base->classList ? base->classList[0] : 0;
  base->classList = static_cast<uint16_t*>(base->classList ? vl_xrealloc(base->classList, (n + 2u) * sizeof(uint16_t))
                                                            : vl_xgrab(2 * sizeof(uint16_t)));
  base->classList[0] = static_cast<uint16_t>(n + 1);
  base->classList[n + 1] = cls;
}

void popCast(VlArrayBase* base) {
  if (!base->classList) return;
  if (--base->classList[0] == 0) {
    vl_xfree(base->classList);
    base->classList = nullptr;
  }
}

}  // namespace

bool vl_clsDispatch(VlSymbol* message, uint16_t argc) {
  VlItem* self = vl_stack.base[1];
  uint16_t h = valueClass(self);
  Class* c = classOf(h);
  if (!c) return false;
  resolveSpecial();
  // A super-class cast: the real object becomes self while the cast's class is looked in.
  VlArrayBase* castOn = nullptr;
  if (VL_IS_ARRAY(self) && self->u.arr.base->castClassH) {
    VlItem real;
    real.type = VL_IT_NIL;
    if (self->u.arr.base->len >= 1) vl_itemCopy(&real, &self->u.arr.base->items[0]);
    vl_itemCopy(self, &real);
    vl_itemClear(&real);
    (*vl_stack.base)->u.sym.classH = h;
    if (VL_IS_ARRAY(self)) {
      castOn = self->u.arr.base;
      pushCast(castOn, h);
    }
  }
  const VlDynSym* msg = messageOf(message);
  const Method* m = msg ? lookupCached(c, h, msg) : nullptr;
  const char* name = message->name;
  bool ctor = false;
  if (m) {
    s_current = m;
    s_dispatchClass = h;
    ctor = (m->scope & VL_CLS_CTOR) != 0;
    VlFunc fn = m->func;
    if (argc == 1 && fn == dataGetter) fn = dataSetter;
    else if (argc == 1 && fn == classDataGetter) fn = classDataSetter;
    else if (argc == 1 && fn == sharedGetter) fn = sharedSetter;
    // Assigning through the getter is a write: a read-only member is checked as its setter.
    bool passes = scopePasses(m, h, 0);
    if (passes && fn != m->func && (m->scope & VL_CLS_READONLY) && s_scopeCheck) {
      Caller who = findCaller(0);
      uint16_t declaring = (m->scope & VL_CLS_INHERITED) ? m->cls : h;
      passes = who.cls && (isSubclassOf(who.cls, declaring) || isSubclassOf(h, who.cls));
    }
    if (!passes) {
      scopeError(m, self);
      ctor = false;
    } else if (m->fsym) {
      Callee callee{m->func, m->fsym};
      callCallee(callee);
    } else if (fn) {
      fn();
    }
  } else {
    s_current = nullptr;
    s_dispatchClass = h;
    if (msg == s_msgClassName) {
      vl_retc(c->name);
    } else if (msg == s_msgClassH) {
      vl_retni(h);
    } else if (msg == s_msgClassSel || msg == s_msgClassFullSel) {
      classSelHandler(msg == s_msgClassFullSel);
    } else if (c->onError.func || c->onError.fsym) {
      const char* saved = s_lastMessage;
      s_lastMessage = name;
      Callee onError = c->onError;
      callCallee(onError);
      s_lastMessage = saved;
    } else {
      noMessage(c->name, name);
    }
  }
  if (castOn) popCast(castOn);
  if (ctor) vl_itemCopy(&vl_stack.ret, vl_stack.base[1]);
  return true;
}

void vl_clsInstVarRef() {
  VlItem* obj = vl_stack.pos[-1];
  if (VL_IS_BYREF(obj)) {
    VlItem tmp;
    tmp.type = VL_IT_NIL;
    vl_itemCopy(&tmp, vl_itemUnRef(obj));
    vl_itemForwardValue(obj, &tmp);
  }
  VlItem* symItem = vl_stack.pos[-2];
  uint16_t h = valueClass(obj);
  if (!VL_IS_SYMBOL(symItem) || (!h && !VL_IS_HASH(obj))) {
    vl_errRT_BASE(VL_EG_NOMETHOD, 1004, "Not object", VL_IS_SYMBOL(symItem) ? symItem->u.sym.sym->name : "", 0);
    vl_stackPop();
    vl_itemClear(vl_stack.pos[-1]);
    return;
  }
  const Class* c = classOf(h);
  const VlDynSym* msg = messageOf(symItem->u.sym.sym);
  const Method* m = c && msg && VL_IS_ARRAY(obj) && !obj->u.arr.base->castClassH ? lookup(c, msg) : nullptr;
  if (m && m->type == VL_MT_DATA && m->func == dataGetter && m->dataIndex) {
    if (!scopePasses(m, h, 2)) {
      scopeError(m, obj);
      vl_stackPop();
      vl_itemClear(vl_stack.pos[-1]);
      return;
    }
    uint16_t index = m->dataIndex;
    if (vl_arrayLen(obj) < index) vl_arraySize(obj, index);
    VlItem ref;
    ref.type = VL_IT_NIL;
    vl_arrayGetRef(obj, index, &ref);
    vl_stackPop();
    vl_itemForwardValue(vl_stack.pos[-1], &ref);
    return;
  }
  // Anything else is an ordinary send; its answer stands in for the reference.
  vl_vmSend(0);
  vl_vmPush(&vl_stack.ret);
}

bool vl_clsHasDestructor(uint16_t cls) {
  const Class* c = classOf(cls);
  return c && (c->destructor.func || c->destructor.fsym);
}


void vl_objDestroyLater(VlArrayBase* base) {
  if (s_noDestructors) {
    VlItem it;
    it.type = VL_IT_ARRAY;
    it.u.arr.base = base;
    vl_itemClear(&it);
    return;
  }
  if (vl_clsPendingDestructors == s_dtorCapacity) {
    s_dtorCapacity = s_dtorCapacity ? s_dtorCapacity * 2 : 16;
    s_dtorQueue = static_cast<VlItem*>(s_dtorQueue ? vl_xrealloc(s_dtorQueue, s_dtorCapacity * sizeof(VlItem))
                                                   : vl_xgrab(s_dtorCapacity * sizeof(VlItem)));
  }
  VlItem& it = s_dtorQueue[vl_clsPendingDestructors++];
  it.type = VL_IT_ARRAY;
  it.u.arr.base = base;
}

void vl_clsRunDestructors() {
  if (s_runningDtors || !vl_stack.items) return;
  s_runningDtors = true;
  // First in, first destroyed; a destructor that frees more objects queues them behind.
  for (uint32_t i = 0; i < vl_clsPendingDestructors; ++i) {
    VlItem obj = s_dtorQueue[i];
    s_dtorQueue[i].type = VL_IT_NIL;
    vl_objDestroy(obj.u.arr.base);
    vl_itemClear(&obj);
  }
  vl_clsPendingDestructors = 0;
  s_runningDtors = false;
}

void vl_objDestroy(VlArrayBase* base) {
  const Class* c = classOf(base->classH);
  if (!c || !vl_stack.items || vl_gcIsReleasingAll()) return;
  VlItem obj;
  obj.type = VL_IT_ARRAY;
  obj.u.arr.base = base;
  // The return value of the code that let the object go survives the destructor.
  VlItem saved;
  saved.type = VL_IT_NIL;
  vl_itemMove(&saved, &vl_stack.ret);
  vl_stack.ret.type = VL_IT_NIL;
  vl_objSendMsg(&obj, "__DESTRUCTOR", 0);
  vl_itemClear(&vl_stack.ret);
  vl_itemMove(&vl_stack.ret, &saved);
}

// ---- language-level functions ----
namespace {

uint16_t handleParam(int n) {
  const VlItem* p = vl_param(n, VL_IT_ANY);
  if (!p) return 0;
  if (VL_IS_ARRAY(p)) return p->u.arr.base->classH;
  if (VL_IS_NUMERIC(p)) {
    int64_t v = vl_itemGetNInt(p);
    return v > 0 && v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
  }
  return 0;
}

void sendWithParams(bool caseSensitive, const char* operation) {
  const VlItem* obj = vl_param(1, VL_IT_ANY);
  const VlItem* msgName = vl_param(2, VL_IT_STRING);
  int n = vl_pcount();
  if (n < 2 || !obj || !msgName) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 3000, nullptr, operation, 2, vl_paramError(1), vl_paramError(2));
    return;
  }
  VlDynSym* d = caseSensitive ? vl_dynsymGetCase(vl_itemGetCPtr(msgName)) : vl_dynsymGet(vl_itemGetCPtr(msgName));
  vl_vmPushSymbol(d->symbol);
  vl_vmPush(obj);
  for (int i = 3; i <= n; ++i) vl_vmPush(vl_stack.base[1 + i]);
  vl_vmSend(static_cast<uint16_t>(n - 2));
}

}  // namespace

// __CLSNEW(cName, nDatas, nMethods, [aSuperHandles]): a new class handle.
VL_FUNC(__CLSNEW) {
  const char* name = vl_parc(1);
  if (!name) {
    vl_errRT_BASE(VL_EG_ARG, 3000, nullptr, "__CLSNEW", 0);
    vl_retni(0);
    return;
  }
  uint16_t supers[64];
  uint16_t n = 0;
  if (const VlItem* a = vl_param(4, VL_IT_ARRAY)) {
    for (uint32_t i = 1; i <= vl_arrayLen(a) && n < 64; ++i) {
      int64_t v = vl_arrayGetNInt(a, i);
      if (v > 0 && v <= 0xFFFF) supers[n++] = static_cast<uint16_t>(v);
    }
  }
  uint16_t h = vl_clsNew(name, static_cast<uint16_t>(vl_parni(2)), static_cast<uint16_t>(vl_parni(3)), supers, n);
  if (!h) vl_errRT_BASE(VL_EG_LIMIT, 3005, "Too many classes", "__CLSNEW", 0);
  vl_retni(h);
}

// __CLSADDMSG(hClass | oObject, cMessage, pFunc | bBlock | nIndex, nType, xInit | hSuper, nScope,
//             lPersistent, lCase)
VL_FUNC(__CLSADDMSG) {
  uint16_t cls = handleParam(1);
  const char* name = vl_parc(2);
  if (!classOf(cls) || !name) {
    vl_retl(false);
    return;
  }
  int type = vl_parni(4);
  const VlItem* p3 = vl_param(3, VL_IT_ANY);
  const VlItem* p5 = vl_param(5, VL_IT_ANY);
  uint16_t scope = vl_param(6, VL_IT_NUMERIC) ? static_cast<uint16_t>(vl_parni(6)) : VL_CLS_EXPORTED;
  uint32_t persistent = vl_parl(7) ? 1 : 0;
  bool caseSensitive = vl_parl(8);
  uint16_t index = (p3 && VL_IS_NUMERIC(p3)) ? static_cast<uint16_t>(vl_itemGetNI(p3)) : 0;
  const VlItem* block = (p3 && VL_IS_BLOCK(p3)) ? p3 : nullptr;
  Callee fn = block ? Callee{nullptr, nullptr} : calleeOf(p3);
  bool ok;
  switch (type) {
    case VL_MT_METHOD:
      if (block) ok = addMsg(cls, name, VL_MT_INLINE, fn, block, 0, 0, scope, persistent, nullptr, caseSensitive);
      else ok = addMsg(cls, name, VL_MT_METHOD, fn, nullptr, 0, 0, scope, persistent, nullptr, caseSensitive);
      break;
    case VL_MT_DATA:
    case VL_MT_CLASSDATA:
      ok = addMsg(cls, name, static_cast<uint16_t>(type), fn, nullptr, index, 0, scope, persistent, p5, caseSensitive);
      break;
    case VL_MT_INLINE:
    case VL_MT_VIRTUAL:
    case VL_MT_ONERROR:
    case VL_MT_DESTRUCTOR:
      ok = addMsg(cls, name, static_cast<uint16_t>(type), fn, block, index, 0, scope, persistent, nullptr, caseSensitive);
      break;
    case VL_MT_SUPER:
      ok = addMsg(cls, name, VL_MT_SUPER, fn, nullptr, index, p5 ? static_cast<uint16_t>(vl_itemGetNI(p5)) : 0, scope,
                  persistent, nullptr, caseSensitive);
      break;
    case VL_MT_DATA_PAIR:
    case VL_MT_CLASSDATA_PAIR: {
      uint16_t t = type == VL_MT_DATA_PAIR ? VL_MT_DATA : VL_MT_CLASSDATA;
      char setter[VL_SYMBOL_NAME_LEN + 2];
      std::snprintf(setter, sizeof setter, "_%s", name);
      ok = addMsg(cls, name, t, fn, nullptr, index, 0, scope, persistent, p5, caseSensitive) &&
           addMsg(cls, setter, t, fn, nullptr, index, 0, static_cast<uint16_t>(scope & ~VL_CLS_PUBLISHED), 0, nullptr,
                  caseSensitive);
      break;
    }
    default: vl_errInternal(9005, "__clsAddMsg", nullptr, nullptr);
  }
  vl_retl(ok);
}

// __CLSDELMSG(hClass, cMessage): removes the message; the slots after it close up.
VL_FUNC(__CLSDELMSG) {
  Class* c = classOf(handleParam(1));
  const char* name = vl_parc(2);
  if (!c || !name) return;
  VlDynSym* d = vl_dynsymFindName(name);
  if (!d) return;
  Method* found = lookup(c, d);
  if (!found) return;
  Method& m = *found;
  if (m.type == VL_MT_INLINE && m.dataIndex && m.dataIndex <= vl_arrayLen(&c->inlines))
    vl_itemClear(vl_arrayGetItemPtr(&c->inlines, m.dataIndex));
  dropInit(&m);
  // The slot is emptied in place: an empty slot never ends a probe, so every other record stays
  // where its look-up finds it (moving records could carry one out of its bucket, where a later
  // registration of the same message would not see it and add a twin).
  std::memset(&m, 0, sizeof(Method));
  invalidateCache();
  --c->methodCount;
  s_current = nullptr;
}

// __CLSMODMSG(oObject | hClass, cMessage, bBlock | pFunc): a new implementation.
VL_FUNC(__CLSMODMSG) {
  uint16_t cls = handleParam(1);
  Class* c = classOf(cls);
  const char* name = vl_parc(2);
  if (!c || !name) return;
  VlDynSym* d = vl_dynsymFindName(name);
  Method* m = d ? lookup(c, d) : nullptr;
  if (!m) return;
  const VlItem* p3 = vl_param(3, VL_IT_ANY);
  bool isBlock = p3 && VL_IS_BLOCK(p3);
  bool isFunc = p3 && (VL_IS_POINTER(p3) || VL_IS_SYMBOL(p3));
  if (m->type == VL_MT_DATA) {
    vl_errRT_BASE(VL_EG_ARG, 3004, "Cannot modify a DATA item", "__CLSMODMSG", 0);
    return;
  }
  if (m->type == VL_MT_INLINE) {
    if (isBlock) {
      vl_itemCopy(vl_arrayGetItemPtr(&c->inlines, m->dataIndex), p3);
    } else if (isFunc) {
      if (m->dataIndex && m->dataIndex <= vl_arrayLen(&c->inlines)) vl_itemClear(vl_arrayGetItemPtr(&c->inlines, m->dataIndex));
      Callee fn = calleeOf(p3);
      m->type = VL_MT_METHOD;
      m->func = fn.func;
      m->fsym = fn.fsym;
      m->dataIndex = 0;
    } else {
      vl_errRT_BASE(VL_EG_ARG, 3000, nullptr, "__CLSMODMSG", 0);
    }
    return;
  }
  if (isFunc) {
    Callee fn = calleeOf(p3);
    m->func = fn.func;
    m->fsym = fn.fsym;
  } else if (isBlock) {
    vl_arrayAdd(&c->inlines, p3);
    c = classOf(cls);
    m = lookup(c, d);
    m->type = VL_MT_INLINE;
    m->func = inlineHandler;
    m->fsym = nullptr;
    m->dataIndex = static_cast<uint16_t>(vl_arrayLen(&c->inlines));
  }
}

VL_FUNC(__CLSINST) {
  uint16_t h = handleParam(1);
  if (!classOf(h)) {
    vl_ret();
    return;
  }
  VlItem obj;
  obj.type = VL_IT_NIL;
  vl_clsInst(h, &obj);
  vl_itemReturn(&obj);
  vl_itemClear(&obj);
}

// __CLSINSTSUPER(cClassFunction): runs the class function; the handle of the class it built.
VL_FUNC(__CLSINSTSUPER) {
  const char* name = vl_parc(1);
  VlDynSym* d = name ? vl_dynsymFindName(name) : nullptr;
  if (!d || !d->symbol->value.func) {
    vl_errRT_BASE(VL_EG_ARG, 3003, "Cannot find super class", "__CLSINSTSUPER", 0);
    vl_retni(0);
    return;
  }
  vl_vmPushSymbol(d->symbol);
  vl_vmPushNil();
  vl_vmDo(0);
  if (!VL_IS_ARRAY(&vl_stack.ret) || !vl_stack.ret.u.arr.base->classH) {
    vl_errRT_BASE(VL_EG_ARG, 3002, "Super class does not return an object", "__CLSINSTSUPER", 1, vl_paramError(1));
    vl_retni(0);
    return;
  }
  // The instance only served to build the class: it goes without its destructor.
  vl_stack.ret.u.arr.base->flags |= VL_ARR_DESTROYED;
  for (uint16_t h = 1; h <= s_count; ++h)
    if (!strcasecmp(s_classes[h - 1].name, name)) {
      vl_retni(h);
      return;
    }
  vl_retni(0);
}

VL_FUNC(__CLSGETHANDLEFROMNAME) {
  const char* name = vl_parc(1);
  if (!name) {
    vl_retni(0);
    return;
  }
  char up[VL_SYMBOL_NAME_LEN + 1];
  size_t i = 0;
  for (; name[i] && i < VL_SYMBOL_NAME_LEN; ++i) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
  up[i] = '\0';
  uint16_t h = vl_clsFindByName(up);
  if (!h) {
    for (const char* s : s_scalarNames)
      if (!std::strcmp(up, s)) h = vl_clsNew(up, 0, 0);
  }
  vl_retni(h);
}

VL_FUNC(__CLS_CNTDATA) {
  const Class* c = classOf(handleParam(1));
  if (c) vl_retni(c->dataCount);
  else vl_ret();
}

VL_FUNC(__CLS_CNTCLSDATA) {
  const Class* c = classOf(handleParam(1));
  vl_retni(c ? static_cast<int32_t>(vl_arrayLen(&c->classData)) : 0);
}

VL_FUNC(__CLS_INCDATA) {
  Class* c = classOf(handleParam(1));
  if (!c) return vl_ret();
  if (c->dataCount < 0xFFFF) ++c->dataCount;
  vl_retni(c->dataCount);
}

VL_FUNC(__CLS_DECDATA) {
  Class* c = classOf(handleParam(1));
  if (!c) return vl_ret();
  vl_retni(c->dataCount);
  // Never below the inherited variables: they belong to the supers.
  if (c->dataCount > c->inheritedData) --c->dataCount;
}

VL_FUNC(__CLS_PARAM) {
  int n = vl_pcount();
  if (n == 0) {
    vl_reta(1);
    vl_itemPutC(vl_arrayGetItemPtr(&vl_stack.ret, 1), "VLObject");
    return;
  }
  VlItem* a = vl_arrayFromParams(static_cast<int32_t>(vl_stack.base - vl_stack.items));
  vl_itemReturn(a);
  vl_itemRelease(a);
}

VL_FUNC(__CLSPARENT) {
  const Class* c = classOf(handleParam(1));
  const char* name = vl_parc(2);
  if (!c || !name) return vl_retl(false);
  if (!strcasecmp(c->name, name)) return vl_retl(true);
  const VlDynSym* d = vl_dynsymFindName(name);
  const Method* m = d ? lookup(c, d) : nullptr;
  vl_retl(m && (m->scope & VL_CLS_SUPER));
}

VL_FUNC(__CLSGETIVARNAMESANDVALUES) {
  const VlItem* obj = vl_param(1, VL_IT_ARRAY);
  const Class* c = obj ? classOf(obj->u.arr.base->classH) : nullptr;
  uint16_t mask = static_cast<uint16_t>(vl_parni(2));
  vl_reta(0);
  if (!c) return;
  VlItem out;
  out.type = VL_IT_NIL;
  vl_arrayNew(&out, 0);
  for (uint32_t i = 0; i < slotCount(c); ++i) {
    const Method& m = c->methods[i];
    if (!m.message) continue;
    bool getter = (m.type == VL_MT_DATA && m.func == dataGetter) ||
                  (m.type == VL_MT_CLASSDATA && (m.func == classDataGetter || m.func == sharedGetter));
    if (!getter || (mask && !(m.scope & mask))) continue;
    VlItem pair;
    pair.type = VL_IT_NIL;
    vl_arrayNew(&pair, 2);
    vl_itemPutC(vl_arrayGetItemPtr(&pair, 1), m.message->symbol->name);
    // A class variable reports its own value (not the object's element of the same number).
    const VlItem* v = nullptr;
    if (m.type == VL_MT_DATA) {
      v = m.dataIndex <= vl_arrayLen(obj) ? vl_arrayGetItemPtr(obj, m.dataIndex) : nullptr;
    } else {
      const Class* owner = classOf(m.func == sharedGetter ? m.cls : obj->u.arr.base->classH);
      uint16_t idx = m.func == sharedGetter ? m.sharedIndex : m.dataIndex;
      v = owner && idx <= vl_arrayLen(&owner->classData) ? vl_arrayGetItemPtr(&owner->classData, idx) : nullptr;
    }
    if (v) vl_itemCopy(vl_arrayGetItemPtr(&pair, 2), vl_itemUnRef(const_cast<VlItem*>(v)));
    vl_arrayAddForward(&out, &pair);
  }
  vl_itemReturn(&out);
  vl_itemClear(&out);
}

VL_FUNC(__OBJGETCLSNAME) {
  const VlItem* p = vl_param(1, VL_IT_ANY);
  uint16_t h = 0;
  if (p && VL_IS_ARRAY(p)) h = p->u.arr.base->classH;
  else h = handleParam(1);
  vl_retc(vl_clsName(h));
}

VL_FUNC(__OBJHASMSG) {
  const VlItem* obj = vl_param(1, VL_IT_ANY);
  const char* name = vl_parc(2);
  if (!obj || !name) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 1099, nullptr, "__ObjHasMsg", 2, vl_paramError(1), vl_paramError(2));
    return;
  }
  vl_retl(vl_objHasMessage(obj, name));
}

VL_FUNC(__OBJSENDMSG) {
  if (!vl_param(1, VL_IT_ARRAY)) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 3000, nullptr, "__OBJSENDMSG", 2, vl_paramError(1), vl_paramError(2));
    return;
  }
  sendWithParams(false, "__OBJSENDMSG");
}

VL_FUNC(__OBJSENDMSGCASE) {
  if (!vl_param(1, VL_IT_ARRAY)) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 3000, nullptr, "__OBJSENDMSGCASE", 2, vl_paramError(1), vl_paramError(2));
    return;
  }
  sendWithParams(true, "__OBJSENDMSGCASE");
}

// __OBJCLONE(oObject): a new object of the same class with copies of the instance variables.
VL_FUNC(__OBJCLONE) {
  const VlItem* obj = vl_param(1, VL_IT_ARRAY);
  if (!obj) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 3001, nullptr, "__OBJCLONE", 1, vl_paramError(1));
    return;
  }
  VlItem out;
  out.type = VL_IT_NIL;
  vl_arrayCloneTo(&out, obj);
  vl_itemReturn(&out);
  vl_itemClear(&out);
}

// __GETMESSAGE(): the message that invoked the calling function (an on-error handler).
VL_FUNC(__GETMESSAGE) {
  int32_t off = vl_stackFrameOffset(1);
  if (off >= 0 && VL_IS_SYMBOL(vl_stack.items[off])) vl_retc(vl_stack.items[off]->u.sym.sym->name);
  else vl_retc(s_lastMessage);
}

VL_FUNC(__SETCLASSSCOPE) {
  bool previous = s_scopeCheck;
  if (const VlItem* p = vl_param(1, VL_IT_LOGICAL)) s_scopeCheck = vl_itemGetL(p);
  vl_retl(previous);
}

VL_FUNC(__SETCLASSAUTOINIT) {
  bool previous = s_autoInit;
  if (const VlItem* p = vl_param(1, VL_IT_LOGICAL)) s_autoInit = vl_itemGetL(p);
  vl_retl(previous);
}

// __CLSSETMODULE(hClass): the calling code's module becomes the class's module.
VL_FUNC(__CLSSETMODULE) {
  const VlItem* p = vl_param(1, VL_IT_NUMERIC);
  if (!p) {
    vl_errRT_BASE(VL_EG_ARG, 1081, nullptr, "__ClsSetModule()", 0);
    return;
  }
  int32_t off = vl_stackFrameOffset(1);
  VlModule* m = nullptr;
  if (off >= 0) {
    const VlItem* self = vl_stack.items[off + 1];
    if (VL_IS_BLOCK(self) && self->u.blk.base->symbols) m = vl_vmFindModuleBySymbols(self->u.blk.base->symbols);
    else m = moduleOfSymbol(vl_symbolFunction(vl_stack.items[off]->u.sym.sym));
  }
  if (Class* c = classOf(static_cast<uint16_t>(vl_itemGetNI(p)))) {
    c->module = m;
    c->moduleName = m ? m->name : nullptr;
  }
}

// VL_EXECFROMARRAY(oObject, cMessage | pMethod [, aArgs]) | (cFunc | pFunc | bBlock [, aArgs]) |
// (aCall): sends the message, calls the function or evaluates the block with the arguments.
VL_FUNC(VL_EXECFROMARRAY) {
  const VlItem* p1 = vl_param(1, VL_IT_ANY);
  const VlItem* p2 = vl_param(2, VL_IT_ANY);
  const VlItem* p3 = vl_param(3, VL_IT_ANY);
  VlItem call;  // the one-array form spread out
  call.type = VL_IT_NIL;
  const VlItem* target = p1;
  const VlItem* second = p2;
  const VlItem* args = nullptr;
  uint32_t argStart = 1;
  if (p1 && VL_IS_ARRAY(p1) && !p1->u.arr.base->classH && vl_pcount() == 1) {
    vl_itemCopy(&call, p1);
    target = vl_arrayGetItemPtr(&call, 1);
    second = vl_arrayLen(&call) >= 2 ? vl_arrayGetItemPtr(&call, 2) : nullptr;
    args = &call;
  }
  auto fail = [&] {
    vl_itemClear(&call);
    vl_errRT_BASE_SubstR(VL_EG_ARG, 1099, nullptr, "VL_ExecFromArray", 3, vl_paramError(1), vl_paramError(2),
                         vl_paramError(3));
  };
  if (!target) return fail();
  bool isSend = VL_IS_ARRAY(target) && second && (VL_IS_STRING(second) || VL_IS_POINTER(second) || VL_IS_SYMBOL(second));
  if (isSend) {
    if (args) argStart = 3;
    else if (p3 && VL_IS_ARRAY(p3)) args = p3;
  } else {
    if (args) argStart = 2;
    else if (p2 && VL_IS_ARRAY(p2)) args = p2;
  }
  uint32_t nArgs = args && vl_arrayLen(args) >= argStart ? vl_arrayLen(args) - argStart + 1 : 0;
  if (isSend) {
    VlSymbol* msg = nullptr;
    if (VL_IS_STRING(second)) {
      msg = vl_dynsymGet(vl_itemGetCPtr(second))->symbol;
    } else if (VL_IS_SYMBOL(second)) {
      msg = second->u.sym.sym;
    } else {
      // A method's function pointer: the message of the object's class that runs it.
      void* ptr = vl_itemGetPtr(second);
      const Class* c = classOf(valueClass(target));
      for (uint32_t i = 0; c && i < slotCount(c) && !msg; ++i) {
        const Method& m = c->methods[i];
        if (m.message && ((m.fsym && m.fsym->value.ptr == ptr) || (!m.fsym && reinterpret_cast<void*>(m.func) == ptr)))
          msg = m.message->symbol;
      }
      if (!msg) return fail();
    }
    vl_vmPushSymbol(msg);
    vl_vmPush(target);
  } else if (VL_IS_BLOCK(target)) {
    vl_vmPushSymbol(vl_vmEvalSymbol());
    vl_vmPush(target);
  } else if (VL_IS_STRING(target) || VL_IS_POINTER(target) || VL_IS_SYMBOL(target)) {
    Callee fn = calleeOf(target);
    VlSymbol* s = fn.fsym;
    if (!s) return fail();
    vl_vmPushSymbol(s);
    vl_vmPushNil();
  } else {
    return fail();
  }
  for (uint32_t i = 0; i < nArgs; ++i) vl_vmPush(vl_arrayGetItemPtr(args, argStart + i));
  if (isSend || VL_IS_BLOCK(target)) vl_vmSend(static_cast<uint16_t>(nArgs));
  else vl_vmDo(static_cast<uint16_t>(nArgs));
  vl_itemClear(&call);
}

VL_NATIVE_MODULE(classes, VL_FUNCENTRY(__CLSNEW), VL_FUNCENTRY(__CLSADDMSG), VL_FUNCENTRY(__CLSDELMSG),
                 VL_FUNCENTRY(__CLSMODMSG), VL_FUNCENTRY(__CLSINST), VL_FUNCENTRY(__CLSINSTSUPER),
                 VL_FUNCENTRY(__CLSGETHANDLEFROMNAME), VL_FUNCENTRY(__CLS_CNTDATA), VL_FUNCENTRY(__CLS_CNTCLSDATA),
                 VL_FUNCENTRY(__CLS_INCDATA), VL_FUNCENTRY(__CLS_DECDATA), VL_FUNCENTRY(__CLS_PARAM),
                 VL_FUNCENTRY(__CLSPARENT), VL_FUNCENTRY(__CLSGETIVARNAMESANDVALUES), VL_FUNCENTRY(__OBJGETCLSNAME),
                 VL_FUNCENTRY(__OBJHASMSG), VL_FUNCENTRY(__OBJSENDMSG), VL_FUNCENTRY(__OBJSENDMSGCASE),
                 VL_FUNCENTRY(__OBJCLONE), VL_FUNCENTRY(__GETMESSAGE), VL_FUNCENTRY(__SETCLASSSCOPE),
                 VL_FUNCENTRY(__SETCLASSAUTOINIT), VL_FUNCENTRY(__CLSSETMODULE), VL_FUNCENTRY(VL_EXECFROMARRAY));
