// The class table and message dispatch, the Error object and the error-system functions
// (ERRORNEW, ERRORBLOCK, THROW, __ERRRT_BASE), and operator methods of objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/arrays.h"
#include "vm/classes.h"
#include "vm/extend.h"
#include "vm/stack.h"
#include "vm/vm.h"
#include "vmtest.h"

namespace {

// The procedure calls ERRORNEW with no arguments after LINEBASE 12, so the new object's ProcLine
// and ProcName come from this procedure. Elements 1 to 14 are checked both by index and through
// their message; the three messages below read ProcName, ProcLine and ModuleName.
TEST(ErrorObject, SeventeenInstanceVariablesInOrderWithTheirInitialValues) {
  VlSymbol* p = vlProc("ENTER 0 0\nLINEBASE 12\nPUTSYM1 ERRORNEW\nPUTNIL\nCALLF1 0\nSETRESULT\nPROCEXIT", {"ERRORNEW"});
  Val e = vlCall(p);
  ASSERT_EQ(describe(e), "object:ERROR");
  ASSERT_EQ(vl_arrayLen(&e.it), 17u);
  // Entry k is the value of element k. Entry 0 is never read and only keeps the indices aligned
  // with the 1-based array.
  const char* expected[] = {"NIL",   "NIL",    ".F.",   ".F.", ".F.",  "NIL",   "str:\"\"", "str:\"\"", "int:0:w10",
                            "str:\"\"", "int:0:w10", "int:2:w10", "int:0:w10", "str:\"\"", "int:0:w10"};
  // The names follow the element order, which is alphabetical: element 1 answers ARGS, element 14
  // TRIES.
  const char* names[] = {"",        "ARGS",      "CANDEFAULT", "CANRETRY", "CANSUBSTITUTE", "CARGO", "DESCRIPTION",
                         "FILENAME", "GENCODE",  "OPERATION",  "OSCODE",   "SEVERITY",      "SUBCODE", "SUBSYSTEM",
                         "TRIES"};
  for (uint32_t k = 1; k <= 14; ++k) {
    EXPECT_EQ(describe(vl_arrayGetItemPtr(&e.it, k)), expected[k]) << names[k];
    EXPECT_EQ(describe(vlSend(e, names[k])), expected[k]) << "the message " << names[k] << " reads element " << k;
  }
  // ProcName, ProcLine and ModuleName default to the caller's.
  EXPECT_EQ(vlSend(e, "PROCNAME").text(), p->name);
  EXPECT_EQ(vlSend(e, "PROCLINE").ni(), 12);
  // rfind with position 0 is a starts-with test: the module name begins with "vmtest_".
  EXPECT_EQ(vlSend(e, "MODULENAME").text().rfind("vmtest_", 0), 0u);
  EXPECT_EQ(vlSend(e, "CLASSNAME").text(), "ERROR");
  EXPECT_GE(vlSend(e, "CLASSH").ni(), 1);
  // Comparing the array bases shows that NEW answered the same object, not a copy of it.
  Val same = vlSend(e, "NEW");
  EXPECT_EQ(same.it.u.arr.base, e.it.u.arr.base) << "NEW answers the object itself";
}

// The assertions give ERRORNEW's parameter order: subsystem, gencode, subcode, operation,
// description, args, module name, procedure name, line.
TEST(ErrorObject, ErrorNewTakesItsParameters) {
  Val args = Val::arr({Val::i(1)});
  Val e = vlCallName("ERRORNEW", {Val::s("DBCMD"), Val::i(35), Val::i(1001), Val::s("USE"), Val::s("No table"), args,
                                  Val::s("mod.prg"), Val::s("PROC"), Val::i(77)});
  EXPECT_EQ(vlSend(e, "SUBSYSTEM").text(), "DBCMD");
  EXPECT_EQ(vlSend(e, "GENCODE").ni(), 35);
  EXPECT_EQ(vlSend(e, "SUBCODE").ni(), 1001);
  EXPECT_EQ(vlSend(e, "OPERATION").text(), "USE");
  EXPECT_EQ(vlSend(e, "DESCRIPTION").text(), "No table");
  // ARGS answers the very array that was passed in, shown by its shared base.
  EXPECT_EQ(vlSend(e, "ARGS").it.u.arr.base, args.it.u.arr.base);
  EXPECT_EQ(vlSend(e, "MODULENAME").text(), "mod.prg");
  EXPECT_EQ(vlSend(e, "PROCNAME").text(), "PROC");
  EXPECT_EQ(vlSend(e, "PROCLINE").ni(), 77);
  // A NIL parameter leaves the initial value.
  Val f = vlCallName("ERRORNEW", {Val::nil(), Val::i(5)});
  EXPECT_EQ(vlSend(f, "SUBSYSTEM").text(), "");
  EXPECT_EQ(vlSend(f, "GENCODE").ni(), 5);
}

// Local 1 holds the object. Each assigning send leaves a result that DROP discards, while the two
// reading sends stay on the stack for MAKEARRAY 2. TRIES sent with one argument assigns, as _CARGO
// does.
TEST(ErrorObject, AssignmentThroughTheUnderscoreMessageAndThroughTheGetter) {
  Val e = vlCallName("ERRORNEW");
  VlSymbol* p = vlProc(
      "ENTER 0 1\n"
      "PUTMSG _CARGO\nLOADLOCAL1 1\nPUTSTR1 \"one\"\nSEND2 1\nDROP\n"
      "PUTMSG CARGO\nLOADLOCAL1 1\nSEND2 0\n"
      "PUTMSG TRIES\nLOADLOCAL1 1\nPUTINT8 3\nSEND2 1\nDROP\n"  // a getter with one argument assigns
      "PUTMSG TRIES\nLOADLOCAL1 1\nSEND2 0\n"
      "MAKEARRAY 2\nSETRESULT\nPROCEXIT",
      {"_CARGO", "CARGO", "TRIES"});
  Val r = vlCall(p, {e});
  EXPECT_EQ(describe(vl_arrayGetItemPtr(&r.it, 1)), "str:\"one\"");
  EXPECT_EQ(describe(vl_arrayGetItemPtr(&r.it, 2)), "int:3:w10");
  // The procedure was given the same array, so the assignment is seen through e.
  EXPECT_EQ(vlSend(e, "CARGO").text(), "one") << "the caller's object changed";
}

// The handler substitutes "sub", so the first send answers it. An unknown method is recorded as
// 13/1004, and an unknown assignment as 16/1005 under the name without its underscore.
TEST(ErrorObject, UnknownMessagesRaiseNoMethodAndNoPropertyErrors) {
  ErrorCatcher errors;
  errors.substitute = Val::s("sub");
  Val e = vlCallName("ERRORNEW");
  VlSymbol* p = vlProc(
      "ENTER 0 1\nPUTMSG NOSUCH\nLOADLOCAL1 1\nPUTINT8 1\nSEND2 1\n"
      "PUTMSG _NOSUCH\nLOADLOCAL1 1\nPUTINT8 2\nSEND2 1\nMAKEARRAY 2\nSETRESULT\nPROCEXIT",
      {"NOSUCH", "_NOSUCH"});
  Val r = vlCall(p, {e});
  EXPECT_EQ(describe(vl_arrayGetItemPtr(&r.it, 1)), "str:\"sub\"");
  ASSERT_EQ(errors.errors.size(), 2u);
  EXPECT_EQ(errors.errors[0], "BASE 13/1004 NOSUCH [int:1:w10]");
  EXPECT_EQ(errors.errors[1], "BASE 16/1005 NOSUCH [int:2:w10]");
  // lastError is the second error, the assignment's one.
  EXPECT_EQ(vlSend(errors.lastError, "DESCRIPTION").text(), "Class: 'ERROR' has no property");
}

// THROW given a plain value raises BASE 1/9101 with that value as its argument. The substituted
// "answer" comes back as THROW's result.
TEST(ErrorObject, ThrowAndErrRtBase) {
  ErrorCatcher errors;
  errors.substitute = Val::s("answer");
  EXPECT_EQ(vlCallName("THROW", {Val::i(5)}).text(), "answer");
  Val e = vlCallName("ERRORNEW", {Val::s("APP"), Val::i(1), Val::i(42)});
  // This sets CANSUBSTITUTE on e, so the handler's substitute is taken when e is thrown.
  VlSymbol* setSubst = vlProc("ENTER 0 1\nPUTMSG _CANSUBSTITUTE\nLOADLOCAL1 1\nPUTTRUE\nSEND2 1\nDROP\nPROCEXIT",
                              {"_CANSUBSTITUTE"});
  vlCall(setSubst, {e});
  EXPECT_EQ(vlCallName("THROW", {e}).text(), "answer");
  // __ERRRT_BASE raises an error without options: the handler can only break out of it.
  VlSymbol* raise = vlProc(
      "ENTER 0 0\nSEQOPEN rec\n"
      "PUTSYM1 __ERRRT_BASE\nPUTNIL\nPUTINT8 1\nPUTINT16 1234\nPUTSTR1 \"my text\"\nPUTSTR1 \"OPX\"\nPUTONE\n"
      "PUTSTR1 \"arg\"\nCALLP1 6\n"
      "SEQCLOSE done\nrec: SEQHANDLER\nSETRESULT\ndone: PROCEXIT",
      {"__ERRRT_BASE"});
  // The error object reaches the SEQHANDLER at rec:, and SETRESULT makes it the procedure's
  // result.
  Val caught = vlCall(raise);
  EXPECT_EQ(vlSend(caught, "DESCRIPTION").text(), "my text");
  ASSERT_EQ(errors.errors.size(), 3u);
  // Records read as "subsystem gencode/subcode operation [arguments]"; e's empty operation leaves
  // two spaces in the second one.
  EXPECT_EQ(errors.errors[0], "BASE 1/9101 THROW [int:5:w10]");
  EXPECT_EQ(errors.errors[1], "APP 1/42  []");
  EXPECT_EQ(errors.errors[2], "BASE 1/1234 OPX [str:\"arg\"]");
}

// ERRORBLOCK answers the block in force. Given a block, it installs it and answers the old one;
// given anything else, it leaves the current block in place.
TEST(ErrorObject, ErrorBlockReturnsTheCurrentBlockAndInstallsANewOne) {
  Val old = vlCallName("ERRORBLOCK");
  Val block = Val::from(vl_vmBreakBlock());
  EXPECT_EQ(describe(vlCallName("ERRORBLOCK", {block})), describe(old));
  Val now = vlCallName("ERRORBLOCK");
  EXPECT_EQ(describe(now), "block");
  EXPECT_EQ(describe(vlCallName("ERRORBLOCK", {Val::i(5)})), "block") << "only a block replaces it";
  // This puts the original handler back for the tests that follow. The item vl_errorBlock returns
  // is released here.
  VlItem* restored = vl_errorBlock(&old.it);
  vl_itemRelease(restored);
}

// A class of our own: instance variable X and the operators +, = and [] as native methods.
uint16_t pointClass() {
  // This is the cached handle. It is reused only while it still names VLTPOINT; otherwise the
  // class is registered again.
  static uint16_t s_class;
  if (s_class && std::string(vl_clsName(s_class)) == "VLTPOINT") return s_class;
  s_class = vl_clsNew("VLTPOINT", 1, 8);
  vl_clsAddData(s_class, "X", 1, nullptr);
  // The method answers X * 100 + the operand, so the order of the operands shows in the result: X
  // 3 plus 4 gives 304.
  vl_clsAddMsg(s_class, "__OpPlus", VL_MT_METHOD, [] { vl_retnint(vl_parnint(0, 1) * 100 + vl_parnint(1)); }, 0, 0, nullptr);
  vl_clsAddMsg(s_class, "__OpEqual", VL_MT_METHOD, [] { vl_retl(vl_parnint(0, 1) == vl_parnint(1)); }, 0, 0, nullptr);
  vl_clsAddMsg(s_class, "__OpArrayIndex", VL_MT_METHOD,
               [] {
                 // With two parameters this is the assigning form []:=. The value in parameter 2
                 // goes into X whatever the index, and the method always answers X.
                 if (vl_pcount() == 2) vl_arraySet(vl_param(0, VL_IT_ANY), 1, vl_param(2, VL_IT_ANY));
                 vl_retnint(vl_parnint(0, 1));
               },
               0, 0, nullptr);
  // Storing into X instead of the variable is why the variable still holds the object afterwards.
  vl_clsAddMsg(s_class, "__OpAssign", VL_MT_METHOD, [] { vl_arraySet(vl_param(0, VL_IT_ANY), 1, vl_param(1, VL_IT_ANY)); }, 0, 0, nullptr);
  return s_class;
}

Val newPoint(int x) {
  Val p;
  vl_clsInst(pointClass(), &p.it);
  // The instance is made first, and then its element 1 (X) is set.
  vl_arraySet(&p.it, 1, Val::i(x).ptr());
  return p;
}

TEST(Classes, OperatorMethodsAnswerForObjects) {
  VlSymbol* add = vlProc("ENTER 0 2\nLOADLOCAL1 1\nLOADLOCAL1 2\nADD\nSETRESULT\nPROCEXIT");
  VlSymbol* eq = vlProc("ENTER 0 2\nLOADLOCAL1 1\nLOADLOCAL1 2\nEQ\nSETRESULT\nPROCEXIT");
  VlSymbol* index = vlProc("ENTER 0 2\nLOADLOCAL1 1\nLOADLOCAL1 2\nELEMGET\nSETRESULT\nPROCEXIT");
  // Stack order for ELEMPUT: the value, then the object, then the index 1.
  VlSymbol* put = vlProc("ENTER 0 2\nLOADLOCAL1 2\nLOADLOCAL1 1\nPUTINT8 1\nELEMPUT\nPROCEXIT");
  VlSymbol* assign = vlProc("ENTER 0 2\nLOADLOCAL1 2\nSTORELOCAL1 1\nLOADLOCAL1 1\nSETRESULT\nPROCEXIT");
  Val p = newPoint(3);
  EXPECT_EQ(describe(vlCall(add, {p, Val::i(4)})), "int:304:w10");
  EXPECT_EQ(describe(vlCall(eq, {p, Val::i(3)})), ".T.");
  EXPECT_EQ(describe(vlCall(index, {p, Val::i(1)})), "int:3:w10");
  vlCall(put, {p, Val::i(8)});
  // ELEMPUT went through __OpArrayIndex with two parameters, so X changed from 3 to 8.
  EXPECT_EQ(vl_arrayGetNI(&p.it, 1), 8) << "[] := went to the method";
  Val after = vlCall(assign, {p, Val::i(9)});
  EXPECT_EQ(describe(after), "object:VLTPOINT") << ":= went to __OpAssign; the variable keeps the object";
  EXPECT_EQ(vl_arrayGetNI(&p.it, 1), 9);

  // An operator the class does not define is the usual error.
  ErrorCatcher errors;
  // VLTPOINT defines no __OpMul, so MUL reports 1/1083 with the operator and both operands.
  VlSymbol* mul = vlProc("ENTER 0 2\nLOADLOCAL1 1\nLOADLOCAL1 2\nMUL\nSETRESULT\nPROCEXIT");
  vlCall(mul, {p, Val::i(2)});
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.errors[0], "BASE 1/1083 * [object:VLTPOINT,int:2:w10]");
}

