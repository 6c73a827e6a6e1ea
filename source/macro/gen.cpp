// Code generation and constant folding for expression trees; see gen.h.
#include "gen.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Each predicate accepts null and then answers false, so callers can test optional operands such
// as the third argument from listAt when the call has only two.
bool isInt(const VlNode* n) { return n && n->kind == VlNk::Number && !n->isDouble; }
bool isNum(const VlNode* n) { return n && n->kind == VlNk::Number; }
bool isStr(const VlNode* n) { return n && n->kind == VlNk::String; }
bool isLog(const VlNode* n) { return n && n->kind == VlNk::Logical; }
// Callers pass only Number nodes. An integer is widened to double, so mixed folds lose precision
// above 2^53, while the integer-only paths compare int64 values directly.
double numValue(const VlNode* n) { return n->isDouble ? n->dval : static_cast<double>(n->ival); }

// reduce uses this to unwrap a one-element parenthesised list only when its element is not an
// operator. For example, (5) becomes 5 but (a + b) keeps its ParenList node.
bool isOperator(VlNk k) {
  return vl_nodeIsBinary(k) || vl_nodeIsAssign(k) || vl_nodeIsIncDec(k) || k == VlNk::Not || k == VlNk::Neg;
}

// Node kinds with no case here give VL_P_NOP. Like maps to the whole-string regex opcode and Has
// to the find opcode.
VlPcode binaryOp(VlNk k) {
  switch (k) {
    case VlNk::Eq: return VL_P_EQ;
    case VlNk::ExactEq: return VL_P_EXACTEQ;
    case VlNk::Lt: return VL_P_LT;
    case VlNk::Gt: return VL_P_GTR;
    case VlNk::Le: return VL_P_LE;
    case VlNk::Ge: return VL_P_GE;
    case VlNk::Ne: return VL_P_NE;
    case VlNk::Contains: return VL_P_CONTAINS;
    case VlNk::Like: return VL_P_REGEXFULL;
    case VlNk::Has: return VL_P_REGEXFIND;
    case VlNk::Plus: return VL_P_ADD;
    case VlNk::Minus: return VL_P_SUB;
    case VlNk::Mult: return VL_P_MUL;
    case VlNk::Div: return VL_P_DIV;
    case VlNk::Mod: return VL_P_MOD;
    case VlNk::Power: return VL_P_POW;
    case VlNk::BitAnd: return VL_P_BAND;
    case VlNk::BitOr: return VL_P_BOR;
    case VlNk::BitXor: return VL_P_BXOR;
    case VlNk::Shr: return VL_P_SHR;
    case VlNk::Shl: return VL_P_SHL;
    case VlNk::And: return VL_P_LAND;
    case VlNk::Or: return VL_P_LOR;
    default: return VL_P_NOP;
  }
}

// Only compound-assignment kinds reach this, through the genPush and genStmt switches. PowEq, like
// any other kind, falls to the default power opcode.
VlPcode compoundOp(VlNk k) {
  switch (k) {
    case VlNk::PlusEq: return VL_P_ADD;
    case VlNk::MinusEq: return VL_P_SUB;
    case VlNk::MultEq: return VL_P_MUL;
    case VlNk::DivEq: return VL_P_DIV;
    case VlNk::ModEq: return VL_P_MOD;
    default: return VL_P_POW;
  }
}

// 1 equal, 0 different, -1 not decidable at compile time (the rules of ==).
int foldExactEqual(const VlNode* a, const VlNode* b) {
  // Integers are compared as int64, and any other pair of numbers as doubles, so 1 and 1.0 give 1.
  // Strings must match in length and bytes. NIL against a number, string or logical literal is
  // decidably 0. Anything involving a variable or call, or a string against a number, gives -1 and
  // is left to run time.
  if (a->kind == VlNk::Nil && b->kind == VlNk::Nil) return 1;
  if (isNum(a) && isNum(b)) {
    if (!a->isDouble && !b->isDouble) return a->ival == b->ival;
    return numValue(a) == numValue(b);
  }
  if (isStr(a) && isStr(b)) return a->len == b->len && std::memcmp(a->name, b->name, a->len) == 0;
  if (isLog(a) && isLog(b)) return a->logical == b->logical;
  bool litA = isNum(a) || isStr(a) || isLog(a);
  bool litB = isNum(b) || isStr(b) || isLog(b);
  if ((a->kind == VlNk::Nil && litB) || (b->kind == VlNk::Nil && litA)) return 0;
  return -1;
}

// The element of a list at 0-based position i.
VlNode* listAt(VlNode* owner, uint32_t i) {
  // Returns null when the owner is null or the list is too short. For a list (x, y), i = 1 gives y
  // and i = 2 gives null.
  VlNode* e = owner ? owner->list : nullptr;
  while (e && i--) e = e->next;
  return e;
}

}  // namespace

// Only an '&' followed by a letter or underscore counts, and a trailing '&' is never tested
// because i + 1 < len. "Hi &cName" gives true; "a & b" and "&1" give false.
bool vl_textHasMacro(const char* text, uint32_t len) {
  for (uint32_t i = 0; i + 1 < len; ++i) {
    if (text[i] != '&') continue;
    char c = text[i + 1];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
  }
  return false;
}

// The features bitmask switches short-circuit logic, statement-only operators and extended macro
// substitution. macroMode makes jumpBack refuse its three-byte form.
VlCodeGen::VlCodeGen(VlArena& arena, uint32_t features, bool macroMode)
    : m_arena(arena), m_features(features), m_macro(macroMode) {}

// Arrays and blocks are not constants here. Only genBinary's "=" folding uses this test.
bool VlCodeGen::isConstant(const VlNode* n) {
  return n->kind == VlNk::Number || n->kind == VlNk::String || n->kind == VlNk::Logical || n->kind == VlNk::Nil;
}

// Returns null for anything but a call of a plain function name, which keeps macro calls out of
// the special-call and folding paths. A name that vl_macroReservedName maps is returned in its
// mapped form.
const char* VlCodeGen::callName(const VlNode* call) {
  if (call->kind != VlNk::Call || !call->a || call->a->kind != VlNk::FuncName) return nullptr;
  const char* r = vl_macroReservedName(call->a->name);
  return r ? r : call->a->name;
}

// ---------------------------------------------------------------------------------------------
// Emission helpers

void VlCodeGen::genInt(int64_t v) {
  // The shortest encoding is chosen. 0 and 1 have operand-less opcodes, -5 takes PUTINT8 with byte
  // 0xFB, 200 needs PUTINT16, and anything outside int32 takes the eight-byte form.
  if (v == 0) {
    m_buf->op(VL_P_PUTZERO);
  } else if (v == 1) {
    m_buf->op(VL_P_PUTONE);
  } else if (v >= -128 && v <= 127) {
    m_buf->op(VL_P_PUTINT8);
    // The mask keeps the two's-complement low byte, so -1 is written as 0xFF.
    m_buf->u1(static_cast<unsigned>(v) & 0xFF);
  } else if (v >= -32768 && v <= 32767) {
    m_buf->op(VL_P_PUTINT16);
    m_buf->u2(static_cast<unsigned>(v) & 0xFFFF);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    m_buf->op(VL_P_PUTINT32);
    m_buf->i4(static_cast<int32_t>(v));
  } else {
    m_buf->op(VL_P_PUTINT64);
    m_buf->i8(v);
  }
}

// Every expression but the last runs as a statement with its result dropped. The last is pushed as
// the block's value, and an empty block pushes NIL, so BLOCKEXIT always finds exactly one value.
void VlCodeGen::genBlockBody(VlNode* block) {
  if (!block->list) m_buf->op(VL_P_PUTNIL);
  for (VlNode* e = block->list; e; e = e->next) {
    if (e->next) {
      genStmt(e);
      continue;
    }
    // A bare macro as the block's final value loads as a whole expression (MACLOADEXPR). Unlike
    // genList, this happens whether or not the extended-macro feature is on.
    if (e->kind == VlNk::Macro && !e->macroSub) e->macroSub = VL_MSUB_PAREN;
    genPush(e);
  }
  m_buf->op(VL_P_BLOCKEXIT);
}

