// The text table drivers SDF and DELIM and DBF2TEXT: the exact bytes they write, what they read
// (a table of delimited lines, a file python3's csv module wrote), round trips over the fixture
// tables through the record transfer, reading a text file in sequence, and write failures, which
// must be errors and never a short file reported as a finished export.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/filesys.h"
#include "rdd/dbf1.h"
#include "rtl/set.h"
#include "table_ops.h"

using namespace rddtest;
using namespace tableops;

namespace {

// __DBCOPY / __DBAPP with a driver (arguments 2..7 as given, NIL when null).
void copyTo(const std::string& target, const char* driver, const Item* fields = nullptr, const Item* forBlock = nullptr) {
  Item name(target.c_str()), drv(driver);
  call("__DBCOPY", {&name, fields, forBlock, nullptr, nullptr, nullptr, nullptr, &drv});
}
void appendFrom(const std::string& source, const char* driver, const Item* fields = nullptr) {
  Item name(source.c_str()), drv(driver);
  call("__DBAPP", {&name, fields, nullptr, nullptr, nullptr, nullptr, nullptr, &drv});
}

Item textList(std::initializer_list<const char*> entries) {
  Item list;
  vl_arrayNew(&list.v, 0);
  for (const char* e : entries) {
    Item t(e);
    vl_arrayAdd(&list.v, &t.v);
  }
  return list;
}

// Every record of the current area as "|value|value...", memo fields as "|M" (memo texts are
// left out of text files) and without the deletion flag (text lines carry none).
std::vector<std::string> rows() {
  std::vector<std::string> out;
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  call("DBGOTOP");
  while (!call("EOF").log()) {
    std::string row;
    for (uint16_t i = 1; i <= area->fieldCount; ++i) {
      Item v = fieldValue(i);
      if (area->fields[i - 1].type == VL_IT_MEMO) row += "|M";
      else if (VL_IS_STRING(&v.v)) row += "|" + v.str();
      else if (VL_IS_DATE(&v.v)) row += "|D" + std::to_string(v.day());
      else if (VL_IS_LOGICAL(&v.v)) row += v.log() ? "|T" : "|F";
      else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "|%.6f", v.num());
        row += buf;
      }
    }
    out.push_back(row);
    call("DBSKIP");
  }
  return out;
}

class TextDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start module that registers them is p-code, which the unit tests do not load.
    vl_rddRegister("DELIM", VL_RDD_TYPE_TRANSFER);
    vl_rddRegister("SDF", VL_RDD_TYPE_TRANSFER);
    vl_rddSelectWorkAreaNumber(1);
  }
  void TearDown() override {
    vl_rddCloseAll();
    vl_fsFaultReset();
    vl_vmRequestReset();
    Item none = textList({});
    call("VL_TEXTSTRUCT", {&none});
    Item d("\""), s(",");
    call("VL_TEXTDELIM", {&d, &s});
    hooks[0] = hooks[1] = nullptr;
  }
  TempDir dir;

  // A table NAME C8, QTY N6.2, DAY D, OK L, NOTE M with the given records (name, qty, ymd, ok).
  std::string smallTable(const std::string& file, std::initializer_list<std::tuple<const char*, double, int, bool>> records) {
    std::string path = dir.file(file);
    EXPECT_TRUE(createTable(path, structure({{"NAME", "C", 8, 0}, {"QTY", "N", 6, 2}, {"DAY", "D", 8, 0},
                                             {"OK", "L", 1, 0}, {"NOTE", "M", 10, 0}})));
    EXPECT_TRUE(useTable(path, nullptr));
    for (const auto& [name, qty, ymd, ok] : records) {
      call("DBAPPEND");
      assign(1, Item(name));
      assign(2, Item(qty));
      assign(3, ymd ? dateItem(ymd / 10000, ymd / 100 % 100, ymd % 100) : dateItem(0, 0, 0));
      assign(4, Item(ok));
      assign(5, Item("memo text"));
    }
    return path;
  }

  // A DBF table with the structure of the current area and no records, opened in a new area.
  void emptyCopyOfCurrent(const std::string& file) {
    Item never = predicate(0, [] { return false; });
    Item name(dir.file(file).c_str());
    call("__DBCOPY", {&name, nullptr, &never});
    ASSERT_TRUE(useTable(dir.file(file + ".dbf"), nullptr));
  }
};

}  // namespace