TEST(Classes, DirectInstanceVariableAccessGrowsAShortObject) {
  Val p = newPoint(1);
  // The array is cut to 0 elements although the class declares one instance variable.
  vl_arraySize(&p.it, 0);  // shorter than its class says
  VlSymbol* proc = vlProc("ENTER 0 1\nPUTMSG X\nLOADLOCAL1 1\nSEND1 0\nSETRESULT\nPROCEXIT", {"X"});
  // Reading X answers NIL and grows the array to the one element the class needs.
  EXPECT_EQ(describe(vlCall(proc, {p})), "NIL");
  EXPECT_EQ(vl_arrayLen(&p.it), 1u);
}

// Each of the 300 data messages registers a getter V<k> and a setter _V<k>.
TEST(Classes, ManyMessagesGrowTheMethodTableAndStayReachable) {
  uint16_t h = vl_clsNew("VLTWIDE", 0, 0);
  for (int k = 1; k <= 300; ++k) {
    std::string name = std::string("V").append(std::to_string(k));
    ASSERT_TRUE(vl_clsAddData(h, name.c_str(), static_cast<uint16_t>(k), nullptr));
  }
  // Registering a message again replaces it.
  ASSERT_TRUE(vl_clsAddData(h, "V7", 7, Val::i(70).ptr()));
  Val obj;
  vl_clsInst(h, &obj.it);
  EXPECT_EQ(vl_arrayLen(&obj.it), 300u);
  for (int k = 1; k <= 300; ++k) {
    std::string name = std::string("V").append(std::to_string(k));
    EXPECT_TRUE(vl_objHasMessage(&obj.it, name.c_str())) << name;
    std::string setter = "_";
    setter += name;
    EXPECT_TRUE(vl_objHasMessage(&obj.it, setter.c_str())) << name;
  }
  EXPECT_FALSE(vl_objHasMessage(&obj.it, "V301"));
  // V7's replacement record carries the initial value 70 into new instances, while the length
  // stays 300.
  EXPECT_EQ(vl_arrayGetNI(&obj.it, 7), 70) << "the initial value of the replaced record";
  EXPECT_EQ(vlSend(obj, "V300").ni(), 0);
}