// Integers reuse genInt's compact forms. A double writes its eight-byte value followed by the
// node's width and dec bytes.
void VlCodeGen::genPushNumber(const VlNode* n) {
  if (!n->isDouble) {
    genInt(n->ival);
    return;
  }
  m_buf->op(VL_P_PUTDOUBLE);
  m_buf->f8(n->dval);
  m_buf->u1(n->width);
  m_buf->u1(n->dec);
}

// A slot number in the signed-byte range takes op1 with one byte; otherwise op2 takes the low 16
// bits. For example, 300 becomes op2 with 0x012C.
void VlCodeGen::genLocalOp(VlPcode op1, VlPcode op2, int n) {
  if (n >= -128 && n <= 127) {
    m_buf->op(op1);
    m_buf->u1(static_cast<unsigned>(n) & 0xFF);
  } else {
    m_buf->op(op2);
    m_buf->u2(static_cast<unsigned>(n) & 0xFFFF);
  }
}

// Emits a jump with a zero offset and returns the position of its opcode for patchJump. The long
// form is written as op2 + 1, which relies on each three-byte jump opcode directly following its
// two-byte one; patchJump recognises the GOTO3, IFNOT3 and IFSO3 forms.
size_t VlCodeGen::jumpForward(VlPcode op2) {
  size_t at = m_buf->size();
  if (m_longJumps) {
    m_buf->op(static_cast<VlPcode>(op2 + 1));
    m_buf->s3(0);
  } else {
    m_buf->op(op2);
    m_buf->u2(0);
  }
  return at;
}

// The offset runs from the jump's opcode to the current end of code. A jump at 10 patched at size
// 25 stores 15 at byte 11. An offset beyond the form's range sets m_jumpOverflow and leaves the
// zero placeholder.
void VlCodeGen::patchJump(size_t at) {
  int64_t offset = static_cast<int64_t>(m_buf->size()) - static_cast<int64_t>(at);
  VlPcode op = static_cast<VlPcode>(m_buf->code[at]);
  if (op == VL_P_GOTO3 || op == VL_P_IFNOT3 || op == VL_P_IFSO3) {
    if (offset > 0x7FFFFF) {
      m_jumpOverflow = true;
      return;
    }
    m_buf->putS3At(at + 1, static_cast<int32_t>(offset));
    return;
  }
  if (offset > 32767) {
    m_jumpOverflow = true;
    return;
  }
  m_buf->putU2At(at + 1, static_cast<unsigned>(offset));
}

// The offset is target minus the jump's own position, so it is negative. Target 100 from size 140
// gives -40, written as 0xFFD8.
void VlCodeGen::jumpBack(VlPcode op2, size_t target) {
  int64_t offset = static_cast<int64_t>(target) - static_cast<int64_t>(m_buf->size());
  if (offset >= -32768 && !m_longJumps) {
    m_buf->op(op2);
    m_buf->u2(static_cast<unsigned>(offset) & 0xFFFF);
    return;
  }
  // On overflow, including any long jump in macro mode, a zero two-byte jump is still written so
  // the code keeps the size the caller expects, and m_jumpOverflow reports the failure.
  if (m_macro || offset < -0x800000) {
    m_jumpOverflow = true;
    m_buf->op(op2);
    m_buf->u2(0);
    return;
  }
  m_buf->op(static_cast<VlPcode>(op2 + 1));
  m_buf->s3(static_cast<int32_t>(offset));
}

// ---------------------------------------------------------------------------------------------
// Generation

void VlCodeGen::gen(VlNode* n, VlGenMode mode) {
  switch (mode) {
    case VlGenMode::Push: genPush(n); break;
    case VlGenMode::Pop: genPop(n); break;
    case VlGenMode::Stmt: genStmt(n); break;
  }
}

// Every case leaves exactly one value, except ArgList, which pushes each element without a count.
void VlCodeGen::genPush(VlNode* n) {
  switch (n->kind) {
    case VlNk::Empty:
    // Empty, as in an omitted argument, pushes NIL just as NIL does.
    case VlNk::Nil: m_buf->op(VL_P_PUTNIL); return;
    case VlNk::Number: genPushNumber(n); return;
    case VlNk::String: genString(n); return;
    case VlNk::Logical: m_buf->op(n->logical ? VL_P_PUTTRUE : VL_P_PUTFALSE); return;
    case VlNk::Self: m_buf->op(VL_P_LOADSELF); return;
    case VlNk::Block: genBlock(n); return;
    case VlNk::Array: genArray(n, false); return;
    case VlNk::VarRef: genVarRef(n); return;
    case VlNk::FuncRef: {
      const char* r = vl_macroReservedName(n->name);
      // The function symbol is resolved under its reserved mapping when there is one, and FUNCADDR
      // then turns it into an address value.
      genNameOp(VlNameOp::FuncSymbol, r ? r : n->name, n);
      m_buf->op(VL_P_FUNCADDR);
      return;
    }
    case VlNk::Iif: genIif(n); return;
    case VlNk::ParenList:
      if (!n->count) {
        compileError(VlCompError::Target, n, "empty parentheses");
        // After the error NIL is still pushed, so this case keeps the single value every Push case
        // leaves.
        m_buf->op(VL_P_PUTNIL);
        return;
      }
      genList(n->list, true);
      return;
    case VlNk::ArgList:
      for (VlNode* e = n->list; e; e = e->next) genPush(e);
      return;
    case VlNk::Elem: genElem(n, false); return;
    case VlNk::Macro: genMacro(n, false); return;
    case VlNk::Call: genCall(n, VlGenMode::Push); return;
    case VlNk::AliasVar: genAliasVar(n, false); return;
    case VlNk::AliasExpr: genAliasExpr(n, VlGenMode::Push); return;
    case VlNk::Send:
    case VlNk::WithSend: genSend(n); return;
    case VlNk::FuncName: genNameOp(VlNameOp::FuncSymbol, n->name, n); return;
    case VlNk::AliasName: genNameOp(VlNameOp::AliasSymbol, n->name, n); return;
    case VlNk::Var: genVar(n, VlGenMode::Push); return;
    case VlNk::PostInc:
    case VlNk::PostDec:
    case VlNk::PreInc:
    case VlNk::PreDec: genIncDec(n, VlGenMode::Push); return;
    case VlNk::Assign: genAssign(n, VlGenMode::Push); return;
    case VlNk::PlusEq:
    case VlNk::MinusEq:
    case VlNk::MultEq:
    case VlNk::DivEq:
    case VlNk::ModEq:
    case VlNk::PowEq: genCompound(n, VlGenMode::Push); return;
    case VlNk::Not:
      genPush(n->a);
      m_buf->op(VL_P_LNOT);
      return;
    case VlNk::Neg:
      genPush(n->a);
      m_buf->op(VL_P_NEG);
      return;
    case VlNk::And:
    case VlNk::Or: genLogical(n, VlGenMode::Push); return;
    // The remaining kinds are the binary operators.
    default: genBinary(n, VlGenMode::Push); return;
  }
}

// Kinds with a cheaper statement form are generated directly. Everything else is pushed and then
// dropped.
void VlCodeGen::genStmt(VlNode* n) {
  switch (n->kind) {
    case VlNk::Call: genCall(n, VlGenMode::Stmt); return;
    case VlNk::Assign: genAssign(n, VlGenMode::Stmt); return;
    case VlNk::PlusEq:
    case VlNk::MinusEq:
    case VlNk::MultEq:
    case VlNk::DivEq:
    case VlNk::ModEq:
    case VlNk::PowEq: genCompound(n, VlGenMode::Stmt); return;
    case VlNk::PostInc:
    case VlNk::PostDec:
    case VlNk::PreInc:
    case VlNk::PreDec: genIncDec(n, VlGenMode::Stmt); return;
    case VlNk::ParenList: genList(n->list, false); return;
    case VlNk::Array: genArray(n, true); return;
    case VlNk::AliasExpr: genAliasExpr(n, VlGenMode::Stmt); return;
    case VlNk::And:
    case VlNk::Or: genLogical(n, VlGenMode::Stmt); return;
    case VlNk::Not:
    case VlNk::Neg:
      // With statement-only operators enabled, !x or -x as a statement evaluates only x for its
      // side effects. Without them, the operator is computed and its result dropped.
      if (m_features & VL_FEAT_STMTOPS) {
        genStmt(n->a);
        return;
      }
      break;
    // An empty statement emits nothing.
    case VlNk::Empty: return;
    default:
      if (vl_nodeIsBinary(n->kind)) {
        genBinary(n, VlGenMode::Stmt);
        return;
      }
      break;
  }
  genPush(n);
  m_buf->op(VL_P_DROP);
}