TEST_F(TextDrv, TheDriversAreRegisteredAsTransferDrivers) {
  Item two(2);
  Item names = call("RDDNAMES", {&two});
  std::vector<std::string> list;
  for (uint32_t i = 1; i <= vl_arrayLen(&names.v); ++i) list.push_back(vl_arrayGetCPtr(&names.v, i));
  EXPECT_EQ(list, (std::vector<std::string>{"DELIM", "SDF"}));
}

TEST_F(TextDrv, ExportWritesTheDocumentedBytes) {
  smallTable("t.dbf", {{"Smith ", 12.5, 20240131, true}, {"a\"b,c", -3, 0, false}, {"", 0, 19991231, true}});
  copyTo(dir.file("t.sdf"), "SDF");
  EXPECT_EQ(readFile(dir.file("t.sdf")),
            "Smith    12.5020240131T\r\n"
            "a\"b,c    -3.00        F\r\n"
            "          0.0019991231T\r\n"
            "\x1A");
  copyTo(dir.file("t.csv"), "DELIM");
  EXPECT_EQ(readFile(dir.file("t.csv")),
            "\"Smith\",12.50,20240131,T\r\n"
            "\"a\"\"b,c\",-3.00,,F\r\n"
            "\"\",0.00,19991231,T\r\n");
  // A name without extension takes the text driver's own, never the table's.
  std::string table = readFile(dir.file("t.dbf"));
  copyTo(dir.file("t"), "DELIM");
  EXPECT_EQ(readFile(dir.file("t.txt")), readFile(dir.file("t.csv")));
  EXPECT_EQ(readFile(dir.file("t.dbf")), table) << "the source table was dropped or changed";

  // Another delimiter and separator, a field list in list order.
  Item semi("'"), sep(";");
  call("VL_TEXTDELIM", {&semi, &sep});
  Item list = textList({"OK", "NAME"});
  copyTo(dir.file("u.csv"), "DELIM", &list);
  EXPECT_EQ(readFile(dir.file("u.csv")), "T;'Smith'\r\nF;'a\"b,c'\r\nT;''\r\n");
  Item none(""), tab("\t");
  call("VL_TEXTDELIM", {&none, &tab});
  copyTo(dir.file("v.tsv"), "DELIM", &list);
  EXPECT_EQ(readFile(dir.file("v.tsv")), "T\tSmith\r\nF\ta\"b,c\r\nT\t\r\n");
}

// A DELIM line is built whole in the output buffer: one longer than the buffer (a wide field of
// delimiters, each written doubled) makes it grow, and the lines after it follow on.
TEST_F(TextDrv, ALineLongerThanTheOutputBufferIsWrittenWhole) {
  std::string path = dir.file("wide.dbf");
  ASSERT_TRUE(createTable(path, structure({{"T", "C", 40000, 0}, {"N", "N", 3, 0}})));
  ASSERT_TRUE(useTable(path, nullptr));
  const std::string quotes(40000, '"');
  for (int n = 1; n <= 3; ++n) {
    call("DBAPPEND");
    assign(1, Item(n == 2 ? "short" : quotes.c_str()));
    assign(2, Item(n));
  }
  copyTo(dir.file("wide.csv"), "DELIM");
  const std::string longLine = "\"" + std::string(80000, '"') + "\",";
  EXPECT_EQ(readFile(dir.file("wide.csv")), longLine + "1\r\n\"short\",2\r\n" + longLine + "3\r\n");
  // And it reads back as it was.
  call("DBCLOSEAREA");
  ASSERT_TRUE(createTable(dir.file("back.dbf"), structure({{"T", "C", 40000, 0}, {"N", "N", 3, 0}})));
  ASSERT_TRUE(useTable(dir.file("back.dbf"), nullptr));
  appendFrom(dir.file("wide.csv"), "DELIM");
  ASSERT_EQ(lastRec(), 3);
  for (int n = 1; n <= 3; ++n) {
    goTo(n);
    EXPECT_EQ(fieldValue(1).str(), n == 2 ? "short" + std::string(39995, ' ') : quotes) << "record " << n;
    EXPECT_EQ(fieldValue(2).num(), n);
  }
}

