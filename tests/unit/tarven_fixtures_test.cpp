// tarven on the tables other programs wrote (tests/fixtures/tables): each is rebuilt by running
// `tarven NAME` as a process in a scratch copy of the whole fixture directory, and the rebuilt
// table is then read by a third-party reader (tools/dbfdump.py over Debian's python3-dbf) and
// compared with the stored dump. Memo texts are also compared byte for byte, straight from the
// files (the dump drops trailing blanks). The damaged tables must come out healed, and a table
// that cannot be opened must be left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "rdd_util.h"

using namespace rddtest;

namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every process gets a time limit (and stdin from a pipe, never a terminal).
ProcessResult runLimited(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {"-k", "10", "120", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess("/usr/bin/timeout", argv, {}, "", dir);
}

ProcessResult dumpTool(const std::string& path) {
  return runLimited("/usr/bin/python3", {std::string(VL_SOURCE_DIR) + "/tools/dbfdump.py", path}, "");
}

// The files of a directory by name, with their bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

std::vector<std::string> lowerNames(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(lower(name));
  std::sort(names.begin(), names.end());
  return names;
}

// The file of a directory whose name is `name` regardless of case ("" when there is none).
std::string findFile(const std::map<std::string, std::string>& files, const std::string& name) {
  for (const auto& [n, bytes] : files)
    if (lower(n) == lower(name)) return n;
  return "";
}

uint32_t le(const std::string& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// A DBF file read straight from its bytes, independently of the run-time's driver.
struct RawTable {
  struct Field {
    char type;
    size_t len, offset;
  };
  std::string bytes;
  uint32_t count = 0;
  size_t headerLen = 0, recordLen = 0;
  std::vector<Field> fields;

  explicit RawTable(std::string b) : bytes(std::move(b)) {
    if (bytes.size() < 32) return;
    count = le(bytes, 4, 4);
    headerLen = le(bytes, 8, 2);
    recordLen = le(bytes, 10, 2);
    size_t offset = 1;
    for (size_t at = 32; at + 32 <= headerLen && at < bytes.size() && bytes[at] != '\x0D'; at += 32) {
      size_t len = static_cast<unsigned char>(bytes[at + 16]);
      fields.push_back({bytes[at + 11], len, offset});
      offset += len;
    }
  }
  // The whole records present: no more than the header says, none past the file's end, and none
  // from an end-of-file byte where a record's flag would be.
  size_t records() const {
    size_t n = 0;
    while (n < count && headerLen + (n + 1) * recordLen <= bytes.size() && bytes[headerLen + n * recordLen] != '\x1A') ++n;
    return n;
  }
  std::string field(size_t record, const Field& f) const {
    return bytes.substr(headerLen + record * recordLen + f.offset, f.len);
  }
};

// The memo texts of every record, one list per memo field, as a DBT file holds them: from the
// record's block (512 bytes each) to the first end-of-text byte. A blank reference, or one past
// the end of the file, is the empty text.
std::vector<std::vector<std::string>> memoTexts(const RawTable& t, const std::string& dbt) {
  std::vector<std::vector<std::string>> out;
  for (size_t r = 0; r < t.records(); ++r) {
    std::vector<std::string> texts;
    for (const RawTable::Field& f : t.fields) {
      if (f.type != 'M') continue;
      std::string ref = t.field(r, f);
      ref.erase(0, ref.find_first_not_of(' '));
      size_t block = ref.empty() ? 0 : std::stoul(ref);
      std::string text;
      if (block > 0 && block * 512 < dbt.size()) {
        size_t end = dbt.find('\x1A', block * 512);
        text = dbt.substr(block * 512, (end == std::string::npos ? dbt.size() : end) - block * 512);
      }
      texts.push_back(text);
    }
    out.push_back(texts);
  }
  return out;
}

bool hasMemo(const RawTable& t) {
  return std::any_of(t.fields.begin(), t.fields.end(), [](const RawTable::Field& f) { return f.type == 'M'; });
}

// Memo values of a dump without trailing blanks. The dump format drops them, but the stored dump
// of orders.dbf was written keeping them ("note. "), so both sides are compared without them;
// compareMemos checks the memo texts exactly, from the files.
void dropMemoBlanks(Dump* d) {
  for (auto& rec : d->values)
    for (size_t k = 0; k < rec.size() && k < d->fields.size(); ++k) {
      std::string& v = rec[k];
      if (d->fields[k].type != 'M' || v.size() < 2 || v.back() != '"') continue;
      size_t end = v.size() - 1;
      while (end > 1 && v[end - 1] == ' ') --end;
      v.erase(end, v.size() - 1 - end);
    }
}

// The damaged tables and what a sound reader finds in them (tests/fixtures/README.md): what a
// rebuild must turn them into.
struct Damaged {
  const char* stem;
  const char* like;  // the valid table it is a damaged copy of
  size_t records;
  bool kept;         // the original stays beside the rebuilt table (STEM.OLD, STEM.OBT)
} const kDamaged[] = {
    {"BADCOUNT", "CUSTOMER", 12, false},  // the header claims 62
    {"NOEOF", "CUSTOMER", 12, false},     // no end-of-file byte
    {"GARBAGE", "CUSTOMER", 12, false},   // 200 bytes after the end-of-file byte
    {"TRUNCREC", "CUSTOMER", 7, true},    // ends 30 bytes into record 8: the partial record is gone
    {"BADMEMO", "NOTES", 11, true},       // record 3's memo reference is past the end of the DBT
};

Dump storedDump(const std::string& stem) {
  Dump d = parseDump(readFile(fixtureDir() + "/dumps/" + stem + ".txt"));
  canonicalise(&d);
  dropMemoBlanks(&d);
  return d;
}

// What a damaged table reads like once healed: its valid original's records that survive, and
// for BADMEMO an empty memo where the reference was bad.
Dump healed(const Damaged& c) {
  Dump want = storedDump(c.like);
  want.values.resize(c.records);
  want.deleted.resize(c.records);
  if (std::string(c.stem) == "BADMEMO") want.values[2][2] = "\"\"";
  return want;
}

class TarvenFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    ProcessResult probe = dumpTool(fixtureDir() + "/tables/CUSTOMER.DBF");
    if (probe.exitCode == 3) GTEST_SKIP() << "python3-dbf is not installed (tools/install-deps.sh installs it)";
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    for (const auto& e : fs::directory_iterator(fixtureDir() + "/tables"))
      fs::copy_file(e.path(), fs::path(dir.path) / e.path().filename());
    before = filesOf(dir.path);
  }

  TempDir dir;
  std::map<std::string, std::string> before;

  ProcessResult rebuild(const std::string& stem) {
    ProcessResult r = runLimited(VL_TARVEN, {stem}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("lecze " + stem + ".DBF"), std::string::npos) << r.out;
    return r;
  }

  // The files a rebuild of `stem` that kept the original adds: STEM.OLD (and STEM.OBT), which
  // must hold the original's bytes.
  std::map<std::string, std::string> keptBackups(const std::string& stem) {
    std::map<std::string, std::string> kept;
    kept[stem + ".OLD"] = before[findFile(before, stem + ".dbf")];
    std::string memo = findFile(before, stem + ".dbt");
    if (!memo.empty()) kept[stem + ".OBT"] = before[memo];
    return kept;
  }

  // After `tarven stem`: the directory holds the same files as before, compared without regard
  // to case (no scratch table, memo file or .OLD file left behind, none lost) and, when the
  // rebuild kept the original, its backups with the original's bytes; every file that does not
  // belong to the table has the bytes it had. The file layer may give a file it creates a
  // lower-case name, so a rebuilt CUSTOMER.DBF may come back as customer.dbf.
  void checkOthersUntouched(const std::string& stem, bool kept = false) {
    std::map<std::string, std::string> after = filesOf(dir.path);
    std::map<std::string, std::string> want = before;
    if (kept) {
      for (const auto& [name, bytes] : keptBackups(stem)) {
        want[name] = bytes;
        std::string now = findFile(after, name);
        EXPECT_TRUE(!now.empty() && after[now] == bytes) << name << " does not hold the original";
      }
    }
    EXPECT_EQ(lowerNames(after), lowerNames(want));
    for (const auto& [name, bytes] : before) {
      if (lower(fs::path(name).stem().string()) == lower(stem)) continue;
      std::string now = findFile(after, name);
      EXPECT_TRUE(!now.empty() && after[now] == bytes) << name << " was changed by rebuilding " << stem;
    }
  }

  // The rebuilt table's bytes, checked to be a sound table of `records` records: the header's
  // count is right and the file ends with the end-of-file byte right after the last record.
  RawTable checkTable(const std::string& stem, size_t records) {
    std::map<std::string, std::string> after = filesOf(dir.path);
    std::string table = findFile(after, stem + ".dbf");
    EXPECT_NE(table, "") << "no " << stem << ".dbf after the rebuild";
    RawTable t(table.empty() ? "" : after[table]);
    EXPECT_EQ(t.count, records) << "header record count";
    EXPECT_EQ(t.bytes.size(), t.headerLen + records * t.recordLen + 1) << "the file holds exactly its records";
    EXPECT_TRUE(!t.bytes.empty() && t.bytes.back() == '\x1A') << "end-of-file byte";
    return t;
  }

  // The rebuilt table as the third-party reader sees it, against `want`. The reader prints the
  // file name it was given, and the rebuilt file's name may differ in case (see above); the
  // version byte must be the original's, since each fixture's version says whether it has a DBT
  // memo file and so does the copy. Values the reader shows as blank (NULL) are compared in the
  // canonical form the run-time reads them in: a copy moves values, not bytes, so a blank number
  // comes back as 0, a blank logical as false (an unreadable one too) and an unreadable date
  // ("00000000") as the empty date. An unreadable value in the rebuilt table is a failure.
  void compareDump(const std::string& stem, const std::string& version, const Dump& want) {
    std::string table = findFile(filesOf(dir.path), stem + ".dbf");
    ASSERT_NE(table, "");
    ProcessResult d = dumpTool(dir.file(table));
    ASSERT_EQ(d.exitCode, 0) << "the rebuilt " << table << " does not read:\n" << d.err;
    EXPECT_EQ(d.out.find("=ERR("), std::string::npos) << d.out;
    Dump got = parseDump(d.out);
    canonicalise(&got);
    dropMemoBlanks(&got);
    EXPECT_EQ(lower(got.table), lower(stem + ".dbf"));
    EXPECT_EQ(got.version, version);
    EXPECT_EQ(dumpDifference(want, got, true), "");
  }

  // Puts the fixture directory back as it was, for the next table.
  void restore() {
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
    for (const auto& [name, bytes] : before) writeFile(dir.file(name), bytes);
  }

  // Memo texts byte for byte: the rebuilt table's against the original's.
  void compareMemos(const std::string& stem, const RawTable& rebuilt) {
    if (!hasMemo(rebuilt)) return;
    std::map<std::string, std::string> after = filesOf(dir.path);
    std::string dbt = findFile(after, stem + ".dbt");
    ASSERT_NE(dbt, "") << "no memo file beside the rebuilt " << stem;
    RawTable original(before[findFile(before, stem + ".dbf")]);
    auto want = memoTexts(original, before[findFile(before, stem + ".dbt")]);
    auto got = memoTexts(rebuilt, after[dbt]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(got[r], want[r]) << "memo of record " << r + 1;
  }
};

}  // namespace