// Only variables, elements, and macros or aliased variables without '@' can receive a store.
// Anything else is reported and emits nothing.
void VlCodeGen::genPop(VlNode* n) {
  switch (n->kind) {
    case VlNk::Var: genVar(n, VlGenMode::Pop); return;
    case VlNk::Elem: genElem(n, true); return;
    case VlNk::Macro:
      if (n->refFlag) break;
      genMacro(n, true);
      return;
    case VlNk::AliasVar:
      if (n->refFlag) break;
      genAliasVar(n, true);
      return;
    default: break;
  }
  compileError(VlCompError::Target, n, "invalid assignment target");
}

// A message send is a target only without arguments, because with them it is a method call. A
// plain Send also must not be an '@' reference. Var and Elem are always targets.
bool VlCodeGen::isTarget(const VlNode* n) const {
  switch (n->kind) {
    case VlNk::Var:
    case VlNk::Elem:
    case VlNk::WithSend: return n->kind != VlNk::WithSend || !n->c;
    case VlNk::Send: return !n->c && !n->refFlag;
    case VlNk::Macro:
    case VlNk::AliasVar: return !n->refFlag;
    default: return false;
  }
}

// MACTEXT follows the push only when the text holds an "&name", so "Hello &cName" gets
// substitution at run time and "a & b" does not.
void VlCodeGen::genString(const VlNode* n) {
  genStringPush(n->name, n->len);
  if (vl_textHasMacro(n->name, n->len)) m_buf->op(VL_P_MACTEXT);
}

// In a comma list such as (a := 1, b), the assignment runs as a statement and b is pushed when
// lastPushed. With lastPushed false nothing remains on the stack.
void VlCodeGen::genList(VlNode* first, bool lastPushed) {
  for (VlNode* e = first; e; e = e->next) {
    if (!e->next && lastPushed) {
      if (e->kind == VlNk::Macro && !e->macroSub && (m_features & VL_FEAT_EXTMACRO)) e->macroSub = VL_MSUB_PAREN;
      genPush(e);
    } else {
      genStmt(e);
    }
  }
}

// As a statement an array literal only evaluates its elements; no array is built.
void VlCodeGen::genArray(VlNode* n, bool statement) {
  if (statement) {
    for (VlNode* e = n->list; e; e = e->next) genStmt(e);
    return;
  }
  bool macroList = false;
  // When extended macros are on and any element is a bare macro, the elements are bracketed by
  // MACLISTOPEN and MACLISTCLOSE, and each bare macro element loads in list form.
  if (m_features & VL_FEAT_EXTMACRO)
    for (VlNode* e = n->list; e; e = e->next)
      if (e->kind == VlNk::Macro && !e->macroSub) macroList = true;
  if (macroList) m_buf->op(VL_P_MACLISTOPEN);
  for (VlNode* e = n->list; e; e = e->next) {
    if (macroList && e->kind == VlNk::Macro && !e->macroSub) e->macroSub = VL_MSUB_LIST;
    genPush(e);
  }
  if (macroList) m_buf->op(VL_P_MACLISTCLOSE);
  // The element count is a 16-bit operand, so more than 65535 elements is an error.
  if (n->count > 0xFFFF) compileError(VlCompError::Other, n, "too many array elements");
  m_buf->op(VL_P_MAKEARRAY);
  m_buf->u2(n->count & 0xFFFF);
}

// The layout is: condition, IFNOT to else, then-value, GOTO to end, else-value, end. Both paths
// leave one value.
void VlCodeGen::genIif(VlNode* n) {
  genPush(n->a);
  size_t toElse = jumpForward(VL_P_IFNOT2);
  genPush(n->b);
  size_t toEnd = jumpForward(VL_P_GOTO2);
  patchJump(toElse);
  genPush(n->c);
  patchJump(toEnd);
}

// The array operand must be something that can hold an array, the index something that can be
// a position or a key.
bool VlCodeGen::checkElem(VlNode* n) {
  // This rejects container kinds that cannot yield an array, such as literal numbers, logicals,
  // blocks, references, pre-increments, negations, compound assignments and binary operators other
  // than "=". Strings pass. It also rejects index kinds that cannot be a position or key. Errors
  // are recorded, but genElem ignores the result and still generates code.
  VlNode* a = n->a;
  switch (a->kind) {
    case VlNk::Empty:
    case VlNk::Nil:
    case VlNk::Number:
    case VlNk::Logical:
    case VlNk::Block:
    case VlNk::VarRef:
    case VlNk::FuncRef:
    case VlNk::PreInc:
    case VlNk::PreDec:
    case VlNk::Not:
    case VlNk::Neg:
      compileError(VlCompError::Operand, a, "invalid array operand");
      return false;
    default:
      if ((vl_nodeIsAssign(a->kind) && a->kind != VlNk::Assign) || (vl_nodeIsBinary(a->kind) && a->kind != VlNk::Eq)) {
        compileError(VlCompError::Operand, a, "invalid array operand");
        return false;
      }
      break;
  }
  switch (n->b->kind) {
    case VlNk::Nil:
    case VlNk::Logical:
    case VlNk::Block:
    case VlNk::Self:
    case VlNk::Array:
    case VlNk::And:
    case VlNk::Or:
    case VlNk::Not:
      compileError(VlCompError::Index, n->b, "invalid array index");
      return false;
    default: return true;
  }
}

void VlCodeGen::genElem(VlNode* n, bool pop) {
  checkElem(n);
  VlNode* a = n->a;
  // A plain variable container goes to genElemArray, which gets the store flag.
  if (a->kind == VlNk::Var) {
    genElemArray(a, pop);
  } else if (pop && a->kind == VlNk::Send && !a->c) {
    genMessage(a->b, false);
    genPush(a->a);
    m_buf->op(VL_P_INSTVARREF);
  } else if (pop && a->kind == VlNk::AliasVar && a->a->kind == VlNk::AliasName && a->b->kind == VlNk::Var &&
             (!std::strcmp(a->a->name, "M") || !std::strcmp(a->a->name, "MEMV") || !std::strcmp(a->a->name, "MEMVA") ||
              !std::strcmp(a->a->name, "MEMVAR"))) {
    // For M->var[i] := x the memory variable is pushed by reference.
    genNameOp(VlNameOp::RefVar, a->b->name, a->b);
  } else {
    genPush(a);
  }
  VlNode* index = n->b;
  if (index->kind == VlNk::Macro && !index->macroSub && (m_features & VL_FEAT_EXTMACRO)) index->macroSub = VL_MSUB_INDEX;
  genPush(index);
  // For a store, genAssign has already pushed the value, so it lies beneath the container and
  // index that ELEMPUT consumes.
  m_buf->op(pop ? VL_P_ELEMPUT : VL_P_ELEMGET);
}

// Pushes the text to expand. For &name this is the value of the variable, for a literal macro text
// it is that string, and for &(expr) it is the value of the expression.
void VlCodeGen::genMacroSource(VlNode* n) {
  switch (n->macroKind) {
    // A temporary Var node is built in the arena so that genVar resolves the name as it would any
    // variable.
    case VL_MACRO_VAR: genVar(vl_nodeName(m_arena, VlNk::Var, n->name, n->line, n->col), VlGenMode::Push); break;
    case VL_MACRO_TEXT: genStringPush(n->name, n->len); break;
    default: genPush(n->a); break;
  }
}