TEST_F(TextDrv, DelimitedLinesAreReadAsTheFormatSays) {
  struct Case {
    const char* what;
    const char* bytes;
    std::vector<std::string> rows;  // NAME C10 | QTY N6.2 | OK L
    const char* delimiter = "\"";
    const char* separator = ",";
  } cases[] = {
      {"plain enclosed and unenclosed fields", "\"ab\",1.5,T\r\nplain,2,F\r\n",
       {"|ab        |1.500000|T", "|plain     |2.000000|F"}},
      {"a doubled delimiter inside", "\"say \"\"hi\"\"\",1,T\r\n", {"|say \"hi\"  |1.000000|T"}},
      {"a separator inside the delimiters", "\"a,b\",1,T\r\n", {"|a,b       |1.000000|T"}},
      {"backslash escapes of DBF2TEXT", "\"x\\\"y\",1,T\r\n", {"|x\"y       |1.000000|T"}},
      {"a backslash that ends the text", "\"C:\\D\\\",1,T\r\n", {"|C:\\D\\     |1.000000|T"}},
      {"an escaped delimiter that ends the text", "\"5\\\"\",1,T\r\n", {"|5\"        |1.000000|T"}},
      {"a backslash before a doubled delimiter", "\"a\\\"\"b\",1,T\r\n", {"|a\\\"b      |1.000000|T"}},
      {"empty fields", ",,\r\n\"\",,\r\n", {"|          |0.000000|F", "|          |0.000000|F"}},
      {"a final line without line end", "\"a\",1,T\r\n\"b\",2,F", {"|a         |1.000000|T", "|b         |2.000000|F"}},
      {"LF line ends and empty lines", "\"a\",1,T\n\n\"b\",2,F\n", {"|a         |1.000000|T", "|b         |2.000000|F"}},
      {"fewer fields than the table", "\"a\"\r\n", {"|a         |0.000000|F"}},
      {"a short line after a full one", "\"a\",1,T\r\n\"b\"\r\n", {"|a         |1.000000|T", "|b         |0.000000|F"}},
      {"a line read again byte by byte after its first fields", "\"a\",1.5,T,\"x\"y\r\n\"b\",2,F\r\n",
       {"|a         |1.500000|T", "|b         |2.000000|F"}},
      {"more fields than the table", "\"a\",1,T,extra,\"more\"\r\n\"b\",2,F\r\n",
       {"|a         |1.000000|T", "|b         |2.000000|F"}},
      {"a line break inside the delimiters", "\"two\r\nlines\",1,T\r\n", {"|two\r\nlines|1.000000|T"}},
      {"text after the closing delimiter", "\"ab\"cd,1,T\r\n", {"|abcd      |1.000000|T"}},
      {"a quoted number and logical", "\"a\",\"7.25\",\"y\"\r\n", {"|a         |7.250000|T"}},
      {"blanks around a number", "a,  -4.5  ,t\r\n", {"|a         |-4.500000|T"}},
      {"numbers in the field's own form and in others", "a,12.50,T\r\nb,007.5,T\r\nc,-3,T\r\nd,123.45,T\r\n",
       {"|a         |12.500000|T", "|b         |7.500000|T", "|c         |-3.000000|T", "|d         |123.450000|T"}},
      {"a text longer than the field", "\"0123456789abc\",1,T\r\n", {"|0123456789|1.000000|T"}},
      {"the end mark of DBF2TEXT", "\"a\",1,T\r\n\x1A", {"|a         |1.000000|T"}},
      {"an end mark right after the last field", "\"a\",1,T\x1A", {"|a         |1.000000|T"}},
      {"an unterminated delimiter at the file end", "\"a\",1,T\r\n\"open", {"|a         |1.000000|T", "|open      |0.000000|F"}},
      {"a tab separator", "\"a b\"\t3\tT\r\n", {"|a b       |3.000000|T"}, "\"", "\t"},
      {"a blank delimiter", "\"a\",3,T\r\n", {"|\"a\"       |3.000000|T"}, " ", ","},
      {"another delimiter", "'it''s',3,T\r\n", {"|it's      |3.000000|T"}, "'", ","},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = dir.file("in.dbf");
    vl_rddCloseAll();
    std::remove(table.c_str());
    ASSERT_TRUE(createTable(table, structure({{"NAME", "C", 10, 0}, {"QTY", "N", 6, 2}, {"OK", "L", 1, 0}})));
    ASSERT_TRUE(useTable(table, nullptr));
    writeFile(dir.file("in.csv"), c.bytes);
    Item d(c.delimiter), s(c.separator);
    call("VL_TEXTDELIM", {&d, &s});
    ErrorLog log;
    appendFrom(dir.file("in.csv"), "DELIM");
    EXPECT_EQ(log.joined(), "");
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(TextDrv, SdfLinesAreReadAsTheFormatSays) {
  smallTable("t.dbf", {});
  writeFile(dir.file("in.sdf"),
            "Smith    12.5020240131T\r\n"   // CR LF
            "Doe      -3.00        F\n"     // LF alone
            "\r\n"                          // an empty line holds no record
            "Short\n"                       // the missing fields are empty
            "Long     1.0  20000229Tmore\r\n"  // what follows the columns is ignored
            "\x1A");
  appendFrom(dir.file("in.sdf"), "SDF");
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "|Smith   |12.500000|D" + std::to_string(vl_dateEncode(2024, 1, 31)) + "|T|M",
                        "|Doe     |-3.000000|D0|F|M",
                        "|Short   |0.000000|D0|F|M",
                        "|Long    |1.000000|D" + std::to_string(vl_dateEncode(2000, 2, 29)) + "|T|M",
                    }));
}