TEST_F(TarvenFixtures, EveryValidTableComesBackAsItWas) {
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(fixtureDir() + "/dumps")) {
    std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    Dump want = storedDump(stem);
    rebuild(stem);
    checkOthersUntouched(stem);
    RawTable t = checkTable(stem, want.values.size());
    compareDump(stem, want.version, want);
    compareMemos(stem, t);
    restore();
    ++tables;
  }
  EXPECT_EQ(tables, 14);
}

TEST_F(TarvenFixtures, DamagedTablesComeBackHealed) {
  for (const Damaged& c : kDamaged) {
    SCOPED_TRACE(c.stem);
    Dump want = healed(c);
    rebuild(c.stem);
    checkOthersUntouched(c.stem, c.kept);
    RawTable t = checkTable(c.stem, c.records);
    compareDump(c.stem, want.version, want);
    compareMemos(c.stem, t);
    restore();
  }
}

TEST_F(TarvenFixtures, AnUnopenableTableIsLeftAlone) {
  // NODBT.DBF has a memo field but no DBT file: the open fails, the program ends with a
  // non-zero error level and a report naming the missing memo file, and no file is changed or
  // made (the default error handler's error.log aside).
  ProcessResult r = runLimited(VL_TARVEN, {"NODBT"}, dir.path);
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, std::string> after = filesOf(dir.path);
  std::string log = after.count("error.log") ? after["error.log"] : "";
  after.erase("error.log");
  for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " was made";
  for (const auto& [name, bytes] : before)
    EXPECT_TRUE(after.count(name) && after[name] == bytes) << name << " was changed or removed";
  EXPECT_NE(lower(r.out + r.err + log).find("nodbt.dbt"), std::string::npos)
      << "the report does not name the missing file:\n" << r.out << r.err.substr(0, 600) << log;
}