void VlCodeGen::genMacro(VlNode* n, bool pop) {
  genMacroSource(n);
  // With '@' the text becomes a symbol and MACREF pushes a reference to it, whatever substitution
  // was marked.
  if (n->refFlag) {
    m_buf->op(VL_P_MACSYMBOL);
    m_buf->op(VL_P_MACREF);
    return;
  }
  if (pop) {
    // A store under alias substitution emits nothing after the source. Every other store is
    // MACSTORE with the same one-byte operand the loads carry.
    if (n->macroSub != VL_MSUB_ALIAS) {
      m_buf->op(VL_P_MACSTORE);
      m_buf->u1(0x40);
    }
    return;
  }
  switch (n->macroSub) {
    case VL_MSUB_FUNC: m_buf->op(VL_P_MACSYMBOL); return;
    case VL_MSUB_ALIAS: return;
    // A macro argument of a named call is followed by that call's function symbol, with the
    // reserved mapping applied. Any other call falls back to a plain MACLOAD.
    case VL_MSUB_ARG:
      // The call's function symbol follows: the executor binds the argument list to it.
      if (n->call && n->call->a && n->call->a->kind == VlNk::FuncName) {
        m_buf->op(VL_P_MACLOADARGS);
        m_buf->u1(0x40);
        const char* r = vl_macroReservedName(n->call->a->name);
        genNameOp(VlNameOp::FuncSymbol, r ? r : n->call->a->name, n);
      } else {
        m_buf->op(VL_P_MACLOAD);
        m_buf->u1(0x40);
      }
      return;
    case VL_MSUB_LIST: m_buf->op(VL_P_MACLOADLIST); break;
    case VL_MSUB_INDEX: m_buf->op(VL_P_MACLOADINDEX); break;
    case VL_MSUB_PAREN: m_buf->op(VL_P_MACLOADEXPR); break;
    default: m_buf->op(VL_P_MACLOAD); break;
  }
  m_buf->u1(0x40);
}

// For a plain name, onCall receives the name and whether it was a reserved mapping before the
// symbol is emitted. For a macro, the text is pushed and MACSYMBOL makes it a symbol at run time.
void VlCodeGen::genFuncExpr(VlNode* f) {
  if (f->kind == VlNk::FuncName) {
    const char* r = vl_macroReservedName(f->name);
    onCall(r ? r : f->name, r != nullptr);
    genNameOp(VlNameOp::FuncSymbol, r ? r : f->name, f);
  } else {
    genMacroSource(f);
    m_buf->op(VL_P_MACSYMBOL);
  }
}

// f() arrives as a single Empty element and counts as zero arguments. f(,) keeps two Empty
// elements, and each pushes NIL.
void VlCodeGen::genArgs(VlNode* args, VlNode* call, uint32_t* count) {
  *count = 0;
  if (!args) return;
  if (args->count == 1 && args->list->kind == VlNk::Empty) return;
  for (VlNode* e = args->list; e; e = e->next) {
    // Bare macro arguments are tied to their call for MACLOADARGS. genSend passes a null call, so
    // macros in message arguments are left unmarked.
    if (e->kind == VlNk::Macro && !e->macroSub && call && (m_features & VL_FEAT_EXTMACRO)) {
      e->macroSub = VL_MSUB_ARG;
      e->call = call;
    }
    genPush(e);
    ++*count;
  }
}

// Returns true when it has emitted the whole call. VL_ENUMINDEX and VL_QWITH emit nothing as
// statements.
bool VlCodeGen::genSpecialCall(VlNode* n, VlGenMode mode) {
  const char* name = callName(n);
  if (!name) return false;
  VlNode* args = n->b;
  uint32_t argc = args ? args->count : 0;
  if (argc == 1 && args->list->kind == VlNk::Empty) argc = 0;
  bool push = mode == VlGenMode::Push;
  if (!std::strcmp(name, "VL_ENUMINDEX")) {
    if (push) m_buf->op(VL_P_EACHINDEX);
    return true;
  }
  if (!std::strcmp(name, "VL_QWITH")) {
    if (push) m_buf->op(VL_P_LOADWITH);
    return true;
  }
  // In Push mode the current WITH object is loaded before WITHOPEN or WITHCLOSE runs, so the
  // call's value is the object that was in effect before the change.
  if (!std::strcmp(name, "VL_SETWITH")) {
    if (push) m_buf->op(VL_P_LOADWITH);
    if (argc) {
      genPush(args->list);
      m_buf->op(VL_P_WITHOPEN);
    } else {
      m_buf->op(VL_P_WITHCLOSE);
    }
    return true;
  }
  // LEFT and RIGHT with a constant count from 0 to 65535 become one opcode when the program
  // defines no function of that name. LEFT(s, 3) emits push s, STRLEFT 3, while LEFT(s, n) stays a
  // normal call.
  if (push && argc == 2 && (!std::strcmp(name, "LEFT") || !std::strcmp(name, "RIGHT")) && !definesFunction(name)) {
    VlNode* count = args->list->next;
    if (isInt(count) && count->ival >= 0 && count->ival <= 65535) {
      VlNode* s = args->list;
      // An '@' first argument pushes the variable's value, since the opcode reads the string and
      // does not need a reference.
      if (s->kind == VlNk::VarRef) genVar(vl_nodeName(m_arena, VlNk::Var, s->name, s->line, s->col), VlGenMode::Push);
      else genPush(s);
      m_buf->op(name[0] == 'L' ? VL_P_STRLEFT : VL_P_STRRIGHT);
      m_buf->u2(static_cast<unsigned>(count->ival));
      return true;
    }
  }
  return false;
}

// The layout is: function symbol, NIL, arguments, then CALLF, which keeps the result, or CALLP for
// statements. Counts under 256 take the one-byte form, so 300 arguments gives CALLF2 0x012C.
void VlCodeGen::genCall(VlNode* n, VlGenMode mode) {
  if (genSpecialCall(n, mode)) return;
  genFuncExpr(n->a);
  m_buf->op(VL_P_PUTNIL);
  uint32_t argc = 0;
  genArgs(n->b, n, &argc);
  if (argc > 0xFFFF) compileError(VlCompError::Other, n, "too many arguments");
  bool push = mode == VlGenMode::Push;
  if (argc < 256) {
    m_buf->op(push ? VL_P_CALLF1 : VL_P_CALLP1);
    m_buf->u1(argc);
  } else {
    m_buf->op(push ? VL_P_CALLF2 : VL_P_CALLP2);
    m_buf->u2(argc & 0xFFFF);
  }
}

namespace {
// Memory variables are named by "M" and three longer spellings, fields by "FIEL" and "FIELD". The
// comparisons are exact, so case matters.
bool isMemvarAlias(const char* a) {
  return !std::strcmp(a, "M") || !std::strcmp(a, "MEMV") || !std::strcmp(a, "MEMVA") || !std::strcmp(a, "MEMVAR");
}
bool isFieldAlias(const char* a) { return !std::strcmp(a, "FIEL") || !std::strcmp(a, "FIELD"); }
}  // namespace

// If either side is a macro, the alias and the variable name are pushed as text or values, and one
// aliased macro opcode resolves both at run time. '@' is refused in that form.
void VlCodeGen::genAliasVar(VlNode* n, bool pop) {
  VlNode* alias = n->a;
  VlNode* var = n->b;
  if (alias->kind == VlNk::Macro || var->kind == VlNk::Macro) {
    if (n->refFlag) {
      compileError(VlCompError::Target, n, "invalid reference with '@'");
      return;
    }
    if (alias->kind == VlNk::AliasName) genStringPush(alias->name, alias->len);
    else if (alias->kind == VlNk::Macro) genMacroSource(alias);
    else genPush(alias);
    if (var->kind == VlNk::Var) genStringPush(var->name, var->len);
    else genMacroSource(var);
    m_buf->op(pop ? VL_P_MACSTOREALIAS : VL_P_MACLOADALIAS);
    m_buf->u1(0x40);
    return;
  }
  const char* name = var->name;
  switch (alias->kind) {
    // An integer alias pushes its number before the aliased field load or store. A double alias,
    // or an '@' reference with a number, is reported as an invalid alias.
    case VlNk::Number:
      if (alias->isDouble || n->refFlag) break;
      genInt(alias->ival);
      genNameOp(pop ? VlNameOp::PopAliasField : VlNameOp::PushAliasField, name, var);
      return;
    case VlNk::AliasName:
      // The memory-variable aliases address variables directly, and @M->x passes one by reference.
      // A field or other named alias cannot be passed by reference.
      if (isMemvarAlias(alias->name)) {
        genNameOp(n->refFlag ? VlNameOp::RefVar : pop ? VlNameOp::PopMemvar : VlNameOp::PushMemvar, name, var);
        return;
      }
      if (n->refFlag) {
        compileError(VlCompError::Target, n, "a field cannot be passed by reference");
        return;
      }
      if (isFieldAlias(alias->name)) {
        genNameOp(pop ? VlNameOp::PopField : VlNameOp::PushField, name, var);
        return;
      }
      genNameOp(VlNameOp::AliasSymbol, alias->name, alias);
      genNameOp(pop ? VlNameOp::PopAliasField : VlNameOp::PushAliasField, name, var);
      return;
    // A parenthesised alias pushes the value of its last expression and then uses the aliased
    // variable opcodes.
    case VlNk::ParenList:
      if (n->refFlag) break;
      genList(alias->list, true);
      genNameOp(pop ? VlNameOp::PopAliasVar : VlNameOp::PushAliasVar, name, var);
      return;
    default: break;
  }
  compileError(VlCompError::Alias, alias, "invalid alias");
}

