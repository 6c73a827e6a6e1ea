// The p-code executor: the dispatch loop over the one instruction table of pcodes.h, frame
// set-up, locals, calls and sends, the periodic cancel check and background ticks, and the
// structured control flow (BEGIN SEQUENCE, TRY/CATCH/FINALLY, WITH OBJECT, FOR EACH, SWITCH)
// with the action requests that unwind it.
//
// Invariants:
//  1. Inside vl_vmExecute the stack top lives in `sp` (with `bp` = frame base and `limit` =
//     growth point). Anything that may push, pop, call or raise runs between SAVE() and LOAD();
//     cell pointers (VlItem*) stay valid across both, slot pointers (VlItem**) do not.
//  2. Every cell at or above the top is NIL, so a push writes without clearing and a pop of a
//     non-complex value only resets the type.
//  3. Recover and FINALLY records are chained newest first and carry the invocation that opened
//     them; an invocation acts only on its own records and drops any it still owns when it
//     leaves (a RETURN inside BEGIN SEQUENCE must not leave a record behind for a later break).
//  4. With a code length given, no operand is read past the end and no jump lands outside.
#include "executor.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../rtl/regex.h"
#include "../rtl/set.h"
#include "arrays.h"
#include "classes.h"
#include "codeblock.h"
#include "errapi.h"
#include "errint.h"
#include "extend.h"
#include "fieldapi.h"
#include "gc.h"
#include "macro/rt/macrort.h"
#include "hashes.h"
#include "memvars.h"
#include "operators.h"
#include "pcodes.h"
#include "polling.h"
#include "stack.h"
#include "subsys.h"
#include "vm.h"
#include "vmcall.h"
#include "xmem.h"

uint16_t vl_vmLineBase;
uint32_t vl_vmTryDepth;

VL_FUNC_EXTERN(AADD);

namespace {

constexpr uint32_t MAX_NEST = 16;      // WITH OBJECT and FOR EACH levels (at most 15 open)
constexpr size_t MAX_FIXED_LEN = 11;   // longest instruction of fixed length (PUTDOUBLE)
constexpr uint8_t HIDDEN_KEY = 0x5A;   // exclusive-or key of scrambled hidden strings

// Length of each instruction whose length is fixed; 1 for the others (they measure themselves)
// and for bytes that are no instruction (they stop at the dispatch).
constexpr uint8_t fixedLength(VlOpFmt f) {
  switch (f) {
    case VL_FMT_NONE: return 1;
    case VL_FMT_U1:
    case VL_FMT_S1:
    case VL_FMT_SYM1:
    case VL_FMT_LOCAL1:
    case VL_FMT_JMP1: return 2;
    case VL_FMT_U2:
    case VL_FMT_S2:
    case VL_FMT_SYM2:
    case VL_FMT_LOCAL2:
    case VL_FMT_JMP2:
    case VL_FMT_ENTER: return 3;
    case VL_FMT_JMP3:
    case VL_FMT_ENTERWIDE:
    case VL_FMT_LOCALINT:
    case VL_FMT_SYM2U1: return 4;
    case VL_FMT_I4:
    case VL_FMT_SYM2U2: return 5;
    case VL_FMT_I8:
    case VL_FMT_PTR: return 9;
    case VL_FMT_DOUBLE: return 11;
    default: return 1;
  }
}
struct FixedLengths {
  uint8_t len[256];
  constexpr FixedLengths() : len() {
    for (int i = 0; i < 256; ++i) len[i] = 1;
#define VL_OP_LEN(code, name, fmt, pops, pushes) len[code] = fixedLength(VL_FMT_##fmt);
    VL_PCODE_LIST(VL_OP_LEN)
#undef VL_OP_LEN
  }
};
constexpr FixedLengths kFixedLengths;
constexpr const uint8_t* kFixedLen = kFixedLengths.len;
static_assert(kFixedLengths.len[VL_P_PUTDOUBLE] == 11 && kFixedLengths.len[VL_P_PUTINT64] == 9, "instruction lengths");

// The conditional jumps a comparison takes its result into directly: IFNOT/IFSO with one- or
// two-byte offsets (the compiler writes the two-byte form for IF and DO WHILE).
enum : uint8_t { JK_JUMP = 1, JK_SO = 2, JK_WIDE = 4 };
struct JumpKinds {
  uint8_t kind[256];
  bool secondOperand[256];  // what may follow a LOADLOCAL1 that starts a computed pair
  constexpr JumpKinds() : kind(), secondOperand() {
    secondOperand[VL_P_LOADLOCAL1] = secondOperand[VL_P_PUTINT8] = secondOperand[VL_P_PUTONE] = true;
    kind[VL_P_IFNOT1] = JK_JUMP;
    kind[VL_P_IFSO1] = JK_JUMP | JK_SO;
    kind[VL_P_IFNOT2] = JK_JUMP | JK_WIDE;
    kind[VL_P_IFSO2] = JK_JUMP | JK_SO | JK_WIDE;
  }
};
constexpr JumpKinds kJumpKinds;
constexpr const uint8_t* kJumpKind = kJumpKinds.kind;

// Writes the first 16 bytes of an item (header and 8-byte payload) with one store, so that the
// whole-item copies which read them back are forwarded from it instead of stalling.
inline void setItem(VlItem* d, VlType type, uint16_t n16, int64_t payload) {
  static_assert(offsetof(VlItem, type) == 0 && offsetof(VlItem, n16) == 2 && offsetof(VlItem, u) == 8,
                "item header layout");
  uint64_t head = static_cast<uint64_t>(type) | (static_cast<uint64_t>(n16) << 16);
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set_epi64x(payload, static_cast<int64_t>(head)));
#else
  uint64_t words[2] = {head, static_cast<uint64_t>(payload)};
  std::memcpy(d, words, 16);
#endif
}

// Moves a whole item from src to d, removing the memo bit on the way: the header is changed in a
// register and written back with the payload in one 16-byte store (a two-byte write into a copy
// followed by a wide read of it would defeat store forwarding). src is left NIL.
inline void moveItemNoMemo(VlItem* d, VlItem* src) {
  // Three scalar words, not an array: an array is given a home on the host stack, and the
  // round trip through it stalls the store that follows.
  uint64_t w0, w1, w2;
  std::memcpy(&w0, src, 8);
  std::memcpy(&w1, reinterpret_cast<const char*>(src) + 8, 8);
  std::memcpy(&w2, reinterpret_cast<const char*>(src) + 16, 8);
  w0 &= ~static_cast<uint64_t>(VL_IT_MEMOFLAG);
  src->type = VL_IT_NIL;
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set_epi64x(static_cast<int64_t>(w1), static_cast<int64_t>(w0)));
#else
  std::memcpy(d, &w0, 8);
  std::memcpy(reinterpret_cast<char*>(d) + 8, &w1, 8);
#endif
  std::memcpy(reinterpret_cast<char*>(d) + 16, &w2, 8);
}
static_assert(sizeof(VlItem) == 24, "moveItemNoMemo copies three words");

// Copies a complex value into a NIL cell: plain arrays (objects too) and strings, the values
// passed around most, take their hold here; anything else goes through vl_itemCopy.
inline void copyIntoNil(VlItem* d, const VlItem* src) {
  if (src->type == VL_IT_ARRAY) {
    ++src->u.arr.base->holders;
    *d = *src;
  } else if (src->type == VL_IT_STRING) {
    if (!src->n16) ++*src->u.str.holders;
    *d = *src;
  } else {
    vl_itemCopy(d, src);
  }
}

inline uint16_t widthLong(int64_t v) { return (v < -999999999LL || v > 9999999999LL) ? 20 : 10; }

// Per call of vl_vmExecute; its address identifies the invocation to its records.
struct Invocation {
  uint32_t eachDepth;
  uint32_t withDepth;
  uint32_t privateMark;
  bool hasSymbols;
};

struct RecoverRec {
  RecoverRec* prev;
  const Invocation* owner;
  uint64_t serial;      // orders recover and FINALLY records against each other
  int32_t stackPos;     // slots in use after the break-value slot was pushed
  uint32_t recoverPos;  // RECOVER / CATCH position
  uint32_t eachDepth;
  uint32_t withDepth;
  VlItem* savedErrorBlock;  // TRY: the error block before TRY (a held item); null otherwise
};

struct FinallyRec {
  FinallyRec* prev;
  const Invocation* owner;
  uint64_t serial;
  uint32_t pos;       // the FINALLY section
  int32_t stackPos;   // stack depth the FINALLY section starts with
  uint32_t eachDepth;
  uint32_t withDepth;
  uint16_t savedRequest;
  bool entered;
  VlItem savedReturn;  // a RETURN's value, kept while the FINALLY section runs
};

struct EachLevel {
  VlItem collection;
  VlItem control;  // the reference to the control variable
  uint32_t index;
  VlItem key;  // a hash's last key: the walk goes on after it whatever the body changed
};

RecoverRec* s_recover;
RecoverRec* s_recoverFree;
FinallyRec* s_finally;
FinallyRec* s_finallyFree;
uint64_t s_serial;

VlItem s_with[MAX_NEST];
uint32_t s_withDepth;
EachLevel s_each[MAX_NEST];
uint32_t s_eachDepth;

uint16_t s_counter;    // instructions until the next cancel check (wraps every 65,536)
uint32_t s_bgCounter;  // instructions since the last background task
VlVmPollFn s_pollHook;

// Stable homes of module globals tables, so that references can name "table, index".
struct GlobalsAnchor {
  VlItem** table;
  GlobalsAnchor* next;
};
GlobalsAnchor* s_anchors;

// ---- failures ----
[[noreturn]] void badCode(const uint8_t* code, const uint8_t* pc, const char* what) {
  char where[96];
  std::snprintf(where, sizeof where, "%zu (%s)", static_cast<size_t>(pc - code),
                *pc < VL_PCODE_COUNT ? vl_pcodeInfo[*pc].name : "?");
  vl_errInternal(9014, "Invalid p-code at offset %s: %s", where, what);
}

[[noreturn]] void unsupported() { vl_errInternal(9014, nullptr, nullptr, nullptr); }

// Near the end of bounded code every instruction is measured before it is decoded.
void checkInstruction(const uint8_t* code, const uint8_t* pc, const uint8_t* end) {
  if (pc >= end) badCode(code, pc - 1, "execution ran past the end of the code");
  if (vl_pcodeLength(pc, static_cast<size_t>(end - pc)) == 0) {
    if (*pc >= VL_PCODE_COUNT || vl_pcodeInfo[*pc].format == VL_FMT_UNASSIGNED) unsupported();
    badCode(code, pc, "truncated instruction");
  }
}

// ---- records ----
RecoverRec* newRecover() {
  RecoverRec* r = s_recoverFree;
  if (r) s_recoverFree = r->prev;
  else r = static_cast<RecoverRec*>(vl_xgrab(sizeof(RecoverRec)));
  return r;
}

FinallyRec* newFinally() {
  FinallyRec* f = s_finallyFree;
  if (f) s_finallyFree = f->prev;
  else f = static_cast<FinallyRec*>(vl_xgrab(sizeof(FinallyRec)));
  return f;
}

inline RecoverRec* ownRecover(const Invocation* inv) { return (s_recover && s_recover->owner == inv) ? s_recover : nullptr; }

void unchainRecover() {
  RecoverRec* r = s_recover;
  s_recover = r->prev;
  r->prev = s_recoverFree;
  s_recoverFree = r;
}

void unchainFinally() {
  FinallyRec* f = s_finally;
  vl_itemClear(&f->savedReturn);
  s_finally = f->prev;
  f->prev = s_finallyFree;
  s_finallyFree = f;
}

// A TRY record puts back the error block it replaced.
void closeTry(RecoverRec* r) {
  if (!r->savedErrorBlock) return;
  if (vl_vmTryDepth) --vl_vmTryDepth;
  VlItem* current = vl_errorBlock(r->savedErrorBlock);
  vl_itemRelease(current);
  vl_itemRelease(r->savedErrorBlock);
  r->savedErrorBlock = nullptr;
}

// The invocation's FINALLY record that a RETURN or a break goes through. One already entered
// is being run (or was left abnormally): it is dropped first, so a RETURN inside FINALLY does
// not loop back into it.
FinallyRec* liveFinally(const Invocation* inv) {
  while (s_finally && s_finally->owner == inv && s_finally->entered) unchainFinally();
  return (s_finally && s_finally->owner == inv) ? s_finally : nullptr;
}

// ---- WITH OBJECT and FOR EACH levels ----
VlItem* controlTarget(EachLevel& l) {
  if (!VL_IS_BYREF(&l.control)) return nullptr;
  VlItem* t = vl_itemUnRefOnce(&l.control);
  if (VL_IS_MEMVAR(t)) t = vl_itemUnRefOnce(t);  // a detached local
  return t;
}

void popEach(bool resetControl) {
  EachLevel& l = s_each[--s_eachDepth];
  if (resetControl) {
    if (VlItem* t = controlTarget(l)) vl_itemClear(t);
  }
  vl_itemClear(&l.collection);
  vl_itemClear(&l.control);
  vl_itemClear(&l.key);
  l.index = 0;
}

void popWith() { vl_itemClear(&s_with[--s_withDepth]); }

