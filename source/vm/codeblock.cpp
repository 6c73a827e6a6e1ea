// Codeblocks: creation with detached locals, evaluation, holding, releasing and marking, and
// the language functions EVAL, VL_SAVEBLOCK and VL_RESTOREBLOCK.
//
// A block shares its creator's locals through memory-variable records: creating the block turns
// each listed local's stack slot into a reference to a new record (a detached local), and the
// block's locals vector holds one more reference to it. The vector's header element counts the
// blocks that share it (blocks made inside a running block without listed locals share its
// vector).
#include "codeblock.h"

#include <cstring>
#include <string>

#include "arrays.h"
#include "errint.h"
#include "executor.h"
#include "extend.h"
#include "gc.h"
#include "memvars.h"
#include "modcode.h"
#include "pcodes.h"
#include "stack.h"
#include "vmcall.h"
#include "xmem.h"

void vl_codeblockHold(VlCodeblock* cb) { ++cb->holders; }

// Lets go of what the block holds; safe to call twice (the collector may).
static void releaseContents(VlCodeblock* cb, bool touchObject) {
  if (cb->locals) {
    VlItem* locals = cb->locals;
    uint16_t count = cb->localCount;
    cb->locals = nullptr;
    cb->localCount = 0;
    if (--locals[0].u.i64 <= 0) {
      for (uint16_t i = 1; i <= count; ++i) vl_itemClear(&locals[i]);
      vl_xfree(locals);
    } else {
      // The other sharers keep the vector; only this block's holds on the values go.
      for (uint16_t i = 1; i <= count; ++i)
        if (VL_IS_MEMVAR(&locals[i]))
          vl_memvarValueRelease(static_cast<uint32_t>(locals[i].u.ref.offset + locals[i].u.ref.index));
    }
  }
  if (cb->ownsCode && cb->pcode) vl_xfree(const_cast<uint8_t*>(cb->pcode));
  cb->pcode = nullptr;
  cb->ownsCode = false;
  if (cb->object) {
    VlArrayBase* obj = cb->object;
    cb->object = nullptr;
    if (touchObject) vl_arrayDrop(obj, false);
  }
}

void vl_codeblockDrop(VlCodeblock* cb) {
  if (--cb->holders <= 0) {
    releaseContents(cb, true);
    vl_gcFree(cb);
  }
}

void vl_codeblockDelete(VlItem* block) {
  if (block && VL_IS_BLOCK(block)) vl_itemClear(block);
}

void vl_codeblockReleaseBlock(void* data) { releaseContents(static_cast<VlCodeblock*>(data), false); }

void vl_codeblockMark(VlCodeblock* cb) {
  // Each entry is a reference to a detached value: marking it follows it to the value.
  for (uint16_t i = 1; i <= cb->localCount; ++i)
    if (cb->locals[i].type & VL_IT_GCITEM) vl_gcItemRef(&cb->locals[i]);
  if (cb->object) {
    VlItem tmp;
    tmp.type = VL_IT_ARRAY;
    tmp.u.arr.base = cb->object;
    vl_gcItemRef(&tmp);
  }
}

namespace {

VlCodeblock* newBase(const uint8_t* code, uint32_t codeLength, VlSymbol* symbols, VlItem** globals) {
  auto* cb = static_cast<VlCodeblock*>(vl_gcAlloc(sizeof(VlCodeblock), vl_codeblockReleaseBlock));
  const VlItem* symItem = *vl_stack.base;
  const VlItem* self = vl_stack.base[1];
  // A block made inside a running block belongs to the procedure that made the outer one.
  if (VL_IS_BLOCK(self)) cb->procname = self->u.blk.base->procname;
  else cb->procname = VL_IS_SYMBOL(symItem) ? symItem->u.sym.sym->name : "";
  cb->line = VL_IS_SYMBOL(symItem) ? symItem->n16 : 0;
  cb->localCount = 0;
  cb->holders = 1;
  cb->pcode = code;
  cb->codeLength = codeLength;
  cb->ownsCode = false;
  cb->locals = nullptr;
  cb->symbols = symbols;
  cb->globals = globals;
  cb->object = nullptr;
  return cb;
}

// Local n (1-based, or negative for a detached local of the running block) of the current
// frame; null when the number lies outside the frame.
VlItem* frameLocal(int n) {
  if (n < 0) {
    VlItem* self = vl_stack.base[1];
    if (!VL_IS_BLOCK(self)) return nullptr;
    const VlCodeblock* running = self->u.blk.base;
    return -n <= running->localCount ? &running->locals[-n] : nullptr;
  }
  if (n == 0) return nullptr;
  const VlItem* sym = *vl_stack.base;
  int shift = sym->u.sym.paramCnt >= 256 ? sym->u.sym.paramCnt - 256 : 0;
  VlItem** slot = vl_stack.base + 1 + n + shift;
  return slot < vl_stack.pos ? *slot : nullptr;
}

void putBlock(VlItem* out, VlCodeblock* cb, uint16_t params) {
  vl_itemClear(out);
  out->type = VL_IT_BLOCK;
  out->n16 = params;
  out->n32 = static_cast<uint32_t>(vl_stack.staticsBase);
  out->u.blk.base = cb;
}

}  // namespace