// Pushes the alias of an (alias)->(list) expression: a named alias symbol, an integer, the last
// value of a parenthesised list, or macro text.
void VlCodeGen::genAliasPush(VlNode* alias) {
  switch (alias->kind) {
    case VlNk::AliasName: genNameOp(VlNameOp::AliasSymbol, alias->name, alias); return;
    case VlNk::Number:
      if (alias->isDouble) break;
      genInt(alias->ival);
      return;
    case VlNk::ParenList: genList(alias->list, true); return;
    case VlNk::Macro: genMacroSource(alias); return;
    default: break;
  }
  compileError(VlCompError::Alias, alias, "invalid alias");
}

// LOADALIAS pushes the current alias, and the new one is pushed and selected by STOREALIAS. A
// statement then runs its list and restores the saved alias with a second STOREALIAS. In Push mode
// the list's value sits above the saved alias, and ALIASSWAP follows.
void VlCodeGen::genAliasExpr(VlNode* n, VlGenMode mode) {
  if (mode == VlGenMode::Pop) {
    compileError(VlCompError::Target, n, "invalid assignment target");
    return;
  }
  m_buf->op(VL_P_LOADALIAS);
  genAliasPush(n->a);
  m_buf->op(VL_P_STOREALIAS);
  if (mode == VlGenMode::Push) {
    genList(n->b->list, true);
    m_buf->op(VL_P_ALIASSWAP);
  } else {
    genList(n->b->list, false);
    m_buf->op(VL_P_STOREALIAS);
  }
}

// A getter uses the message name. A setter uses "_" plus the name, cut to 62 characters, so the
// buffer holds n + 2 bytes with the underscore and terminator; Value becomes _Value. A macro
// setter pushes "_" and the text, joins them with ADD, then makes a symbol.
void VlCodeGen::genMessage(VlNode* msg, bool setter) {
  if (msg->kind == VlNk::FuncName) {
    if (!setter) {
      genNameOp(VlNameOp::MsgSymbol, msg->name, msg);
      return;
    }
    size_t n = msg->len < 62 ? msg->len : 62;
    char* name = static_cast<char*>(m_arena.alloc(n + 2));
    name[0] = '_';
    std::memcpy(name + 1, msg->name, n);
    name[n + 1] = '\0';
    genNameOp(VlNameOp::MsgSymbol, name, msg);
    return;
  }
  // A macro message: the setter's name is "_" followed by the macro's text.
  if (setter) genStringPush("_", 1);
  genMacroSource(msg);
  if (setter) m_buf->op(VL_P_ADD);
  m_buf->op(VL_P_MACSYMBOL);
}

// WithSend kinds take the WITHSEND opcodes. Counts under 256 use one byte, and larger ones use
// two.
void VlCodeGen::genSendOp(VlNode* send, uint32_t argc) {
  bool with = send->kind == VlNk::WithSend;
  if (argc > 0xFFFF) compileError(VlCompError::Other, send, "too many arguments");
  if (argc < 256) {
    m_buf->op(with ? VL_P_WITHSEND1 : VL_P_SEND1);
    m_buf->u1(argc);
  } else {
    m_buf->op(with ? VL_P_WITHSEND2 : VL_P_SEND2);
    m_buf->u2(argc & 0xFFFF);
  }
}

// The stack holds the message symbol and then the receiver, which is NIL for a WithSend. @obj:var
// without arguments pushes a reference to the instance variable instead of sending.
void VlCodeGen::genSend(VlNode* n) {
  genMessage(n->b, false);
  if (n->kind == VlNk::Send) genPush(n->a);
  else m_buf->op(VL_P_PUTNIL);
  if (n->c) {
    uint32_t argc = 0;
    genArgs(n->c, nullptr, &argc);
    genSendOp(n, argc);
  } else if (n->refFlag && n->kind == VlNk::Send) {
    m_buf->op(VL_P_INSTVARREF);
  } else {
    genSendOp(n, 0);
  }
}

// setter, object, getter, object, SEND 0, [value], operation, SEND 1: the object expression is
// evaluated twice.
void VlCodeGen::genSendUpdate(VlNode* t, VlNode* value, VlPcode operation) {
  bool with = t->kind == VlNk::WithSend;
  genMessage(t->b, true);
  if (with) m_buf->op(VL_P_PUTNIL);
  else genPush(t->a);
  genMessage(t->b, false);
  if (with) m_buf->op(VL_P_PUTNIL);
  else genPush(t->a);
  genSendOp(t, 0);
  if (value) genPush(value);
  m_buf->op(operation);
  genSendOp(t, 1);
}

// For a send target, the setter receives the value and the send's result becomes the expression's
// value. For other targets the value is computed before any part of the target. In Push mode it is
// duplicated so one copy outlives the store; x := y + 1 inside an expression emits y + 1, DUP,
// store x.
void VlCodeGen::genAssign(VlNode* n, VlGenMode mode) {
  VlNode* t = n->a;
  VlNode* v = n->b;
  if (!isTarget(t)) {
    compileError(VlCompError::Target, t, "invalid assignment target");
    return;
  }
  if (t->kind == VlNk::Send || t->kind == VlNk::WithSend) {
    genMessage(t->b, true);
    if (t->kind == VlNk::Send) genPush(t->a);
    else m_buf->op(VL_P_PUTNIL);
    genPush(v);
    genSendOp(t, 1);
    if (mode == VlGenMode::Stmt) m_buf->op(VL_P_DROP);
    return;
  }
  if (mode == VlGenMode::Stmt) {
    // genAssignFast returns false when it has no shorter form for this target and value, and the
    // generic push and store follow.
    if (genAssignFast(t, v)) return;
    genPush(v);
    genPop(t);
    return;
  }
  genPush(v);
  m_buf->op(VL_P_DUP);
  genPop(t);
}

// The target is generated twice, once as a load and once as a store, so its subexpressions run
// twice: a[f()] += 1 calls f twice. In Push mode the new value is duplicated before the store.
void VlCodeGen::genCompound(VlNode* n, VlGenMode mode) {
  VlNode* t = n->a;
  if (!isTarget(t)) {
    compileError(VlCompError::Target, t, "invalid assignment target");
    return;
  }
  VlPcode op = compoundOp(n->kind);
  if (t->kind == VlNk::Send || t->kind == VlNk::WithSend) {
    genSendUpdate(t, n->b, op);
    if (mode == VlGenMode::Stmt) m_buf->op(VL_P_DROP);
    return;
  }
  genPush(t);
  genPush(n->b);
  m_buf->op(op);
  if (mode == VlGenMode::Push) m_buf->op(VL_P_DUP);
  genPop(t);
}

// For x holding 5, x++ leaves 5 and ++x leaves 6, and both store 6. A postfix DUP comes before the
// increment, and a prefix DUP after it.
void VlCodeGen::genIncDec(VlNode* n, VlGenMode mode) {
  VlNode* t = n->a;
  if (!isTarget(t)) {
    compileError(VlCompError::Target, t, "invalid increment target");
    return;
  }
  bool inc = n->kind == VlNk::PreInc || n->kind == VlNk::PostInc;
  bool post = n->kind == VlNk::PostInc || n->kind == VlNk::PostDec;
  VlPcode op = inc ? VL_P_INCR : VL_P_DECR;
  if (t->kind == VlNk::Send || t->kind == VlNk::WithSend) {
    // For a postfix send in an expression, the current value is read first, and the update's own
    // result is dropped so the old value remains.
    if (mode == VlGenMode::Push && post) {
      genSend(t);
      genSendUpdate(t, nullptr, op);
      m_buf->op(VL_P_DROP);
      return;
    }
    genSendUpdate(t, nullptr, op);
    if (mode == VlGenMode::Stmt) m_buf->op(VL_P_DROP);
    return;
  }
  if (mode == VlGenMode::Stmt) {
    // genIncFast returns false when no direct increment applies, and the load, operate and store
    // sequence follows.
    if (genIncFast(t, inc)) return;
    genPush(t);
    m_buf->op(op);
    genPop(t);
    return;
  }
  genPush(t);
  if (post) {
    m_buf->op(VL_P_DUP);
    m_buf->op(op);
  } else {
    m_buf->op(op);
    m_buf->op(VL_P_DUP);
  }
  genPop(t);
}