TEST_F(TextDrv, FixtureTablesSurviveARoundTripThroughBothDrivers) {
  for (const char* table : {"CUSTOMER.DBF", "CUSTPERL.DBF", "CUSTNODE.DBF", "NUMDEC.DBF", "MAXFLD.DBF", "EMPTY.DBF",
                            "DELETED.DBF", "NOTES.DBF", "orders.dbf"}) {
    for (const char* driver : {"SDF", "DELIM"}) {
      SCOPED_TRACE(std::string(table) + " via " + driver);
      vl_rddCloseAll();
      std::string path = copyFixture(dir, table);
      std::string name(table);
      if (name == "NOTES.DBF") copyFixture(dir, "NOTES.DBT");
      if (name == "orders.dbf") copyFixture(dir, "orders.dbt");
      ASSERT_TRUE(useTable(path, nullptr));
      std::vector<std::string> before = rows();
      copyTo(dir.file("out.txt"), driver);
      emptyCopyOfCurrent("back");
      appendFrom(dir.file("out.txt"), driver);
      EXPECT_EQ(rows(), before);
    }
  }
}

TEST_F(TextDrv, ACsvFileWrittenByPythonReadsBackFieldForField) {
  std::string csv = dir.file("py.csv");
  std::string script = dir.file("write.py");
  writeFile(script,
            "import csv, sys\n"
            "rows = [['plain', '1.5', '20240131', 'T'],\n"
            "        ['comma, inside', '-2', '', 'F'],\n"
            "        ['say \"hi\"', '0.25', '19991231', 'T'],\n"
            "        ['two\\nlines', '100', '20000229', 'F'],\n"
            "        ['', '', '', ''],\n"
            "        ['back\\\\slash', '3', '20010101', 'T']]\n"
            "with open(sys.argv[1], 'w', newline='') as f:\n"
            "    w = csv.writer(f)\n"
            "    for r in rows: w.writerow(r)\n");
  std::string command = "python3 " + script + " " + csv + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(createTable(dir.file("py.dbf"),
                          structure({{"NAME", "C", 14, 0}, {"QTY", "N", 8, 2}, {"DAY", "D", 8, 0}, {"OK", "L", 1, 0}})));
  ASSERT_TRUE(useTable(dir.file("py.dbf"), nullptr));
  ErrorLog log;
  appendFrom(csv, "DELIM");
  EXPECT_EQ(log.joined(), "");
  auto day = [](int y, int m, int d) { return "|D" + std::to_string(vl_dateEncode(y, m, d)); };
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "|plain         |1.500000" + day(2024, 1, 31) + "|T",
                        "|comma, inside |-2.000000|D0|F",
                        "|say \"hi\"      |0.250000" + day(1999, 12, 31) + "|T",
                        "|two\nlines     |100.000000" + day(2000, 2, 29) + "|F",
                        "|              |0.000000|D0|F",
                        "|back\\slash    |3.000000" + day(2001, 1, 1) + "|T",
                    }));
}