void vl_codeblockNew(VlItem* out, const uint8_t* code, uint32_t codeLength, uint16_t params,
                     const uint8_t* localNumbers, uint16_t localCount, VlSymbol* symbols, VlItem** globals) {
  VlCodeblock* cb = newBase(code, codeLength, symbols, globals);
  VlItem* self = vl_stack.base[1];
  if (localCount) {
    auto* locals = static_cast<VlItem*>(vl_xgrab((static_cast<size_t>(localCount) + 1) * sizeof(VlItem)));
    locals[0].type = VL_IT_NIL;
    locals[0].u.i64 = 1;
    for (uint16_t i = 1; i <= localCount; ++i) {
      locals[i].type = VL_IT_NIL;
      const uint8_t* p = localNumbers + 2 * (i - 1);
      auto n = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      if (VlItem* slot = frameLocal(n)) {
        vl_memvarDetachLocal(slot);
        vl_itemCopy(&locals[i], slot);
      }
    }
    cb->locals = locals;
    cb->localCount = localCount;
  } else if (VL_IS_BLOCK(self) && self->u.blk.base->locals) {
    const VlCodeblock* running = self->u.blk.base;
    ++running->locals[0].u.i64;
    for (uint16_t i = 1; i <= running->localCount; ++i)
      if (VL_IS_MEMVAR(&running->locals[i]))
        vl_memvarValueHold(static_cast<uint32_t>(running->locals[i].u.ref.offset + running->locals[i].u.ref.index));
    cb->locals = running->locals;
    cb->localCount = running->localCount;
  }
  // The object of the method the block was made in (also through an enclosing block).
  VlArrayBase* object = nullptr;
  if (VL_IS_ARRAY(self)) object = self->u.arr.base;
  else if (VL_IS_BLOCK(self)) object = self->u.blk.base->object;
  if (object) {
    vl_arrayHold(object);
    cb->object = object;
  }
  putBlock(out, cb, params);
}

void vl_codeblockMacroNew(VlItem* out, const uint8_t* code, uint32_t codeLength, uint16_t params) {
  auto* copy = static_cast<uint8_t*>(vl_xgrab(codeLength ? codeLength : 1));
  if (codeLength) std::memcpy(copy, code, codeLength);
  VlCodeblock* cb = newBase(copy, codeLength, nullptr, nullptr);
  cb->ownsCode = true;
  putBlock(out, cb, params);
}

VlItem* vl_codeblockGetVar(VlItem* block, int index) {
  if (block && VL_IS_BLOCK(block) && index < 0) {
    const VlCodeblock* cb = block->u.blk.base;
    if (-index <= cb->localCount) return &cb->locals[-index];
  }
  // A local number the block does not have (damaged p-code): reads give NIL, writes are lost.
  static VlItem s_scratch;
  vl_itemClear(&s_scratch);
  return &s_scratch;
}

void vl_codeblockGetRef(VlItem* out, VlItem* block, int index) {
  // The vector entry is a reference to the detached local's record; a copy of it is a
  // reference to the same variable that keeps the record alive on its own.
  VlItem* entry = vl_codeblockGetVar(block, index);
  if (VL_IS_BYREF(entry)) vl_itemCopy(out, entry);
  else vl_itemClear(out);
}