// The message hash of the dispatcher, to find names that share a bucket.
uint32_t bucketOfName(const std::string& name, uint16_t buckets) {
  // This is the ELF hash with each char sign-extended. For "M0": h = 77, then 77*16 + 48 = 1280, g
  // stays 0, and 1280 % 40 is bucket 0.
  int32_t h = 0;
  for (char ch : name) {
    h = static_cast<int32_t>((static_cast<uint32_t>(h) << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch))));
    int32_t g = static_cast<int32_t>(static_cast<uint32_t>(h) & 0xF0000000u);
    if (g) {
      // XOR with g clears the top four bits that were just folded into the low bits.
      h ^= g >> 24;
      h ^= g;
    }
  }
  // A byte above 127 adds a negative value, which can leave h negative; it is made positive before
  // the modulo.
  if (h < 0) h = -h;
  return static_cast<uint32_t>(h % buckets);
}

// Names whose bucket in a table of `buckets` buckets is the same as the first one's.
std::vector<std::string> sameBucket(uint16_t buckets, size_t count) {
  std::vector<std::string> names;
  uint32_t want = bucketOfName("M0", buckets);
  // The scan tries M0, M1, and so on until count names share M0's bucket; M0 itself is the first
  // one.
  for (int k = 0; names.size() < count; ++k) {
    std::string n = "M" + std::to_string(k);
    if (bucketOfName(n, buckets) == want) names.push_back(n);
  }
  return names;
}

