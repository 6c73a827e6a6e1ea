// The default error handler end to end: a program that calls a missing function with arguments
// from a nested procedure prints the report, writes error.log and ends with error level 1,
// without waiting for a key (standard input is an empty pipe).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "rdd_util.h"

using namespace rddtest;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& l : lines)
    if (l == want) return true;
  return false;
}

TEST(DefaultErrorHandler, UndefinedFunctionWithArgumentsIsReportedAndLogged) {
  TempDir dir;
  writeFile(dir.file("t.prg"),
            "PROCEDURE Main\n"
            "   Inner()\n"
            "   RETURN\n"
            "STATIC PROCEDURE Inner()\n"
            "   NoSuch(\"abc\", { 1, 2 }, NIL)\n"
            "   RETURN\n");
  ProcessResult r = runProcess("/usr/bin/timeout", {"-k", "5", "60", VL_VELLUM, "t.prg"}, {}, "", dir.path);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err.find("Unrecoverable"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Error BASE/1001  Undefined function: NOSUCH Arguments: ("), std::string::npos) << r.out;

  std::vector<std::string> log = linesOf(readFile(dir.file("error.log")));
  ASSERT_FALSE(log.empty()) << "no error.log written";
  EXPECT_EQ(log[0], std::string(31, '*') + " Error log file " + std::string(32, '*'));
  for (const char* want : {"Subsystem Call ..: BASE", "System Code .....: 1001", "Default Status ..: False",
                           "Description .....: Undefined function", "Operation .......: NOSUCH",
                           "Arguments .......:  [ 1] = Type: C Val: abc [ 2] = Type: A Val: { Array of 2 Items }"
                           " [ 3] = Type: U",
                           "Involved File ...: ", "Dos Error Code ..: 0",
                           // The trace: the failed call, then each caller with its line and module.
                           "NOSUCH                :       0 in Module: ",
                           "INNER                 :       5 in Module: t.prg",
                           "MAIN                  :       2 in Module: t.prg"})
    EXPECT_TRUE(hasLine(log, want)) << "missing line: " << want << "\n" << readFile(dir.file("error.log"));
}

}  // namespace