void vl_codeblockEvaluate() {
  VlItem* self = vl_stack.base[1];
  if (VL_IS_BYREF(self)) self = vl_itemUnRef(self);
  if (!VL_IS_BLOCK(self)) vl_errInternal(9017, nullptr, "vl_vmDoBlock()", nullptr);
  VlCodeblock* cb = self->u.blk.base;
  VlItem* symItem = *vl_stack.base;
  int passed = vl_frameParamCount(symItem);
  for (int i = passed; i < self->n16; ++i) vl_vmPushNil();
  uint16_t line = symItem->n16;
  int32_t statics = vl_stack.staticsBase;
  symItem->n16 = cb->line;
  vl_stack.staticsBase = static_cast<int32_t>(self->n32);
  // The frame's self slot holds the block for the whole run, so its code and locals stay alive
  // even when the block's own variable is cleared meanwhile.
  vl_vmExecute(cb->pcode, cb->symbols, cb->globals, cb->codeLength);
  vl_stack.staticsBase = statics;
  (*vl_stack.base)->n16 = line;
}

// ---- language functions ----

// EVAL(block, args...): sends EVAL to the first argument; a non-block gets the no-method error.
VL_FUNC(EVAL) {
  // The argument slots are copied as they are, so arguments passed by reference stay references.
  int n = vl_pcount();
  vl_vmPushSymbol(vl_dynsymGet("EVAL")->symbol);
  if (n >= 1) vl_vmPush(vl_stackItemFromBase(1));
  else vl_vmPushNil();
  for (int i = 2; i <= n; ++i) vl_vmPush(vl_stackItemFromBase(i));
  vl_vmSend(static_cast<uint16_t>(n > 1 ? n - 1 : 0));
}

// VL_SAVEBLOCK(block): {module name, p-code, parameter count}; NIL for anything else.
VL_FUNC(VL_SAVEBLOCK) {
  const VlItem* block = vl_param(1, VL_IT_BLOCK);
  if (!block) {
    vl_ret();
    return;
  }
  const VlCodeblock* cb = block->u.blk.base;
  VlItem result, tmp;
  result.type = tmp.type = VL_IT_NIL;
  vl_arrayNew(&result, 3);
  const VlModule* module = cb->symbols ? vl_vmFindModuleBySymbols(cb->symbols) : nullptr;
  vl_itemPutC(&tmp, module && module->name ? module->name : "");
  vl_arraySetForward(&result, 1, &tmp);
  vl_itemPutCL(&tmp, reinterpret_cast<const char*>(cb->pcode ? cb->pcode : reinterpret_cast<const uint8_t*>("")),
               cb->pcode ? cb->codeLength : 0);
  vl_arraySetForward(&result, 2, &tmp);
  vl_itemPutNI(&tmp, block->n16);
  vl_arraySetForward(&result, 3, &tmp);
  vl_itemReturnForward(&result);
}

// ---- restoring a saved block ----
//
// The saved form comes as text, perhaps from a file, so its bytes are never run: they only pick
// out a block that the named module's own code makes, and the new block runs the module's bytes.

