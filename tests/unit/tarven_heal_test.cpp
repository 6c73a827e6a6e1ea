// tarven on damaged tables: a rebuild may drop only what is provably not data, says what it
// healed, and keeps the original whenever the copy does not hold everything the table's bytes
// held. The damaged tables are the shared fixtures' and those tests/tarven/make_damaged.sh makes
// from the clean ones. Each is rebuilt by tarven as a process and checked for: the report lines,
// what VL_DBFCHECK (tests/tarven/checktable.prg) says beforehand, the kept backup's bytes, the
// exit code, the rebuilt table against the clean table it came from (every value equal where
// the bytes were intact, the healed ones in their canonical form), and a second rebuild that
// heals nothing and erases no backup.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tarven_util.h"

using namespace tarventest;

namespace {

const std::string kChecker = kSource + "/tests/tarven/checktable.prg";
const std::string kMakeDamaged = kSource + "/tests/tarven/make_damaged.sh";

// The damaged tables the script makes, in a directory made once for the whole file.
const std::string& damagedDir() {
  static Dir s_dir("damaged");
  static bool s_made = false;
  if (!s_made) {
    s_made = true;
    ProcessResult r = runProcess("/bin/sh", {kMakeDamaged, kTables, s_dir.path}, {}, "", "", kTimeout);
    EXPECT_EQ(r.exitCode, 0) << show(r);
  }
  return s_dir.path;
}

// A table dump (tests/tarven/dumptable.prg): the field lines and, per record, its tokens
// ("REC", "n", "DEL=x", then one per field).
struct TableDump {
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> records;
};

TableDump parseTableDump(const std::string& text) {
  TableDump d;
  for (const std::string& l : lines(text)) {
    if (l.rfind("FIELD ", 0) == 0) d.fields.push_back(l);
    if (l.rfind("REC ", 0) != 0) continue;
    std::istringstream in(l);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    d.records.push_back(tokens);
  }
  return d;
}

struct Cell {
  size_t record;  // 1-based
  size_t field;   // 1-based
  const char* value;  // as the dumper prints it
};

struct HealCase {
  const char* table;    // its name on disk
  bool shared;          // in the shared fixture directory (else made by the script)
  const char* like;     // the clean table it is a damaged copy of
  size_t records;       // records the rebuilt table holds: the clean table's first ones
  std::vector<std::string> report;  // the lines after "lecze", without "   naprawiono: "
  bool kept;            // the original stays beside the rebuilt table
  std::vector<std::string> check;   // what VL_DBFCHECK finds, as checktable.prg prints it
  std::vector<Cell> healed;         // values that read otherwise than in the clean table
};

const HealCase kCases[] = {
    // The shared fixtures' damaged tables.
    {"BADCOUNT.DBF", true, "CUSTOMER.DBF", 12, {"licznik rekordow w naglowku 62 -> 12"}, false,
     {"COUNT 1 [] 62 12 F"}, {}},
    {"GARBAGE.DBF", true, "CUSTOMER.DBF", 12, {"200 bajtow za znacznikiem konca pliku"}, false,
     {"AFTEREOF 200 [] 200 0 F"}, {}},
    {"TRUNCREC.DBF", true, "CUSTOMER.DBF", 7,
     {"licznik rekordow w naglowku 12 -> 7", "niepelny rekord na koncu (30 bajtow)"}, true,
     {"COUNT 1 [] 12 7 F", "PARTIAL 30 [] 30 0 T"}, {}},
    {"BADMEMO.DBF", true, "NOTES.DBF", 11, {"1 wskaznik memo (rek. 3)"}, true, {"MEMO 1 [3] 0 0 T"}, {{3, 3, "x"}}},
    {"NOEOF.DBF", true, "CUSTOMER.DBF", 12, {}, false, {}, {}},
    // Header lengths off by a byte or two: every record intact, read where it is.
    {"HDRP1.DBF", false, "CUSTOMER.DBF", 12, {"dlugosc naglowka 226 -> 225"}, true, {"HEADERLEN 1 [] 226 225 T"}, {}},
    {"HDRP2.DBF", false, "CUSTOMER.DBF", 12, {"dlugosc naglowka 227 -> 225"}, true, {"HEADERLEN 1 [] 227 225 T"}, {}},
    {"HDRM2.DBF", false, "CUSTOMER.DBF", 12, {"dlugosc naglowka 223 -> 225"}, true, {"HEADERLEN 1 [] 223 225 T"}, {}},
    // Garbage after the last record, without an end-of-file byte, is no record.
    {"GARB1.DBF", false, "CUSTOMER.DBF", 12, {"1 rekord smieci na koncu"}, true, {"GARBAGE 1 [] 1 66 T"}, {}},
    {"GARB3.DBF", false, "CUSTOMER.DBF", 12, {"3 rekordy smieci na koncu"}, true, {"GARBAGE 3 [] 3 198 T"}, {}},
    {"FLAG.DBF", false, "CUSTOMER.DBF", 12, {"1 bledny znacznik usuniecia (rek. 3)"}, true, {"FLAG 1 [3] 0 0 T"}, {}},
    // Values that do not parse, or that the field cannot hold as they stand.
    {"NUMBAD.DBF", false, "CUSTOMER.DBF", 12, {"1 liczba (rek. 2)"}, true, {"NUMBER 1 [2] 0 0 T"}, {{2, 4, "-7.000000"}}},
    {"NUMWIDE.DBF", false, "CUSTOMER.DBF", 12, {"1 liczba (rek. 5)"}, true, {"NUMBER 1 [5] 0 0 T"}, {{5, 4, "1.230000"}}},
    // A number no N10.2 field holds: written as the asterisks that mark it (read back as 0).
    {"NUMOVER.DBF", false, "CUSTOMER.DBF", 12, {"1 liczba (rek. 1)"}, true, {"NUMBER 1 [1] 0 0 T"}, {{1, 4, "0.000000"}}},
    {"DATEBAD.DBF", false, "CUSTOMER.DBF", 12, {"1 data (rek. 5)"}, true, {"DATE 1 [5] 0 0 T"}, {{5, 6, "d-"}}},
    {"LOGBAD.DBF", false, "CUSTOMER.DBF", 12, {"1 wartosc logiczna (rek. 4)"}, true, {"LOGICAL 1 [4] 0 0 T"}, {{4, 5, "F"}}},
    // Memo pointers that lead to no text read as the empty memo, never as another record's.
    {"MEMOLET.DBF", false, "NOTES.DBF", 11, {"1 wskaznik memo (rek. 4)"}, true, {"MEMO 1 [4] 0 0 T"}, {{4, 3, "x"}}},
    {"MEMOEND.DBF", false, "NOTES.DBF", 11, {"1 wskaznik memo (rek. 5)"}, true, {"MEMO 1 [5] 0 0 T"}, {{5, 3, "x"}}},
    {"MEMOHDR.DBF", false, "NOTES.DBF", 11, {"1 wskaznik memo (rek. 6)"}, true, {"MEMO 1 [6] 0 0 T"}, {{6, 3, "x"}}},
    // Several kinds in one table; more records than the report names.
    {"MANY.DBF", false, "CUSTOMER.DBF", 12, {"1 rekord smieci na koncu", "6 liczb (rek. 1, 2, 5, 6, 7, ...)"}, true,
     {"GARBAGE 1 [] 1 66 T", "NUMBER 6 [1,2,5,6,7] 0 0 T"},
     {{1, 4, "0.000000"}, {2, 4, "0.000000"}, {5, 4, "9.000000"}, {6, 4, "0.000000"}, {7, 4, "0.000000"}, {8, 4, "0.000000"}}},
};

// The clean fixture tables: nothing to heal, nothing kept.
const char* const kClean[] = {"CUSTOMER.DBF", "CUSTPERL.DBF", "CUSTNODE.DBF", "CUSTGDAL.DBF", "DELETED.DBF",
                              "NOTES.DBF",    "MEMOPERL.DBF", "DELMEMO.DBF",  "orders.dbf",   "NAME10.DBF",
                              "NUMDEC.DBF",   "MAXFLD.DBF",   "EMPTY.DBF",    "EMPTYMEM.DBF"};

void copyTable(const std::string& fromDir, const std::string& table, const Dir& to) {
  to.put(table, readBytes(fromDir + "/" + table));
  if (fs::exists(fromDir + "/" + memoName(table))) to.put(memoName(table), readBytes(fromDir + "/" + memoName(table)));
}

std::vector<std::string> checkLines(const Dir& d, const std::string& table) {
  ProcessResult r = runProcess(VL_VELLUM, {kChecker, table}, {}, "", d.path, kTimeout);
  EXPECT_EQ(r.exitCode, 0) << show(r);
  return lines(r.out);
}

// The rebuilt table read through our dumper: the clean table's records (the first c.records),
// value for value, except the healed ones, which read as the case says.
void expectValuesKept(const Dir& d, const HealCase& c) {
  Dir ref("clean");
  copyTable(kTables, c.like, ref);
  TableDump want = parseTableDump(dumpOf(ref, c.like));
  TableDump got = parseTableDump(dumpOf(d, c.table));
  ASSERT_GE(want.records.size(), c.records);
  want.records.resize(c.records);
  for (const Cell& cell : c.healed) {
    ASSERT_LE(cell.record, want.records.size());
    ASSERT_LT(cell.field + 2, want.records[cell.record - 1].size());
    EXPECT_NE(want.records[cell.record - 1][cell.field + 2], cell.value) << "the healed value is the clean one";
    want.records[cell.record - 1][cell.field + 2] = cell.value;
  }
  EXPECT_EQ(got.fields, want.fields);
  ASSERT_EQ(got.records.size(), want.records.size());
  for (size_t r = 0; r < want.records.size(); ++r) EXPECT_EQ(got.records[r], want.records[r]) << "record " << r + 1;
  EXPECT_EQ(headerCount(d.get(c.table)), c.records) << "the rebuilt header's record count";
}

void rebuildAndCheck(const HealCase& c) {
  SCOPED_TRACE(c.table);
  Dir d("heal");
  copyTable(c.shared ? kTables : damagedDir(), c.table, d);
  const std::string base = baseName(c.table);
  Files before = d.files();

  EXPECT_EQ(checkLines(d, c.table), c.check) << "VL_DBFCHECK";
  EXPECT_EQ(d.files(), before) << "VL_DBFCHECK changed the directory";

  ProcessResult r = tarven(d, {base});
  ASSERT_FALSE(r.timedOut) << show(r);
  EXPECT_EQ(r.exitCode, 0) << show(r);
  std::vector<std::string> want{"---POCZATEK---", "lecze " + base + ".DBF"};
  for (const std::string& l : c.report) want.push_back("   naprawiono: " + l);
  bool hasMemo = before.count(memoName(c.table)) > 0;
  if (c.kept)
    want.push_back("   oryginal zachowany jako " + base + ".OLD" + (hasMemo ? " i " + base + ".OBT" : ""));
  want.push_back("---KONIEC---");
  EXPECT_EQ(nonEmptyLines(r.out), want) << show(r);

  Files after = d.files();
  Files wantFiles = before;
  if (c.kept) {
    wantFiles[base + ".OLD"] = before.at(c.table);
    if (hasMemo) wantFiles[base + ".OBT"] = before.at(memoName(c.table));
  }
  EXPECT_EQ(names(after), names(wantFiles)) << show(r);
  for (const auto& [name, bytes] : wantFiles)
    if (name.find(".OLD") != std::string::npos || name.find(".OBT") != std::string::npos)
      EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " does not hold the original";
  expectValuesKept(d, c);
  if (havePythonDbf()) {
    rddtest::Dump third;
    std::string error;
    EXPECT_TRUE(thirdPartyDump(d, c.table, &third, &error)) << "python3-dbf cannot read the rebuilt table: " << error;
    EXPECT_EQ(third.values.size(), c.records);
  }

  // The rebuilt table heals nothing more, and the kept backup outlives the next rebuild.
  Files healed = d.files();
  ProcessResult again = tarven(d, {base});
  EXPECT_EQ(again.exitCode, 0) << show(again);
  EXPECT_EQ(nonEmptyLines(again.out), (std::vector<std::string>{"---POCZATEK---", "lecze " + base + ".DBF", "---KONIEC---"}))
      << show(again);
  Files afterAgain = d.files();
  EXPECT_EQ(names(afterAgain), names(healed));
  for (const auto& [name, bytes] : healed)
    if (name != c.table && name != memoName(c.table)) EXPECT_EQ(afterAgain.at(name), bytes) << name;
}

}  // namespace