TEST(Classes, AFullBucketGrowsTheTableAndEveryMessageStaysReachable) {
  uint16_t h = vl_clsNew("VLTBUCKET", 0, 0);
  uint16_t buckets = vl_clsBucketCount(h);
  // With no data and no methods the formula gives 100 / 5 * 2 = 40.
  ASSERT_EQ(buckets, 40) << "(max(2d + m, 100) / 5) * 2";
  std::vector<std::string> names = sameBucket(buckets, 7);
  for (size_t k = 0; k < names.size(); ++k)
    ASSERT_TRUE(vl_clsAddData(h, names[k].c_str(), static_cast<uint16_t>(k + 1), Val::i(static_cast<int>(k)).ptr()));
  EXPECT_GT(vl_clsBucketCount(h), buckets) << "the sixth message of one bucket grew the table";
  // The seven data entries each add a getter and a setter: 7 * 2 = 14.
  EXPECT_EQ(vl_clsMethodCount(h), 14u);
  Val obj;
  vl_clsInst(h, &obj.it);
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(vlSend(obj, names[k].c_str()).ni(), static_cast<int>(k)) << names[k];
  // Registering again replaces the record: the count stays.
  vl_clsAddData(h, names[0].c_str(), 1, Val::i(99).ptr());
  EXPECT_EQ(vl_clsMethodCount(h), 14u);
}