void unwindLevels(uint32_t eachDepth, uint32_t withDepth, bool resetControl) {
  while (s_eachDepth > eachDepth) popEach(resetControl);
  while (s_withDepth > withDepth) popWith();
}

void markRoots() {
  for (FinallyRec* f = s_finally; f; f = f->prev)
    if (f->savedReturn.type & VL_IT_GCITEM) vl_gcItemRef(&f->savedReturn);
  for (uint32_t i = 0; i < s_withDepth; ++i)
    if (s_with[i].type & VL_IT_GCITEM) vl_gcItemRef(&s_with[i]);
  for (uint32_t i = 0; i < s_eachDepth; ++i) {
    if (s_each[i].collection.type & VL_IT_GCITEM) vl_gcItemRef(&s_each[i].collection);
    // The control variable itself is a local, a memory variable or a static, all marked by
    // their owners; a reference into an array holds that array.
    const VlItem& c = s_each[i].control;
    if ((c.type & VL_IT_BYREF) && !(c.type & VL_IT_MEMVAR) && c.n16 == VL_REF_ARRAY) {
      VlItem arr;
      arr.type = VL_IT_ARRAY;
      arr.u.arr.base = static_cast<VlArrayBase*>(c.u.ref.ptr);
      vl_gcItemRef(&arr);
    }
  }
}

// Leaving an invocation (PROCEXIT, a request, BLOCKEXIT): its records go, PRIVATE variables
// created since entry are released, and (except for BLOCKEXIT) its FOR EACH and WITH OBJECT
// levels are popped, leaving control variables as they are.
void leaveInvocation(const Invocation& inv, bool popLevels) {
  while (s_finally && s_finally->owner == &inv) unchainFinally();
  while (s_recover && s_recover->owner == &inv) {
    closeTry(s_recover);
    unchainRecover();
  }
  if (inv.hasSymbols) vl_memvarRestorePrivates(inv.privateMark);
  if (popLevels) unwindLevels(inv.eachDepth, inv.withDepth, false);
}

// Jumps into the FINALLY section of f on behalf of a request (or a RETURN).
uint32_t enterFinally(FinallyRec* f, uint16_t request) {
  f->entered = true;
  f->savedRequest = request;
  if (request == VL_REQ_ENDPROC) vl_itemForwardValue(&f->savedReturn, &vl_stack.ret);
  unwindLevels(f->eachDepth, f->withDepth, true);
  vl_stackRemove(f->stackPos);
  return f->pos;
}

// Acts on a pending action request. True: continue at *target; false: leave the invocation.
bool handleRequest(const Invocation& inv, uint32_t* target) {
  uint16_t req = vl_vmActionRequest;
  if (req & VL_REQ_BREAK) {
    FinallyRec* f = liveFinally(&inv);
    RecoverRec* r = ownRecover(&inv);
    if (f && (!r || f->serial > r->serial)) {
      *target = enterFinally(f, VL_REQ_BREAK);
      vl_vmActionRequest = VL_REQ_NONE;
      return true;
    }
    if (r) {
      unwindLevels(r->eachDepth, r->withDepth, true);
      vl_stackRemove(r->stackPos);  // the break-value slot stays
      *target = r->recoverPos;
      vl_vmActionRequest = VL_REQ_NONE;
      return true;
    }
    return false;
  }
  if (req & VL_REQ_QUIT) return false;
  if (req & VL_REQ_ENDPROC) {
    if (FinallyRec* f = liveFinally(&inv)) {
      *target = enterFinally(f, VL_REQ_ENDPROC);
      vl_vmActionRequest = VL_REQ_NONE;
      return true;
    }
    vl_vmActionRequest = VL_REQ_NONE;
    return false;
  }
  return false;
}

// ---- periodic work ----
void periodicCheck() {
  if (s_pollHook) s_pollHook();
  if (!vl_set.cancel && !vl_set.debug) return;
  int key = vl_gt_ReadKey(vl_set.eventMask);
  if (key == 256 || key == 302) vl_vmRequestCancel();
  else if (key == 288) vl_vmRequestDebug();
  else if (key != 0) vl_inkeyPut(key);
}

void backgroundTick() {
  uint32_t tick = vl_set.backgroundTick > 0 ? static_cast<uint32_t>(vl_set.backgroundTick) : 1000u;
  if (++s_bgCounter <= tick) return;
  VlItem saved;
  vl_itemMove(&saved, &vl_stack.ret);
  vl_backgroundRun();
  vl_itemClear(&vl_stack.ret);
  vl_itemMove(&vl_stack.ret, &saved);
  s_bgCounter = 0;
}

// ---- helpers of the instructions (they work on vl_stack, between SAVE and LOAD) ----
VlItem*** globalsAnchor(VlItem** table) {
  for (GlobalsAnchor* a = s_anchors; a; a = a->next)
    if (a->table == table) return &a->table;
  auto* a = static_cast<GlobalsAnchor*>(vl_xgrab(sizeof(GlobalsAnchor)));
  a->table = table;
  a->next = s_anchors;
  s_anchors = a;
  return &a->table;
}

VlItem* blockLocal(const uint8_t* code, const uint8_t* pc, int n) {
  VlItem* self = vl_stack.base[1];
  if (n == 0 || !VL_IS_BLOCK(self)) badCode(code, pc, "local variable outside the frame");
  return vl_codeblockGetVar(self, n);
}

// Assignment to a variable: __OpAssign of an object target, else the value (memo bit removed)
// is forwarded into the variable. value is a stack cell and ends NIL.
void assignTo(VlItem* target, VlItem* value) {
  if (VL_IS_BYREF(target)) target = vl_itemUnRef(target);
  if (VL_IS_ARRAY(target) && target->u.arr.base->classH && vl_opAssign(target, value)) {
    vl_itemClear(value);
    return;
  }
  value->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
  vl_itemForwardValue(target, value);
}

VlItem* staticItem(const uint8_t* code, const uint8_t* pc, uint32_t n) {
  VlItem* statics = vl_staticsArray();
  uint64_t index = static_cast<uint64_t>(static_cast<uint32_t>(vl_stack.staticsBase)) + n;
  if (!VL_IS_ARRAY(statics) || index < 1 || index > vl_arrayLen(statics)) badCode(code, pc, "static out of range");
  return vl_arrayGetItemPtr(statics, static_cast<uint32_t>(index));
}

// The statics layer reserves the module's slice and keeps the symbol's entry point aside.
void staticCount(VlSymbol* sym, uint16_t count) { vl_staticsReserve(sym, count); }

// DIMARRAY: nested arrays of the given dimensions (NIL for a non-numeric one, an error for a
// negative one).
void dimArray(uint16_t n) {
  VlItem** dims = vl_stack.pos - n;
  bool numeric = n > 0;
  bool negative = false;
  for (uint16_t i = 0; i < n; ++i) {
    VlItem* d = vl_itemUnRef(dims[i]);
    if (!vl_itemIsNumLike(d)) numeric = false;
    else if (vl_itemGetNLL(d) < 0) negative = true;
  }
  VlItem result;
  result.type = VL_IT_NIL;
  if (numeric && negative) {
    vl_errRT_BASE(VL_EG_BOUND, 1131, nullptr, "array dimension", 1, vl_itemUnRef(dims[0]));
  } else if (numeric) {
    struct Build {
      static void make(VlItem* out, VlItem** dims, uint16_t level, uint16_t n) {
        uint32_t len = static_cast<uint32_t>(vl_itemGetNLL(vl_itemUnRef(dims[level])));
        vl_arrayNew(out, len);
        if (level + 1 < n)
          for (uint32_t i = 0; i < len; ++i) make(&out->u.arr.base->items[i], dims, static_cast<uint16_t>(level + 1), n);
      }
    };
    Build::make(&result, dims, 0, n);
  }
  for (uint16_t i = 0; i < n; ++i) vl_stackPop();
  vl_vmPushForward(&result);
}

void makeArray(uint16_t n) {
  VlItem result;
  result.type = VL_IT_NIL;
  vl_arrayNew(&result, n);
  VlItem** first = vl_stack.pos - n;
  for (uint16_t i = 0; i < n; ++i) vl_itemMove(&result.u.arr.base->items[i], first[i]);
  vl_stack.pos -= n;
  vl_vmPushForward(&result);
}

// The raw slot of parameter n of the current frame, or null beyond the count.
VlItem* paramSlot(int n) {
  const VlItem* symItem = *vl_stack.base;
  if (n < 1 || n > vl_frameParamCount(symItem)) return nullptr;
  if (symItem->u.sym.paramCnt >= 255) return vl_stack.base[n + (symItem->u.sym.paramCnt - 255)];
  return vl_stack.base[1 + n];
}

// The debugger entry, when the program has one.
void debugEntry(int code, int count, const VlItem* a1, const VlItem* a2, const VlItem* a3) {
  VlDynSym* d = vl_dynsymFind("__DBGENTRY");
  if (!vl_dynsymHasFunction(d)) return;
  VlItem saved;
  vl_itemMove(&saved, &vl_stack.ret);
  vl_vmPushSymbol(d->symbol);
  vl_vmPushNil();
  vl_vmPushInteger(code);
  const VlItem* args[] = {a1, a2, a3};
  for (int i = 0; i < count; ++i) vl_vmPush(args[i]);
  vl_vmDo(static_cast<uint16_t>(count + 1));
  vl_itemClear(&vl_stack.ret);
  vl_itemMove(&vl_stack.ret, &saved);
}

// Restores a hidden string: flag 1 means the bytes are scrambled.
void hiddenText(VlItem* out, const uint8_t* p) {
  uint16_t len = vl_pcodeU2(p);  // counts the terminating zero
  uint8_t flag = p[2];
  uint16_t stored = vl_pcodeU2(p + 3);
  size_t textLen = len ? len - 1u : 0u;
  char* text = static_cast<char*>(vl_xgrab(textLen + 1));
  for (size_t i = 0; i < textLen; ++i) {
    uint8_t c = i < stored ? p[5 + i] : 0;
    text[i] = static_cast<char>(flag == 1 ? c ^ HIDDEN_KEY : c);
  }
  vl_itemPutCPtr(out, text, textLen);
}

bool selectAlias(VlItem* alias, int* previous) {
  *previous = vl_fieldCurrentArea();
  return vl_fieldSelectAlias(alias);
}

// LOADALIASFIELD: the alias on top becomes the field's value.
void loadAliasField(VlSymbol* field) {
  VlItem* alias = vl_stack.pos[-1];
  switch (alias->type) {
    case VL_IT_NIL:
    case VL_IT_HASH:
    case VL_IT_DATE:
    case VL_IT_LOGICAL:
    case VL_IT_BLOCK:
    case VL_IT_ARRAY: {
      // No area is selected; the handler's value is not used and the alias stays.
      VlItem* r = vl_errRT_BASE_Subst(VL_EG_ARG, 1065, nullptr, "&", 1, alias);
      if (r) vl_itemRelease(r);
      return;
    }
    default: break;
  }
  int previous;
  VlItem value;
  value.type = VL_IT_NIL;
  if (selectAlias(alias, &previous)) vl_fieldGet(field, &value);
  vl_fieldSelectArea(previous);
  vl_itemForwardValue(vl_stack.pos[-1], &value);
}

// Alias texts that name memory variables ("M", "MEMV", "MEMVA", "MEMVAR") or the current
// area's fields ("FIEL", "FIELD").
enum AliasWord { ALIAS_OTHER, ALIAS_MEMVAR, ALIAS_FIELD };

