// The macro compiler's run-time services from native code: expressions compiled once and
// evaluated many times (as the database layer uses them), blocks that outlive their text, texts
// read only within their length, text substitution and its bound, the nesting limit, and the
// extended macro expansion (argument, list, index and parenthesised positions).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "macro/rt/macrort.h"
#include "vm/arrays.h"
#include "vm/extend.h"
#include "vm/memvars.h"
#include "vm/stack.h"
#include "vm/symbols.h"
#include "vm/vmcall.h"
#include "vm/xmem.h"
#include "vmtest.h"

namespace {

// Gives the memory variable a value (a PUBLIC, created when absent).
void setVar(const char* name, const Val& v) {
  VlDynSym* d = vl_dynsymGet(name);
  if (!vl_memvarValueOf(d)) vl_memvarCreate(d, VL_MV_PUBLIC, nullptr);
  Val copy = v;
  vl_memvarAssign(d, &copy.it);
}

// Compiles and evaluates once; "no compile" when the text does not compile.
std::string evalText(const std::string& text) {
  VlMacro* m = vl_macroCompileLen(text.data(), text.size());
  if (!m) return "no compile";
  Val r;
  bool ok = vl_macroEval(m, &r.it);
  vl_macroDelete(m);
  return ok ? describe(r) : "request";
}

// A function that deletes the compiled expression that calls it, as a filter that clears itself.
VlMacro* s_running;
void deleteRunning() {
  vl_macroDelete(s_running);
  s_running = nullptr;
  vl_retni(7);
}
VlSymbol s_symbols[] = {{"MRT_DELETERUNNING", VL_FS_PUBLIC, {deleteRunning}, VL_SYM_DEFINED}};
struct Register {
  Register() { vl_vmProcessSymbols(s_symbols, 1, "macro_rt_test.cpp", VL_PCODE_VERSION); }
} s_register;

// Restores the global feature word.
struct Features {
  explicit Features(uint32_t f) : saved(vl_macroFeatures()) { vl_macroSetFeatures(f); }
  ~Features() { vl_macroSetFeatures(saved); }
  uint32_t saved;
};

}  // namespace

TEST(MacroRuntime, CompiledOnceEvaluatedManyTimes) {
  VlMacro* m = vl_macroCompile("MRT_N * 2 + 1");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(vl_macroText(m), "MRT_N * 2 + 1");
  int32_t top = vl_stackTopOffset();
  for (int i = 0; i < 200; ++i) {
    setVar("MRT_N", Val::i(i));
    Val r;
    ASSERT_TRUE(vl_macroEval(m, &r.it));
    ASSERT_EQ(r.ni(), 2 * i + 1) << i;
  }
  EXPECT_EQ(vl_stackTopOffset(), top);  // nothing left behind
  vl_macroDelete(m);
}

TEST(MacroRuntime, TextsThatDoNotCompile) {
  // Failure is only the result: nothing is raised.
  ErrorCatcher catcher;
  for (const char* text : {"", "   ", "1 +", "a b", "1; 2", "&'x'", "&[x]", "1\n2", "(1", "{|a b| 1}", "1 := 2", "{1}[5]"})
    EXPECT_EQ(vl_macroCompile(text), nullptr) << text;
  EXPECT_TRUE(catcher.errors.empty());
  VlItem out;
  out.type = VL_IT_NIL;
  EXPECT_FALSE(vl_macroCompileBlock("1 +", 3, &out));
  EXPECT_TRUE(VL_IS_NIL(&out));
}

TEST(MacroRuntime, ListKeepsItsLastValue) {
  EXPECT_EQ(evalText("1, 2, 'three'"), "str:\"three\"");
}

