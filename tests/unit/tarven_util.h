// Helpers shared by the end-to-end tests of tarven (tarven_e2e_test.cpp, tarven_heal_test.cpp):
// a directory of its own per test, running tarven and the readers as processes, and reading
// the output and the tables they leave.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "process.h"
#include "rdd_util.h"

namespace tarventest {

namespace fs = std::filesystem;

inline constexpr int kTimeout = 240;    // seconds; only a guard against a run that hangs
inline constexpr int kCrashExit = 86;   // the exit code of a run ended by VL_TARVEN_CRASH
inline const std::string kSource = VL_SOURCE_DIR;
inline const std::string kTables = kSource + "/tests/fixtures/tables/";
inline const std::string kDumper = kSource + "/tests/tarven/dumptable.prg";
inline const std::string kHolder = kSource + "/tests/tarven/holdtable.prg";

using Files = std::map<std::string, std::string>;  // name -> bytes

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "NAME.DBF" -> "NAME.DBT", "name.dbf" -> "name.dbt".
inline std::string memoName(const std::string& table) {
  std::string m = table;
  m.back() = m.back() == 'F' ? 'T' : 't';
  return m;
}

inline std::string baseName(const std::string& table) { return table.substr(0, table.rfind('.')); }

// A directory of its own for each test (or case), removed afterwards.
class Dir {
 public:
  explicit Dir(const std::string& tag) {
    static int s_count;
    path = (fs::temp_directory_path() /
            ("vl_tarven_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++s_count) + "_" + tag))
               .string();
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  std::string at(const std::string& name) const { return path + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const { writeBytes(at(name), bytes); }
  std::string get(const std::string& name) const { return readBytes(at(name)); }
  bool has(const std::string& name) const { return fs::exists(at(name)); }

  // Copies a fixture table (and its memo file) here, under another name when `as` is given.
  void table(const std::string& fixture, const std::string& as = "") const {
    std::string target = as.empty() ? fixture : as;
    put(target, readBytes(kTables + fixture));
    if (fs::exists(kTables + memoName(fixture))) put(memoName(target), readBytes(kTables + memoName(fixture)));
  }

  Files files() const {
    Files out;
    for (const auto& e : fs::directory_iterator(path)) out[e.path().filename().string()] = readBytes(e.path().string());
    return out;
  }

  std::string path;
};

inline std::string names(const Files& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : " ") + f.first;
  return out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

inline std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines(text))
    if (!l.empty()) out.push_back(l);
  return out;
}

inline std::string withoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

inline bool hasLineStarting(const ProcessResult& r, const std::string& prefix) {
  for (const std::string& l : lines(r.out))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

inline std::string show(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout:\n" + r.out +
         "\n--- stderr:\n" + r.err.substr(0, 3000);
}

inline ProcessResult tarven(const Dir& d, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const char* program = VL_TARVEN) {
  return runProcess(program, args, env, "", d.path, kTimeout);
}

inline ProcessResult tarvenFault(const Dir& d, const std::vector<std::string>& args, const std::string& var,
                          const std::string& value) {
  return tarven(d, args, {var + "=" + value}, VL_TARVEN_FAULT);
}

inline bool faultStruck(const ProcessResult& r) { return r.err.find("tarven_fault: struck") != std::string::npos; }

// ---- reading tables ----

// The table as our run-time reads it (fields, every record with its deletion flag and every
// byte of every value, memo texts included).
inline std::string dumpOf(const Dir& d, const std::string& table, bool countOnly = false) {
  std::vector<std::string> args{kDumper, table};
  if (countOnly) args.push_back("COUNT");
  ProcessResult r = runProcess(VL_VELLUM, args, {}, "", d.path, kTimeout);
  EXPECT_EQ(r.exitCode, 0) << "dumping " << table << ": " << show(r);
  return r.out;
}

inline bool havePythonDbf() {
  static int s_have = -1;
  if (s_have < 0) s_have = runProcess("/usr/bin/python3", {"-c", "import dbf"}, {}, "", "", 60).exitCode == 0;
  return s_have == 1;
}

// The table as python3-dbf reads it, values put in the form our driver writes blanks in; false
// when it cannot read the table.
inline bool thirdPartyDump(const Dir& d, const std::string& table, rddtest::Dump* dump, std::string* error = nullptr) {
  ProcessResult r = runProcess("/usr/bin/python3", {kSource + "/tools/dbfdump.py", d.at(table)}, {}, "", "", kTimeout);
  if (r.exitCode != 0) {
    if (error) *error = show(r);
    return false;
  }
  *dump = rddtest::parseDump(r.out);
  rddtest::canonicalise(dump);
  return true;
}

inline uint32_t headerCount(const std::string& dbf) {
  if (dbf.size() < 8) return UINT32_MAX;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(dbf[i])); };
  return b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24;
}

inline size_t recordsIn(const std::string& dump) {
  for (const std::string& l : lines(dump))
    if (l.rfind("RECORDS ", 0) == 0) return std::stoul(l.substr(8));
  return SIZE_MAX;
}

}  // namespace tarventest
