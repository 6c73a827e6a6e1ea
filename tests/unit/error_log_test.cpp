// The default error handler end to end: a program that calls a missing function with arguments
// from a nested procedure prints the report, writes error.log and ends with error level 1,
// without waiting for a key (standard input is an empty pipe).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "process.h"
#include "rtl/set.h"
#include "vm/errint.h"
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
  // The fixed frame of the report: the sections, the settings with their labels, the screen.
  std::string rule79 = std::string(26, '-') + " Environmental Information " + std::string(26, '-');
  for (const std::string& want :
       {std::string("Multi Threading  : No"), rule79, std::string("Exact is ........: Off"),
        std::string("Decimals is at ..: 2"), std::string("Exclusive is ....: On"), std::string("Console is ......: On"),
        std::string("Delimeters is ...: Off"), std::string(" Trace Through:"), std::string(16, '-'),
        std::string(30, '#') + " Video Screen Dump " + std::string(30, '#'), "+" + std::string(80, '-') + "+"})
    EXPECT_TRUE(hasLine(log, want)) << "missing line: " << want << "\n" << readFile(dir.file("error.log"));
  EXPECT_EQ(log[1], "");
}

// The log describes every open work area (it used to leave the section empty: the test for
// the database layer expected TYPE() to leave a function call unevaluated).
TEST(DefaultErrorHandler, LogDescribesEachOpenWorkArea) {
  TempDir dir;
  writeFile(dir.file("t.prg"),
            "PROCEDURE Main\n"
            "   DBCREATE(\"people\", {{\"NAME\", \"C\", 10, 0}})\n"
            "   DBUSEAREA(.T., NIL, \"people\", \"PEOPLE\", .T.)\n"
            "   DBAPPEND()\n"
            "   DBAPPEND()\n"
            "   DBUSEAREA(.T., NIL, \"people\", \"AGAIN\", .T.)\n"
            "   DBSELECT(1)\n"
            "   AADD(NIL, NIL)\n"
            "   RETURN\n");
  ProcessResult r = runProcess("/usr/bin/timeout", {"-k", "5", "60", VL_VELLUM, "t.prg"}, {}, "", dir.path);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::vector<std::string> log = linesOf(readFile(dir.file("error.log")));
  for (const char* want : {"Current Area ....:1", "Work Area No ....: 1", "Alias ...........: PEOPLE",
                           "Current Recno ...: 2", "Work Area No ....: 2", "Alias ...........: AGAIN",
                           "Current Recno ...: 1", "Index Order .....: 0"})
    EXPECT_TRUE(hasLine(log, want)) << "missing line: " << want << "\n" << readFile(dir.file("error.log"));
}

// Where the report goes with SET_ERRORLOG (SET(119, name, append)) when an error.log from an
// earlier run is there. A log kept by appending is never emptied: not when the configured
// file cannot be created and the report falls back to error.log (it used to create error.log
// anew), and not by an internal error.
TEST(DefaultErrorHandler, ErrorLogAppendsOrStartsAfreshAsConfigured) {
  struct Case {
    const char* setting;   // the SET(119, ...) arguments
    const char* logFile;   // where the report must be
    bool earlierKept;      // error.log's earlier text still at its start
  } cases[] = {
      {"\"error.log\", .F.", "error.log", false},
      {"\"error.log\", .T.", "error.log", true},
      {"\"app.log\", .T.", "app.log", true},  // error.log untouched, app.log created
      {"\"nodir/app.log\", .T.", "error.log", true},
      {"\"nodir/app.log\", .F.", "error.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    writeFile(dir.file("error.log"), "earlier report\n");
    writeFile(dir.file("t.prg"), std::string("PROCEDURE Main\n   SET(119, ") + c.setting +
                                     ")\n   AADD(NIL, NIL)\n   RETURN\n");
    ProcessResult r = runProcess("/usr/bin/timeout", {"-k", "5", "60", VL_VELLUM, "t.prg"}, {}, "", dir.path);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    std::string log = readFile(dir.file(c.logFile));
    EXPECT_NE(log.find(" Error log file "), std::string::npos) << log;
    EXPECT_NE(log.find("Description .....: Argument error"), std::string::npos) << log;
    std::string errorLog = readFile(dir.file("error.log"));
    bool kept = errorLog.rfind("earlier report\n", 0) == 0;
    EXPECT_EQ(kept, c.earlierKept || std::string(c.logFile) != "error.log") << errorLog;
  }
}

// An internal error with a text of its own writes it to error.log: emptied first, unless the
// log is kept by appending. A parameter is put in as it is, never read as a format.
TEST(InternalErrorDeathTest, TextGoesToErrorLogAppendedWhenTheLogIsKept) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append);
    TempDir dir;
    writeFile(dir.file("error.log"), "earlier report\n");
    EXPECT_EXIT(
        {
          if (chdir(dir.path.c_str()) != 0) std::_Exit(3);
          vl_set.errorLogAppend = append;
          vl_errInternal(9000, "broken %s in %s", "p1 %s %n %lu", "p2");
        },
        ::testing::ExitedWithCode(1), "Unrecoverable error 9000: broken p1 %s %n %lu in p2");
    EXPECT_EQ(readFile(dir.file("error.log")),
              std::string(append ? "earlier report\n" : "") + "broken p1 %s %n %lu in p2");
  }
}

}  // namespace