TEST(MacroRuntime, BlockOwnsItsCodeAndStrings) {
  setVar("MRT_S", Val::s("text"));
  VlItem block;
  block.type = VL_IT_NIL;
  {
    std::string text = "'kept ' + MRT_S + {|| 'inner'}:Eval()";
    ASSERT_TRUE(vl_macroCompileBlock(text.data(), text.size(), &block));
    text.assign(text.size(), 'x');  // the text is overwritten, then gone
  }
  ASSERT_TRUE(VL_IS_BLOCK(&block));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(evalText("'other' + STR(" + std::to_string(i) + ")").substr(0, 4), "str:");
  Val copy = Val::from(&block);
  vl_itemClear(&block);  // the copy is the only holder now
  VlItem* r = vl_vmEvalBlock(&copy.it);
  EXPECT_EQ(describe(r), "str:\"kept textinner\"");
}

TEST(MacroRuntime, TextsAreReadOnlyWithinTheirLength) {
  // Each text in a buffer of exactly its length, no terminating zero: the sanitizer reports any
  // read past it. Texts that end inside a token are the interesting ones.
  const char* texts[] = {"'abc", "\"abc", "[abc", "&", "&x", "&x.", "1.", "1.5e", "0x", ".T", ".AND", "a->",
                         "a-", ":", "::", "{|", "{|a", "x[", "&(", "IIF(", "a := ", "@", "1 + 2", "abc&x",
                         "abc&", "  ", "'", "UPPER('a') $ 'A'"};
  for (const char* t : texts) {
    size_t len = std::strlen(t);
    std::unique_ptr<char[]> exact(new char[len ? len : 1]);
    std::memcpy(exact.get(), t, len);
    VlMacro* m = vl_macroCompileLen(exact.get(), len);
    vl_macroDelete(m);
    VlItem out;
    out.type = VL_IT_NIL;
    vl_macroCompileBlock(exact.get(), len, &out);
    vl_itemClear(&out);
    size_t n = len;
    char* s = vl_macroTextSubst(exact.get(), &n);
    if (s != exact.get()) vl_xfree(s);
  }
}

TEST(MacroRuntime, TextSubstitution) {
  setVar("MRT_X", Val::s("abc"));
  setVar("MRT_Y", Val::i(5));
  setVar("MRT_R", Val::s("&MRT_X!"));
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"&MRT_X.def", "abcdef"},    {"&MRT_X def", "abc def"},  {"&mrt_x", "abc"},
      {"&MRT_Xdef", "&MRT_Xdef"},  {"&MRT_Y", "&MRT_Y"},       {"&_ & &1", "&_ & &1"},
      {"a&MRT_X..b  ", "aabc.b  "}, {"&MRT_R.", "abc!"},        {"no ampersand  ", "no ampersand"},
  };
  for (const Case& c : cases) {
    size_t len = std::strlen(c.text);
    char* s = vl_macroTextSubst(c.text, &len);
    EXPECT_EQ(std::string(s, len), c.expected) << c.text;
    if (s != c.text) vl_xfree(s);
  }
}

TEST(MacroRuntime, SelfReferringSubstitutionEnds) {
  // Each round doubles the text: substitution stops at its bound instead of running away.
  setVar("MRT_D", Val::s("&MRT_D&MRT_D"));
  size_t len = 6;
  char* s = vl_macroTextSubst("&MRT_D", &len);
  EXPECT_LT(len, size_t{8} << 20);
  if (s) vl_xfree(s);
  setVar("MRT_SELF", Val::s("&MRT_SELF"));
  len = 9;
  s = vl_macroTextSubst("&MRT_SELF", &len);
  EXPECT_EQ(std::string(s, len), "&MRT_SELF");
  if (s != std::string_view("&MRT_SELF").data()) vl_xfree(s);
}

TEST(MacroRuntime, NestedMacrosAreBounded) {
  setVar("MRT_LOOP", Val::s("&MRT_LOOP"));
  ErrorCatcher catcher;
  catcher.substitute = Val::s("stopped");
  EXPECT_EQ(evalText("&MRT_LOOP"), "str:\"stopped\"");
  ASSERT_EQ(catcher.errors.size(), 1u);
  EXPECT_EQ(catcher.errors[0], "BASE 31/1449 & [str:\"&MRT_LOOP\"]");
}