AliasWord aliasWord(const VlItem* alias, bool upperCase) {
  if (!VL_IS_STRING(alias) || alias->n32 == 0 || alias->n32 > 6) return ALIAS_OTHER;
  char w[8];
  for (uint32_t i = 0; i < alias->n32; ++i) {
    char c = alias->u.str.text[i];
    w[i] = (upperCase && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  w[alias->n32] = '\0';
  if (!std::strcmp(w, "M") || !std::strcmp(w, "MEMV") || !std::strcmp(w, "MEMVA") || !std::strcmp(w, "MEMVAR"))
    return ALIAS_MEMVAR;
  if (!std::strcmp(w, "FIEL") || !std::strcmp(w, "FIELD")) return ALIAS_FIELD;
  return ALIAS_OTHER;
}

void loadAliasVar(VlSymbol* sym) {
  VlItem* alias = vl_stack.pos[-1];
  switch (aliasWord(alias, true)) {
    case ALIAS_MEMVAR: {
      VlItem value;
      value.type = VL_IT_NIL;
      vl_memvarGetValue(&value, sym);
      vl_itemForwardValue(vl_stack.pos[-1], &value);
      return;
    }
    case ALIAS_FIELD: {
      VlItem value;
      value.type = VL_IT_NIL;
      vl_fieldGet(sym, &value);
      vl_itemForwardValue(vl_stack.pos[-1], &value);
      return;
    }
    default: loadAliasField(sym);
  }
}

// STOREALIASFIELD / STOREALIASVAR: pops the alias and the value below it.
void storeAlias(VlSymbol* sym, bool aliasVar) {
  VlItem* alias = vl_stack.pos[-1];
  VlItem* value = vl_stack.pos[-2];
  AliasWord w = aliasVar ? aliasWord(alias, false) : ALIAS_OTHER;
  if (w == ALIAS_MEMVAR) {
    vl_memvarSetValue(sym, value);
  } else if (w == ALIAS_FIELD) {
    vl_fieldPut(sym, value);
  } else {
    int previous;
    if (selectAlias(alias, &previous)) vl_fieldPut(sym, value);
    vl_fieldSelectArea(previous);
  }
  vl_stackPop();
  vl_stackPop();
}

void loadVar(VlSymbol* sym) {
  VlItem* out = vl_stackPush();
  if (VlFieldReader reader = vl_memvarFieldReader()) {
    if (reader(sym, out)) return;
  }
  vl_memvarGetValue(out, sym);
}

void eachOpen() {
  EachLevel& l = s_each[s_eachDepth++];
  vl_itemMove(&l.collection, vl_stack.pos[-1]);
  vl_stackDec();
  vl_itemMove(&l.control, vl_stack.pos[-1]);
  vl_stackDec();
  l.index = 0;
  if (s_eachDepth == MAX_NEST) {
    while (s_eachDepth) popEach(false);
    vl_errRT_BASE(VL_EG_ARG, 9002, nullptr, "FOR EACH excessive nesting!", 0);
    return;
  }
  VlItem* c = vl_itemUnRef(&l.collection);
  if (!VL_IS_ARRAY(c) && !VL_IS_STRING(c) && !VL_IS_HASH(c)) {
    VlItem one;
    one.type = VL_IT_NIL;
    vl_itemPutNI(&one, 1);
    vl_errRT_BASE(VL_EG_ARG, 1068, nullptr, "array access", 2, c, &one);
  }
}

bool eachStep() {
  if (!s_eachDepth) return false;
  EachLevel& l = s_each[s_eachDepth - 1];
  ++l.index;
  VlItem* c = vl_itemUnRef(&l.collection);
  VlItem next;
  next.type = VL_IT_NIL;
  bool more = false;
  if (VL_IS_ARRAY(c) && l.index <= vl_arrayLen(c)) {
    vl_arrayGetRef(c, l.index, &next);
    more = true;
  } else if (VL_IS_STRING(c) && l.index <= c->n32) {
    vl_itemPutCL(&next, c->u.str.text + (l.index - 1), 1);
    more = true;
  } else if (VL_IS_HASH(c)) {
    // The control variable receives each value in key order; keys added or removed by the loop
    // body neither repeat nor skip a pair.
    VlItem key;
    key.type = VL_IT_NIL;
    more = vl_hashNextAfter(c, VL_IS_NIL(&l.key) ? nullptr : &l.key, &l.index, &key, &next);
    if (more) vl_itemForwardValue(&l.key, &key);
  }
  if (VlItem* t = controlTarget(l)) vl_itemForwardValue(t, &next);
  else vl_itemClear(&next);
  return more;
}

void withOpen() {
  vl_itemMove(&s_with[s_withDepth++], vl_stack.pos[-1]);
  vl_stackDec();
  if (s_withDepth == MAX_NEST) {
    while (s_withDepth) popWith();
    vl_errRT_BASE(VL_EG_ARG, 9002, nullptr, "WITH OBJECT excessive nesting!", 0);
  }
}

void caseValue(int32_t constant) {
  VlItem* v = vl_stack.pos[-1];
  bool r;
  switch (v->type & ~VL_IT_MEMOFLAG) {
    case VL_IT_INTEGER: r = v->u.i32 == constant; break;
    case VL_IT_LONG: r = static_cast<int32_t>(static_cast<uint32_t>(v->u.i64)) == constant; break;
    case VL_IT_STRING:
      if (v->n32 == 1) {
        r = static_cast<unsigned char>(v->u.str.text[0]) == constant;
        break;
      }
      [[fallthrough]];
    default: {
      VlItem* sub = vl_errRT_BASE_Subst(VL_EG_ARG, 1081, nullptr, "SWITCH", 1, v);
      if (sub) {
        vl_vmPushForward(sub);
        vl_itemRelease(sub);
      } else {
        vl_vmPushNil();
      }
      return;
    }
  }
  vl_vmPushLogical(r);
}

void regexMatch(bool full) {
  VlItem* a = vl_stack.pos[-2];
  VlItem* b = vl_stack.pos[-1];
  bool valid = false, r = false;
  if (VL_IS_STRING(a) && VL_IS_STRING(b))
    r = vl_regexMatch(b->u.str.text, b->n32, a->u.str.text, a->n32, full, &valid);
  if (!valid) {
    VlItem* sub = vl_errRT_BASE_Subst(VL_EG_ARG, 3012, nullptr, "Regex subsystem", 2, a, b);
    vl_stackPop();
    if (sub) {
      vl_itemForwardValue(vl_stack.pos[-1], sub);
      vl_itemRelease(sub);
    } else {
      vl_itemClear(vl_stack.pos[-1]);
    }
    return;
  }
  vl_stackPop();
  vl_itemPutL(vl_stack.pos[-1], r);
}

void strLeft(uint16_t n) {
  VlItem* top = vl_stack.pos[-1];
  if (!VL_IS_STRING(top)) {
    VlItem len;
    len.type = VL_IT_NIL;
    vl_itemPutNI(&len, n);
    VlItem* sub = vl_errRT_BASE_Subst(VL_EG_ARG, 1124, nullptr, "LEFT", 2, top, &len);
    if (sub) {
      vl_itemForwardValue(top, sub);
      vl_itemRelease(sub);
    } else {
      vl_itemClear(top);
    }
    return;
  }
  if (top->n32 <= n) return;
  if (n <= 1) {
    VlType memo = top->type & VL_IT_MEMOFLAG;
    unsigned char c = static_cast<unsigned char>(top->u.str.text[0]);
    vl_itemPutCL(top, reinterpret_cast<const char*>(&c), n);
    top->type |= memo;
    return;
  }
  char* text = vl_itemUnShareString(top);
  text[n] = '\0';
  top->n32 = n;
}

void strRight(uint16_t n) {
  VlItem* top = vl_stack.pos[-1];
  if (!VL_IS_STRING(top)) {
    vl_itemPutC(top, "");
    return;
  }
  uint32_t len = top->n32;
  if (len <= n) return;
  if (n <= 1) {
    VlType memo = top->type & VL_IT_MEMOFLAG;
    unsigned char c = n ? static_cast<unsigned char>(top->u.str.text[len - 1]) : 0;
    vl_itemPutCL(top, reinterpret_cast<const char*>(&c), n);
    top->type |= memo;
    return;
  }
  char* text = vl_itemUnShareString(top);
  std::memmove(text, text + (len - n), n);
  text[n] = '\0';
  top->n32 = n;
}

// AADD(array, value) on a plain array with a value that is no reference, called from p-code
// (the usual way to fill an array): the append is done here without a call frame, with the
// results of the call (the value appended, returned; the arguments released; destructors that
// fall due run). It runs no code of the program and raises nothing, so no frame can be seen.
// False: the ordinary call is made.
bool aaddInPlace() {
  VlItem** top = vl_stack.pos;
  VlItem* symItem = top[-4];
  VlItem* array = top[-2];
  VlItem* value = top[-1];
  if (symItem->type != VL_IT_SYMBOL || top[-3]->type != VL_IT_NIL || array->type != VL_IT_ARRAY ||
      (value->type & VL_IT_BYREF) || vl_macroArgsPending || vl_clsPendingDestructors)
    return false;
  VlSymbol* f = vl_symbolFunction(symItem->u.sym.sym);
  if (!f || (f->scope & VL_FS_PCODEFUNC) || f->value.func != VL_FUN_AADD) return false;
  VlArrayBase* base = array->u.arr.base;
  if (base->classH || base->len == 0xFFFFFFFFu) return false;
  vl_itemClearInline(&vl_stack.ret);
  vl_itemCopy(&vl_stack.ret, value);
  vl_arrayAdd(array, value);
  for (int k = 0; k < 4; ++k) vl_stackPop();
  vl_clsDestructorPoint();
  return true;
}

}  // namespace

VlVmPollFn vl_vmSetPollHook(VlVmPollFn fn) {
  VlVmPollFn old = s_pollHook;
  s_pollHook = fn;
  return old;
}

void vl_vmExecutorReset() {
  vl_vmLineBase = 0;
  vl_vmTryDepth = 0;
  s_recover = nullptr;
  s_finally = nullptr;
  s_withDepth = 0;
  s_eachDepth = 0;
  s_counter = 0;
  s_bgCounter = 0;
  for (auto& w : s_with) w.type = VL_IT_NIL;
  for (auto& e : s_each) {
    e.collection.type = VL_IT_NIL;
    e.control.type = VL_IT_NIL;
    e.key.type = VL_IT_NIL;
    e.index = 0;
  }
  vl_gcRegisterRoots(markRoots);
  vl_macroReset();
}

void vl_vmExecutorRelease() {
  // The collector has released every value by now: forget items without touching them.
  while (s_recover) unchainRecover();
  while (s_finally) {
    FinallyRec* next = s_finally->prev;
    vl_xfree(s_finally);
    s_finally = next;
  }
  while (s_recoverFree) {
    RecoverRec* next = s_recoverFree->prev;
    vl_xfree(s_recoverFree);
    s_recoverFree = next;
  }
  while (s_finallyFree) {
    FinallyRec* next = s_finallyFree->prev;
    vl_xfree(s_finallyFree);
    s_finallyFree = next;
  }
  while (s_anchors) {
    GlobalsAnchor* next = s_anchors->next;
    vl_xfree(s_anchors);
    s_anchors = next;
  }
  s_withDepth = s_eachDepth = 0;
  for (auto& w : s_with) w.type = VL_IT_NIL;
  for (auto& e : s_each) e.collection.type = e.control.type = VL_IT_NIL;
}

void vl_vmRequestBreak(VlItem* value) {
  if (!s_recover) {
    vl_vmActionRequest = VL_REQ_QUIT;
    return;
  }
  VlItem* slot = vl_stack.items[s_recover->stackPos - 1];
  if (value) {
    if (value != slot) vl_itemCopy(slot, value);
  } else {
    vl_itemClear(slot);
  }
  vl_vmActionRequest = VL_REQ_BREAK;
}

// ---------------------------------------------------------------------------------------------
// The loop. Handlers are written once; VL_EXEC_SWITCH builds them as a switch, otherwise as
// threaded code with computed goto (faster with g++ 12 on the benchmarks of bench/).
// ---------------------------------------------------------------------------------------------
#if defined(__GNUC__) && !defined(VL_EXEC_SWITCH)
#define VL_THREADED 1
#else
#define VL_THREADED 0
#endif

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

// The instruction counter lives in a register too: a decrement of a global per instruction
// would chain every dispatch through memory.
#define SAVE() (vl_stack.pos = sp, s_counter = counter)
#define LOAD()                                              \
  do {                                                      \
    sp = vl_stack.pos;                                      \
    bp = vl_stack.base;                                     \
    limit = vl_stack.items + vl_stack.capacity - 1;         \
    counter = s_counter;                                    \
    lp = bp + localOff;                                     \
    PICK_TABLE();                                           \
  } while (0)
// Background tasks are switched on and off only by code the executor calls, and every call is
// followed by LOAD(): so LOAD() picks the dispatch table, and while the tasks are on every entry
// of the table leads through the background tick first. With them off (the rule) the dispatch
// tests nothing for them.
#if defined(__GNUC__) && !defined(VL_EXEC_SWITCH)
#define PICK_TABLE() (labels = UNLIKELY(vl_set.backgroundTasks) ? s_bgLabels : s_labels)
#define BACKGROUND_OFF() (labels == s_labels)
#else
#define PICK_TABLE() ((void)0)
#define BACKGROUND_OFF() (!vl_set.backgroundTasks)
#endif
// Runs a statement that may touch the stack.
#define CALL(stmt) \
  do {             \
    SAVE();        \
    stmt;          \
    LOAD();        \
  } while (0)

// A fresh (NIL) cell on top of the stack.
#define PUSH(cell)                                \
  do {                                            \
    if (UNLIKELY(sp >= limit)) CALL(vl_stackIncrease()); \
    (cell) = *sp++;                               \
  } while (0)
#define POP()                                                         \
  do {                                                                \
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow"); \
    vl_itemClearInline(*--sp);                                        \
  } while (0)

// Operand readers.
#define U1(off) (pc[off])
#define S1(off) (static_cast<int8_t>(pc[off]))
#define U2(off) (vl_pcodeU2(pc + (off)))
#define S2(off) (vl_pcodeS2(pc + (off)))
#define S3(off) (vl_pcodeS3(pc + (off)))

// Relative jump from the instruction's first byte.
#define JUMP(off)                                                          \
  do {                                                                     \
    uint64_t t_ = static_cast<uint64_t>((pc - code) + static_cast<int64_t>(off)); \
    /* one unsigned test: a negative target wraps above any limit */       \
    if (UNLIKELY(t_ >= jumpLimit)) badCode(code, pc, "jump outside the code"); \
    pc = code + t_;                                                        \
  } while (0)
#define GOTO_POS(pos)                                                                          \
  do {                                                                                         \
    uint32_t p_ = (pos);                                                                       \
    if (end && p_ >= length) badCode(code, pc, "recovery position outside the code");          \
    pc = code + p_;                                                                            \
  } while (0)

// The variable-length instructions measure themselves against the end.
#define CHECK_LEN() \
  do { if (end && vl_pcodeLength(pc, static_cast<size_t>(end - pc)) == 0) checkInstruction(code, pc, end); } while (0)

// Local n: a frame slot (n > 0) or a codeblock's detached local (n < 0).
#define LOCAL(n, out)                                                          \
  do {                                                                         \
    int n_ = (n);                                                              \
    if (LIKELY(n_ > 0)) {                                                      \
      VlItem** p_ = lp + n_;                                                   \
      if (UNLIKELY(p_ >= sp)) badCode(code, pc, "local variable outside the frame"); \
      (out) = *p_;                                                             \
    } else {                                                                   \
      SAVE();                                                                  \
      (out) = blockLocal(code, pc, n_);                                        \
      LOAD();                                                                  \
    }                                                                          \
  } while (0)

// A request raised by the periodic work (the cancel key) is acted on at once.
#define COUNT_INSTRUCTION()                                            \
  do {                                                                 \
    if (UNLIKELY(--counter == 0)) {                                    \
      CALL(periodicCheck());                                           \
      if (vl_vmActionRequest) goto actionRequest;                      \
    }                                                                  \
  } while (0)
#define BACKGROUND_TICK()                                              \
  do {                                                                 \
    CALL(backgroundTick());                                            \
    if (vl_vmActionRequest) goto actionRequest;                        \
  } while (0)
#define PERIODIC()                                                     \
  do {                                                                 \
    if (UNLIKELY(vl_set.backgroundTasks)) BACKGROUND_TICK();           \
    COUNT_INSTRUCTION();                                               \
  } while (0)
#define TAIL_CHECK()                                                                       \
  do {                                                                                     \
    if (UNLIKELY(reinterpret_cast<uintptr_t>(pc) > guard) && (pc >= end || pc + kFixedLen[*pc] > end)) \
      checkInstruction(code, pc, end);                                                     \
  } while (0)

#if VL_THREADED
#define OP(name) L_##name:
#define DISPATCH()             \
  do {                         \
    COUNT_INSTRUCTION();       \
    TAIL_CHECK();              \
    goto* labels[*pc];         \
  } while (0)
#define NEXT()                                                \
  do {                                                        \
    if (UNLIKELY(vl_vmActionRequest != 0)) goto actionRequest; \
    DISPATCH();                                               \
  } while (0)
#else
#define OP(name) case VL_P_##name:
#define DISPATCH() goto top
#define NEXT() goto next
#endif
// After an instruction that called nothing, no request can have been raised since the last
// check: straight on to the next one.
#define NEXT_FAST() DISPATCH()

// Binary (and other stack-only) operators without an inline fast path.
#define STACK_OP(fn, len) \
  do {                    \
    CALL(fn());           \
    pc += (len);          \
    NEXT();               \
  } while (0)

// Pushes an integer of the given width.
#define PUSH_INT(v, w)                              \
  do {                                              \
    VlItem* d_;                                     \
    PUSH(d_);                                       \
    setItem(d_, VL_IT_INTEGER, (w), (v));           \
  } while (0)

// Replaces the two top items with a logical.
#define SET_LOGICAL2(v)                              \
  do {                                               \
    setItem(sp[-2], VL_IT_LOGICAL, 0, (v) ? 1 : 0);  \
    sp[-1]->type = VL_IT_NIL;                        \
    --sp;                                            \
  } while (0)

// Reads the two top items as 64-bit integers when both are integer or long (the first test is the
// common case of two integers).
#define INTEGRAL_OPERANDS(a, b, x, y)                                                           \
  ((a)->type == VL_IT_INTEGER && (b)->type == VL_IT_INTEGER                                     \
       ? ((x) = (a)->u.i32, (y) = (b)->u.i32, true)                                             \
       : (((a)->type | (b)->type) & ~VL_IT_NUMINT) == 0 && (a)->type && (b)->type &&             \
             ((x) = (a)->type == VL_IT_INTEGER ? (a)->u.i32 : (a)->u.i64,                       \
              (y) = (b)->type == VL_IT_INTEGER ? (b)->u.i32 : (b)->u.i64, true))

// Reads an integer or long item as a 64-bit integer.
#define INTEGRAL_VALUE(p, x) \
  ((p)->type == VL_IT_INTEGER ? ((x) = (p)->u.i32, true) : (p)->type == VL_IT_LONG ? ((x) = (p)->u.i64, true) : false)

// A conditional jump right after a comparison (every IF and loop test) takes the result directly
// instead of through a pushed logical. It is still counted as its own instruction; periodic work
// due on it runs just after it instead of just before, which nothing can tell apart (the jump
// only moves the position). No fusion while background tasks tick per instruction, or in the
// measured tail of the code. The comparison called nothing, so no request can be pending.
#define FUSE_JUMP(r, a, b)                                                                      \
  do {                                                                                          \
    if (reinterpret_cast<uintptr_t>(pc) <= guard && BACKGROUND_OFF() && kJumpKind[*pc]) {       \
      (a)->type = VL_IT_NIL; /* integral operands: nothing to release */                        \
      (b)->type = VL_IT_NIL;                                                                    \
      sp -= 2;                                                                                  \
      TAKE_FUSED_JUMP(r);                                                                       \
    }                                                                                           \
  } while (0)
// The conditional jump at pc (kJumpKind[*pc] != 0) on the result r, counted as its own
// instruction.
#define TAKE_FUSED_JUMP(r)                                                                      \
  do {                                                                                          \
    uint8_t k_ = kJumpKind[*pc];                                                                \
    if ((r) == ((k_ & JK_SO) != 0)) JUMP((k_ & JK_WIDE) ? S2(1) : S1(1));                       \
    else pc += (k_ & JK_WIDE) ? 3 : 2;                                                          \
    COUNT_INSTRUCTION();                                                                        \
    NEXT_FAST();                                                                                \
  } while (0)

// Integer comparison fast path (both operands integer or long).
#define COMPARE_OP(cmp, slow)                                                     \
  do {                                                                            \
    VlItem* a_ = sp[-2];                                                          \
    VlItem* b_ = sp[-1];                                                          \
    int64_t x_, y_;                                                               \
    if (LIKELY(INTEGRAL_OPERANDS(a_, b_, x_, y_))) {                              \
      bool r_ = x_ cmp y_;                                                        \
      pc += 1;                                                                    \
      FUSE_JUMP(r_, a_, b_);                                                      \
      SET_LOGICAL2(r_);                                                           \
      NEXT_FAST();                                                                \
    }                                                                             \
    STACK_OP(slow, 1);                                                            \
  } while (0)

// Stores an integral result into cell a (an integer when it fits 32 bits).
#define PUT_INTEGRAL(a, r)                                          \
  do {                                                              \
    if (LIKELY((r) >= INT32_MIN && (r) <= INT32_MAX))               \
      setItem((a), VL_IT_INTEGER, VL_DEFAULT_WIDTH_INT(r), (r));    \
    else                                                            \
      setItem((a), VL_IT_LONG, widthLong(r), (r));                  \
  } while (0)

// An integral result followed by STORELOCAL1 into a frame local that holds a plain value (x := a
// + b) goes straight into the local. The store is counted as its own instruction; no fusion
// when the cancel check or a background tick is due on it, in the measured tail of the code, or
// when the local is not a plain frame slot below the operands (the ordinary path handles those).
#define FUSE_STORE(r, a, b)                                                                     \
  do {                                                                                          \
    if (reinterpret_cast<uintptr_t>(pc) <= guard && *pc == VL_P_STORELOCAL1 && counter > 1 &&   \
        BACKGROUND_OFF() && S1(1) > 0) {                                                        \
      VlItem** p_ = lp + S1(1);                                                                 \
      if (p_ < sp - 2 && !((*p_)->type & (VL_IT_COMPLEX | VL_IT_BYREF))) {                      \
        PUT_INTEGRAL(*p_, r);                                                                   \
        (a)->type = VL_IT_NIL; /* integral operands: nothing to release */                      \
        (b)->type = VL_IT_NIL;                                                                  \
        sp -= 2;                                                                                \
        pc += 2;                                                                                \
        --counter;                                                                              \
        NEXT_FAST();                                                                            \
      }                                                                                         \
    }                                                                                           \
  } while (0)

#define ARITH_OP(builtin, slow)                                                   \
  do {                                                                            \
    VlItem* a_ = sp[-2];                                                          \
    VlItem* b_ = sp[-1];                                                          \
    int64_t x_, y_;                                                               \
    if (LIKELY(INTEGRAL_OPERANDS(a_, b_, x_, y_))) {                              \
      int64_t r_;                                                                 \
      if (LIKELY(!builtin(x_, y_, &r_))) {                                        \
        pc += 1;                                                                  \
        FUSE_STORE(r_, a_, b_);                                                   \
        PUT_INTEGRAL(a_, r_);                                                     \
        b_->type = VL_IT_NIL;                                                     \
        --sp;                                                                     \
        NEXT_FAST();                                                              \
      }                                                                           \
    }                                                                             \
    STACK_OP(slow, 1);                                                            \
  } while (0)

// Conditional jumps: a logical is popped; anything else is error 1066, taken as false, and
// stays on the stack.
#define COND_JUMP(len, readOff, jumpWhen)                                          \
  do {                                                                             \
    VlItem* c_ = sp[-1];                                                           \
    bool v_;                                                                       \
    if (LIKELY(c_->type == VL_IT_LOGICAL)) {                                       \
      v_ = c_->u.i32 != 0;                                                         \
      c_->type = VL_IT_NIL;                                                        \
      --sp;                                                                        \
      if (v_ == (jumpWhen)) JUMP(readOff);                                         \
      else pc += (len);                                                            \
      NEXT_FAST();                                                                 \
    }                                                                              \
    CALL(vl_errRT_BASE(VL_EG_ARG, 1066, nullptr, "conditional", 1, c_));          \
    v_ = false;                                                                    \
    if (v_ == (jumpWhen)) JUMP(readOff);                                           \
    else pc += (len);                                                              \
    NEXT();                                                                        \
  } while (0)

// Pushes a copy of local n (references are followed).
#define LOAD_LOCAL(n, len)                                 \
  do {                                                     \
    VlItem* src_;                                          \
    LOCAL((n), src_);                                      \
    pc += (len);                                           \
    VlItem* d_;                                            \
    if (LIKELY(!(src_->type & VL_IT_COMPLEX))) {           \
      PUSH(d_);                                            \
      *d_ = *src_;                                         \
      NEXT_FAST();                                         \
    }                                                      \
    if (src_->type & VL_IT_BYREF) {                        \
      CALL(src_ = vl_itemUnRef(src_));                     \
      PUSH(d_);                                            \
      vl_itemCopy(d_, src_);                               \
      NEXT();                                              \
    }                                                      \
    PUSH(d_);                                              \
    copyIntoNil(d_, src_);                                 \
    NEXT_FAST();                                           \
  } while (0)

// Pops into local n (assignment rules of assignTo when the plain move does not apply). A frame
// slot below the top also proves there is a value above the frame's base to pop.
#define STORE_LOCAL(n, len)                                                         \
  do {                                                                              \
    int n_ = (n);                                                                   \
    VlItem* t_;                                                                     \
    if (LIKELY(n_ > 0)) {                                                           \
      VlItem** p_ = lp + n_;                                                        \
      if (UNLIKELY(p_ >= sp)) badCode(code, pc, "local variable outside the frame"); \
      t_ = *p_;                                                                     \
    } else {                                                                        \
      SAVE();                                                                       \
      t_ = blockLocal(code, pc, n_);                                                \
      LOAD();                                                                       \
      if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");             \
    }                                                                               \
    pc += (len);                                                                    \
    VlItem* v_ = sp[-1];                                                            \
    if (LIKELY(!(t_->type & (VL_IT_COMPLEX | VL_IT_BYREF)) && !(v_->type & VL_IT_MEMOFLAG))) { \
      *t_ = *v_;                                                                    \
      v_->type = VL_IT_NIL;                                                         \
      --sp;                                                                         \
      NEXT_FAST();                                                                  \
    }                                                                               \
    CALL(assignTo(t_, v_));                                                         \
    --sp;                                                                           \
    NEXT();                                                                         \
  } while (0)

// CALLF and CALLP: the call with n arguments; CALLF moves the return value onto the stack.
#define CALL_FUNC(n, len, pushResult)                                            \
  do {                                                                           \
    uint16_t n_ = (n);                                                           \
    pc += (len);                                                                 \
    SAVE();                                                                      \
    if (n_ != 2 || !aaddInPlace())                                               \
      vl_vmDo(n_); /* it clears the return value before the call */              \
    LOAD();                                                                      \
    if (pushResult) {                                                            \
      /* The call took n + 2 slots, so the result fits without growing. */      \
      VlItem* d_ = *sp++;                                                        \
      *d_ = vl_stack.ret;                                                        \
      vl_stack.ret.type = VL_IT_NIL;                                             \
    }                                                                            \
    NEXT();                                                                      \
  } while (0)

void vl_vmExecute(const uint8_t* pcode, VlSymbol* symbols, VlItem** globals, uint32_t length) {
  const uint8_t* const code = pcode;
  const uint8_t* pc = pcode;
  const uint8_t* const end = length ? pcode + length : nullptr;
  // Below the guard every fixed-length instruction fits; above it each one is measured.
  const uintptr_t guard = !length ? UINTPTR_MAX
                                  : (length > MAX_FIXED_LEN ? reinterpret_cast<uintptr_t>(end - MAX_FIXED_LEN) : 0);

  // Jump targets are checked against the length; unbounded code has no limit.
  const uint64_t jumpLimit = length ? length : UINT64_MAX;

  Invocation inv;
  inv.eachDepth = s_eachDepth;
  inv.withDepth = s_withDepth;
  inv.hasSymbols = symbols != nullptr;
  inv.privateMark = inv.hasSymbols ? vl_memvarSetPrivatesBase() : 0;

#if VL_THREADED
#define VL_LABEL(code, name, fmt, pops, pushes) &&L_##name,
#define VL_B1 &&badOpcode,
#define VL_B8 VL_B1 VL_B1 VL_B1 VL_B1 VL_B1 VL_B1 VL_B1 VL_B1
  static_assert(VL_PCODE_COUNT + 89 == 256, "the dispatch table covers every byte value");
  static const void* const s_labels[256] = {VL_PCODE_LIST(VL_LABEL) VL_B8 VL_B8 VL_B8 VL_B8 VL_B8 VL_B8 VL_B8 VL_B8
                                                VL_B8 VL_B8 VL_B8 VL_B1};
#undef VL_LABEL
#undef VL_B1
#undef VL_B8
#define VL_BG8 &&bgTick, &&bgTick, &&bgTick, &&bgTick, &&bgTick, &&bgTick, &&bgTick, &&bgTick,
#define VL_BG64 VL_BG8 VL_BG8 VL_BG8 VL_BG8 VL_BG8 VL_BG8 VL_BG8 VL_BG8
  static const void* const s_bgLabels[256] = {VL_BG64 VL_BG64 VL_BG64 VL_BG64};
#undef VL_BG8
#undef VL_BG64
  const void* const* labels = s_labels;
#endif
  VlItem** sp;
  VlItem** bp;
  // Local n is slot lp[n]: lp = bp + localOff, where localOff is 1, or 1 + the argument count for
  // a variable parameter list. LOAD() keeps lp in step with bp.
  int localOff = 1;
  VlItem** lp;
  VlItem** limit;
  uint16_t counter;
  LOAD();
  {
    uint16_t cnt = (*bp)->u.sym.paramCnt;
    localOff = 1 + (cnt >= 256 ? cnt - 256 : 0);
    lp = bp + localOff;
  }
  uint32_t target = 0;
  int locals = 0, params = 0, enterLen = 0;  // ENTER and ENTERWIDE decode into these
  (void)globals;

#if VL_THREADED
  DISPATCH();
#else
top:
  PERIODIC();
  TAIL_CHECK();
  switch (*pc) {
#endif

  // ---- logical and comparison ----
  OP(LAND) {
    VlItem* a = sp[-2];
    VlItem* b = sp[-1];
    if (LIKELY(a->type == VL_IT_LOGICAL && b->type == VL_IT_LOGICAL)) {
      SET_LOGICAL2(a->u.i32 && b->u.i32);
      pc += 1;
      NEXT_FAST();
    }
    STACK_OP(vl_opAnd, 1);
  }
  OP(LOR) {
    VlItem* a = sp[-2];
    VlItem* b = sp[-1];
    if (LIKELY(a->type == VL_IT_LOGICAL && b->type == VL_IT_LOGICAL)) {
      SET_LOGICAL2(a->u.i32 || b->u.i32);
      pc += 1;
      NEXT_FAST();
    }
    STACK_OP(vl_opOr, 1);
  }
  OP(LNOT) {
    VlItem* a = sp[-1];
    if (LIKELY(a->type == VL_IT_LOGICAL)) {
      a->u.i32 = !a->u.i32;
      pc += 1;
      NEXT_FAST();
    }
    STACK_OP(vl_opNot, 1);
  }
  OP(EQ) { COMPARE_OP(==, vl_opEqual); }
  OP(EXACTEQ) { COMPARE_OP(==, vl_opExactEqual); }
  OP(NE) { COMPARE_OP(!=, vl_opNotEqual); }
  OP(LT) { COMPARE_OP(<, vl_opLess); }
  OP(LE) { COMPARE_OP(<=, vl_opLessEqual); }
  OP(GTR) { COMPARE_OP(>, vl_opGreater); }
  OP(GE) { COMPARE_OP(>=, vl_opGreaterEqual); }
  OP(CONTAINS) { STACK_OP(vl_opInstring, 1); }

  // ---- arithmetic ----
  OP(ADD) { ARITH_OP(__builtin_add_overflow, vl_opPlus); }
  OP(SUB) { ARITH_OP(__builtin_sub_overflow, vl_opMinus); }
  OP(MUL) { ARITH_OP(__builtin_mul_overflow, vl_opMult); }
  OP(DIV) { STACK_OP(vl_opDivide, 1); }
  OP(MOD) { STACK_OP(vl_opMod, 1); }
  OP(POW) { STACK_OP(vl_opPower, 1); }
  OP(NEG) { STACK_OP(vl_opNegate, 1); }
  OP(INCR) {
    VlItem* a = sp[-1];
    if (LIKELY(a->type == VL_IT_INTEGER && a->u.i32 != INT32_MAX)) {
      int32_t r = a->u.i32 + 1;
      setItem(a, VL_IT_INTEGER, VL_DEFAULT_WIDTH_INT(r), r);
      pc += 1;
      NEXT_FAST();
    }
    STACK_OP(vl_opInc, 1);
  }
  OP(DECR) {
    VlItem* a = sp[-1];
    if (LIKELY(a->type == VL_IT_INTEGER && a->u.i32 != INT32_MIN)) {
      int32_t r = a->u.i32 - 1;
      setItem(a, VL_IT_INTEGER, VL_DEFAULT_WIDTH_INT(r), r);
      pc += 1;
      NEXT_FAST();
    }
    STACK_OP(vl_opDec, 1);
  }
  OP(ADDINT16) {
    VlItem* a = sp[-1];
    int v = S2(1);
    pc += 3;
    if (LIKELY(a->type == VL_IT_INTEGER)) {
      int64_t r = static_cast<int64_t>(a->u.i32) + v;
      PUT_INTEGRAL(a, r);
      NEXT_FAST();
    }
    CALL(vl_opAddInt(a, v, false));
    NEXT();
  }
  OP(BAND) { STACK_OP(vl_opBitAnd, 1); }
  OP(BOR) { STACK_OP(vl_opBitOr, 1); }
  OP(BXOR) { STACK_OP(vl_opBitXor, 1); }
  OP(SHR) { STACK_OP(vl_opShiftRight, 1); }
  OP(SHL) { STACK_OP(vl_opShiftLeft, 1); }
  OP(LOOPCHECK) {
    // FOR ... NEXT with integer counter, limit and step (the rule) is tested here; anything else
    // (a number of another kind, a logical limit, a wrong type) goes to the operator.
    VlItem* c = sp[-3];
    VlItem* l = sp[-2];
    VlItem* s = sp[-1];
    if (LIKELY(c->type == VL_IT_INTEGER && l->type == VL_IT_INTEGER && s->type == VL_IT_INTEGER)) {
      bool r = s->u.i32 >= 0 ? c->u.i32 <= l->u.i32 : c->u.i32 >= l->u.i32;
      pc += 1;
      l->type = VL_IT_NIL;
      s->type = VL_IT_NIL;
      sp -= 2;
      if (reinterpret_cast<uintptr_t>(pc) <= guard && BACKGROUND_OFF() && kJumpKind[*pc]) {
        c->type = VL_IT_NIL;
        --sp;
        TAKE_FUSED_JUMP(r);
      }
      c->type = VL_IT_LOGICAL;
      c->u.i32 = r ? 1 : 0;
      NEXT_FAST();
    }
    STACK_OP(vl_opForTest, 1);
  }

  // ---- arrays ----
  OP(ELEMGET) {
    VlItem* c = sp[-2];
    VlItem* i = sp[-1];
    if (LIKELY(c->type == VL_IT_ARRAY && i->type == VL_IT_INTEGER && !c->u.arr.base->classH)) {
      VlArrayBase* base = c->u.arr.base;
      uint32_t k = static_cast<uint32_t>(i->u.i32) - 1u;  // 0 and negatives wrap above any length
      if (LIKELY(k < base->len && !(base->items[k].type & VL_IT_BYREF))) {
        VlItem value = base->items[k];
        if (value.type & VL_IT_COMPLEX) {
          value.type = VL_IT_NIL;
          vl_itemCopy(&value, &base->items[k]);
        }
        i->type = VL_IT_NIL;
        --sp;
        if (c->type & VL_IT_COMPLEX) CALL(vl_itemClearComplex(c));
        *c = value;
        pc += 1;
        NEXT();
      }
    }
    STACK_OP(vl_opArrayGet, 1);
  }
  OP(ELEMPUT) { STACK_OP(vl_opArrayPut, 1); }
  OP(DIMARRAY) {
    uint16_t n = U2(1);
    if (sp - n <= bp + 1) badCode(code, pc, "stack underflow");
    CALL(dimArray(n));
    pc += 3;
    NEXT();
  }
  OP(MAKEARRAY) {
    // A macro list just closed (MACLISTCLOSE) adds the values its macros pushed beyond one each.
    uint32_t wide = U2(1) + vl_macroArrayExtra();
    uint16_t n = static_cast<uint16_t>(wide > 0xFFFF ? 0xFFFF : wide);
    if (sp - n <= bp + 1) badCode(code, pc, "stack underflow");
    CALL(makeArray(n));
    pc += 3;
    NEXT();
  }

  // ---- literals ----
  OP(PUTNIL) {
    VlItem* d;
    PUSH(d);
    (void)d;
    pc += 1;
    NEXT_FAST();
  }
  OP(PUTFALSE) {
    VlItem* d;
    PUSH(d);
    setItem(d, VL_IT_LOGICAL, 0, 0);
    pc += 1;
    NEXT_FAST();
  }
  OP(PUTTRUE) {
    VlItem* d;
    PUSH(d);
    setItem(d, VL_IT_LOGICAL, 0, 1);
    pc += 1;
    NEXT_FAST();
  }
  OP(PUTZERO) {
    PUSH_INT(0, 10);
    pc += 1;
    NEXT_FAST();
  }
  OP(PUTONE) {
    PUSH_INT(1, 10);
    pc += 1;
    NEXT_FAST();
  }
  OP(PUTINT8) {
    PUSH_INT(S1(1), 10);
    pc += 2;
    NEXT_FAST();
  }
  OP(PUTINT16) {
    PUSH_INT(S2(1), 10);
    pc += 3;
    NEXT_FAST();
  }
  OP(PUTINT32) {
    int32_t v = vl_pcodeI4(pc + 1);
    PUSH_INT(v, vl_vmLiteralWidth(v));
    pc += 5;
    NEXT_FAST();
  }
  OP(PUTINT64) {
    int64_t v = vl_pcodeI8(pc + 1);
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_LONG;
    d->n16 = vl_vmLiteralWidth(v);
    d->u.i64 = v;
    pc += 9;
    NEXT_FAST();
  }
  OP(PUTDOUBLE) {
    double v = vl_pcodeF8(pc + 1);
    int width = pc[9], decimals = pc[10];
    CALL(vl_vmPushDoubleLen(v, width, decimals));
    pc += 11;
    NEXT();
  }
  OP(PUTSTR2) {
    CHECK_LEN();
    uint16_t len = U2(1);
    size_t textLen = len ? len - 1u : 0u;
    VlItem* d;
    PUSH(d);
    const char* text = reinterpret_cast<const char*>(pc + 3);
    // Static text pointing into the p-code; short strings use the shared ones.
    if (textLen <= 1) vl_itemPutCL(d, text, textLen);
    else vl_itemPutCLStatic(d, text, textLen);
    pc += 3 + len;
    NEXT();
  }
  OP(PUTSTR1) {
    CHECK_LEN();
    uint8_t len = U1(1);
    size_t textLen = len ? len - 1u : 0u;
    VlItem* d;
    PUSH(d);
    const char* text = reinterpret_cast<const char*>(pc + 2);
    if (textLen <= 1) vl_itemPutCL(d, text, textLen);
    else vl_itemPutCLStatic(d, text, textLen);
    pc += 2 + len;
    NEXT();
  }
  OP(RTSTRING) {
    CHECK_LEN();
    uint16_t len = U2(1);
    CALL(vl_vmPushString(reinterpret_cast<const char*>(pc + 3), len ? len - 1u : 0u));
    pc += 3 + len;
    NEXT();
  }
  OP(PUTSTRHIDDEN) {
    CHECK_LEN();
    VlItem* d;
    PUSH(d);
    CALL(hiddenText(d, pc + 1));
    pc += 6 + U2(4);
    NEXT();
  }
  OP(PUTSYM2) OP(PUTMSG) {
    uint16_t i = U2(1);
    if (UNLIKELY(!symbols)) badCode(code, pc, "symbol without a symbol table");
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_SYMBOL;
    d->n16 = 0;
    d->u.sym.sym = &symbols[i];
    d->u.sym.prevFrame = static_cast<int32_t>(sp - vl_stack.items) - 1;
    d->u.sym.paramCnt = 0;
    d->u.sym.classH = 0;
    pc += 3;
    NEXT_FAST();
  }
  OP(PUTSYM1) {
    uint8_t i = U1(1);
    if (UNLIKELY(!symbols)) badCode(code, pc, "symbol without a symbol table");
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_SYMBOL;
    d->n16 = 0;
    d->u.sym.sym = &symbols[i];
    d->u.sym.prevFrame = static_cast<int32_t>(sp - vl_stack.items) - 1;
    d->u.sym.paramCnt = 0;
    d->u.sym.classH = 0;
    pc += 2;
    NEXT_FAST();
  }
  OP(FUNCADDR) {
    VlItem* top = sp[-1];
    if (!VL_IS_SYMBOL(top)) vl_errInternal(9015, nullptr, "vl_vmFuncPtr()", nullptr);
    VlSymbol* f = vl_symbolFunction(top->u.sym.sym);
    vl_itemPutPtr(top, f ? reinterpret_cast<void*>(f->value.func) : nullptr);
    pc += 1;
    NEXT();
  }

  // ---- stack ----
  OP(DROP) {
    POP();
    pc += 1;
    NEXT();
  }
  OP(DUP) {
    VlItem* src = sp[-1];
    VlItem* d;
    PUSH(d);
    if (src->type & VL_IT_COMPLEX) vl_itemCopy(d, src);
    else *d = *src;
    pc += 1;
    NEXT_FAST();
  }
  OP(DUP2) {
    VlItem* a = sp[-2];
    VlItem* b = sp[-1];
    VlItem* d;
    PUSH(d);
    vl_itemCopy(d, a);
    PUSH(d);
    vl_itemCopy(d, b);
    pc += 1;
    NEXT();
  }
  OP(NOP) {
    pc += 1;
    NEXT_FAST();
  }

  // ---- jumps ----
  OP(GOTO1) {
    JUMP(S1(1));
    NEXT_FAST();
  }
  OP(GOTO2) {
    JUMP(S2(1));
    NEXT_FAST();
  }
  OP(GOTO3) {
    JUMP(S3(1));
    NEXT_FAST();
  }
  OP(IFNOT1) { COND_JUMP(2, S1(1), false); }
  OP(IFNOT2) { COND_JUMP(3, S2(1), false); }
  OP(IFNOT3) { COND_JUMP(4, S3(1), false); }
  OP(IFSO1) { COND_JUMP(2, S1(1), true); }
  OP(IFSO2) { COND_JUMP(3, S2(1), true); }
  OP(IFSO3) { COND_JUMP(4, S3(1), true); }

  // ---- frame, locals, lines ----
  OP(ENTER) {
    locals = U1(1);
    params = U1(2);
    enterLen = 3;
    goto enter;
  }
  OP(ENTERWIDE) {
    locals = U2(1);
    params = U1(3);
    enterLen = 4;
    goto enter;
  }
  enter: {
    VlItem* symItem = *bp;
    int passed = symItem->u.sym.paramCnt;
    if (params == 255) {
      symItem->u.sym.paramCnt = static_cast<uint16_t>(passed + 256);
      localOff = 1 + passed;
      lp = bp + localOff;
      for (int i = 0; i < locals; ++i) {
        VlItem* d;
        PUSH(d);
        (void)d;
      }
    } else {
      if (passed > params) {
        if (sp - (passed - params) < bp + 2) badCode(code, pc, "frame does not hold its arguments");
        for (int k = passed - params; k >= 1; --k) CALL(vl_itemClear(sp[-k]));
      }
      while (sp - (bp + 2) < params + locals) {
        VlItem* d;
        PUSH(d);
        (void)d;
      }
    }
    pc += enterLen;
    NEXT();
  }
  // The one- and two-byte operand forms have their own handlers: a shared one would test the
  // code again on every execution.
  OP(LOADLOCAL1) {
    // "local op local" and "local op small constant" with integral values, followed by a
    // comparison or +, - (the tests and steps of loops and recursions): computed from the locals
    // without pushing them, the result taken by a following conditional jump or STORELOCAL1 as
    // the fused comparison and arithmetic do. Every instruction taken is counted as its own; no
    // fusion when the cancel check or a background tick could fall due on one of them or in the
    // measured tail of the code. Anything else is the ordinary load.
    if (reinterpret_cast<uintptr_t>(pc) <= guard && kJumpKinds.secondOperand[pc[2]] && counter > 4 && BACKGROUND_OFF()) {
      int n = S1(1);
      VlItem** pa = lp + n;
      int64_t x, y;
      if (n > 0 && pa < sp && (*pa)->type == VL_IT_ARRAY && pc[2] == VL_P_LOADLOCAL1 && pc[4] == VL_P_ELEMGET) {
        // a[i] of a plain array held by a local, i an integer local in range: the element is
        // pushed without the array's copy (and its hold) on the stack.
        VlArrayBase* base = (*pa)->u.arr.base;
        int m = S1(3);
        VlItem** pb = lp + m;
        if (m > 0 && pb < sp && (*pb)->type == VL_IT_INTEGER && !base->classH) {
          uint32_t k = static_cast<uint32_t>((*pb)->u.i32) - 1u;  // 0 and negatives wrap above any length
          if (LIKELY(k < base->len && !(base->items[k].type & VL_IT_BYREF))) {
            const VlItem* e = &base->items[k];
            VlItem* d;
            PUSH(d);
            if (e->type & VL_IT_COMPLEX) vl_itemCopy(d, e);
            else *d = *e;
            counter -= 2;
            pc += 5;
            NEXT_FAST();
          }
        }
      } else if (n > 0 && pa < sp && INTEGRAL_VALUE(*pa, x)) {
        const uint8_t* q = nullptr;  // the operator
        switch (pc[2]) {
          case VL_P_LOADLOCAL1: {
            int m = S1(3);
            VlItem** pb = lp + m;
            if (m > 0 && pb < sp && INTEGRAL_VALUE(*pb, y)) q = pc + 4;
            break;
          }
          case VL_P_PUTINT8:
            y = S1(3);
            q = pc + 4;
            break;
          case VL_P_PUTONE:
            y = 1;
            q = pc + 3;
            break;
          default: break;
        }
        if (q) {
          bool r;
          switch (*q) {
            case VL_P_LT: r = x < y; goto fusedCompare;
            case VL_P_LE: r = x <= y; goto fusedCompare;
            case VL_P_GTR: r = x > y; goto fusedCompare;
            case VL_P_GE: r = x >= y; goto fusedCompare;
            case VL_P_EQ:
            case VL_P_EXACTEQ: r = x == y; goto fusedCompare;
            case VL_P_NE: r = x != y; goto fusedCompare;
            fusedCompare: {
              counter -= 2;
              pc = q + 1;
              if (kJumpKind[*pc]) TAKE_FUSED_JUMP(r);
              VlItem* d;
              PUSH(d);
              setItem(d, VL_IT_LOGICAL, 0, r ? 1 : 0);
              NEXT_FAST();
            }
            case VL_P_ADD:
            case VL_P_SUB: {
              int64_t v;
              if (*q == VL_P_ADD ? __builtin_add_overflow(x, y, &v) : __builtin_sub_overflow(x, y, &v)) break;
              counter -= 2;
              pc = q + 1;
              if (*pc == VL_P_STORELOCAL1 && S1(1) > 0) {
                VlItem** pt = lp + S1(1);
                if (pt < sp && !((*pt)->type & (VL_IT_COMPLEX | VL_IT_BYREF))) {
                  PUT_INTEGRAL(*pt, v);
                  pc += 2;
                  --counter;
                  NEXT_FAST();
                }
              }
              VlItem* d;
              PUSH(d);
              PUT_INTEGRAL(d, v);
              NEXT_FAST();
            }
            default: break;
          }
        }
      }
    }
    LOAD_LOCAL(S1(1), 2);
  }
  OP(LOADLOCAL2) { LOAD_LOCAL(S2(1), 3); }
  OP(STORELOCAL1) { STORE_LOCAL(S1(1), 2); }
  OP(STORELOCAL2) { STORE_LOCAL(S2(1), 3); }
  OP(LOCALREF) {
    int n = S2(1);
    VlItem* d;
    PUSH(d);
    if (n > 0) {
      VlItem** slot = lp + n;
      if (UNLIKELY(slot >= sp - 1)) badCode(code, pc, "local variable outside the frame");
      VlItem* local = *slot;
      if (VL_IS_STRING(local) && local->n32 > 1) CALL(vl_itemUnShareString(local));
      d->type = VL_IT_BYREF;
      d->n16 = VL_REF_LOCAL;
      d->u.ref.ptr = &vl_stack.items;
      d->u.ref.offset = static_cast<int32_t>(bp - vl_stack.items);
      d->u.ref.index = localOff + n;
    } else {
      SAVE();
      VlItem* self = vl_stack.base[1];
      if (n == 0 || !VL_IS_BLOCK(self)) badCode(code, pc, "local variable outside the frame");
      vl_codeblockGetRef(d, self, n);
      LOAD();
    }
    pc += 3;
    NEXT();
  }
  OP(LOCALADDINT) {
    VlItem* t;
    LOCAL(U1(1), t);
    int v = S2(2);
    pc += 4;
    if (UNLIKELY(t->type != VL_IT_INTEGER)) {
      if (t->type & VL_IT_BYREF) CALL(t = vl_itemUnRef(t));
    }
    if (LIKELY(t->type == VL_IT_INTEGER)) {
      int64_t r = static_cast<int64_t>(t->u.i32) + v;
      PUT_INTEGRAL(t, r);
      NEXT_FAST();
    }
    CALL(vl_opAddInt(t, v, true));
    NEXT();
  }
  OP(LOCALSETINT) {
    VlItem* t;
    LOCAL(U1(1), t);
    int v = S2(2);
    pc += 4;
    VlItem* d;
    PUSH(d);
    setItem(d, VL_IT_INTEGER, 10, v);
    CALL(assignTo(t, d));
    --sp;
    NEXT();
  }
  OP(LOCALSETSTR) {
    CHECK_LEN();
    VlItem* t;
    LOCAL(U1(1), t);
    uint16_t len = U2(2);
    size_t textLen = len ? len - 1u : 0u;
    const char* text = reinterpret_cast<const char*>(pc + 4);
    pc += 4 + len;
    VlItem* d;
    PUSH(d);
    if (textLen <= 1) vl_itemPutCL(d, text, textLen);
    else vl_itemPutCLStatic(d, text, textLen);
    CALL(assignTo(t, d));
    --sp;
    NEXT();
  }
  OP(LOCALSETSTRHIDDEN) {
    CHECK_LEN();
    VlItem* t;
    LOCAL(U1(1), t);
    VlItem* d;
    PUSH(d);
    CALL(hiddenText(d, pc + 2));
    pc += 7 + U2(5);
    CALL(assignTo(t, d));
    --sp;
    NEXT();
  }
  OP(LOADSELF) {
    VlItem* self = bp[1];
    // A block's frame has the block as self; in the code of a block made in a method, Self is
    // that method's object, which the block holds. (A method of the block class, whose code is
    // not the block's, keeps the block.)
    VlItem object;
    if (VL_IS_BLOCK(self)) {
      const VlCodeblock* cb = self->u.blk.base;
      if (cb->object && code == cb->pcode) {
        object.type = VL_IT_ARRAY;
        object.u.arr.base = cb->object;
        self = &object;
      }
    }
    VlItem* d;
    PUSH(d);
    if (self->type & VL_IT_COMPLEX) copyIntoNil(d, self);
    else *d = *self;
    pc += 1;
    NEXT_FAST();
  }
  OP(SETLINE) {
    (*bp)->n16 = U2(1);
    pc += 3;
    NEXT_FAST();
  }
  OP(LINEBASE) {
    vl_vmLineBase = U2(1);
    (*bp)->n16 = vl_vmLineBase;
    pc += 3;
    NEXT_FAST();
  }
  OP(LINESTEP) {
    (*bp)->n16 = static_cast<uint16_t>(vl_vmLineBase + U1(1));
    pc += 2;
    NEXT_FAST();
  }
  OP(SETRESULT) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    VlItem* cell = *--sp;
    pc += 1;
    if (UNLIKELY(vl_stack.ret.type & VL_IT_COMPLEX)) {
      // The value leaves the stack first: releasing the old result may run code.
      VlItem v;
      moveItemNoMemo(&v, cell);
      CALL(vl_itemClearComplex(&vl_stack.ret));
      vl_stack.ret = v;
      NEXT();
    }
    moveItemNoMemo(&vl_stack.ret, cell);
    NEXT_FAST();
  }

  // ---- calls and sends ----
  OP(CALLF1) { CALL_FUNC(U1(1), 2, true); }
  OP(CALLF2) { CALL_FUNC(U2(1), 3, true); }
  OP(CALLP1) { CALL_FUNC(U1(1), 2, false); }
  OP(CALLP2) { CALL_FUNC(U2(1), 3, false); }
  OP(SEND2) OP(SEND1) OP(WITHSEND2) OP(WITHSEND1) {
    uint8_t op = *pc;
    bool wide = op == VL_P_SEND2 || op == VL_P_WITHSEND2;
    uint16_t n = wide ? U2(1) : U1(1);
    pc += wide ? 3 : 2;
    if (UNLIKELY(sp - n - 2 <= bp + 1)) badCode(code, pc, "stack underflow");
    VlItem* recv = sp[-static_cast<int>(n) - 1];
    bool sent = false;
    if (op == VL_P_WITHSEND2 || op == VL_P_WITHSEND1) {
      // The receiver slot (NIL) takes the innermost WITH OBJECT value.
      if (s_withDepth) CALL(vl_itemCopy(recv, &s_with[s_withDepth - 1]));
      else CALL(vl_itemClear(recv));
    } else if (VL_IS_ARRAY(recv) && recv->u.arr.base->classH && !vl_macroArgsPending && !vl_clsPendingDestructors) {
      // Direct instance-variable access, without a frame; an exported p-code method entered
      // without the dispatch.
      VlItem* symItem = sp[-static_cast<int>(n) - 2];
      const VlPcodeFunc* method = nullptr;
      uint16_t index = VL_IS_SYMBOL(symItem) ? vl_objQuickSend(recv, symItem->u.sym.sym, n, &method) : 0;
      if (method && !(vl_vmActionRequest & VL_REQ_BREAK)) {
        CALL(vl_vmSendPcode(n, method));
        sent = true;
      } else if (index) {
        VlArrayBase* base = recv->u.arr.base;
        VlItem* arg = sp[-1];
        if (index <= base->len && !(base->items[index - 1].type & (VL_IT_COMPLEX | VL_IT_BYREF)) &&
            !(vl_stack.ret.type & VL_IT_COMPLEX) && (n == 0 || !(arg->type & VL_IT_COMPLEX)) && base->holders > 1) {
          // A plain value read or replaced by a plain value, the object held elsewhere as well
          // (the rule): no call can be reached, so all is done in place.
          VlItem* slot = &base->items[index - 1];
          if (n == 1) {
            *slot = *arg;
            slot->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
            arg->type = VL_IT_NIL;
            --sp;
          }
          vl_stack.ret = *slot;
          --base->holders;
          recv->type = VL_IT_NIL;
          sp[-2]->type = VL_IT_NIL;  // the message symbol
          sp -= 2;
        } else {
          SAVE();
          if (vl_arrayLen(recv) < index) vl_arraySize(recv, index);
          VlItem* slot = vl_itemUnRef(vl_arrayGetItemPtr(recv, index));
          if (n == 1) {
            arg = vl_stack.pos[-1];
            arg->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
            vl_itemCopy(slot, arg);
          }
          vl_itemCopy(&vl_stack.ret, slot);
          for (int k = 0; k < n + 2; ++k) vl_stackPop();
          LOAD();
        }
        sent = true;
      }
    }
    if (!sent) {
      if (UNLIKELY(vl_vmActionRequest & VL_REQ_BREAK)) {
        SAVE();
        for (int k = 0; k < n + 2; ++k) vl_stackPop();
        vl_itemClear(&vl_stack.ret);
        LOAD();
      } else {
        CALL(vl_vmSend(n));
      }
    }
    // SEND followed by DROP: the result is not pushed and the DROP is skipped.
    if ((!end || pc < end) && *pc == VL_P_DROP) {
      pc += 1;
    } else {
      VlItem* d = *sp++;
      *d = vl_stack.ret;
      vl_stack.ret.type = VL_IT_NIL;
    }
    NEXT();
  }

  OP(PROCEXIT) {
    if (FinallyRec* f = liveFinally(&inv)) {
      // A RETURN inside TRY's CATCH runs the FINALLY section first.
      SAVE();
      target = enterFinally(f, VL_REQ_ENDPROC);
      LOAD();
      GOTO_POS(target);
      NEXT();
    }
    goto leave;
  }
  OP(BLOCKEXIT) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    VlItem* v = *--sp;
    SAVE();
    vl_itemForwardValue(&vl_stack.ret, v);
    // A block leaves its FOR EACH and WITH OBJECT levels alone; without records of its own only
    // the PRIVATE mark is left to restore, done inline as at PROCEXIT.
    if (UNLIKELY((s_finally && s_finally->owner == &inv) || (s_recover && s_recover->owner == &inv)))
      leaveInvocation(inv, false);
    else if (inv.hasSymbols)
      vl_memvarRestorePrivates(inv.privateMark);
    return;
  }

  // ---- memory variables, statics, globals ----
  OP(LOADMEMVAR) {
    VlSymbol* sym = &symbols[U2(1)];
    VlItem* d;
    PUSH(d);
    CALL(vl_memvarGetValue(d, sym));
    pc += 3;
    NEXT();
  }
  OP(MEMVARREF) {
    VlSymbol* sym = &symbols[U2(1)];
    VlItem* d;
    PUSH(d);
    CALL(vl_memvarGetRefer(d, sym));
    pc += 3;
    NEXT();
  }
  OP(STOREMEMVAR) OP(STOREVAR) {
    VlSymbol* sym = &symbols[U2(1)];
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_memvarSetValue(sym, vl_stack.pos[-1]); vl_stackPop());
    pc += 3;
    NEXT();
  }
  OP(LOADVAR) {
    VlSymbol* sym = &symbols[U2(1)];
    CALL(loadVar(sym));
    pc += 3;
    NEXT();
  }
  OP(PARAMPRIVATE) {
    VlSymbol* sym = &symbols[U2(1)];
    int n = U1(3);
    SAVE();
    VlItem nil;
    nil.type = VL_IT_NIL;
    VlItem* value = paramSlot(n);
    vl_memvarNewParameter(sym, value ? value : &nil);
    LOAD();
    pc += 4;
    NEXT();
  }
  OP(LOADSTATIC) {
    SAVE();
    VlItem* s = vl_itemUnRef(staticItem(code, pc, U2(1)));
    vl_vmPush(s);
    LOAD();
    pc += 3;
    NEXT();
  }
  OP(STORESTATIC) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    SAVE();
    VlItem* s = staticItem(code, pc, U2(1));
    assignTo(s, vl_stack.pos[-1]);
    vl_stackDec();
    LOAD();
    pc += 3;
    NEXT();
  }
  OP(STATICREF) {
    SAVE();
    uint32_t index = static_cast<uint32_t>(vl_stack.staticsBase) + U2(1);
    (void)staticItem(code, pc, U2(1));
    VlItem* d = vl_stackPush();
    vl_arrayGetRef(vl_staticsArray(), index, d);
    LOAD();
    pc += 3;
    NEXT();
  }
  OP(STATICBASE) {
    if (UNLIKELY(!symbols)) badCode(code, pc, "symbol without a symbol table");
    vl_stack.staticsBase = static_cast<int32_t>(symbols[U2(1)].value.staticsBase);
    pc += 3;
    NEXT();
  }
  OP(STATICCOUNT) {
    if (UNLIKELY(!symbols)) badCode(code, pc, "symbol without a symbol table");
    CALL(staticCount(&symbols[U2(1)], U2(3)));
    pc += 5;
    NEXT();
  }
  OP(LOADGLOBAL) {
    if (UNLIKELY(!globals)) badCode(code, pc, "no globals table");
    VlItem* g = globals[U1(1)];
    CALL(vl_vmPush(vl_itemUnRef(g)));
    pc += 2;
    NEXT();
  }
  OP(STOREGLOBAL) {
    if (UNLIKELY(!globals)) badCode(code, pc, "no globals table");
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    VlItem* g = globals[U1(1)];
    CALL(assignTo(g, vl_stack.pos[-1]); vl_stackDec());
    pc += 2;
    NEXT();
  }
  OP(GLOBALREF) {
    if (UNLIKELY(!globals)) badCode(code, pc, "no globals table");
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_BYREF;
    d->n16 = VL_REF_GLOBAL;
    d->u.ref.ptr = globalsAnchor(globals);
    d->u.ref.offset = 0;
    d->u.ref.index = U1(1);
    pc += 2;
    NEXT();
  }

  // ---- codeblocks ----
  OP(MAKEBLOCK2) {
    CHECK_LEN();
    uint16_t size = U2(1);
    uint16_t params = U2(3);
    uint16_t nLocals = U2(5);
    uint32_t header = 7u + 2u * nLocals;
    if (size < header) badCode(code, pc, "codeblock shorter than its header");
    VlItem* d;
    PUSH(d);
    CALL(vl_codeblockNew(d, pc + header, size - header, params, pc + 7, nLocals, symbols, globals));
    pc += size;
    NEXT();
  }
  OP(MAKEBLOCK1) {
    CHECK_LEN();
    uint8_t size = U1(1);
    if (size < 2) badCode(code, pc, "codeblock shorter than its header");
    VlItem* d;
    PUSH(d);
    CALL(vl_codeblockNew(d, pc + 2, size - 2u, 0, nullptr, 0, symbols, globals));
    pc += size;
    NEXT();
  }
  OP(RTBLOCK) {
    CHECK_LEN();
    uint16_t size = U2(1);
    if (size < 5) badCode(code, pc, "codeblock shorter than its header");
    VlItem* d;
    PUSH(d);
    CALL(vl_codeblockMacroNew(d, pc + 5, size - 5u, U2(3)));
    pc += size;
    NEXT();
  }

  // ---- fields and work areas ----
  OP(LOADFIELD) {
    VlSymbol* sym = &symbols[U2(1)];
    VlItem* d;
    PUSH(d);
    CALL(vl_fieldGet(sym, d));
    pc += 3;
    NEXT();
  }
  OP(STOREFIELD) {
    VlSymbol* sym = &symbols[U2(1)];
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_fieldPut(sym, vl_stack.pos[-1]); vl_stackPop());
    pc += 3;
    NEXT();
  }
  OP(LOADALIAS) {
    SAVE();
    vl_vmPushInteger(vl_fieldCurrentArea());
    LOAD();
    pc += 1;
    NEXT();
  }
  OP(STOREALIAS) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_fieldSelectAlias(vl_stack.pos[-1]); vl_stackPop());
    pc += 1;
    NEXT();
  }
  OP(ALIASSWAP) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    SAVE();
    vl_fieldSelectAlias(vl_stack.pos[-2]);
    vl_itemSwap(vl_stack.pos[-2], vl_stack.pos[-1]);
    vl_stackPop();
    LOAD();
    pc += 1;
    NEXT();
  }
  OP(LOADALIASFIELD2) OP(LOADALIASFIELD1) {
    bool wide = *pc == VL_P_LOADALIASFIELD2;
    VlSymbol* sym = &symbols[wide ? U2(1) : U1(1)];
    CALL(loadAliasField(sym));
    pc += wide ? 3 : 2;
    NEXT();
  }
  OP(LOADALIASVAR) {
    CALL(loadAliasVar(&symbols[U2(1)]));
    pc += 3;
    NEXT();
  }
  OP(STOREALIASFIELD2) OP(STOREALIASFIELD1) {
    bool wide = *pc == VL_P_STOREALIASFIELD2;
    VlSymbol* sym = &symbols[wide ? U2(1) : U1(1)];
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(storeAlias(sym, false));
    pc += wide ? 3 : 2;
    NEXT();
  }
  OP(STOREALIASVAR) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(storeAlias(&symbols[U2(1)], true));
    pc += 3;
    NEXT();
  }

  // ---- strings ----
  OP(STRLEFT) {
    CALL(strLeft(U2(1)));
    pc += 3;
    NEXT();
  }
  OP(STRRIGHT) {
    CALL(strRight(U2(1)));
    pc += 3;
    NEXT();
  }
  OP(REGEXFULL) { STACK_OP([] { regexMatch(true); }, 1); }
  OP(REGEXFIND) { STACK_OP([] { regexMatch(false); }, 1); }

  // ---- BEGIN SEQUENCE and TRY ----
  OP(SEQOPEN) OP(TRYOPEN) {
    bool isTry = *pc == VL_P_TRYOPEN;
    VlItem* d;
    PUSH(d);  // the break-value slot
    (void)d;
    RecoverRec* r = newRecover();
    r->owner = &inv;
    r->serial = ++s_serial;
    r->stackPos = static_cast<int32_t>(sp - vl_stack.items);
    int64_t pos = (pc - code) + static_cast<int64_t>(S3(1));
    if (pos < 0 || (end && pos >= static_cast<int64_t>(length))) badCode(code, pc, "recovery position outside the code");
    r->recoverPos = static_cast<uint32_t>(pos);
    r->eachDepth = s_eachDepth;
    r->withDepth = s_withDepth;
    r->savedErrorBlock = nullptr;
    if (isTry) {
      ++vl_vmTryDepth;
      CALL(r->savedErrorBlock = vl_errorBlock(vl_vmBreakBlock()));
    }
    r->prev = s_recover;
    s_recover = r;
    pc += 4;
    NEXT();
  }
  OP(SEQCLOSE) OP(TRYCLOSE) {
    RecoverRec* r = ownRecover(&inv);
    if (UNLIKELY(!r)) badCode(code, pc, "no open sequence");
    CALL(closeTry(r));
    unchainRecover();
    POP();  // the break-value slot
    JUMP(S3(1));
    NEXT();
  }
  OP(SEQHANDLER) {
    if (UNLIKELY(!ownRecover(&inv))) badCode(code, pc, "no open sequence");
    unchainRecover();
    pc += 1;
    NEXT();
  }
  OP(TRYHANDLER) {
    RecoverRec* r = ownRecover(&inv);
    if (UNLIKELY(!r)) badCode(code, pc, "no open sequence");
    CALL(closeTry(r));
    uint32_t eachDepth = r->eachDepth, withDepth = r->withDepth;
    unchainRecover();
    int32_t off = S3(1);
    if (off != 0) {
      int64_t pos = (pc - code) + static_cast<int64_t>(off);
      if (pos < 0 || (end && pos >= static_cast<int64_t>(length))) badCode(code, pc, "FINALLY position outside the code");
      FinallyRec* f = newFinally();
      f->owner = &inv;
      f->serial = ++s_serial;
      f->pos = static_cast<uint32_t>(pos);
      f->stackPos = static_cast<int32_t>(sp - vl_stack.items) - 1;  // below the caught value
      f->eachDepth = eachDepth;
      f->withDepth = withDepth;
      f->savedRequest = VL_REQ_NONE;
      f->entered = false;
      f->savedReturn.type = VL_IT_NIL;
      f->prev = s_finally;
      s_finally = f;
    }
    pc += 4;
    NEXT();
  }
  OP(FINALLYAT) {
    // Only the record of this FINALLY section: the newest one may belong to an enclosing TRY.
    if (s_finally && s_finally->owner == &inv && s_finally->pos == static_cast<uint32_t>(pc - code))
      s_finally->entered = true;
    pc += 1;
    NEXT();
  }
  OP(FINALLYEXIT) {
    pc += 1;
    if (s_finally && s_finally->owner == &inv && s_finally->entered) {
      uint16_t req = s_finally->savedRequest;
      if (req == VL_REQ_ENDPROC) CALL(vl_itemForwardValue(&vl_stack.ret, &s_finally->savedReturn));
      CALL(unchainFinally());
      if (req) vl_vmActionRequest = req;
    }
    NEXT();
  }

  // ---- WITH OBJECT, FOR EACH, SWITCH ----
  OP(WITHOPEN) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(withOpen());
    pc += 1;
    NEXT();
  }
  OP(WITHCLOSE) {
    if (s_withDepth) CALL(popWith());
    pc += 1;
    NEXT();
  }
  OP(LOADWITH) {
    VlItem* d;
    PUSH(d);
    if (s_withDepth) vl_itemCopy(d, &s_with[s_withDepth - 1]);
    pc += 1;
    NEXT();
  }
  OP(EACHOPEN) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(eachOpen());
    pc += 1;
    NEXT();
  }
  OP(EACHSTEP) {
    bool more;
    CALL(more = eachStep());
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_LOGICAL;
    d->u.i32 = more ? 1 : 0;
    pc += 1;
    NEXT();
  }
  OP(EACHCLOSE) {
    if (s_eachDepth) CALL(popEach(true));
    pc += 1;
    NEXT();
  }
  OP(EACHINDEX) {
    int64_t index = s_eachDepth ? s_each[s_eachDepth - 1].index : 0;
    CALL(vl_vmPushLongLong(index));
    pc += 1;
    NEXT();
  }
  OP(CASEVALUE) {
    CALL(caseValue(vl_pcodeI4(pc + 1)));
    pc += 5;
    NEXT();
  }

  // ---- debugger information ----
  OP(DBGLOCAL) {
    CHECK_LEN();
    SAVE();
    VlItem index, name;
    index.type = name.type = VL_IT_NIL;
    vl_itemPutNI(&index, U2(1));
    vl_itemPutC(&name, reinterpret_cast<const char*>(pc + 3));
    debugEntry(2, 2, &index, &name, nullptr);
    vl_itemClear(&name);
    LOAD();
    pc += 3 + std::strlen(reinterpret_cast<const char*>(pc + 3)) + 1;
    NEXT();
  }
  OP(DBGMODULE) {
    CHECK_LEN();
    SAVE();
    VlItem name;
    name.type = VL_IT_NIL;
    vl_itemPutC(&name, reinterpret_cast<const char*>(pc + 1));
    debugEntry(1, 1, &name, nullptr, nullptr);
    vl_itemClear(&name);
    LOAD();
    pc += 1 + std::strlen(reinterpret_cast<const char*>(pc + 1)) + 1;
    NEXT();
  }
  OP(DBGSTATIC) {
    CHECK_LEN();
    SAVE();
    VlItem base, index, name;
    base.type = index.type = name.type = VL_IT_NIL;
    vl_itemPutNI(&base, vl_stack.staticsBase);
    vl_itemPutNI(&index, U2(2));
    vl_itemPutC(&name, reinterpret_cast<const char*>(pc + 4));
    debugEntry(3, 3, &base, &index, &name);
    vl_itemClear(&name);
    LOAD();
    pc += 4 + std::strlen(reinterpret_cast<const char*>(pc + 4)) + 1;
    NEXT();
  }

  // ---- macros: texts compiled at run time (source/macro/rt) ----
  OP(MACLOAD) OP(MACLOADEXPR) OP(MACLOADLIST) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    char context = *pc == VL_P_MACLOAD ? 0 : *pc == VL_P_MACLOADEXPR ? ',' : '*';
    CALL(vl_macroGetValue(vl_stack.pos[-1], context, U1(1)));
    pc += 2;
    NEXT();
  }
  OP(MACLOADARGS) {
    // The push of the called function's symbol that follows names the list's owner; it is
    // read, not run.
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_macroGetValue(vl_stack.pos[-1], ')', U1(1)));
    pc += 2;
    if (end && pc >= end) badCode(code, pc, "MACLOADARGS without its function");
    {
      VlSymbol* owner = nullptr;
      if (*pc == VL_P_RTSYMBOL) {
        CHECK_LEN();
        owner = static_cast<VlDynSym*>(vl_pcodePtr(pc + 1))->symbol;
        pc += 9;
      } else if (*pc == VL_P_PUTSYM2 && symbols) {
        CHECK_LEN();
        owner = &symbols[U2(1)];
        pc += 3;
      } else if (*pc == VL_P_PUTSYM1 && symbols) {
        CHECK_LEN();
        owner = &symbols[U1(1)];
        pc += 2;
      } else {
        badCode(code, pc, "MACLOADARGS without its function");
      }
      vl_macroArgsBind(owner);
    }
    NEXT();
  }
  OP(MACLOADINDEX) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    SAVE();
    vl_macroGetValue(vl_stack.pos[-1], '+', U1(1));
    // Several values: the array is indexed by each but the last in turn; the ELEMGET or ELEMPUT
    // that follows takes the last.
    for (uint32_t k = vl_macroIndexExtra(); k > 0 && !vl_vmActionRequest; --k) {
      VlItem** arr = vl_stack.pos - static_cast<int>(k) - 2;
      VlItem* idx = arr[1];
      VlItem* a = vl_stackPush();
      vl_itemCopy(a, *arr);
      a = vl_stackPush();
      vl_itemCopy(a, idx);
      vl_opArrayGet();
      // The element replaces the array; the used index leaves the stack.
      VlItem value;
      vl_itemMove(&value, vl_stack.pos[-1]);
      vl_stackDec();
      arr = vl_stack.pos - static_cast<int>(k) - 2;
      vl_itemClear(*arr);
      vl_itemMove(*arr, &value);
      for (VlItem** q = arr + 1; q + 1 < vl_stack.pos; ++q) vl_itemSwap(*q, q[1]);
      vl_stackPop();
    }
    LOAD();
    pc += 2;
    NEXT();
  }
  OP(MACLOADALIAS) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(vl_macroPushAliased(vl_stack.pos[-2], vl_stack.pos[-1], U1(1)));
    pc += 2;
    NEXT();
  }
  OP(MACSTORE) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(vl_macroSetValue(vl_stack.pos[-1], U1(1)));
    pc += 2;
    NEXT();
  }
  OP(MACSTOREALIAS) {
    if (UNLIKELY(sp <= bp + 4)) badCode(code, pc, "stack underflow");
    CALL(vl_macroPopAliased(vl_stack.pos[-2], vl_stack.pos[-1], U1(1)));
    pc += 2;
    NEXT();
  }
  OP(MACSYMBOL) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_macroPushSymbol(vl_stack.pos[-1]));
    pc += 1;
    NEXT();
  }
  OP(MACTEXT) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_macroTextValue(vl_stack.pos[-1]));
    pc += 1;
    NEXT();
  }
  OP(MACREF) {
    // A symbol item (MACSYMBOL) becomes a reference to the memory variable of that name.
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    VlItem* top = sp[-1];
    if (VL_IS_SYMBOL(top)) {
      SAVE();
      VlSymbol* sym = top->u.sym.sym;
      VlItem ref;
      ref.type = VL_IT_NIL;
      vl_memvarGetRefer(&ref, sym);
      vl_itemClear(vl_stack.pos[-1]);
      vl_itemMove(vl_stack.pos[-1], &ref);
      LOAD();
    }
    pc += 1;
    NEXT();
  }
  OP(MACLISTOPEN) {
    vl_macroListOpen();
    pc += 1;
    NEXT();
  }
  OP(MACLISTCLOSE) {
    vl_macroListClose();
    pc += 1;
    NEXT();
  }
  // M-instructions: the operand is the address of a dynamic symbol.