TEST_F(TarvenFixtures, RebuildingTheWholeDirectory) {
  // `tarven *`: every table in one run, while the renames change the directory being walked.
  // NODBT fails (exit code 1) and the run goes on with the others.
  ProcessResult r = runLimited(VL_TARVEN, {"*"}, dir.path);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::map<std::string, std::string> after = filesOf(dir.path);
  after.erase("error.log");
  std::map<std::string, std::string> want = before;
  for (const Damaged& c : kDamaged)
    if (c.kept)
      for (const auto& [name, bytes] : keptBackups(c.stem)) {
        want[name] = bytes;
        EXPECT_EQ(after[findFile(after, name)], bytes) << name << " does not hold the original";
      }
  EXPECT_EQ(lowerNames(after), lowerNames(want));
  EXPECT_EQ(after["NODBT.DBF"], before["NODBT.DBF"]);
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(fixtureDir() + "/dumps")) {
    std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    std::string upper = stem;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(r.out.find("lecze " + upper + ".DBF"), std::string::npos) << r.out;
    Dump want = storedDump(stem);
    RawTable t = checkTable(stem, want.values.size());
    compareDump(stem, want.version, want);
    compareMemos(stem, t);
    ++tables;
  }
  EXPECT_EQ(tables, 14);
  for (const Damaged& c : kDamaged) {
    SCOPED_TRACE(c.stem);
    Dump want = healed(c);
    RawTable t = checkTable(c.stem, c.records);
    compareDump(c.stem, want.version, want);
    compareMemos(c.stem, t);
  }
}