// Four names share one bucket. Deleting the first two leaves two freed slots ahead of the fourth
// name.
TEST(Classes, ARemovedMessageLeavesTheOthersOfItsBucketReachable) {
  uint16_t h = vl_clsNew("VLTDELETE", 0, 0);
  std::vector<std::string> names = sameBucket(vl_clsBucketCount(h), 4);
  for (size_t k = 0; k < names.size(); ++k)
    vl_clsAddData(h, names[k].c_str(), static_cast<uint16_t>(k + 1), Val::i(static_cast<int>(k + 10)).ptr());
  Val obj;
  vl_clsInst(h, &obj.it);
  vlCallName("__CLSDELMSG", {Val::i(h), Val::s(names[0])});
  vlCallName("__CLSDELMSG", {Val::i(h), Val::s(names[1])});
  EXPECT_FALSE(vl_objHasMessage(&obj.it, names[0].c_str()));
  EXPECT_FALSE(vl_objHasMessage(&obj.it, names[1].c_str()));
  EXPECT_EQ(vlSend(obj, names[3].c_str()).ni(), 13) << "a message after two holes is found";
  // The freed slots take new messages of the bucket.
  vl_clsAddData(h, names[1].c_str(), 2, Val::i(77).ptr());
  Val again;
  // A fresh instance takes the re-added record's initial value of 77.
  vl_clsInst(h, &again.it);
  EXPECT_EQ(vlSend(again, names[1].c_str()).ni(), 77);
}