TEST(TarvenHeal, DamagedTablesAreHealedReportedAndKept) {
  for (const HealCase& c : kCases) rebuildAndCheck(c);
}

TEST(TarvenHeal, CleanTablesHaveNothingToHeal) {
  for (const char* t : kClean) {
    SCOPED_TRACE(t);
    Dir d("clean");
    copyTable(kTables, t, d);
    EXPECT_EQ(checkLines(d, t), std::vector<std::string>{});
    ProcessResult r = tarven(d, {baseName(t)});
    EXPECT_EQ(r.exitCode, 0) << show(r);
    EXPECT_EQ(nonEmptyLines(r.out).size(), 3u) << "no report, no backup\n" << show(r);
  }
}

// A second rebuild that heals again keeps its original under a numbered name: no backup is ever
// written over.
TEST(TarvenHeal, BackupsAreNumberedNeverReplaced) {
  Dir d("numbered");
  copyTable(damagedDir(), "MEMOLET.DBF", d);
  std::string damaged = d.get("MEMOLET.DBF"), damagedMemo = d.get("MEMOLET.DBT");
  for (const char* mark : {"D", "1", "2"}) {
    SCOPED_TRACE(mark);
    d.put("MEMOLET.DBF", damaged);
    d.put("MEMOLET.DBT", damagedMemo);
    ProcessResult r = tarven(d, {"MEMOLET"});
    EXPECT_EQ(r.exitCode, 0) << show(r);
    std::string old = std::string("MEMOLET.OL") + mark, obt = std::string("MEMOLET.OB") + (*mark == 'D' ? "T" : mark);
    EXPECT_TRUE(hasLineStarting(r, "   oryginal zachowany jako " + old + " i " + obt)) << show(r);
    EXPECT_EQ(d.get(old), damaged);
    EXPECT_EQ(d.get(obt), damagedMemo);
  }
  EXPECT_EQ(d.get("MEMOLET.OLD"), damaged) << "the first backup is still the original";
}