TEST(MacroRuntime, ExtendedExpansion) {
  Features f(0x08 | 0x02);
  setVar("MRT_L", Val::s("1, 2"));
  setVar("MRT_I", Val::s("2, 1"));
  setVar("MRT_A", Val::arr({Val::arr({Val::i(1), Val::i(2)}), Val::arr({Val::i(3), Val::i(4)})}));
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"LEN({0, &MRT_L, 3})", "int:4:w10"},  // MACLOADLIST inside MACLISTOPEN ... MACLISTCLOSE
      {"ATAIL({&MRT_L})", "int:2:w10"},
      {"MAX(&MRT_L)", "int:2:w10"},           // MACLOADARGS: the call takes both values
      {"MIN(5, &MRT_L)", "int:1:w10"},
      {"(0, &MRT_L)", "int:2:w10"},           // MACLOADEXPR: the last value
      {"MRT_A[&MRT_I]", "int:3:w10"},         // MACLOADINDEX: indexed by each in turn
      {"MRT_A[&MRT_I] := 9", "int:9:w10"},   // ... and assigned through the last
      {"MRT_A[2][1]", "int:9:w10"},
  };
  for (const Case& c : cases) EXPECT_EQ(evalText(c.text), c.expected) << c.text;
  // A plain MACLOAD does not take a list.
  ErrorCatcher catcher;
  catcher.substitute = Val::i(0);
  EXPECT_EQ(evalText("&MRT_L"), "int:0:w10");
  ASSERT_EQ(catcher.errors.size(), 1u);
  EXPECT_EQ(catcher.errors[0], "BASE 7/1449 & [str:\"1, 2\"]");
}

TEST(MacroRuntime, TypeOfTexts) {
  setVar("MRT_T", Val::s("x"));
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"MRT_T", "C"},       {"{|| 1}", "B"},      {"1 +", "UE"},         {"1 := 2", "U"},
      {"{1}[5]", "UE"},     {"UPPER('a')", "C"},  {"VALTYPE(1)", "UI"},  {"MRT_NO_SUCH_FN()", "U"},
      {"MRT_NOWHERE", "U"}, {"1/0", "UE"},        {"{} * MRT_T", "UE"},   {"", "UE"},
  };
  for (const Case& c : cases) {
    Val item = Val::s(c.text);
    EXPECT_STREQ(vl_macroGetType(&item.it, 0x40), c.expected) << c.text;
  }
  // A value that is not a text, without a substitute: "U".
  ErrorCatcher catcher;
  Val n = Val::i(1);
  EXPECT_STREQ(vl_macroGetType(&n.it, 0x40), "U");
  ASSERT_EQ(catcher.errors.size(), 1u);
  EXPECT_EQ(catcher.errors[0], "BASE 1/1065 & [int:1:w10]");
}

TEST(MacroRuntime, KeptCodeOutlivesItsCacheSlotWhileRunning) {
  // The outer text's code stays in use while the macros inside it compile more texts than the
  // cache holds, so its slot is taken while it runs; the second round starts from the cache.
  std::string text;
  for (int k = 1; k <= 12; ++k) {
    std::string name = "MRT_C" + std::to_string(k);
    setVar(name.c_str(), Val::s(std::to_string(k * 10)));
    text += (k > 1 ? " + &" : "&") + name;
  }
  vl_vmPushNil();  // the room of a frame's symbol and self
  vl_vmPushNil();
  for (int round = 0; round < 2; ++round) {
    vl_vmPushString(text.data(), text.size());
    vl_macroGetValue(vl_stack.pos[-1], 0, 0x40);
    EXPECT_EQ(describe(vl_stack.pos[-1]), "int:780:w10") << round;
    vl_stackPop();
  }
  vl_stackPop();
  vl_stackPop();
}

TEST(MacroRuntime, DeletedWhileRunningFinishesItsRun) {
  s_running = vl_macroCompile("MRT_DELETERUNNING() + 1");
  ASSERT_NE(s_running, nullptr);
  Val r;
  EXPECT_TRUE(vl_macroEval(s_running, &r.it));
  EXPECT_EQ(r.ni(), 8);
  EXPECT_EQ(s_running, nullptr);
}