TEST_F(TextDrv, ANumberThatDoesNotFitIsADataWidthErrorAndTheRunGoesOn) {
  ASSERT_TRUE(createTable(dir.file("n.dbf"), structure({{"NAME", "C", 4, 0}, {"QTY", "N", 4, 1}})));
  ASSERT_TRUE(useTable(dir.file("n.dbf"), nullptr));
  writeFile(dir.file("n.csv"), "a,1.5\r\nb,123456\r\nc,2\r\n");
  ErrorLog log;
  appendFrom(dir.file("n.csv"), "DELIM");
  EXPECT_EQ(log.joined(), "DBFNTX 34/1021 ");
  ASSERT_EQ(lastRec(), 3);
  goTo(2);
  EXPECT_EQ(text(1), "b   ") << "the record is appended";
  goTo(3);
  EXPECT_EQ(fieldValue(2).num(), 2);
  // Storing into a text table raises the same error for the text's field.
  call("DBCLOSEAREA");
  ASSERT_TRUE(createTable(dir.file("w.dbf"), structure({{"QTY", "N", 9, 0}})));
  ASSERT_TRUE(useTable(dir.file("w.dbf"), nullptr));
  call("DBAPPEND");
  assign(1, Item(12345678));
  Item narrow = structure({{"QTY", "N", 3, 0}});
  call("VL_TEXTSTRUCT", {&narrow});
  copyTo(dir.file("w.csv"), "DELIM");
  EXPECT_EQ(log.joined(), "DBFNTX 34/1021 ; DELIM 34/1021 ");
  EXPECT_EQ(readFile(dir.file("w.csv")), "***\r\n");
}