namespace {

// A block-making instruction of a module whose body is the wanted code.
struct BlockSite {
  const VlSymbol* function = nullptr;  // the function whose code holds it
  VlSymbol* symbols = nullptr;         // the module's table
  uint16_t symbolCount = 0;
  VlItem** globals = nullptr;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  uint16_t line = 0;             // the line the function was at when it made the block
  int32_t staticsSymbol = -1;    // operand of the function's STATICBASE, if any
  bool usesCreatorLocals = false;
};

// Whether code reaches detached locals, the variables of the code that made the block: by a
// negative local number, directly or in a nested block, or by a nested block listing one. Those
// values are not in the saved form. Unreadable code counts as reaching them.
bool reachesDetachedLocals(const uint8_t* p, uint32_t length) {
  uint32_t at = 0;
  while (at < length) {
    const uint8_t* op = p + at;
    size_t len = vl_pcodeLength(op, length - at);
    if (len == 0) return true;
    switch (vl_pcodeInfo[*op].format) {
      case VL_FMT_LOCAL1:
        if (static_cast<int8_t>(op[1]) < 0) return true;
        break;
      case VL_FMT_LOCAL2:
        if (vl_pcodeS2(op + 1) < 0) return true;
        break;
      case VL_FMT_BLOCK1:
        if (reachesDetachedLocals(op + 2, static_cast<uint32_t>(len - 2))) return true;
        break;
      case VL_FMT_BLOCK2: {
        uint16_t n = vl_pcodeU2(op + 5);
        for (uint16_t i = 0; i < n; ++i)
          if (vl_pcodeS2(op + 7 + 2 * i) < 0) return true;
        uint32_t header = 7u + 2u * n;
        if (reachesDetachedLocals(op + header, static_cast<uint32_t>(len - header))) return true;
        break;
      }
      default: break;
    }
    at += static_cast<uint32_t>(len);
  }
  return false;
}

// Looks through code (a function's, or a block body inside it) for a block-making instruction
// whose body and parameter count are the wanted ones, following the line and STATICBASE as the
// executor would on the way.
bool findBlockIn(const uint8_t* p, uint32_t length, const uint8_t* want, uint32_t wantLength, uint16_t params,
                 uint16_t* vmLineBase, BlockSite* site) {
  uint32_t at = 0;
  while (at < length) {
    const uint8_t* op = p + at;
    size_t len = vl_pcodeLength(op, length - at);
    if (len == 0) return false;  // not readable further: nothing beyond can be a block start
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    uint16_t blockParams = 0;
    uint16_t listed = 0;
    switch (*op) {
      case VL_P_LINEBASE:
        *vmLineBase = vl_pcodeU2(op + 1);
        site->line = *vmLineBase;
        break;
      case VL_P_LINESTEP: site->line = static_cast<uint16_t>(*vmLineBase + op[1]); break;
      case VL_P_SETLINE: site->line = vl_pcodeU2(op + 1); break;
      case VL_P_STATICBASE: site->staticsSymbol = vl_pcodeU2(op + 1); break;
      case VL_P_MAKEBLOCK1:
        body = op + 2;
        bodyLength = static_cast<uint32_t>(len - 2);
        break;
      case VL_P_MAKEBLOCK2: {
        listed = vl_pcodeU2(op + 5);
        uint32_t header = 7u + 2u * listed;
        body = op + header;
        bodyLength = static_cast<uint32_t>(len - header);
        blockParams = vl_pcodeU2(op + 3);
        break;
      }
      default: break;
    }
    if (body) {
      if (bodyLength == wantLength && blockParams == params && std::memcmp(body, want, wantLength) == 0) {
        site->body = body;
        site->length = bodyLength;
        site->usesCreatorLocals = listed > 0 || reachesDetachedLocals(body, bodyLength);
        return true;
      }
      if (findBlockIn(body, bodyLength, want, wantLength, params, vmLineBase, site)) return true;
    }
    at += static_cast<uint32_t>(len);
  }
  return false;
}

// The first block of a module named `name` (several modules may share one) that has the wanted
// code, looked for in the functions compiled at run time (p-code symbols) and in those compiled
// into the program (the module's code table); *known tells whether such a module exists.
bool findBlock(const char* name, const uint8_t* want, uint32_t wantLength, uint16_t params, bool* known,
               BlockSite* site) {
  *known = false;
  for (const VlModule* m = vl_vmFirstModule(); m; m = m->next) {
    if (!m->name || std::strcmp(m->name, name) != 0) continue;
    *known = true;
    auto search = [&](const VlSymbol* sym, const uint8_t* code, uint32_t length, VlItem** globals) {
      BlockSite found;
      uint16_t vmLineBase = 0;
      if (!code || !findBlockIn(code, length, want, wantLength, params, &vmLineBase, &found)) return false;
      found.function = sym;
      found.symbols = m->symbols;
      found.symbolCount = m->count;
      found.globals = globals;
      *site = found;
      return true;
    };
    for (uint16_t i = 0; i < m->count; ++i) {
      const VlSymbol* sym = &m->symbols[i];
      if (!(sym->scope & VL_FS_PCODEFUNC)) continue;
      // The static-initialisation procedure's value field holds its slice base once it ran.
      const auto* f = static_cast<const VlPcodeFunc*>(vl_staticsEntryOf(sym));
      if (f && f->symbols == m->symbols && search(sym, f->pcode, f->length, f->globals)) return true;
    }
    uint16_t count = 0;
    const VlModuleCode* code = vl_vmModuleCodeOf(m, &count);
    for (uint16_t i = 0; i < count; ++i)
      if (search(code[i].symbol, code[i].pcode, code[i].length, nullptr)) return true;
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal text into bytes; false for an odd length or a character that is no hex digit.
bool hexToBytes(const char* text, size_t length, std::string* out) {
  if (length % 2) return false;
  out->resize(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i / 2] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

void restoreError(const char* description) {
  vl_errRT_BASE_SubstR(VL_EG_ARG, 3013, description, "VL_RESTOREBLOCK", VL_ERR_ARGS_BASEPARAMS);
}

}  // namespace

// VL_RESTOREBLOCK(aSaved [, self]): the block VL_SAVEBLOCK described as {module name, p-code,
// parameter count}, made again from the module's own code; self (an object) becomes the object
// of the method the block belongs to. A block that used variables of the code that made it, a
// macro-compiled block and anything the module does not make are argument errors.
VL_FUNC(VL_RESTOREBLOCK) {
  if (!vl_param(1, VL_IT_ARRAY) || vl_parinfa(1, 0) != 3 || !(vl_parinfa(1, 1) & VL_IT_STRING) ||
      !(vl_parinfa(1, 2) & VL_IT_STRING) || !(vl_parinfa(1, 3) & VL_IT_NUMERIC)) {
    restoreError("Not a saved codeblock");
    return;
  }
  double params = vl_parnd(1, 3);
  if (!(params >= 0 && params <= 0xFFFF && params == static_cast<double>(static_cast<uint16_t>(params)))) {
    restoreError("Not a saved codeblock");
    return;
  }
  const char* name = vl_parc(1, 1);
  if (!vl_parclen(1, 1)) {
    restoreError("A macro-compiled codeblock cannot be restored");
    return;
  }
  std::string code;
  if (!hexToBytes(vl_parc(1, 2), vl_parclen(1, 2), &code) || code.size() > 0xFFFF) {
    restoreError("Codeblock p-code is not hexadecimal");
    return;
  }
  if (std::strlen(name) != vl_parclen(1, 1)) {  // a zero byte inside names no module
    restoreError("Unknown module");
    return;
  }
  bool known = false;
  BlockSite site;
  if (!findBlock(name, reinterpret_cast<const uint8_t*>(code.data()), static_cast<uint32_t>(code.size()),
                 static_cast<uint16_t>(params), &known, &site)) {
    restoreError(known ? "The module makes no such codeblock" : "Unknown module");
    return;
  }
  if (site.usesCreatorLocals) {
    restoreError("Codeblock uses locals of the code that made it");
    return;
  }
  int32_t staticsBase = vl_stack.staticsBase;
  if (site.staticsSymbol >= 0) {
    const VlSymbol* anchor =
        site.staticsSymbol < site.symbolCount ? &site.symbols[site.staticsSymbol] : nullptr;
    if (!anchor || !vl_staticsBaseOf(anchor, &staticsBase)) {
      restoreError("The module's statics are not set up");
      return;
    }
  }
  VlCodeblock* cb = newBase(site.body, site.length, site.symbols, site.globals);
  cb->procname = site.function->name;
  cb->line = site.line;
  const VlItem* self = vl_param(2, VL_IT_ARRAY);
  if (self) {
    vl_arrayHold(self->u.arr.base);
    cb->object = self->u.arr.base;
  }
  VlItem result;
  result.type = VL_IT_NIL;
  putBlock(&result, cb, static_cast<uint16_t>(params));
  result.n32 = static_cast<uint32_t>(staticsBase);
  vl_itemReturnForward(&result);
}

VL_NATIVE_MODULE(codeblock, VL_FUNCENTRY(EVAL), VL_FUNCENTRY(VL_SAVEBLOCK), VL_FUNCENTRY(VL_RESTOREBLOCK));