#define RT_SYM() (static_cast<VlDynSym*>(vl_pcodePtr(pc + 1))->symbol)
  OP(RTMSG) OP(RTSYMBOL) {
    VlSymbol* sym = RT_SYM();
    VlItem* d;
    PUSH(d);
    d->type = VL_IT_SYMBOL;
    d->n16 = 0;
    d->u.sym.sym = sym;
    d->u.sym.prevFrame = static_cast<int32_t>(sp - vl_stack.items) - 1;
    d->u.sym.paramCnt = 0;
    d->u.sym.classH = 0;
    pc += 9;
    NEXT_FAST();
  }
  OP(RTLOADVAR) {
    CALL(loadVar(RT_SYM()));
    pc += 9;
    NEXT();
  }
  OP(RTLOADMEMVAR) {
    VlSymbol* sym = RT_SYM();
    VlItem* d;
    PUSH(d);
    CALL(vl_memvarGetValue(d, sym));
    pc += 9;
    NEXT();
  }
  OP(RTMEMVARREF) {
    VlSymbol* sym = RT_SYM();
    VlItem* d;
    PUSH(d);
    CALL(vl_memvarGetRefer(d, sym));
    pc += 9;
    NEXT();
  }
  OP(RTSTOREMEMVAR) {
    VlSymbol* sym = RT_SYM();
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_memvarSetValue(sym, vl_stack.pos[-1]); vl_stackPop());
    pc += 9;
    NEXT();
  }
  OP(RTLOADFIELD) {
    VlSymbol* sym = RT_SYM();
    VlItem* d;
    PUSH(d);
    CALL(vl_fieldGet(sym, d));
    pc += 9;
    NEXT();
  }
  OP(RTSTOREFIELD) {
    VlSymbol* sym = RT_SYM();
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(vl_fieldPut(sym, vl_stack.pos[-1]); vl_stackPop());
    pc += 9;
    NEXT();
  }
  OP(RTLOADALIASFIELD) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(loadAliasField(RT_SYM()));
    pc += 9;
    NEXT();
  }
  OP(RTLOADALIASVAR) {
    if (UNLIKELY(sp <= bp + 2)) badCode(code, pc, "stack underflow");
    CALL(loadAliasVar(RT_SYM()));
    pc += 9;
    NEXT();
  }
  OP(RTSTOREALIASFIELD) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(storeAlias(RT_SYM(), false));
    pc += 9;
    NEXT();
  }
  OP(RTSTOREALIASVAR) {
    if (UNLIKELY(sp <= bp + 3)) badCode(code, pc, "stack underflow");
    CALL(storeAlias(RT_SYM(), true));
    pc += 9;
    NEXT();
  }