TEST_F(TextDrv, ATextFileIsReadInSequence) {
  writeFile(dir.file("seq.txt"), "\"one\",1\r\n\"two\",2\r\n\"three\",3\r\n");
  ErrorLog log;
  EXPECT_FALSE(useTable(dir.file("seq.txt"), "DELIM")) << "no structure";
  EXPECT_EQ(log.joined(), "DELIM 21/1001 ");
  log.errors.clear();
  Item layout = structure({{"WORD", "C", 5, 0}, {"N", "N", 3, 0}});
  call("VL_TEXTSTRUCT", {&layout});
  ASSERT_TRUE(useTable(dir.file("seq.txt"), "DELIM", "SEQ"));
  EXPECT_EQ(call("RDDNAME").str(), "DELIM");
  std::vector<std::string> seen;
  while (!call("EOF").log()) {
    seen.push_back(std::to_string(recNo()) + text(1));
    call("DBSKIP");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1one  ", "2two  ", "3three"}));
  EXPECT_EQ(recNo(), 4);
  EXPECT_EQ(lastRec(), 3);
  goTo(2);
  EXPECT_EQ(text(1), "two  ");
  Item back(-1);
  call("DBSKIP", {&back});
  EXPECT_EQ(recNo(), 1);
  call("DBSKIP", {&back});
  EXPECT_TRUE(call("BOF").log());
  EXPECT_EQ(recNo(), 1);
  call("DBGOBOTTOM");
  EXPECT_EQ(text(1), "three");
  // No writes in place, no seek.
  assign(1, Item("x"));
  Item key("one");
  call("DBSEEK", {&key});
  EXPECT_EQ(log.joined(), "DELIM 30/0 ; DELIM 30/0 ");
  call("DBCLOSEAREA");
  EXPECT_EQ(readFile(dir.file("seq.txt")), "\"one\",1\r\n\"two\",2\r\n\"three\",3\r\n");

  // Opened read-write, it takes appended records after its last line (and over an end mark).
  writeFile(dir.file("add.txt"), "\"one\",1\r\n\"two\",2\x1A");
  ASSERT_TRUE(useTable(dir.file("add.txt"), "DELIM", "ADD"));
  call("DBAPPEND");
  assign(1, Item("new"));
  assign(2, Item(7));
  EXPECT_EQ(recNo(), 3);
  call("DBGOTOP");
  EXPECT_EQ(text(1), "one  ");
  call("DBCLOSEAREA");
  EXPECT_EQ(readFile(dir.file("add.txt")), "\"one\",1\r\n\"two\",2\r\n\"new\",7\r\n");
}

TEST_F(TextDrv, AWriteFailureDuringExportIsAnErrorNotAShortFile) {
  // Enough records that the buffered lines reach the file while the transfer runs.
  std::string path = dir.file("big.dbf");
  ASSERT_TRUE(createTable(path, structure({{"NAME", "C", 40, 0}, {"N", "N", 8, 0}})));
  ASSERT_TRUE(useTable(path, nullptr));
  for (int i = 1; i <= 3000; ++i) {
    call("DBAPPEND");
    assign(1, Item("a name long enough to fill the buffer"));
    assign(2, Item(i));
  }
  // Reopened, so that none of the table's own writes is still pending when the disk fills.
  call("DBCLOSEAREA");
  ASSERT_TRUE(useTable(path, nullptr));
  for (const char* driver : {"SDF", "DELIM"}) {
    // A disk that fills after a few bytes (during the run), and one that fills at the last write
    // (on close).
    for (uint64_t limit : {uint64_t{100}, uint64_t{133000}}) {
      SCOPED_TRACE(std::string(driver) + " " + std::to_string(limit));
      ErrorLog log;
      vl_fsFaultWriteLimit(limit);
      copyTo(dir.file("out.txt"), driver);
      vl_fsFaultReset();
      EXPECT_EQ(log.joined(), std::string(driver) + " 24/1011 ");
      EXPECT_LE(readFile(dir.file("out.txt")).size(), limit);
    }
  }
  // Without the fault the files are whole.
  copyTo(dir.file("whole.txt"), "SDF");
  EXPECT_EQ(readFile(dir.file("whole.txt")).size(), 3000u * 50 + 1);
}

TEST_F(TextDrv, Dbf2TextWritesItsLinesAndChecksEveryWrite) {
  ASSERT_TRUE(createTable(dir.file("exp.dbf"), structure({{"NAME", "C", 6, 0}, {"N", "N", 3, 0}, {"OK", "L", 1, 0},
                                                        {"M", "M", 10, 0}})));
  ASSERT_TRUE(useTable(dir.file("exp.dbf"), nullptr));
  for (const char* name : {"Ann ", "Bo\"b", "Cy", "Di"}) {
    call("DBAPPEND");
    assign(1, Item(name));
    assign(2, Item(42));
    assign(3, Item(true));
  }
  auto exportTo = [&](const std::string& file, const Item* fields, const Item* delim, const Item* sep, int count) {
    VlFHandle h = vl_fsCreate(file.c_str(), VL_FC_NORMAL);
    Item handle(static_cast<int>(h)), n(count);
    call("DBF2TEXT", {nullptr, nullptr, fields, delim, &handle, sep, &n});
    vl_fsClose(h);
    return readFile(file);
  };
  call("DBGOTOP");
  EXPECT_EQ(exportTo(dir.file("all.txt"), nullptr, nullptr, nullptr, -1),
            "\"Ann\",42,T\r\n\"Bo\\\"b\",42,T\r\n\"Cy\",42,T\r\n\"Di\",42,T\r\n\x1A");
  call("DBGOTOP");
  Item fields = textList({" ok ", "nosuch", "name"}), delim("'"), sep(";");
  EXPECT_EQ(exportTo(dir.file("two.txt"), &fields, &delim, &sep, 2), "T;'Ann'\r\nT;'Bo\"b'\r\n\x1A");
  EXPECT_EQ(recNo(), 3) << "count 2 leaves the table on the third record";

  ErrorLog log;
  Item zero(0);
  call("DBF2TEXT", {nullptr, nullptr, nullptr, nullptr, &zero});
  EXPECT_EQ(log.joined(), "DBCMD 1/2019 DBF2TEXT");

  // A full disk at each point of the output: an error every time, never silence.
  for (uint64_t limit : {uint64_t{0}, uint64_t{5}, uint64_t{12}, uint64_t{40}, uint64_t{48}}) {
    SCOPED_TRACE(limit);
    log.errors.clear();
    call("DBGOTOP");
    vl_fsFaultWriteLimit(limit);
    std::string written = exportTo(dir.file("full.txt"), nullptr, nullptr, nullptr, -1);
    vl_fsFaultReset();
    EXPECT_EQ(log.joined(), "DBCMD 24/1011 DBF2TEXT");
    EXPECT_EQ(written.size(), limit);
  }
}

TEST_F(TextDrv, AFieldListGivesTheLayoutForCopyAndAppendAlike) {
  smallTable("t.dbf", {{"Ann", 1.5, 20240131, true}, {"Bo", 2, 0, false}});
  Item list = textList({"QTY", "NAME"});
  copyTo(dir.file("part.csv"), "DELIM", &list);
  EXPECT_EQ(readFile(dir.file("part.csv")), "1.50,\"Ann\"\r\n2.00,\"Bo\"\r\n");
  emptyCopyOfCurrent("back");
  appendFrom(dir.file("part.csv"), "DELIM", &list);
  EXPECT_EQ(rows(), (std::vector<std::string>{"|Ann     |1.500000|D0|F|M", "|Bo      |2.000000|D0|F|M"}));
}

// An import carries values in the field's own form as bytes and reads common lines in place:
// the table must hold exactly what storing each value through the work area gives, with the same
// errors, for lines of every kind and at every place in the read buffer.
TEST_F(TextDrv, AnImportStoresWhatStoringValueByValueStores) {
  // NAME C8 | QTY N6.2 | BIG N18 | DAY D | OK L | CNT I2 | AMT B,2 | NOTE M
  const char* lines[] = {
      "\"plain\",12.50,123456789012345,20240131,T,7,1.25,\"x\"\r\n",
      "\"a\"\"b\",-3.00,-5,19991231,F,-8,-2.50,\r\n",    // a doubled delimiter, negative numbers
      "\"\"\"\"\"\",0.00,0,,T,0,0.00\r\n",               // only delimiters, empty date
      "bare,1.5,0007,2024-02-29,Y,3,3\n",                 // numbers not in the field's form, LF alone
      "\"long name here\",-0.00,-0,20231399,n,,\r\n",     // too long, minus zero, no such date
      "x,1234.5,1234567890123456,00000000,?,99999,1e3\r\n",  // too wide for QTY, 16 digits
      "y,  4.25 ,\t17\t,  20200101 , t ,1,0.125\r\n",     // blanks around
      "\"q\"tail,1,2,20200101,T,1,1\r\n",                 // text after the closing delimiter
      "\"e\\\"s\",1,2,20200101,T,1,1\r\n",                // a backslash escape
      "\"two\r\nlines\",5.00,1,20200101,F,2,2\r\n",       // a line break inside the delimiters
      "short\r\n",                                        // fewer fields
      "z,1.00,1,20200101,F,1,1,extra,\"more\"\r\n",       // more fields
      "w,abc,--1,2020-1-1,x,1.7,-\r\n",                   // no numbers, no date
      "\"v\",123456.00,1,20200101,T,1,1,\"late\"x\r\n",   // too wide, then a line read byte by byte
  };
  std::string csv;
  // Enough lines that some straddle the end of the read buffer, at shifting places.
  for (int k = 0; csv.size() < 200000; ++k) {
    csv += lines[k % std::size(lines)];
    if (k % 7 == 0) csv += std::string(k % 5, 'p') + "\r\n";
  }
  writeFile(dir.file("in.csv"), csv);
  Item layout = structure({{"NAME", "C", 8, 0}, {"QTY", "N", 6, 2}, {"BIG", "N", 18, 0}, {"DAY", "D", 8, 0},
                           {"OK", "L", 1, 0}, {"CNT", "I", 2, 0}, {"AMT", "B", 8, 2}, {"NOTE", "M", 10, 0}});
  ASSERT_TRUE(createTable(dir.file("fast.dbf"), layout));
  ASSERT_TRUE(createTable(dir.file("slow.dbf"), layout));

  ErrorLog fastLog;
  ASSERT_TRUE(useTable(dir.file("fast.dbf"), nullptr));
  appendFrom(dir.file("in.csv"), "DELIM");
  int count = lastRec();
  call("DBCLOSEAREA");
  std::string fastErrors = fastLog.joined();
  fastLog.errors.clear();

  // The same file read as a table, each value stored through the work area.
  call("VL_TEXTSTRUCT", {&layout});
  ASSERT_TRUE(useTable(dir.file("in.csv"), "DELIM", "SRC"));
  VlArea* source = vl_rddGetCurrentWorkAreaPointer();
  ASSERT_TRUE(useTable(dir.file("slow.dbf"), nullptr, "DST"));
  VlArea* target = vl_rddGetCurrentWorkAreaPointer();
  for (;;) {
    bool eof = true;
    VL_SELF(source, eof, &eof);
    if (eof) break;
    call("DBAPPEND");
    for (uint16_t i = 1; i <= 7; ++i) {
      Item v;
      ASSERT_EQ(VL_SELF(source, getValue, i, &v.v), VL_SUCCESS);
      VL_SELF(target, putValue, i, &v.v);
    }
    VL_SELF(source, skip, 1);
  }
  EXPECT_EQ(lastRec(), count);
  vl_rddCloseAll();
  EXPECT_EQ(fastLog.joined(), fastErrors);
  EXPECT_NE(fastErrors, "") << "the file holds numbers too wide for their fields";

  std::string fast = readFile(dir.file("fast.dbf")), slow = readFile(dir.file("slow.dbf"));
  size_t headerLen = static_cast<uint8_t>(fast[8]) | static_cast<uint8_t>(fast[9]) << 8;
  ASSERT_EQ(fast.size(), slow.size());
  size_t recordLen = static_cast<uint8_t>(fast[10]) | static_cast<uint8_t>(fast[11]) << 8;
  for (size_t at = headerLen; at < fast.size(); at += recordLen) {
    ASSERT_EQ(fast.substr(at, recordLen), slow.substr(at, recordLen)) << "record " << (at - headerLen) / recordLen + 1;
  }
}

// An export carries values already in a field's stored form into the text as bytes. What it
// writes must be exactly what converting every value writes, for odd forms another writer may
// leave in a table as well as for the fixtures.
TEST_F(TextDrv, AnExportWritesWhatConvertingEveryValueWrites) {
  // N6.2 | L | D | C5 | N5 | M: blank and left-aligned numbers, leading zeros, signed zeros,
  // lower-case and unknown logicals, blank, zero and impossible dates, delimiters in text.
  std::string odd = dir.file("odd.dbf");
  ASSERT_TRUE(createTable(odd, structure({{"N", "N", 6, 2}, {"L", "L", 1, 0}, {"D", "D", 8, 0}, {"C", "C", 5, 0},
                                          {"W", "N", 5, 0}})));
  {
    std::string b = readFile(odd);
    b.resize(static_cast<uint8_t>(b[8]) | static_cast<uint8_t>(b[9]) << 8);
    const std::string rows[][5] = {
        {"  1.50", "T", "20240229", "ab\"cd", "   12"}, {"      ", "F", "        ", "ab   ", "    0"},
        {"1.5   ", "t", "00000000", "     ", "007  "},  {" -0.00", "y", "20230229", "x,yz ", "  -00"},
        {"   .50", "?", "2024 101", "   1 ", "   -7"},  {"000.25", " ", "20241231", "\"\"\"\"\"", "99999"},
        {"******", "X", "19991301", "a b c", "*****"},  {" -0.50", "N", "00010101", "  z  ", "   -0"},
    };
    uint32_t count = 0;
    for (const auto& row : rows) {
      b += count % 3 == 1 ? "*" : " ";
      for (const std::string& field : row) b += field;
      ++count;
    }
    b += "\x1A";
    b[4] = static_cast<char>(count);
    writeFile(odd, b);
  }
  for (const char* table : {"odd.dbf", "CUSTOMER.DBF", "NUMDEC.DBF", "DELETED.DBF", "NOTES.DBF"}) {
    if (table != std::string("odd.dbf")) {
      copyFixture(dir, table);
      if (table == std::string("NOTES.DBF")) copyFixture(dir, "NOTES.DBT");
    }
    for (const char* driver : {"DELIM", "SDF"}) {
      SCOPED_TRACE(std::string(table) + " to " + driver);
      ASSERT_TRUE(useTable(dir.file(table), nullptr));
      copyTo(dir.file("fast.txt"), driver);
      vl_transferBytes = false;
      copyTo(dir.file("slow.txt"), driver);
      vl_transferBytes = true;
      call("DBCLOSEAREA");
      std::string fast = readFile(dir.file("fast.txt"));
      EXPECT_GT(fast.size(), 2u);
      EXPECT_EQ(fast, readFile(dir.file("slow.txt")));
    }
  }
}