// Without short-circuiting, both operands are always evaluated and combined by LOR or LAND.
void VlCodeGen::genLogical(VlNode* n, VlGenMode mode) {
  bool isOr = n->kind == VlNk::Or;
  bool shortcut = (m_features & VL_FEAT_SHORTCUT) != 0;
  if (mode == VlGenMode::Push) {
    if (!shortcut) {
      genPush(n->a);
      genPush(n->b);
      m_buf->op(isOr ? VL_P_LOR : VL_P_LAND);
      return;
    }
    // For OR, a copy of a stays for the case where IFSO jumps, so a true a is the result.
    // Otherwise b is pushed and LOR combines it with a. This balances only because the conditional
    // jumps consume the value they test.
    if (isOr) {
      genPush(n->a);
      m_buf->op(VL_P_DUP);
      size_t j = jumpForward(VL_P_IFSO2);
      genPush(n->b);
      m_buf->op(VL_P_LOR);
      patchJump(j);
    } else {
      m_buf->op(VL_P_PUTFALSE);
      genPush(n->a);
      size_t j = jumpForward(VL_P_IFNOT2);
      m_buf->op(VL_P_DROP);
      genPush(n->b);
      patchJump(j);
    }
    return;
  }
  // As a statement with short-circuiting, b runs only when a does not decide the result, and its
  // value is dropped. Without short-circuiting, both run and both are dropped.
  if (shortcut) {
    genPush(n->a);
    size_t j = jumpForward(isOr ? VL_P_IFSO2 : VL_P_IFNOT2);
    genPush(n->b);
    m_buf->op(VL_P_DROP);
    patchJump(j);
  } else {
    genPush(n->a);
    m_buf->op(VL_P_DROP);
    genPush(n->b);
    m_buf->op(VL_P_DROP);
  }
}

void VlCodeGen::genBinary(VlNode* n, VlGenMode mode) {
  // With statement-only operators enabled, a + f() as a statement runs only the operands' effects
  // and computes no sum. Otherwise the value is computed and dropped.
  if (mode == VlGenMode::Stmt) {
    if (m_features & VL_FEAT_STMTOPS) {
      genStmt(n->a);
      genStmt(n->b);
      return;
    }
    genBinary(n, VlGenMode::Push);
    m_buf->op(VL_P_DROP);
    return;
  }
  if (n->kind == VlNk::Eq && isConstant(n->a) && isConstant(n->b)) {
    // "=" of two constants folds only where SET EXACT cannot matter.
    int r;
    // Of two strings only "" = "" folds, to true. "ab" = "a" is left for run time. Numbers,
    // logicals and NIL use the exact rules, so 1 = 1.0 gives TRUE and NIL = 0 gives FALSE.
    if (isStr(n->a) && isStr(n->b)) r = (n->a->len == 0 && n->b->len == 0) ? 1 : -1;
    else r = foldExactEqual(n->a, n->b);
    if (r >= 0) {
      m_buf->op(r ? VL_P_PUTTRUE : VL_P_PUTFALSE);
      return;
    }
  }
  genPush(n->a);
  genPush(n->b);
  m_buf->op(binaryOp(n->kind));
}

// ---------------------------------------------------------------------------------------------
// Reduction

void VlCodeGen::reduceList(VlNode* owner) {
  // reduce may return a different node, such as an unwrapped or new one, so each result is
  // relinked into the element's place with its next restored.
  if (!owner) return;
  VlNode* prev = nullptr;
  for (VlNode* e = owner->list; e;) {
    VlNode* next = e->next;
    VlNode* r = reduce(e);
    r->next = next;
    if (prev) prev->next = r;
    else owner->list = r;
    prev = r;
    e = next;
  }
}

// Only the insides of a target are reduced. Reducing the whole target could turn {1,2}[1] into a
// constant that can no longer be stored into. A Var container is kept so that genElem still sees a
// variable.
void VlCodeGen::reduceTarget(VlNode* t) {
  switch (t->kind) {
    case VlNk::Elem:
      if (t->a->kind == VlNk::Elem) reduceTarget(t->a);
      else if (t->a->kind != VlNk::Var) t->a = reduce(t->a);
      t->b = reduce(t->b);
      break;
    case VlNk::Send:
      t->a = reduce(t->a);
      if (t->c) reduceList(t->c);
      break;
    case VlNk::AliasVar:
      if (t->a->kind == VlNk::ParenList) reduceList(t->a);
      break;
    case VlNk::Macro:
      if (t->macroKind == VL_MACRO_EXPR) t->a = reduce(t->a);
      break;
    default: break;
  }
}

// Returns the replacement for n, which callers store back. It may be n itself, a child of n, or a
// new arena node.
VlNode* VlCodeGen::reduce(VlNode* n) {
  if (!n) return n;
  switch (n->kind) {
    case VlNk::ParenList:
      reduceList(n);
      // (5) becomes 5, while (a + b) and (x, y) keep their parentheses.
      if (n->count == 1 && !isOperator(n->list->kind)) return n->list;
      return n;
    case VlNk::Not:
      n->a = reduce(n->a);
      if (isLog(n->a)) return vl_nodeLogical(m_arena, !n->a->logical);
      return n;
    case VlNk::Neg: {
      n->a = reduce(n->a);
      VlNode* a = n->a;
      if (!isNum(a)) return n;
      if (!a->isDouble) {
        // Negating INT64_MIN would overflow int64, so the result becomes a double of about 9.22e18
        // with width 255.
        if (a->ival == INT64_MIN) return vl_nodeDouble(m_arena, -static_cast<double>(a->ival), 255, 0);
        return vl_nodeInt(m_arena, -a->ival);
      }
      // The sign needs a place in the display width.
      int width = a->width == 255 ? 255 : (a->width < 99 ? a->width + 1 : 255);
      return vl_nodeDouble(m_arena, -a->dval, width, a->dec);
    }
    case VlNk::Iif:
      n->a = reduce(n->a);
      n->b = reduce(n->b);
      n->c = reduce(n->c);
      // A constant condition selects its branch. Conditions that can never be logical are
      // reported, and the node is kept.
      if (isLog(n->a)) return n->a->logical ? n->b : n->c;
      switch (n->a->kind) {
        case VlNk::Nil:
        case VlNk::String:
        case VlNk::Block:
        case VlNk::Self:
        case VlNk::Array: compileError(VlCompError::Operand, n->a, "invalid condition"); break;
        default: break;
      }
      return n;
    case VlNk::Elem: {
      n->a = reduce(n->a);
      n->b = reduce(n->b);
      if (n->a->kind == VlNk::Array && isInt(n->b)) {
        int64_t i = n->b->ival;
        // For {10, 20, 30}[2] the node folds to a copy of 20. Index 0 or 4 is an error, and the
        // element node is left unchanged.
        if (i < 1 || i > static_cast<int64_t>(n->a->count)) {
          compileError(VlCompError::Index, n->b, "array index out of range");
          return n;
        }
        VlNode* copy = detached(listAt(n->a, static_cast<uint32_t>(i - 1)));
        // {1,,3}[2] yields NIL. The change is made on the copy, so the array literal itself is
        // untouched.
        if (copy->kind == VlNk::Empty) copy->kind = VlNk::Nil;
        return copy;
      }
      // v[LEN(v)] is v[-1].
      if (n->a->kind == VlNk::Var && n->b->kind == VlNk::Call) {
        const char* fn = callName(n->b);
        VlNode* args = n->b->b;
        if (fn && !std::strcmp(fn, "LEN") && !definesFunction(fn) && args && args->count == 1 && args->list->kind == VlNk::Var &&
            !std::strcmp(args->list->name, n->a->name))
          n->b = vl_nodeInt(m_arena, -1);
      }
      return n;
    }
    case VlNk::Call: return reduceCall(n);
    case VlNk::Array:
    case VlNk::Block:
    case VlNk::ArgList: reduceList(n); return n;
    case VlNk::Send:
      n->a = reduce(n->a);
      if (n->c) reduceList(n->c);
      return n;
    case VlNk::WithSend:
      if (n->c) reduceList(n->c);
      return n;
    case VlNk::AliasVar:
      if (n->a->kind == VlNk::ParenList) reduceList(n->a);
      return n;
    case VlNk::AliasExpr:
      if (n->a->kind == VlNk::ParenList) reduceList(n->a);
      reduceList(n->b);
      return n;
    case VlNk::Macro:
      if (n->macroKind == VL_MACRO_EXPR) n->a = reduce(n->a);
      return n;
    default: break;
  }
  if (vl_nodeIsAssign(n->kind)) {
    reduceTarget(n->a);
    n->b = reduce(n->b);
    return n;
  }
  if (vl_nodeIsIncDec(n->kind)) {
    reduceTarget(n->a);
    return n;
  }
  if (vl_nodeIsBinary(n->kind)) return reduceBinary(n);
  return n;
}

