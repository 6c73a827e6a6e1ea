// The VM stack dump (standard output) and the call trace of an internal error (standard
// error): every item of the current frame by type, and every active frame down to the oldest,
// without reading past the bottom of the stack.
#include <gtest/gtest.h>

#include <string>

#include "rtl/dates.h"
#include "vm/symbols.h"
#include "vm/errint.h"
#include "vm/stack.h"

namespace {

// Opens a frame for `name` (NIL self) on the stack; closeFrame takes it down again.
VlItem** openFrame(const char* name) {
  VlItem** savedBase = vl_stack.base;
  vl_vmPushSymbol(vl_dynsymGet(name)->symbol);
  vl_vmPushNil();
  VlItem** symSlot = vl_stack.pos - 2;
  (*symSlot)->u.sym.paramCnt = 0;
  (*symSlot)->u.sym.prevFrame = static_cast<int32_t>(savedBase - vl_stack.items);
  (*symSlot)->n16 = 0;
  vl_stack.base = symSlot;
  return savedBase;
}

void closeFrame(VlItem** savedBase) {
  while (vl_stack.pos > vl_stack.base) vl_stackPop();
  vl_stack.base = savedBase;
}

TEST(StackDump, ListsEveryItemOfTheCurrentFrameByType) {
  VlItem** saved = openFrame("VLT_DUMPED");
  vl_vmPushInteger(7);
  vl_vmPushString("ab", 2);
  vl_vmPushLogical(true);
  vl_vmPushDate(vl_dateEncode(2024, 1, 15));
  vl_vmPushDouble(2.5, 1);
  vl_vmPushLongLong(12345678901LL);
  testing::internal::CaptureStdout();
  vl_stackDump();
  std::string out = testing::internal::GetCapturedStdout();
  closeFrame(saved);
  for (const char* want : {"Virtual Machine Stack Dump at VLT_DUMPED(0):", "--------------------------",
                           "SYMBOL = VLT_DUMPED ", "NIL ", "INTEGER = 7 ", "STRING = \"ab\" ", "LOGICAL = .T. ",
                           "DATE = \"20240115\" ", "DOUBLE = 2.500000 ", "LONG = 12345678901 "})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
  // From the frame's symbol to the top, in order, and nothing of the frames below it.
  EXPECT_LT(out.find("SYMBOL = VLT_DUMPED"), out.find("INTEGER = 7"));
  EXPECT_LT(out.find("DOUBLE = "), out.find("LONG = "));
}

TEST(StackDumpDeathTest, InternalErrorTracesEveryFrameToTheOldest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        openFrame("VLT_OUTER");
        openFrame("VLT_MIDDLE");
        openFrame("VLT_INNER");
        vl_errInternal(9001, nullptr, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1),
      "Unrecoverable error 9001: Error recovery failure\r?\n"
      "Called from VLT_INNER\\(0\\)\r?\nCalled from VLT_MIDDLE\\(0\\)\r?\nCalled from VLT_OUTER\\(0\\)\r?\n$");
}

// A frame whose link to its caller does not lead down the stack (here: to itself) ends the
// trace there, instead of repeating it for ever or reading outside the stack; PROCNAME past it
// is empty.
TEST(StackDumpDeathTest, TraceStopsAtALinkThatDoesNotLeadDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        openFrame("VLT_BELOW");
        openFrame("VLT_LOOPED");
        (*vl_stack.base)->u.sym.prevFrame = static_cast<int32_t>(vl_stack.base - vl_stack.items);
        VlProcInfo info;
        if (vl_procInfo(1, &info)) std::_Exit(3);
        vl_errInternal(9001, nullptr, nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1), "Error recovery failure\r?\nCalled from VLT_LOOPED\\(0\\)\r?\n$");
}

}  // namespace
