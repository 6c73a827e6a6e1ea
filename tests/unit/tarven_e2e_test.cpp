// tarven end to end: the program runs as a process in a directory of its own, on copies of the
// fixture tables (tests/fixtures/tables) and on tables written here, and what it leaves behind
// is checked byte for byte (files that must not change) or through a reader (the rebuilt
// tables): our own, the program tests/tarven/dumptable.prg run by vellum, and, when python3-dbf
// is installed, a third-party one (tools/dbfdump.py).
//
// Faults come from tarven_fault (tests/tarven/fault.cpp): tarven with one file operation made to
// fail, or the process ended right before or after a rename. The loops step the failing call
// up until the run no longer reaches it, so they do not depend on how many calls a rebuild makes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "rdd_util.h"
#include "tarven_util.h"

namespace fs = std::filesystem;
using namespace tarventest;

namespace {

// ---- what a run must leave behind ----

// The reference: each table as it was before the run, read in a directory of its own.
struct Reference {
  std::map<std::string, std::string> dumps;            // table -> our dump
  std::map<std::string, rddtest::Dump> thirdParty;     // table -> python3-dbf's dump
};

Reference referenceOf(const Dir& d, const std::vector<std::string>& tables) {
  Dir ref("ref");
  Reference out;
  for (const std::string& t : tables) {
    ref.put(t, d.get(t));
    if (d.has(memoName(t))) ref.put(memoName(t), d.get(memoName(t)));
    out.dumps[t] = dumpOf(ref, t);
    // Some damaged tables python3-dbf cannot read (a record count past the end of the file).
    rddtest::Dump third;
    if (havePythonDbf() && thirdPartyDump(ref, t, &third)) out.thirdParty[t] = third;
  }
  return out;
}

// A table that was rebuilt: it reads as before (to the byte, memo texts included), its header
// counts the records it holds, and a third-party reader sees the same values.
void expectSameContent(const Dir& d, const std::string& table, const Reference& ref) {
  SCOPED_TRACE("table " + table);
  ASSERT_TRUE(d.has(table)) << "the table is gone; the directory holds " << names(d.files());
  std::string now = dumpOf(d, table);
  EXPECT_EQ(now, ref.dumps.at(table)) << "the rebuilt table reads differently";
  EXPECT_EQ(headerCount(d.get(table)), recordsIn(now)) << "the header's record count";
  if (!havePythonDbf()) return;
  // A rebuilt table reads in another program, as the original did when that could read it.
  rddtest::Dump third;
  std::string error;
  ASSERT_TRUE(thirdPartyDump(d, table, &third, &error)) << "python3-dbf cannot read the rebuilt table: " << error;
  EXPECT_EQ(third.values.size(), recordsIn(now)) << "python3-dbf sees another number of records";
  auto before = ref.thirdParty.find(table);
  if (before != ref.thirdParty.end()) {
    EXPECT_EQ(rddtest::dumpDifference(before->second, third, true), "") << "python3-dbf reads the rebuilt table differently";
  }
}

// The outcome of a run over `tables` (files in d): each table named in a "--!--" line is
// untouched (table and memo byte for byte); every other one is rebuilt; nothing else changed
// and nothing was left behind; the exit code is 1 exactly when something failed.
void expectOutcome(const Dir& d, const Files& before, const std::vector<std::string>& tables, const Reference& ref,
                   const ProcessResult& r) {
  ASSERT_FALSE(r.timedOut) << show(r);
  Files after = d.files();
  EXPECT_EQ(names(after), names(before)) << "files appeared, vanished or changed name\n" << show(r);
  std::set<std::string> tableFiles;
  bool failed = false;
  for (const std::string& t : tables) {
    tableFiles.insert(t);
    tableFiles.insert(memoName(t));
    if (hasLineStarting(r, "--!-- " + upper(baseName(t)) + ".DBF") || hasLineStarting(r, "--!-- " + baseName(t) + ".DBF")) {
      failed = true;
      EXPECT_TRUE(after.count(t) && after.at(t) == before.at(t)) << t << " was changed by a failed rebuild\n" << show(r);
      if (before.count(memoName(t))) {
        EXPECT_TRUE(after.count(memoName(t)) && after.at(memoName(t)) == before.at(memoName(t)))
            << memoName(t) << " was changed by a failed rebuild\n" << show(r);
      }
    } else {
      expectSameContent(d, t, ref);
    }
  }
  for (const auto& f : before) {
    if (!tableFiles.count(f.first)) {
      EXPECT_TRUE(after.count(f.first) && after.at(f.first) == f.second) << f.first << " was changed\n" << show(r);
    }
  }
  for (const std::string& l : lines(r.out)) {
    if (l.rfind("--!--", 0) != 0) continue;
    bool known = false;
    for (const std::string& t : tables)
      known = known || l.rfind("--!-- " + upper(baseName(t)) + ".DBF", 0) == 0 || l.rfind("--!-- " + baseName(t) + ".DBF", 0) == 0;
    EXPECT_TRUE(known) << "a failure of a table not rebuilt here: " << l;
  }
  EXPECT_EQ(r.exitCode, failed ? 1 : 0) << show(r);
}

// The exact output of a run that rebuilt `tables` (the names as printed).
void expectRebuildOutput(const ProcessResult& r, const std::vector<std::string>& printed) {
  std::vector<std::string> want{"---POCZATEK---"};
  for (const std::string& p : printed) want.push_back("lecze " + p);
  want.push_back("---KONIEC---");
  EXPECT_EQ(nonEmptyLines(r.out), want) << show(r);
  EXPECT_TRUE(withoutCR(r.out).size() >= 13 && withoutCR(r.out).substr(withoutCR(r.out).size() - 13) == "---KONIEC---\n")
      << "the output ends with ---KONIEC--- and an empty line\n" << show(r);
}

// The lines between "---POCZATEK---" and "---KONIEC---" (which must be there), in any order.
std::multiset<std::string> rebuildLines(const ProcessResult& r) {
  std::vector<std::string> got = nonEmptyLines(r.out);
  if (got.size() < 2 || got.front() != "---POCZATEK---" || got.back() != "---KONIEC---") {
    ADD_FAILURE() << "not framed by ---POCZATEK--- and ---KONIEC---\n" << show(r);
    return {};
  }
  return std::multiset<std::string>(got.begin() + 1, got.end() - 1);
}

// The number of failed checks of the running test so far.
int failuresSoFar() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed();
  return n;
}