// The class declares one variable. SECOND is added after old exists, so old is shorter than the
// class until it is read.
TEST(Classes, AMessageAddedAfterInstancesExistReachesThem) {
  uint16_t h = vl_clsNew("VLTLATE", 1, 0);
  vl_clsAddData(h, "FIRST", 1, Val::i(1).ptr());
  Val old;
  vl_clsInst(h, &old.it);
  ASSERT_EQ(vl_arrayLen(&old.it), 1u);
  vl_clsAddData(h, "SECOND", 2, nullptr);
  EXPECT_TRUE(vl_objHasMessage(&old.it, "SECOND"));
  EXPECT_EQ(describe(vlSend(old, "SECOND")), "NIL");
  EXPECT_EQ(vl_arrayLen(&old.it), 2u) << "the older, shorter object grew when the new variable was read";
  EXPECT_EQ(vl_clsDataCount(h), 2u);
}

TEST(Classes, TheFirstSuperWinsAMessageBothDefine) {
  uint16_t a = vl_clsNew("VLTSUPA", 1, 0);
  vl_clsAddData(a, "V", 1, Val::s("from a").ptr());
  uint16_t b = vl_clsNew("VLTSUPB", 1, 0);
  vl_clsAddData(b, "V", 1, Val::s("from b").ptr());
  vl_clsAddData(b, "W", 1, Val::s("only b").ptr());
  const uint16_t supers[] = {a, b};
  uint16_t c = vl_clsNew("VLTSUB", 0, 0, supers, 2);
  // V is in both supers and is counted once, from a; W from b follows it.
  EXPECT_EQ(vl_clsDataCount(c), 2u) << "one variable from each super";
  Val obj;
  vl_clsInst(c, &obj.it);
  EXPECT_EQ(vlSend(obj, "V").text(), "from a");
  EXPECT_EQ(vlSend(obj, "W").text(), "only b") << "b's variable moved past a's";
  EXPECT_EQ(vl_arrayGetCPtr(&obj.it, 2), std::string("only b"));
}

// No NUMERIC class is registered, so CLASSNAME still answers the type's name while CLASSH answers
// 0.
TEST(Classes, ScalarValuesAnswerTheClassOfTheirTypeOnceItExists) {
  Val n = Val::i(12);
  EXPECT_EQ(vlSend(n, "CLASSNAME").text(), "NUMERIC");
  EXPECT_EQ(vlSend(n, "CLASSH").ni(), 0);
  EXPECT_EQ(vl_clsOfValue(&n.it), 0u);
  uint16_t h = vl_clsNew("CHARACTER", 0, 0);
  // vl_stack.base[1] is the receiver, so ME answers the string it was sent to.
  vl_clsAddMsg(h, "ME", VL_MT_METHOD, [] { vl_itemReturn(vl_stack.base[1]); }, 0, VL_CLS_EXPORTED, nullptr);
  Val s = Val::s("abc");
  EXPECT_EQ(vl_clsOfValue(&s.it), h);
  EXPECT_EQ(vlSend(s, "ME").text(), "abc");
  EXPECT_EQ(vlSend(s, "CLASSH").ni(), h);
}


// The name is null until the CLASSMODULE opcode runs with the handle in local 1. It then holds the
// running module's name.
TEST(Classes, ClassModuleRecordsTheRunningModule) {
  uint16_t h = vl_clsNew("VLTMODULE", 0, 0);
  EXPECT_EQ(vl_clsModuleName(h), nullptr);
  VlSymbol* p = vlProc("ENTER 0 1\nLOADLOCAL1 1\nCLASSMODULE\nPROCEXIT");
  vlCall(p, {Val::i(h)});
  ASSERT_NE(vl_clsModuleName(h), nullptr);
  EXPECT_EQ(std::string(vl_clsModuleName(h)).rfind("vmtest_", 0), 0u) << vl_clsModuleName(h);
}

}  // namespace