// Both operands are reduced first, so nested constants fold from the bottom up. Kinds with no
// constant rule return n.
VlNode* VlCodeGen::reduceBinary(VlNode* n) {
  n->a = reduce(n->a);
  n->b = reduce(n->b);
  VlNode* a = n->a;
  VlNode* b = n->b;
  switch (n->kind) {
    case VlNk::Plus:
    case VlNk::Minus:
    case VlNk::Mult: {
      // Concatenation with an empty string returns the other node. Otherwise "ab" + "cd" becomes a
      // new arena string "abcd" at the left operand's position.
      if (n->kind == VlNk::Plus && isStr(a) && isStr(b)) {
        if (!b->len) return a;
        if (!a->len) return b;
        char* s = static_cast<char*>(m_arena.alloc(a->len + b->len + 1));
        std::memcpy(s, a->name, a->len);
        std::memcpy(s + a->len, b->name, b->len);
        s[a->len + b->len] = '\0';
        VlNode* r = vl_nodeNew(m_arena, VlNk::String, a->line, a->col);
        r->name = s;
        r->len = a->len + b->len;
        return r;
      }
      if (!isNum(a) || !isNum(b)) return n;
      // The overflow builtins detect int64 overflow. 9e18 + 9e18 therefore folds to a double with
      // width 255 and dec 0 rather than wrapping.
      if (!a->isDouble && !b->isDouble) {
        int64_t r;
        bool overflow = n->kind == VlNk::Plus    ? __builtin_add_overflow(a->ival, b->ival, &r)
                        : n->kind == VlNk::Minus ? __builtin_sub_overflow(a->ival, b->ival, &r)
                                                 : __builtin_mul_overflow(a->ival, b->ival, &r);
        if (!overflow) return vl_nodeInt(m_arena, r);
        double da = static_cast<double>(a->ival), db = static_cast<double>(b->ival);
        double d = n->kind == VlNk::Plus ? da + db : n->kind == VlNk::Minus ? da - db : da * db;
        return vl_nodeDouble(m_arena, d, 255, 0);
      }
      double da = numValue(a), db = numValue(b);
      double d = n->kind == VlNk::Plus ? da + db : n->kind == VlNk::Minus ? da - db : da * db;
      // Products add the decimals, capped at 99, and sums and differences keep the larger count. A
      // dec of 255 wins. With one integer operand the double's dec is kept, so 1.5 * 2.25 gives
      // dec 3 and 1.5 + 2 gives dec 1.
      int dec;
      if (a->isDouble && b->isDouble) {
        if (a->dec == 255 || b->dec == 255) dec = 255;
        else if (n->kind == VlNk::Mult) dec = a->dec + b->dec > 99 ? 99 : a->dec + b->dec;
        else dec = a->dec > b->dec ? a->dec : b->dec;
      } else {
        dec = a->isDouble ? a->dec : b->dec;
      }
      return vl_nodeDouble(m_arena, d, 255, dec);
    }
    case VlNk::Div:
      // A zero divisor is left for run time. 6 / 3 folds to the integer 2, while 7 / 2 gives the
      // double 3.5 with width and dec 255. INT64_MIN / -1 is excluded because it overflows.
      if (!isNum(a) || !isNum(b) || numValue(b) == 0) return n;
      if (!a->isDouble && !b->isDouble && !(a->ival == INT64_MIN && b->ival == -1) && a->ival % b->ival == 0)
        return vl_nodeInt(m_arena, a->ival / b->ival);
      return vl_nodeDouble(m_arena, numValue(a) / numValue(b), 255, 255);
    case VlNk::Mod:
      if (!isInt(a) || !isInt(b) || b->ival == 0) return n;
      // A divisor of -1 gives 0 directly, which avoids INT64_MIN % -1, undefined in C++. Other
      // signs follow C++ truncation, so -7 % 3 gives -1.
      return vl_nodeInt(m_arena, b->ival == -1 ? 0 : a->ival % b->ival);
    case VlNk::Contains:
      // As the run-time operator: an empty left string is never contained.
      if (!isStr(a) || !isStr(b)) return n;
      // "" $ "abc" is false, as is any left side longer than the right. "b" $ "abc" finds a match
      // at position 1.
      if (!a->len || a->len > b->len) return vl_nodeLogical(m_arena, false);
      for (uint32_t i = 0; i + a->len <= b->len; ++i)
        if (std::memcmp(b->name + i, a->name, a->len) == 0) return vl_nodeLogical(m_arena, true);
      return vl_nodeLogical(m_arena, false);
    case VlNk::ExactEq: {
      int r = foldExactEqual(a, b);
      return r >= 0 ? vl_nodeLogical(m_arena, r != 0) : n;
    }
    case VlNk::Ne: {
      if (a->kind == VlNk::Nil && b->kind == VlNk::Nil) return vl_nodeLogical(m_arena, false);
      if (isNum(a) && isNum(b)) {
        bool differ = (!a->isDouble && !b->isDouble) ? a->ival != b->ival : numValue(a) != numValue(b);
        return vl_nodeLogical(m_arena, differ);
      }
      // Two strings fold only when both are empty, to false, because other string comparisons can
      // depend on run-time settings.
      if (isStr(a) && isStr(b)) return (!a->len && !b->len) ? vl_nodeLogical(m_arena, false) : n;
      if (isLog(a) && isLog(b)) return vl_nodeLogical(m_arena, a->logical != b->logical);
      bool litA = isNum(a) || isStr(a) || isLog(a);
      bool litB = isNum(b) || isStr(b) || isLog(b);
      if ((a->kind == VlNk::Nil && litB) || (b->kind == VlNk::Nil && litA)) return vl_nodeLogical(m_arena, true);
      // Here exactly one side is a logical constant, since two logicals returned above. x != .T.
      // becomes !x, and x != .F. becomes x itself.
      if (isLog(a) || isLog(b)) {
        VlNode* c = isLog(a) ? a : b;
        VlNode* x = isLog(a) ? b : a;
        return c->logical ? vl_nodeUnary(m_arena, VlNk::Not, x) : x;
      }
      return n;
    }
    // Integers compare exactly, and mixed numbers compare as doubles. Logicals compare as 0 and 1,
    // so .F. < .T. folds to true. Strings are never folded.
    case VlNk::Lt:
    case VlNk::Le:
    case VlNk::Gt:
    case VlNk::Ge: {
      double da, db;
      if (isNum(a) && isNum(b)) {
        if (!a->isDouble && !b->isDouble) {
          int64_t x = a->ival, y = b->ival;
          bool r = n->kind == VlNk::Lt ? x < y : n->kind == VlNk::Le ? x <= y : n->kind == VlNk::Gt ? x > y : x >= y;
          return vl_nodeLogical(m_arena, r);
        }
        da = numValue(a);
        db = numValue(b);
      } else if (isLog(a) && isLog(b)) {
        da = a->logical;
        db = b->logical;
      } else {
        return n;
      }
      bool r = n->kind == VlNk::Lt ? da < db : n->kind == VlNk::Le ? da <= db : n->kind == VlNk::Gt ? da > db : da >= db;
      return vl_nodeLogical(m_arena, r);
    }
    case VlNk::And:
    case VlNk::Or: {
      bool isAnd = n->kind == VlNk::And;
      if (isLog(a) && isLog(b)) return vl_nodeLogical(m_arena, isAnd ? a->logical && b->logical : a->logical || b->logical);
      // Without short-circuiting, genLogical evaluates both operands, so dropping the non-constant
      // one would remove its evaluation.
      if (!(m_features & VL_FEAT_SHORTCUT)) return n;
      // The deciding constant wins; the neutral one gives the other operand.
      for (int side = 0; side < 2; ++side) {
        VlNode* c = side ? b : a;
        VlNode* other = side ? a : b;
        if (!isLog(c)) continue;
        if (c->logical == isAnd) return other;
        return vl_nodeLogical(m_arena, !isAnd);
      }
      return n;
    }
    case VlNk::BitAnd:
    case VlNk::BitOr:
    case VlNk::BitXor:
      if (!isInt(a) || !isInt(b)) return n;
      return vl_nodeInt(m_arena, n->kind == VlNk::BitAnd  ? (a->ival & b->ival)
                                 : n->kind == VlNk::BitOr ? (a->ival | b->ival)
                                                          : (a->ival ^ b->ival));
    case VlNk::Shr:
    case VlNk::Shl: {
      // As the run-time operator: the 32-bit value shifted, the result sign-extended.
      if (!isInt(a) || !isInt(b) || a->ival < INT32_MIN || a->ival > INT32_MAX || b->ival < 0 || b->ival > 31) return n;
      int32_t v = static_cast<int32_t>(a->ival);
      int s = static_cast<int>(b->ival);
      int32_t r = n->kind == VlNk::Shr ? (v >> s) : static_cast<int32_t>(static_cast<uint32_t>(v) << s);
      return vl_nodeInt(m_arena, r);
    }
    default: return n;
  }
}