// ---- tables written here ----

struct FieldSpec {
  const char* name;
  char type;
  int len;
};

// A version 0x03 table; each record is its flag byte and the field bytes, made by `record`.
std::string makeTable(const std::vector<FieldSpec>& fields, uint32_t n, const std::function<std::string(uint32_t)>& record) {
  int recLen = 1;
  for (const FieldSpec& f : fields) recLen += f.len;
  const int hdrLen = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string out(static_cast<size_t>(hdrLen), '\0');
  out[0] = 0x03;
  out[1] = 126;
  out[2] = 12;
  out[3] = 12;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  out[8] = static_cast<char>(hdrLen & 0xFF);
  out[9] = static_cast<char>(hdrLen >> 8);
  out[10] = static_cast<char>(recLen & 0xFF);
  out[11] = static_cast<char>(recLen >> 8);
  for (size_t f = 0; f < fields.size(); ++f) {
    char* desc = &out[32 + 32 * f];
    std::snprintf(desc, 11, "%s", fields[f].name);
    desc[11] = fields[f].type;
    desc[16] = static_cast<char>(fields[f].len);
  }
  out[hdrLen - 1] = 0x0D;
  out.reserve(out.size() + static_cast<size_t>(n) * recLen + 1);
  for (uint32_t i = 1; i <= n; ++i) {
    std::string rec = record(i);
    rec.resize(static_cast<size_t>(recLen), ' ');
    out += rec;
  }
  out += '\x1A';
  return out;
}

// n records (every seventh one deleted): ID N8, NAME C20, FLAG L1.
std::string bigTable(uint32_t n) {
  return makeTable({{"ID", 'N', 8}, {"NAME", 'C', 20}, {"FLAG", 'L', 1}}, n, [](uint32_t i) {
    char rec[64];
    std::snprintf(rec, sizeof rec, "%c%8u%-20s%c", i % 7 == 0 ? '*' : ' ', i, ("RECORD " + std::to_string(i)).c_str(),
                  i % 2 ? 'T' : 'F');
    return std::string(rec);
  });
}

// The field definitions (name, type, length, decimals of each descriptor) and the records of a
// table: what a rebuild keeps to the byte. The header's own length (a writer may put a byte after
// the descriptors' end mark) and its other bytes may change.
std::string fieldsAndRecords(const std::string& dbf) {
  if (dbf.size() < 32) return "";
  size_t hdr = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
  size_t rec = static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8;
  std::string out;
  for (size_t d = 32; d + 32 <= hdr && dbf[d] != 0x0D; d += 32) out += dbf.substr(d, 12) + dbf.substr(d + 16, 2);
  out += '|';
  if (hdr <= dbf.size()) out += dbf.substr(hdr, std::min<size_t>(dbf.size() - hdr, headerCount(dbf) * rec));
  return out;
}

// ---- a process kept running beside the test ----

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(p[1], 1);
      dup2(p[1], 2);
      close(p[0]);
      close(p[1]);
      if (chdir(workDir.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(p[1]);
    fd_ = p[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (running()) kill(pid_, SIGKILL);
    finish(kTimeout);
    if (fd_ >= 0) close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads what the child writes until `text` shows or the child ends (or the guard runs out).
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeout);
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 100) > 0 && !drain()) return out_.find(text) != std::string::npos;
    }
    return true;
  }
  bool running() {
    drain();
    if (done_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !done_;
  }
  void killNow() {
    if (running()) kill(pid_, SIGKILL);
  }
  int finish(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_;
  }
  const std::string& output() const { return out_; }

 private:
  // False at the end of the output.
  bool drain() {
    if (fd_ < 0) return false;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        out_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        close(fd_);
        fd_ = -1;
        return false;
      }
      return true;  // nothing more for now
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool done_ = false;
  int exit_ = -1;
  std::string out_;
};

}  // namespace

// ---- arguments and messages ----