#undef RT_SYM

  // ---- class system ----
  OP(INSTVARREF) {
    CALL(vl_clsInstVarRef());
    pc += 1;
    NEXT();
  }
  OP(CLASSMODULE) {
    SAVE();
    VlItem* h = vl_stack.pos[-1];
    if (VL_IS_NUMINT(h)) vl_clsSetModule(static_cast<uint16_t>(vl_itemGetNI(h)), symbols);
    else vl_errRT_BASE(VL_EG_ARG, 1081, nullptr, "__ClsSetModule()", 1, h);
    vl_stackPop();
    LOAD();
    pc += 1;
    NEXT();
  }

  OP(UNASSIGNED131) goto badOpcode;

#if !VL_THREADED
  default: goto badOpcode;
  }
next:
  if (LIKELY(vl_vmActionRequest == 0)) goto top;
#endif

#if VL_THREADED
bgTick:
  BACKGROUND_TICK();
  goto* s_labels[*pc];
#endif

actionRequest: {
  SAVE();
  bool resume = handleRequest(inv, &target);
  LOAD();
  if (resume) {
    GOTO_POS(target);
    DISPATCH();
  }
  goto leave;
}

leave:
  SAVE();
  if (UNLIKELY((s_finally && s_finally->owner == &inv) || (s_recover && s_recover->owner == &inv) ||
               s_eachDepth != inv.eachDepth || s_withDepth != inv.withDepth))
    leaveInvocation(inv, true);
  else if (inv.hasSymbols)
    vl_memvarRestorePrivates(inv.privateMark);
  return;

badOpcode:
  unsupported();
}