// The copy is shallow: a, b, c and list stay shared, and only next is cleared, so the copy can
// join a new list without pulling in its old siblings.
VlNode* VlCodeGen::detached(const VlNode* n) {
  VlNode* copy = m_arena.make<VlNode>();
  *copy = *n;
  copy->next = nullptr;
  return copy;
}

// Calls of some reserved functions fold or become cheaper forms. The original call is left
// intact (a rewrite copies the nodes it takes out of the argument list).
VlNode* VlCodeGen::reduceCall(VlNode* n) {
  // Arguments are reduced before matching, so AT("b", "a" + "bc") sees two string constants. A
  // function the program defines itself is never rewritten.
  if (n->b) reduceList(n->b);
  if (n->a->kind == VlNk::Macro && n->a->macroKind == VL_MACRO_EXPR) n->a->a = reduce(n->a->a);
  const char* name = callName(n);
  if (!name || definesFunction(name)) return n;
  VlNode* args = n->b;
  uint32_t argc = args ? args->count : 0;
  VlNode* a1 = listAt(args, 0);
  VlNode* a2 = listAt(args, 1);
  VlNode* a3 = listAt(args, 2);
  if (!std::strcmp(name, "AT") && argc == 2 && isStr(a1) && isStr(a2)) {
    // As the run-time function: an empty search string is never found.
    int64_t pos = 0;
    // AT("b", "abc") gives 2, and AT("", "abc") or a search longer than the text gives 0.
    if (a1->len && a1->len <= a2->len)
      for (uint32_t i = 0; i + a1->len <= a2->len; ++i)
        if (std::memcmp(a2->name + i, a1->name, a1->len) == 0) {
          pos = i + 1;
          break;
        }
    return vl_nodeInt(m_arena, pos);
  }
  if (!std::strcmp(name, "CHR") && argc == 1 && isNum(a1)) {
    // A double is truncated, and a non-finite value counts as 0. Only the low eight bits are kept,
    // so CHR(321) gives the same one-byte string as CHR(65).
    int64_t v = a1->isDouble ? static_cast<int64_t>(std::trunc(std::isfinite(a1->dval) ? a1->dval : 0.0)) : a1->ival;
    char c = static_cast<char>(static_cast<uint64_t>(v) & 0xFF);
    return vl_nodeString(m_arena, &c, 1);
  }
  // EVAL(b, 1, 2) becomes b:EVAL(1, 2). The block is a detached copy, and the remaining argument
  // nodes are shared with the call, whose own list is not changed.
  if (!std::strcmp(name, "EVAL") && argc >= 1 && a1->kind != VlNk::Empty) {
    VlNode* send = vl_nodeNew(m_arena, VlNk::Send, n->line, n->col);
    send->a = detached(a1);
    send->b = vl_nodeName(m_arena, VlNk::FuncName, "EVAL", n->line, n->col);
    send->c = vl_nodeNew(m_arena, VlNk::ArgList, n->line, n->col);
    send->c->list = a1->next;  // the call's remaining arguments, shared
    send->c->count = argc - 1;
    return send;
  }
  if (!std::strcmp(name, "SUBSTR") && (argc == 2 || argc == 3)) {
    if (isStr(a1) && isInt(a2) && (argc == 2 || isInt(a3))) {
      int64_t len = a1->len;
      int64_t start = a2->ival;
      // For SUBSTR("hello", -3, 2), the start becomes 5 - 3 + 1 = 3 and the result is "ll". For
      // SUBSTR("hi", 5), the start clamps to 3 and the count to 0, giving "".
      if (start < 0) start = len + start + 1;
      if (start < 1) start = 1;
      if (start > len) start = len + 1;
      int64_t count = argc == 3 ? a3->ival : len;
      if (count < 0) count = 0;
      if (count > len - start + 1) count = len - start + 1;
      return vl_nodeString(m_arena, a1->name + (start - 1), static_cast<uint32_t>(count));
    }
    // A one-character slice of a computed string is its element; positions below 1 behave
    // differently for the two, so only positive constant positions are rewritten.
    if (argc == 3 && isInt(a3) && a3->ival == 1 && isInt(a2) && a2->ival >= 1 &&
        (a1->kind == VlNk::Call || a1->kind == VlNk::Send || a1->kind == VlNk::Elem)) {
      VlNode* e = vl_nodeBinary(m_arena, VlNk::Elem, detached(a1), vl_nodeInt(m_arena, a2->ival));
      e->line = n->line;
      e->col = n->col;
      return e;
    }
    return n;
  }
  // ATAIL(x) becomes x[-1], the same last-element index that reduce gives v[LEN(v)].
  if (!std::strcmp(name, "ATAIL") && argc == 1 && a1->kind != VlNk::Empty) {
    VlNode* e = vl_nodeBinary(m_arena, VlNk::Elem, detached(a1), vl_nodeInt(m_arena, -1));
    e->line = n->line;
    e->col = n->col;
    return e;
  }
  if (!std::strcmp(name, "TYPE") && argc == 1) {
    // TYPE gets a constant extra argument appended to its own list, and the call itself is kept.
    vl_nodeAppend(args, vl_nodeInt(m_arena, 64));
    return n;
  }
  // The tenth argument, when it is an array literal, has its entries simplified. A block whose
  // first element is a macro is replaced by the macro's expression, its variable, or its text as a
  // string. A macro expression of the form (p + var) + q is replaced by var.
  if (!std::strcmp(name, "__DBLIST") && argc >= 10 && (m_features & VL_FEAT_EXTMACRO)) {
    VlNode* fields = listAt(args, 9);
    if (fields->kind != VlNk::Array) return n;
    VlNode* prev = nullptr;
    for (VlNode* e = fields->list; e;) {
      VlNode* next = e->next;
      VlNode* r = e;
      if (e->kind == VlNk::Block && e->list && e->list->kind == VlNk::Macro) {
        VlNode* m = e->list;
        if (m->macroKind == VL_MACRO_EXPR) r = m->a;
        else if (m->macroKind == VL_MACRO_VAR) r = vl_nodeName(m_arena, VlNk::Var, m->name, m->line, m->col);
        else r = vl_nodeString(m_arena, m->name, m->len);
      } else if (e->kind == VlNk::Macro && e->macroKind == VL_MACRO_EXPR && e->a->kind == VlNk::Plus &&
                 e->a->a->kind == VlNk::Plus && e->a->a->b->kind == VlNk::Var) {
        r = e->a->a->b;
      }
      // Only replaced entries are copied, and each is relinked in place as in reduceList.
      if (r != e) r = detached(r);
      r->next = next;
      if (prev) prev->next = r;
      else fields->list = r;
      prev = r;
      e = next;
    }
  }
  return n;
}