// A note of ours that cannot be used (an earlier version killed while writing it) is reported;
// the rebuild goes on with a note of another name. A file of the user's under the note's name
// is neither reported nor touched.
TEST(TarvenHeal, NotesThatCannotBeUsed) {
  struct Case {
    const char* what;
    std::string note;
    bool reported;
  } cases[] = {
      {"an empty note", "", true},
      {"a note cut after its first line", "TARVEN\r\n", true},
      {"a file of the user's", "my notes about the customers\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d("note");
    copyTable(kTables, "CUSTOMER.DBF", d);
    d.put("CUSTOMER.TVS", c.note);
    std::string dumpBefore = dumpOf(d, "CUSTOMER.DBF");
    ProcessResult r = tarven(d, {"CUSTOMER"});
    EXPECT_EQ(r.exitCode, c.reported ? 1 : 0) << show(r);
    EXPECT_EQ(r.err.find("CUSTOMER.TVS: notatka TARVEN bez nazwy kopii") != std::string::npos ||
                  r.err.find("customer.tvs: notatka TARVEN bez nazwy kopii") != std::string::npos,
              c.reported)
        << show(r);
    EXPECT_EQ(nonEmptyLines(r.out),
              (std::vector<std::string>{"---POCZATEK---", "lecze CUSTOMER.DBF", "---KONIEC---"}))
        << show(r);
    EXPECT_EQ(d.get("CUSTOMER.TVS"), c.note) << "the note stays as it was";
    EXPECT_EQ(dumpOf(d, "CUSTOMER.DBF"), dumpBefore);
    EXPECT_EQ(names(d.files()), "CUSTOMER.DBF CUSTOMER.TVS");
  }
}
