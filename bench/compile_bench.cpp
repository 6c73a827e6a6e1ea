// Compiler speed on the optimised build: a generated source file of 10,000 lines (functions
// with locals, loops, conditions, cases, calls, codeblocks, strings and arithmetic) compiled to
// p-code, and the same module written as C++. The goal is well under a second for the file.
// Then a 10,000-line program written in commands (USE, REPLACE, SEEK, SET, COUNT, ...) with an
// #include of a built-in header, preprocessed and compiled; the goal for it is under 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/preproc.h"

namespace {

// About 10,000 lines: functions of 50 lines each.
std::string generate(int lines) {
  // The opening STATIC line and the blank line after it are two newlines, so the line count n
  // starts at 2.
  std::string s = "STATIC s_total := 0\n\n";
  int n = 2;
  // n counts the newlines written so far, and each pass adds 50, so the loop stops at the first
  // count reaching lines: for 10,000 that is 2 + 50 × 200 = 10,002 after 200 functions.
  for (int f = 0; n < lines; ++f) {
    std::string fn = "FUNC" + std::to_string(f);
    s += "FUNCTION " + fn + "(nCount, cName)\n";
    s += "   LOCAL i, j, nSum := 0, aList := {}, bBlock, cText := \"\"\n";
    s += "   FOR i := 1 TO nCount\n";
    s += "      IF i % 3 == 0 .AND. i > 10\n";
    s += "         nSum += i * 2 - (i / 4)\n";
    s += "      ELSEIF i % 5 == 0\n";
    // Helper is defined once after the loop, so every one of these calls resolves inside the same
    // module.
    s += "         nSum -= Helper(i, cName + \"x\")\n";
    s += "      ELSE\n";
    s += "         AADD(aList, {i, STR(i), cName})\n";
    s += "      ENDIF\n";
    s += "   NEXT\n";
    s += "   j := 0\n";
    s += "   DO WHILE j < LEN(aList)\n";
    s += "      j++\n";
    s += "      IF aList[j][1] > 100\n";
    s += "         EXIT\n";
    s += "      ENDIF\n";
    s += "      cText += aList[j][2] + \", \"\n";
    s += "   ENDDO\n";
    s += "   DO CASE\n";
    s += "   CASE nSum > 1000\n";
    s += "      ? \"big\", nSum\n";
    s += "   CASE nSum > 100\n";
    s += "      ? \"medium\", nSum\n";
    s += "   OTHERWISE\n";
    s += "      ? \"small\", nSum\n";
    s += "   ENDCASE\n";
    s += "   bBlock := {|x, y| x + y + nSum}\n";
    s += "   AEVAL(aList, {|a| s_total += a[1]})\n";
    s += "   SWITCH nCount\n";
    s += "   CASE 1\n";
    s += "      cText := UPPER(cText)\n";
    s += "      EXIT\n";
    s += "   CASE 2\n";
    s += "      cText := LOWER(cText)\n";
    s += "      EXIT\n";
    s += "   OTHERWISE\n";
    s += "      cText := SUBSTR(cText, 1, 10)\n";
    s += "   ENDSWITCH\n";
    s += "   BEGIN SEQUENCE\n";
    s += "      nSum := EVAL(bBlock, nSum, 1)\n";
    s += "   RECOVER USING nSum\n";
    s += "      nSum := 0\n";
    s += "   END\n";
    s += "   FOR EACH i IN aList\n";
    s += "      nSum += IIF(i[1] > 5, i[1], -i[1])\n";
    s += "   NEXT\n";
    s += "   PRIVATE cLast := cName\n";
    s += "   RETURN nSum + LEN(cText)\n\n";
    // This matches the 50 newlines appended in this pass, counting the blank line after RETURN.
    n += 50;
  }
  // These two lines bring the total for generate(10000) to 10,004 newlines, which is the figure
  // main counts and prints.
  s += "FUNCTION Helper(n, c)\n   RETURN n * LEN(c)\n";
  return s;
}

// About 10,000 lines of commands: procedures of 25 lines each.
std::string generateCommands(int lines) {
  // These two lines make n start at 2. LIMIT and the _SET_DELETED constant used below have to be
  // expanded by the preprocessor, and _SET_DELETED comes from the included header.
  std::string s = "#include \"set.ch\"\n#define LIMIT 100\n";
  int n = 2;
  // Each pass writes 25 newlines, so generateCommands(10000) stops after 400 procedures at 2 + 25
  // × 400 = 10,002 lines.
  for (int p = 0; n < lines; ++p) {
    s += "PROCEDURE Report" + std::to_string(p) + "(cFile)\n";
    s += "   LOCAL nCount := 0, nTotal := 0, nAvg := 0\n";
    s += "   SET DELETED ON\n";
    s += "   SET EXACT OFF\n";
    s += "   USE (cFile) ALIAS cust SHARED NEW\n";
    s += "   SET INDEX TO custname, custcity\n";
    s += "   SET ORDER TO 1\n";
    s += "   SEEK \"SMITH\" SOFTSEEK\n";
    s += "   IF FOUND()\n";
    s += "      REPLACE balance WITH balance + 1, updated WITH DATE()\n";
    s += "   ENDIF\n";
    s += "   REPLACE ALL flag WITH .F. FOR balance > LIMIT\n";
    s += "   COUNT TO nCount FOR balance > LIMIT .AND. !DELETED()\n";
    s += "   SUM balance TO nTotal WHILE city = \"LEEDS\"\n";
    s += "   AVERAGE balance TO nAvg FOR flag\n";
    s += "   LOCATE FOR name = \"JONES\" .AND. city = \"YORK\"\n";
    s += "   GO TOP\n";
    s += "   SKIP 2\n";
    s += "   INDEX ON UPPER(name) + city TO custtmp FOR !DELETED()\n";
    s += "   COPY TO custout FIELDS name, city FOR balance > 0 DELIMITED\n";
    s += "   @ 2, 4 SAY \"Total\" + STR(nTotal)\n";
    s += "   ? nCount, nTotal, nAvg, Set(_SET_DELETED)\n";
    s += "   CLOSE cust\n";
    s += "   RETURN\n\n";
    n += 25;
  }
  return s;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const std::string src = generate(10000);
  // This count comes from the text itself rather than the argument, so the printed line count and
  // lines per second match what was compiled.
  int lines = static_cast<int>(std::count(src.begin(), src.end(), '\n'));
  std::vector<double> compileMs, cppMs;
  size_t code = 0;
  // Seven rounds are run, and after sorting, element 7 / 2 = 3 is the median and element 0 the
  // best.
  for (int round = 0; round < 7; ++round) {
    // Each round gets a fresh module and diagnostics list, so no round reuses or adds to another
    // round's output.
    VlCompiledModule module;
    std::vector<VlDiagnostic> errors;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = vl_compileModule(src.data(), src.size(), "bench.prg", module, errors);
    compileMs.push_back(msSince(t0));
    // On a compile failure the diagnostics are printed and the program exits with 1 before any
    // timing is reported.
    if (!ok) {
      std::fputs(vl_compileFormatErrors("bench.prg", errors).c_str(), stderr);
      return 1;
    }
    // Writing the module as C++ has its own clock, so compileMs covers only vl_compileModule.
    t0 = std::chrono::steady_clock::now();
    std::string cpp = vl_compileToCpp(module, "bench.prg");
    cppMs.push_back(msSince(t0));
    // The p-code size is summed over the module's functions and reset each round, so only the last
    // round's total is printed.
    code = 0;
    for (const auto& f : module.functions) code += f.code.size();
  }
  std::sort(compileMs.begin(), compileMs.end());
  std::sort(cppMs.begin(), cppMs.end());
  // Lines per second uses the median. For example, 10,004 lines at 20 ms gives 10,004 / 0.02 =
  // 500,200 lines/s.
  std::printf("compile %d lines (%zu bytes of p-code): median %.1f ms, best %.1f ms (%.0f lines/s)\n", lines, code,
              compileMs[compileMs.size() / 2], compileMs[0], lines / (compileMs[compileMs.size() / 2] / 1000.0));
  std::printf("write the module as C++: median %.1f ms\n", cppMs[cppMs.size() / 2]);

  const std::string commands = generateCommands(10000);
  int commandLines = static_cast<int>(std::count(commands.begin(), commands.end(), '\n'));
  std::vector<double> commandMs;
  for (int round = 0; round < 7; ++round) {
    VlCompiledModule module;
    std::vector<VlDiagnostic> errors;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = vl_compileModule(commands.data(), commands.size(), "commands.prg", module, errors);
    commandMs.push_back(msSince(t0));
    if (!ok) {
      std::fputs(vl_compileFormatErrors("commands.prg", errors).c_str(), stderr);
      return 1;
    }
  }
  // vl_preprocess is timed on its own to show how much of the command compile time it takes; its
  // output and diagnostics are discarded each round.
  std::vector<double> ppMs;
  for (int round = 0; round < 7; ++round) {
    std::string out;
    std::vector<VlDiagnostic> errors;
    auto t0 = std::chrono::steady_clock::now();
    vl_preprocess(commands.data(), commands.size(), "commands.prg", VlPreprocessOptions{}, out, errors);
    ppMs.push_back(msSince(t0));
  }
  std::sort(ppMs.begin(), ppMs.end());
  std::printf("of which the preprocessor: median %.1f ms\n", ppMs[ppMs.size() / 2]);
  std::sort(commandMs.begin(), commandMs.end());
  double median = commandMs[commandMs.size() / 2];
  std::printf("preprocess and compile %d lines of commands: median %.1f ms, best %.1f ms (goal 50 ms: %s)\n",
              commandLines, median, commandMs[0], median < 50.0 ? "met" : "NOT met");
  // The exit status depends only on the 10,000-line compile median being under 1000 ms; the 50 ms
  // goal for commands is only printed.
  return compileMs[compileMs.size() / 2] < 1000.0 ? 0 : 1;
}