TEST(TarvenE2E, ArgumentsAndMessages) {
  struct Case {
    std::vector<std::string> args;
    bool withTable;  // CUSTOMER.DBF in the directory
    std::vector<std::string> output;
  } cases[] = {
      {{}, true, {"Brak parametru (nazwy pliku)"}},
      {{"CUSTOMER", "NOTES"}, true, {"Brak parametru (nazwy pliku)"}},
      {{"MISSING"}, true, {"---POCZATEK---", "--?-- MISSING.DBF", "---KONIEC---"}},
      {{"missing.dbf"}, true, {"---POCZATEK---", "--?-- missing.DBF", "---KONIEC---"}},
      {{"CUSTOME"}, true, {"---POCZATEK---", "--?-- CUSTOME.DBF", "---KONIEC---"}},
      {{"*"}, false, {"---POCZATEK---", "Wychodze - brak plikow *.DBF"}},
      {{"*.DBF"}, false, {"---POCZATEK---", "Wychodze - brak plikow *.DBF"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += " '" + a + "'";
    SCOPED_TRACE("tarven" + label);
    Dir d("args");
    d.put("README.TXT", "not a table\n");
    if (c.withTable) d.table("CUSTOMER.DBF");
    Files before = d.files();
    ProcessResult r = tarven(d, c.args);
    ASSERT_FALSE(r.timedOut) << show(r);
    EXPECT_EQ(r.exitCode, 0) << show(r);
    EXPECT_EQ(nonEmptyLines(r.out), c.output) << show(r);
    EXPECT_EQ(d.files(), before) << "the directory changed: " << names(d.files());
  }
}

// ---- rebuilding ----

struct RebuildCase {
  const char* fixture;   // in tests/fixtures/tables
  const char* onDisk;    // its name in the test directory
  const char* argument;
  const char* printed;   // the name in the "lecze" line
};

void rebuildOne(const RebuildCase& c) {
  SCOPED_TRACE(std::string("tarven ") + c.argument + " on " + c.onDisk);
  Dir d("one");
  d.table(c.fixture, c.onDisk);
  d.table("DELETED.DBF", "OTHER.DBF");  // a table that is not named stays as it is
  d.put("README.TXT", "not a table\n");
  Reference ref = referenceOf(d, {c.onDisk});
  Files before = d.files();
  ProcessResult r = tarven(d, {c.argument});
  expectRebuildOutput(r, {c.printed});
  expectOutcome(d, before, {c.onDisk}, ref, r);
}

TEST(TarvenE2E, RebuildsATableUnderItsOwnName) {
  const RebuildCase cases[] = {
      {"CUSTOMER.DBF", "CUSTOMER.DBF", "CUSTOMER", "CUSTOMER.DBF"},
      {"CUSTOMER.DBF", "CUSTOMER.DBF", "CUSTOMER.DBF", "CUSTOMER.DBF"},
      {"CUSTOMER.DBF", "CUSTOMER.DBF", "customer.dbf", "customer.DBF"},
      {"orders.dbf", "orders.dbf", "orders", "orders.DBF"},
      {"orders.dbf", "orders.dbf", "ORDERS.DBF", "ORDERS.DBF"},
      // nine letters: the scratch name is cut to seven
      {"CUSTOMER.DBF", "CUSTOMERS.DBF", "CUSTOMERS.dbf", "CUSTOMERS.DBF"},
      {"NOTES.DBF", "NOTESBOOK.DBF", "NOTESBOOK", "NOTESBOOK.DBF"},
      // seven letters and fewer
      {"CUSTOMER.DBF", "CUSTOME.DBF", "CUSTOME", "CUSTOME.DBF"},
      {"CUSTOMER.DBF", "CU.DBF", "CU", "CU.DBF"},
      {"CUSTOMER.DBF", "customers.dbf", "CUSTOMERS", "CUSTOMERS.DBF"},
      {"NOTES.DBF", "Notes.Dbf", "notes", "notes.DBF"},
  };
  for (const RebuildCase& c : cases) rebuildOne(c);
}

// A one-letter name is also the name of a work area (A to J) or of the memory-variable alias (M):
// the table is still a table to rebuild.
TEST(TarvenE2E, RebuildsATableWithAOneLetterName) {
  const RebuildCase cases[] = {
      {"CUSTOMER.DBF", "C.DBF", "C", "C.DBF"},
      {"NOTES.DBF", "M.DBF", "M", "M.DBF"},
      {"CUSTOMER.DBF", "X.DBF", "X", "X.DBF"},
  };
  for (const RebuildCase& c : cases) rebuildOne(c);
}

TEST(TarvenE2E, RebuildsMemoTablesAndDeletedRecords) {
  const RebuildCase cases[] = {
      {"NOTES.DBF", "NOTES.DBF", "NOTES", "NOTES.DBF"},
      {"DELMEMO.DBF", "DELMEMO.DBF", "DELMEMO", "DELMEMO.DBF"},
      {"MEMOPERL.DBF", "MEMOPERL.DBF", "MEMOPERL", "MEMOPERL.DBF"},
      {"NAME10.DBF", "NAME10.DBF", "NAME10", "NAME10.DBF"},
      {"EMPTYMEM.DBF", "EMPTYMEM.DBF", "EMPTYMEM", "EMPTYMEM.DBF"},
      {"DELETED.DBF", "DELETED.DBF", "DELETED", "DELETED.DBF"},
  };
  for (const RebuildCase& c : cases) rebuildOne(c);
}

TEST(TarvenE2E, RebuildsTablesOfOtherWriters) {
  const RebuildCase cases[] = {
      {"CUSTPERL.DBF", "CUSTPERL.DBF", "CUSTPERL", "CUSTPERL.DBF"},
      {"CUSTNODE.DBF", "CUSTNODE.DBF", "CUSTNODE", "CUSTNODE.DBF"},
      {"CUSTGDAL.DBF", "CUSTGDAL.DBF", "CUSTGDAL", "CUSTGDAL.DBF"},
      {"NUMDEC.DBF", "NUMDEC.DBF", "NUMDEC", "NUMDEC.DBF"},
      {"MAXFLD.DBF", "MAXFLD.DBF", "MAXFLD", "MAXFLD.DBF"},
      {"EMPTY.DBF", "EMPTY.DBF", "EMPTY", "EMPTY.DBF"},
      // no end-of-file byte is no damage (the damaged tables are in tarven_heal_test.cpp)
      {"NOEOF.DBF", "NOEOF.DBF", "NOEOF", "NOEOF.DBF"},
  };
  for (const RebuildCase& c : cases) rebuildOne(c);
}

TEST(TarvenE2E, StarRebuildsEveryTable) {
  const std::vector<std::string> tables{"CUSTOMER.DBF", "DELETED.DBF", "NOTES.DBF", "DELMEMO.DBF", "orders.dbf",
                                        "NAME10.DBF",   "NUMDEC.DBF",  "EMPTY.DBF", "BADCOUNT.DBF"};
  for (const char* arg : {"*", "*.DBF"}) {
    SCOPED_TRACE(std::string("tarven ") + arg);
    Dir d("star");
    for (const std::string& t : tables) d.table(t);
    d.put("README.TXT", "not a table\n");
    d.put("NOTES.BAK", "a backup that is no table\n");
    Reference ref = referenceOf(d, tables);
    Files before = d.files();
    ProcessResult r = tarven(d, {arg});
    // The order is the directory's: compare as sets.
    std::multiset<std::string> want;
    for (const std::string& t : tables) want.insert("lecze " + upper(t));
    want.insert("   naprawiono: licznik rekordow w naglowku 62 -> 12");  // BADCOUNT's
    EXPECT_EQ(rebuildLines(r), want) << show(r);
    expectOutcome(d, before, tables, ref, r);
  }
}

// ---- scratch names that are taken ----

TEST(TarvenE2E, ScratchNameTakenByAnotherFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> tables;  // fixture, name on disk
    std::vector<std::pair<std::string, std::string>> files;   // other files: name, bytes
    std::string argument;
    std::vector<std::string> rebuilt;                          // tables on disk the run rebuilds
  } cases[] = {
      {"the table's scratch name is its own", {{"CUSTOMER.DBF", "ABCDEFG_.DBF"}}, {}, "ABCDEFG_", {"ABCDEFG_.DBF"}},
      {"a memo table whose scratch name is its own", {{"NOTES.DBF", "NOTESBK_.DBF"}}, {}, "NOTESBK_", {"NOTESBK_.DBF"}},
      {"a separate table under the scratch name",
       {{"CUSTOMER.DBF", "CUSTOMER.DBF"}, {"DELETED.DBF", "CUSTOME_.DBF"}}, {}, "CUSTOMER", {"CUSTOMER.DBF"}},
      {"a separate memo table under the scratch name",
       {{"CUSTOMER.DBF", "CUSTOMER.DBF"}, {"NOTES.DBF", "CUSTOME_.DBF"}}, {}, "CUSTOMER", {"CUSTOMER.DBF"}},
      {"a stale memo file under the scratch name",
       {{"CUSTOMER.DBF", "CUSTOMER.DBF"}}, {{"CUSTOME_.DBT", std::string(512, '\x5A') + "stale"}}, "CUSTOMER",
       {"CUSTOMER.DBF"}},
      {"a memo table beside a table and a memo file under its scratch name",
       {{"NOTES.DBF", "NOTES.DBF"}, {"CUSTOMER.DBF", "NOTES_.DBF"}}, {{"NOTES_.DBT", "stale memo\x1A\x1A"}}, "NOTES",
       {"NOTES.DBF"}},
      {"several candidate scratch names taken",
       {{"CUSTOMER.DBF", "CUSTOMER.DBF"}, {"DELETED.DBF", "CUSTOME_.DBF"}, {"EMPTY.DBF", "CUSTOMA_.DBF"},
        {"NUMDEC.DBF", "CUSTOM0_.DBF"}, {"BADCOUNT.DBF", "CUSTOMZ_.DBF"}},
       {{"CUSTOMB_.DBT", "stale"}, {"CUSTOM1_.DBT", "stale"}}, "CUSTOMER", {"CUSTOMER.DBF"}},
      {"a scratch name taken in another letter case",
       {{"orders.dbf", "orders.dbf"}, {"CUSTOMER.DBF", "ORDERS_.DBF"}}, {}, "orders", {"orders.dbf"}},
      {"the scratch table of a nine-letter name taken",
       {{"NOTES.DBF", "NOTESBOOK.DBF"}, {"DELMEMO.DBF", "NOTESBO_.DBF"}}, {}, "NOTESBOOK", {"NOTESBOOK.DBF"}},
      {"both tables rebuilt by *",
       {{"CUSTOMER.DBF", "CUSTOMER.DBF"}, {"DELETED.DBF", "CUSTOME_.DBF"}}, {}, "*", {"CUSTOMER.DBF", "CUSTOME_.DBF"}},
      {"a memo table and the table under its scratch name rebuilt by *",
       {{"NOTES.DBF", "NOTES.DBF"}, {"DELMEMO.DBF", "NOTES_.DBF"}}, {}, "*", {"NOTES.DBF", "NOTES_.DBF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d("collide");
    for (const auto& t : c.tables) d.table(t.first, t.second);
    for (const auto& f : c.files) d.put(f.first, f.second);
    std::vector<std::string> all;
    for (const auto& t : c.tables) all.push_back(t.second);
    Reference ref = referenceOf(d, all);
    Files before = d.files();
    ProcessResult r = tarven(d, {c.argument});
    std::multiset<std::string> want;
    for (const std::string& t : c.rebuilt) want.insert("lecze " + (c.argument == "*" ? upper(t) : c.argument + ".DBF"));
    EXPECT_EQ(rebuildLines(r), want) << show(r);
    // Each rebuilt table holds its own records; the others stay byte for byte.
    expectOutcome(d, before, c.rebuilt, ref, r);
  }
}

// When every scratch name of the form is taken the rebuild fails and nothing is touched.
TEST(TarvenE2E, NoFreeScratchNameFailsCleanly) {
  Dir d("nofree");
  d.table("CUSTOMER.DBF");
  d.put("CUSTOME_.DBT", "taken");
  for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_")) d.put(std::string("CUSTOM") + c + "_.DBT", "taken");
  Files before = d.files();
  ProcessResult r = tarven(d, {"CUSTOMER"});
  ASSERT_FALSE(r.timedOut) << show(r);
  EXPECT_EQ(r.exitCode, 1) << show(r);
  EXPECT_TRUE(hasLineStarting(r, "--!-- CUSTOMER.DBF")) << show(r);
  EXPECT_EQ(d.files(), before) << "the directory changed: " << names(d.files());
}

// The program keeps the names it works with in memory variables; a table with fields of the same
// names (read first while the table is open) must not make it use other files.
TEST(TarvenE2E, FieldsNamedLikeTheProgramsVariables) {
  std::string table = makeTable({{"WWW", 'C', 10}, {"WWW_", 'C', 10}, {"DBF", 'C', 12}, {"DBF_", 'C', 12},
                                 {"DBF___", 'C', 12}, {"PPP", 'C', 12}, {"AKAT", 'C', 10}},
                                3, [](uint32_t i) {
                                  char rec[128];
                                  std::snprintf(rec, sizeof rec, "%c%-10s%-10s%-12s%-12s%-12s%-12s%-10s",
                                                i == 2 ? '*' : ' ', "VICTIM", "VICTIM_", "VICTIM.DBF", "VICTIM_.DBF",
                                                "VICTIM.DBF", "VICTIM.DBF", "*");
                                  return std::string(rec);
                                });
  for (const char* arg : {"FIELDS", "*"}) {
    SCOPED_TRACE(std::string("tarven ") + arg);
    Dir d("fields");
    d.put("FIELDS.DBF", table);
    d.table("CUSTOMER.DBF", "VICTIM.DBF");
    d.table("DELETED.DBF", "VICTIM_.DBF");
    Reference ref = referenceOf(d, {"FIELDS.DBF", "VICTIM.DBF", "VICTIM_.DBF"});
    Files before = d.files();
    ProcessResult r = tarven(d, {arg});
    if (std::string(arg) == "*") {
      expectOutcome(d, before, {"FIELDS.DBF", "VICTIM.DBF", "VICTIM_.DBF"}, ref, r);
    } else {
      expectRebuildOutput(r, {"FIELDS.DBF"});
      expectOutcome(d, before, {"FIELDS.DBF"}, ref, r);
    }
  }
}

// ---- tables that cannot be rebuilt ----

TEST(TarvenE2E, UnopenableTableIsLeftAlone) {
  std::string header = readBytes(kTables + "CUSTOMER.DBF").substr(0, 20);
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const Dir&)> make;
  } cases[] = {
      {"a memo table whose memo file is missing", "NODBT.DBF", [](const Dir& d) { d.table("NODBT.DBF"); }},
      {"a text file", "JUNK.DBF", [](const Dir& d) { d.put("JUNK.DBF", "this is not a table at all\r\n"); }},
      {"an empty file", "ZERO.DBF", [](const Dir& d) { d.put("ZERO.DBF", ""); }},
      {"a header cut short", "SHORT.DBF", [&](const Dir& d) { d.put("SHORT.DBF", header); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d("bad");
    c.make(d);
    d.put("README.TXT", "not a table\n");
    Files before = d.files();
    ProcessResult r = tarven(d, {baseName(c.name)});
    ASSERT_FALSE(r.timedOut) << show(r);
    EXPECT_EQ(r.exitCode, 1) << show(r);
    EXPECT_TRUE(hasLineStarting(r, "--!-- " + c.name)) << show(r);
    EXPECT_EQ(nonEmptyLines(r.out).back(), "---KONIEC---") << show(r);
    EXPECT_EQ(d.files(), before) << "the directory changed: " << names(d.files());
  }
}

TEST(TarvenE2E, StarGoesOnPastTablesItCannotRebuild) {
  Dir d("starbad");
  d.table("CUSTOMER.DBF");
  d.table("NOTES.DBF");
  d.table("NODBT.DBF");
  d.put("JUNK.DBF", "this is not a table at all\r\n");
  d.table("orders.dbf");
  std::vector<std::string> good{"CUSTOMER.DBF", "NOTES.DBF", "orders.dbf"};
  Reference ref = referenceOf(d, good);
  Files before = d.files();
  ProcessResult r = tarven(d, {"*"});
  EXPECT_TRUE(hasLineStarting(r, "--!-- NODBT.DBF")) << show(r);
  EXPECT_TRUE(hasLineStarting(r, "--!-- JUNK.DBF")) << show(r);
  for (const std::string& t : good) EXPECT_FALSE(hasLineStarting(r, "--!-- " + upper(t))) << show(r);
  expectOutcome(d, before, {"CUSTOMER.DBF", "NOTES.DBF", "orders.dbf", "NODBT.DBF", "JUNK.DBF"}, ref, r);
}

TEST(TarvenE2E, TableOpenInAnotherProcessIsLeftAlone) {
  struct Case {
    const char* fixture;
    const char* mode;
  } cases[] = {{"CUSTOMER.DBF", "EXCLUSIVE"}, {"CUSTOMER.DBF", "SHARED"}, {"NOTES.DBF", "EXCLUSIVE"},
               {"NOTES.DBF", "FLOCK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " held " + c.mode);
    Dir d("held");
    Dir control("control");
    d.table(c.fixture);
    d.table("DELETED.DBF");
    std::string release = control.at("release");
    Reference ref = referenceOf(d, {c.fixture, "DELETED.DBF"});
    Files before = d.files();
    {
      Child holder(VL_VELLUM, {kHolder, c.fixture, c.mode, release}, d.path);
      ASSERT_TRUE(holder.waitFor("HELD\n")) << holder.output();
      ProcessResult r = tarven(d, {baseName(c.fixture)});
      ASSERT_FALSE(r.timedOut) << show(r);
      EXPECT_EQ(r.exitCode, 1) << show(r);
      EXPECT_TRUE(hasLineStarting(r, "--!-- " + std::string(c.fixture))) << show(r);
      EXPECT_EQ(d.files(), before) << "the directory changed: " << names(d.files());
      // With '*' the other table is still rebuilt.
      ProcessResult star = tarven(d, {"*"});
      EXPECT_TRUE(hasLineStarting(star, "--!-- " + std::string(c.fixture))) << show(star);
      expectOutcome(d, before, {c.fixture, "DELETED.DBF"}, ref, star);
      control.put("release", "");
      EXPECT_EQ(holder.finish(kTimeout), 0) << holder.output();
    }
    // Once the other program is done the table rebuilds.
    Files now = d.files();
    ProcessResult r = tarven(d, {baseName(c.fixture)});
    expectOutcome(d, now, {c.fixture}, ref, r);
  }
}

// ---- injected failures ----

// Steps the nth call of `op` up from 1 until a run no longer reaches it; every run either
// rebuilds the table or fails and leaves everything as it was.
void failEachCall(const std::string& op, const std::vector<std::string>& tables, const std::string& argument) {
  Dir probe("probe");
  for (const std::string& t : tables) probe.table(t);
  Reference ref = referenceOf(probe, tables);
  int struckRuns = 0, failedRuns = 0, failures = failuresSoFar();
  for (int n = 1;; ++n) {
    SCOPED_TRACE("VL_TARVEN_FAULT=" + op + ":" + std::to_string(n) + ", tarven " + argument);
    ASSERT_LT(n, 5000) << "the fault is still reached";
    Dir d("fault");
    for (const std::string& t : tables) d.table(t);
    d.put("README.TXT", "not a table\n");
    Files before = d.files();
    ProcessResult r = tarvenFault(d, {argument}, "VL_TARVEN_FAULT", op + ":" + std::to_string(n));
    ASSERT_FALSE(r.timedOut) << show(r);
    ASSERT_NE(r.exitCode, kCrashExit) << show(r);
    expectOutcome(d, before, tables, ref, r);
    if (failuresSoFar() > failures) return;  // the first run that goes wrong tells enough
    if (!faultStruck(r)) {
      EXPECT_EQ(r.exitCode, 0) << show(r);
      break;
    }
    ++struckRuns;
    failedRuns += r.exitCode != 0;
  }
  std::printf("[ note ] %s faults: %d runs reached the fault, %d of them failed cleanly\n", op.c_str(), struckRuns,
              failedRuns);
  EXPECT_GT(struckRuns, 0) << "no run reached a " << op << " fault: the injection does not work";
}

TEST(TarvenE2E, FailureAtEachRenameLeavesTheTable) {
  for (const char* t : {"CUSTOMER.DBF", "NOTES.DBF", "orders.dbf"}) failEachCall("rename", {t}, baseName(t));
  failEachCall("rename", {"CUSTOMER.DBF", "NOTES.DBF"}, "*");
}

TEST(TarvenE2E, FailureInTheCopyLeavesTheTable) {
  for (const char* op : {"write", "commit", "open", "read"})
    for (const char* t : {"CUSTOMER.DBF", "NOTES.DBF"}) failEachCall(op, {t}, baseName(t));
}

// A full disk: writes stop after a number of bytes.
TEST(TarvenE2E, FullDiskLeavesTheTable) {
  for (const char* t : {"CUSTOMER.DBF", "NOTES.DBF"}) {
    Dir probe("probe");
    probe.table(t);
    Reference ref = referenceOf(probe, {t});
    int failures = failuresSoFar();
    for (uint64_t limit = 0;; limit += 97) {
      SCOPED_TRACE(std::string(t) + " with writes stopped after " + std::to_string(limit) + " bytes");
      ASSERT_LT(limit, 100000u) << "the limit is still reached";
      Dir d("full");
      d.table(t);
      Files before = d.files();
      ProcessResult r = tarvenFault(d, {baseName(t)}, "VL_TARVEN_FAULT", "write-limit:" + std::to_string(limit));
      expectOutcome(d, before, {t}, ref, r);
      if (failuresSoFar() > failures || !faultStruck(r)) break;
    }
  }
}

// A failed delete cannot always be undone (the file it was to remove stays), but the table is
// never lost and a run that says it succeeded leaves nothing behind.
TEST(TarvenE2E, FailureAtEachDeleteKeepsTheTable) {
  for (const char* t : {"CUSTOMER.DBF", "NOTES.DBF"}) {
    Dir probe("probe");
    probe.table(t);
    Reference ref = referenceOf(probe, {t});
    int failures = failuresSoFar();
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string("VL_TARVEN_FAULT=delete:") + std::to_string(n) + ", tarven " + t);
      ASSERT_LT(n, 1000);
      Dir d("delete");
      d.table(t);
      d.put("README.TXT", "not a table\n");
      Files before = d.files();
      ProcessResult r = tarvenFault(d, {baseName(t)}, "VL_TARVEN_FAULT", "delete:" + std::to_string(n));
      ASSERT_FALSE(r.timedOut) << show(r);
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << show(r);
      if (d.get(t) != before.at(t) || (before.count(memoName(t)) && d.get(memoName(t)) != before.at(memoName(t))))
        expectSameContent(d, t, ref);
      EXPECT_EQ(d.get("README.TXT"), before.at("README.TXT"));
      if (r.exitCode == 0) {
        EXPECT_EQ(names(d.files()), names(before)) << show(r);
      }
      if (failuresSoFar() > failures || !faultStruck(r)) break;
    }
  }
}

// ---- crashes ----

std::string lowerName(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool hasNameIgnoringCase(const Files& files, const std::string& name) {
  for (const auto& f : files)
    if (lowerName(f.first) == lowerName(name)) return true;
  return false;
}

// The state a killed run left is completed by the next run: the table then holds all its
// records, no .OLD or .OBT file is left, and the next run adds nothing of its own.
// Returns whether the crash left the table only under its backup name.
bool expectRecovered(const Dir& d, const Files& before, const Files& afterCrash, const std::string& table,
                     const std::string& argument, const Reference& ref) {
  std::string base = baseName(table);
  bool interrupted = !hasNameIgnoringCase(afterCrash, table) && hasNameIgnoringCase(afterCrash, base + ".OLD");
  ProcessResult r = tarven(d, {argument});
  EXPECT_FALSE(r.timedOut) << show(r);
  if (r.timedOut) return interrupted;
  SCOPED_TRACE("the directory after the crash: " + names(afterCrash));
  if (interrupted) {
    EXPECT_NE(lowerName(r.out + r.err).find(lowerName(base + ".OLD")), std::string::npos)
        << "the recovery of " << base << ".OLD is not reported\n" << show(r);
  }
  // Only files the crashed run left (a complete scratch table counts as a table of its own)
  // may fail under '*'.
  for (const std::string& l : lines(r.out)) {
    if (l.rfind("--!--", 0) == 0) {
      EXPECT_TRUE(argument == "*" && l.find(upper(base) + ".DBF") == std::string::npos) << show(r);
    }
  }
  if (argument != "*") {
    EXPECT_EQ(r.exitCode, 0) << show(r);
  }
  Files after = d.files();
  EXPECT_FALSE(hasNameIgnoringCase(after, base + ".OLD")) << names(after);
  EXPECT_FALSE(hasNameIgnoringCase(after, base + ".OBT")) << names(after);
  for (const auto& f : after)
    EXPECT_TRUE(before.count(f.first) || afterCrash.count(f.first)) << f.first << " was left by the run after the crash";
  for (const auto& f : before) {
    if (f.first != table && f.first != memoName(table)) {
      EXPECT_TRUE(after.count(f.first) && after.at(f.first) == f.second) << f.first << " was changed";
    }
  }
  expectSameContent(d, table, ref);
  return interrupted;
}

TEST(TarvenE2E, CrashAtEachRenameIsCompletedByTheNextRun) {
  for (const char* t : {"CUSTOMER.DBF", "NOTES.DBF", "orders.dbf"}) {
    Dir probe("probe");
    probe.table(t);
    Reference ref = referenceOf(probe, {t});
    int crashes = 0, interrupted = 0;
    for (const char* when : {"before", "after"})
      for (const std::string& rerun : {baseName(t), std::string("*")}) {
        int failures = failuresSoFar();
        for (int n = 1;; ++n) {
          std::string spec = "rename:" + std::to_string(n) + ":" + when;
          SCOPED_TRACE(std::string(t) + ", VL_TARVEN_CRASH=" + spec + ", then tarven " + rerun);
          ASSERT_LT(n, 100);
          Dir d("crash");
          d.table(t);
          d.put("README.TXT", "not a table\n");
          Files before = d.files();
          ProcessResult crashed = tarvenFault(d, {baseName(t)}, "VL_TARVEN_CRASH", spec);
          ASSERT_FALSE(crashed.timedOut) << show(crashed);
          if (crashed.exitCode != kCrashExit) {
            // No nth rename: an ordinary run.
            expectOutcome(d, before, {t}, ref, crashed);
            EXPECT_EQ(crashed.exitCode, 0) << show(crashed);
            break;
          }
          ++crashes;
          interrupted += expectRecovered(d, before, d.files(), t, rerun, ref);
          if (failuresSoFar() > failures) break;
        }
      }
    std::printf("[ note ] %s: %d crashes, %d of them left the table under its backup name\n", t, crashes, interrupted);
    EXPECT_GT(crashes, 0) << "no run crashed: the crash hook does not work";
    EXPECT_GT(interrupted, 0) << "no crash came between the renames";
  }
}

// A real kill at some moment of a long rebuild; the next run completes it.
TEST(TarvenE2E, KilledRunIsCompletedByTheNextRun) {
  const uint32_t kRecords = 200000;
  const std::string original = bigTable(kRecords);
  struct Trigger {
    const char* what;
    std::function<bool(const Dir&, int elapsedMs)> fire;
  } triggers[] = {
      {"at once", [](const Dir&, int) { return true; }},
      {"after 20 ms", [](const Dir&, int ms) { return ms >= 20; }},
      {"after 60 ms", [](const Dir&, int ms) { return ms >= 60; }},
      {"after 150 ms", [](const Dir&, int ms) { return ms >= 150; }},
      {"after 300 ms", [](const Dir&, int ms) { return ms >= 300; }},
      {"when a scratch file appears",
       [](const Dir& d, int) {
         for (const auto& e : fs::directory_iterator(d.path))
           if (e.path().filename() != "BIG.DBF" && e.path().filename() != "README.TXT") return true;
         return false;
       }},
      {"when a scratch file passes half the table",
       [&](const Dir& d, int) {
         for (const auto& e : fs::directory_iterator(d.path)) {
           std::error_code ec;
           if (e.path().filename() != "BIG.DBF" && e.path().filename() != "README.TXT" &&
               fs::file_size(e.path(), ec) > original.size() / 2)
             return true;
         }
         return false;
       }},
      {"when the table's own file is gone",
       [](const Dir& d, int) { return !fs::exists(d.at("BIG.DBF")) && !fs::exists(d.at("big.dbf")); }},
  };
  int killedMidway = 0;
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(std::string("killed ") + t.what);
    Dir d("kill");
    d.put("BIG.DBF", original);
    d.put("README.TXT", "not a table\n");
    Files before = d.files();
    Files afterKill;
    {
      Child run(VL_TARVEN, {"BIG"}, d.path);
      auto start = std::chrono::steady_clock::now();
      while (run.running()) {
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (t.fire(d, ms)) {
          run.killNow();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      int code = run.finish(kTimeout);
      std::printf("[ note ] killed %s: exit %d\n", t.what, code);
      killedMidway += code == 128 + SIGKILL;
      afterKill = d.files();
    }
    bool interrupted = !afterKill.count("BIG.DBF") && hasNameIgnoringCase(afterKill, "BIG.OLD");
    ProcessResult r = tarven(d, {"BIG"});
    ASSERT_FALSE(r.timedOut) << show(r);
    EXPECT_EQ(r.exitCode, 0) << show(r);
    if (interrupted) {
      EXPECT_NE(lowerName(r.out + r.err).find("big.old"), std::string::npos) << show(r);
    }
    Files after = d.files();
    ASSERT_TRUE(after.count("BIG.DBF")) << names(after);
    EXPECT_FALSE(hasNameIgnoringCase(after, "BIG.OLD")) << names(after);
    // The killed run's scratch copy and its note go too: the second run removes them.
    for (const auto& f : after)
      EXPECT_TRUE(f.first == "BIG.DBF" || f.first == "README.TXT") << f.first << " was left behind";
    EXPECT_EQ(after.at("README.TXT"), before.at("README.TXT"));
    EXPECT_EQ(headerCount(after.at("BIG.DBF")), kRecords);
    EXPECT_TRUE(fieldsAndRecords(after.at("BIG.DBF")) == fieldsAndRecords(original))
        << "the rebuilt table does not hold the records it had";
  }
  EXPECT_GT(killedMidway, 0) << "every run ended before it could be killed";
}

// Every valid fixture, rebuilt by '*', reads in python3-dbf as the stored dump of the original
// says (tests/fixtures/dumps), blanks in the form our driver writes them.
TEST(TarvenE2E, RebuiltTablesMatchTheStoredThirdPartyDumps) {
  if (!havePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed (tools/install-deps.sh installs it)";
  Dir d("dumps");
  std::vector<std::string> tables;
  for (const auto& e : fs::directory_iterator(kSource + "/tests/fixtures/dumps")) {
    std::string base = e.path().stem().string();
    std::string table = fs::exists(kTables + base + ".DBF") ? base + ".DBF" : base + ".dbf";
    d.table(table);
    tables.push_back(table);
  }
  ASSERT_FALSE(tables.empty());
  ProcessResult r = tarven(d, {"*"});
  ASSERT_FALSE(r.timedOut) << show(r);
  EXPECT_EQ(r.exitCode, 0) << show(r);
  for (const std::string& t : tables) {
    SCOPED_TRACE(t);
    rddtest::Dump want = rddtest::parseDump(readBytes(kSource + "/tests/fixtures/dumps/" + baseName(t) + ".txt"));
    rddtest::canonicalise(&want);
    // The dump format drops trailing blanks of texts; the stored orders.txt still has them in
    // its memo values.
    for (auto& rec : want.values)
      for (std::string& v : rec)
        while (v.size() > 2 && v.front() == '"' && v.back() == '"' && v[v.size() - 2] == ' ') v.erase(v.size() - 2, 1);
    rddtest::Dump got;
    std::string error;
    ASSERT_TRUE(thirdPartyDump(d, t, &got, &error)) << error;
    EXPECT_EQ(rddtest::dumpDifference(want, got, true), "");
  }
}

// A run that finds an interrupted rebuild and is itself stopped while it puts the table back (a
// rename fails, or the process ends at a rename) leaves what a later plain run still completes.
void interruptRecovery(const std::string& t, const std::string& var) {
  Dir probe("probe");
  probe.table(t);
  Reference ref = referenceOf(probe, {t});
  std::string base = baseName(t);
  int failures = failuresSoFar(), secondStops = 0;
  for (int crashAt = 1; crashAt < 100 && failuresSoFar() == failures; ++crashAt) {
    for (const char* when : {"before", "after"}) {
      // Where the first crash leaves the table only under its backup name.
      auto crashFirst = [&](const Dir& d) {
        d.table(t);
        d.put("README.TXT", "not a table\n");
        return tarvenFault(d, {base}, "VL_TARVEN_CRASH", "rename:" + std::to_string(crashAt) + ":" + when);
      };
      {
        Dir d("first");
        ProcessResult first = crashFirst(d);
        if (first.exitCode != kCrashExit || d.has(t) || !hasNameIgnoringCase(d.files(), base + ".OLD")) continue;
      }
      for (int n = 1; n < 100; ++n) {
        std::string spec = "rename:" + std::to_string(n);
        SCOPED_TRACE(t + ": VL_TARVEN_CRASH=rename:" + std::to_string(crashAt) + ":" + when + ", then " + var + "=" +
                     spec + ", then a plain run");
        Dir d("again");
        Files before;
        {
          Dir pristine("pristine");
          pristine.table(t);
          pristine.put("README.TXT", "not a table\n");
          before = pristine.files();
        }
        ASSERT_EQ(crashFirst(d).exitCode, kCrashExit);
        Files afterCrash = d.files();
        ProcessResult second = tarvenFault(d, {base}, var, spec);
        ASSERT_FALSE(second.timedOut) << show(second);
        bool stopped = var == "VL_TARVEN_CRASH" ? second.exitCode == kCrashExit : faultStruck(second);
        if (!stopped) break;
        ++secondStops;
        Files afterSecond = d.files();
        for (const auto& f : afterCrash) afterSecond.insert(f);  // either run may have left scratch files
        expectRecovered(d, before, afterSecond, t, base, ref);
        if (failuresSoFar() > failures) break;
      }
    }
  }
  EXPECT_GT(secondStops, 0) << "no recovery was interrupted";
}

TEST(TarvenE2E, RecoveryStoppedByAFailedRenameIsCompletedLater) { interruptRecovery("CUSTOMER.DBF", "VL_TARVEN_FAULT"); }
TEST(TarvenE2E, RecoveryStoppedByACrashIsCompletedLater) { interruptRecovery("CUSTOMER.DBF", "VL_TARVEN_CRASH"); }
TEST(TarvenE2E, MemoRecoveryStoppedByAFailedRenameIsCompletedLater) {
  interruptRecovery("NOTES.DBF", "VL_TARVEN_FAULT");
}
TEST(TarvenE2E, MemoRecoveryStoppedByACrashIsCompletedLater) { interruptRecovery("NOTES.DBF", "VL_TARVEN_CRASH"); }
