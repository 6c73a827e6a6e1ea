// The language's file functions, called by name through the VM: handle access, FWRITE's limits,
// FERASE / FRENAME / FILE results and FERROR() values, DIRECTORY rows, file-name parts.
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>

#include "fs_fixture.h"
#include "vm/arrays.h"
#include "vm/extend.h"
#include "vm/vm.h"
#include "vm/vmcall.h"
#include "vmtest.h"

namespace {

// An item that clears itself.
struct V {
  // The wrapped item starts as NIL, so the put functions and vl_itemClear always see a valid item.
  VlItem i;
  V() { i.type = VL_IT_NIL; }
  V(const char* s) : V() { vl_itemPutC(&i, s); }
  V(const std::string& s) : V() { vl_itemPutCL(&i, s.data(), s.size()); }
  V(int n) : V() { vl_itemPutNI(&i, n); }
  V(int64_t n) : V() { vl_itemPutNLL(&i, n); }
  V(bool b) : V() { vl_itemPutL(&i, b); }
  // Copying is deleted because two wrappers would clear the same item twice.
  V(const V&) = delete;
  V& operator=(const V&) = delete;
  ~V() { vl_itemClear(&i); }
};

// Calls a language-level function by name; the result is copied into `out`.
void call(V& out, const char* name, std::initializer_list<const VlItem*> args) {
  // ASSERT_NE in a void function returns at once, so an unknown name ends the call before anything
  // is pushed.
  VlDynSym* d = vl_dynsymFind(name);
  ASSERT_NE(d, nullptr) << name;
  // The frame is the function's symbol, then a NIL, then each argument in order; vl_vmDo gets the
  // argument count. The result is copied from vl_stack.ret so it outlives the next call.
  vl_vmPushSymbol(d->symbol);
  vl_vmPushNil();
  for (const VlItem* a : args) vl_vmPush(a);
  vl_vmDo(static_cast<uint16_t>(args.size()));
  vl_itemCopy(&out.i, &vl_stack.ret);
}

int64_t callN(const char* name, std::initializer_list<const VlItem*> args) {
  V r;
  call(r, name, args);
  // EXPECT rather than ASSERT: a result of the wrong type is reported, but a value is still
  // returned and the test goes on.
  EXPECT_TRUE(VL_IS_NUMERIC(&r.i)) << name << " returns a number";
  return vl_itemGetNInt(&r.i);
}

bool callL(const char* name, std::initializer_list<const VlItem*> args) {
  V r;
  call(r, name, args);
  EXPECT_TRUE(VL_IS_LOGICAL(&r.i)) << name << " returns a logical";
  return vl_itemGetL(&r.i);
}

std::string callC(const char* name, std::initializer_list<const VlItem*> args) {
  V r;
  call(r, name, args);
  EXPECT_TRUE(VL_IS_STRING(&r.i)) << name << " returns a string";
  return std::string(vl_itemGetCPtr(&r.i), vl_itemGetCLen(&r.i));
}

// FERROR() takes no arguments and reports the code left by the last file function called.
int64_t ferror() { return callN("FERROR", {}); }

// A variable passed by reference: the value lives in element 1 of a holder array.
struct Ref {
  // holder is a one-element array and ref a reference to its element 1. Passing ref where a
  // function takes an argument by reference makes the callee's writes land in holder.
  VlItem holder, ref;
  explicit Ref(const VlItem* value) {
    holder.type = ref.type = VL_IT_NIL;
    vl_arrayNew(&holder, 1);
    vl_arraySet(&holder, 1, value);
    vl_arrayGetRef(&holder, 1, &ref);
  }
  ~Ref() {
    // ref is cleared before holder, the array it points into.
    vl_itemClear(&ref);
    vl_itemClear(&holder);
  }
  // value() and text() read element 1 of holder, which is where a by-reference argument's new
  // value shows.
  const VlItem* value() const { return vl_arrayGetItemPtr(&holder, 1); }
  std::string text() const { return std::string(vl_arrayGetCPtr(&holder, 1), vl_arrayGetCLen(&holder, 1)); }
};

// Runs in the test directory, so that bare names and DIRECTORY() work there.
class FilesFn : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // Changing into the fixture's directory makes bare names such as "t.txt", and DIRECTORY()'s
    // default pattern, refer to it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  int64_t open(const char* name, int mode) {
    V n(name), m(mode);
    return callN("FOPEN", {&n.i, &m.i});
  }
  int64_t create(const char* name) {
    V n(name);
    return callN("FCREATE", {&n.i});
  }
  bool close(int64_t h) {
    V hv(h);
    return callL("FCLOSE", {&hv.i});
  }
  int64_t write(int64_t h, const std::string& text) {
    V hv(h), t(text);
    return callN("FWRITE", {&hv.i, &t.i});
  }
};

// Lists the directory through the standard library, not the VM, to check that nothing extra was
// left behind.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

using Rows = std::map<std::string, std::pair<int64_t, std::string>>;  // name -> size, attributes

// Calls DIRECTORY() and turns its rows into a map from name to size and attributes. On the way it
// checks that each row has five elements: name, size, a date, an eight-character time and
// attributes. A name seen twice keeps its last row.
Rows directory(std::initializer_list<const VlItem*> args) {
  V r;
  call(r, "DIRECTORY", args);
  EXPECT_TRUE(VL_IS_ARRAY(&r.i));
  Rows rows;
  for (uint32_t i = 1; i <= vl_arrayLen(&r.i); ++i) {
    VlItem* row = vl_arrayGetItemPtr(&r.i, i);
    EXPECT_EQ(vl_arrayLen(row), 5u);
    EXPECT_EQ(vl_arrayGetType(row, 3) & VL_IT_DATE, VL_IT_DATE);
    EXPECT_EQ(vl_arrayGetCLen(row, 4), 8u) << "hh:mm:ss";
    rows[vl_arrayGetCPtr(row, 1)] = {vl_arrayGetNLL(row, 2), vl_arrayGetCPtr(row, 5)};
  }
  return rows;
}

TEST_F(FilesFn, HandleAccessFromCreateToClose) {
  int64_t h = create("t.txt");
  // A created file's handle is at least 3, above the standard handles.
  ASSERT_GE(h, 3);
  EXPECT_EQ(ferror(), 0);
  // The string holds a zero byte at index 3, and FWRITE still writes all 7 bytes.
  EXPECT_EQ(write(h, std::string("abc\0def", 7)), 7);
  EXPECT_TRUE(close(h));
  EXPECT_FALSE(close(h)) << "closed already";
  EXPECT_EQ(ferror(), VL_FERR_INVALID_HANDLE);

  h = open("t.txt", VL_FO_READ);
  ASSERT_GE(h, 3);
  V hv(h), count(3), nine(9), zero(0), minus(-1), origin(2);
  // With 9 requested and "abc\0def" in the file, FREADSTR returns "abc", and the next call picks
  // up after the zero byte.
  EXPECT_EQ(callC("FREADSTR", {&hv.i, &nine.i}), "abc") << "stops at the zero byte";
  EXPECT_EQ(callC("FREADSTR", {&hv.i, &nine.i}), "def") << "continues after it";
  EXPECT_EQ(callN("FSEEK", {&hv.i, &zero.i}), 0);
  V buffer("xxxxx");
  Ref ref(&buffer.i);
  // FREAD writes into the string held by the reference: 3 bytes of "abc\0def" over "xxxxx" give
  // "abcxx".
  EXPECT_EQ(callN("FREAD", {&hv.i, &ref.ref, &count.i}), 3);
  EXPECT_EQ(ref.text(), "abcxx");
  EXPECT_EQ(buffer.i.u.str.text[0], 'x') << "the caller's other copy of the string is untouched";
  // The count is limited to the buffer: nothing is written beyond it.
  EXPECT_EQ(callN("FREAD", {&hv.i, &ref.ref, &nine.i}), 4);
  // At position 3 with a 5-byte buffer, the request of 9 is cut to 5. Only the 4 bytes "\0def" are
  // left in the file, so the fifth byte keeps its 'x'.
  EXPECT_EQ(ref.text(), std::string("\0def", 4) + "x");
  EXPECT_EQ(callN("FREAD", {&hv.i, &ref.ref, &minus.i}), 0);
  EXPECT_EQ(ferror(), VL_FERR_INVALID_PARAM);
  // A buffer passed by value receives nothing, and 0 is returned.
  EXPECT_EQ(callN("FREAD", {&hv.i, &buffer.i, &count.i}), 0) << "a buffer not passed by reference";
  V back(-2);
  // Origin 2 counts from the end: the 7-byte file minus 2 gives position 5.
  EXPECT_EQ(callN("FSEEK", {&hv.i, &back.i, &origin.i}), 5);
  V minusOne(-1);
  EXPECT_EQ(callN("FSEEK", {&hv.i, &minusOne.i, &zero.i}), 5) << "refused: the position is returned";
  EXPECT_EQ(ferror(), VL_FERR_SEEK);
  EXPECT_EQ(write(h, "z"), 0) << "opened for reading";
  EXPECT_EQ(ferror(), VL_FERR_ACCESS);
  EXPECT_TRUE(close(h));

  // Arguments of the wrong type.
  V text("t.txt"), nil;
  // FCREATE with a number for its name returns -1 rather than a handle.
  EXPECT_EQ(callN("FCREATE", {&zero.i}), -1);
  EXPECT_FALSE(callL("FCLOSE", {&text.i}));
  EXPECT_EQ(callN("FSEEK", {&text.i, &zero.i}), 0);
  EXPECT_EQ(callN("FWRITE", {&text.i, &text.i}), 0);
  EXPECT_EQ(callC("FREADSTR", {&nil.i, &nine.i}), "");
  V bad(999999);
  // 999999 is a number but not a handle the layer gave out, so FERROR() reports an invalid handle.
  EXPECT_EQ(callC("FREADSTR", {&bad.i, &nine.i}), "");
  EXPECT_EQ(ferror(), VL_FERR_INVALID_HANDLE);
}

TEST_F(FilesFn, FwriteNeverWritesBeyondItsString) {
  int64_t h = create("w.txt");
  ASSERT_GE(h, 3);
  V hv(h), text("abcdef");
  // Each case writes part of "abcdef" at the current position, which advances only by what was
  // written. The cases therefore run in order, and each fileAfter depends on those before it.
  // Count 2 at offset 3 writes "de". An omitted count takes the rest from offset 4, "ef", which
  // goes after it and gives "deef". Count 100 at offset 5 is cut to the single "f", giving
  // "deeff".
  struct Case {
    int count, offset;  // -99: argument left out
    int64_t written;
    const char* fileAfter;
  } cases[] = {
      {2, 3, 2, "de"},
      {-99, 4, 2, "deef"},
      {100, 5, 1, "deeff"},
      {100, 6, 0, "deeff"},    // nothing follows the offset: nothing written, nothing cut
      {3, 50, 0, "deeff"},
      {-1, 0, 0, "deeff"},     // negative count
      {2, -1, 0, "deeff"},     // negative offset
  };
  for (const Case& c : cases) {
    V count(c.count), offset(c.offset), nil;
    // For the -99 marker, NIL is passed in place of the count; that is how an argument left out is
    // sent.
    EXPECT_EQ(callN("FWRITE", {&hv.i, &text.i, c.count == -99 ? &nil.i : &count.i, &offset.i}), c.written)
        << c.count << "," << c.offset;
    EXPECT_EQ(get("w.txt"), c.fileAfter) << c.count << "," << c.offset;
  }
  // Only the last error is kept, and the last case, with its negative offset, leaves the
  // invalid-parameter code.
  EXPECT_EQ(ferror(), VL_FERR_INVALID_PARAM);
  // A count of 0 cuts the file at the position.
  V two(2), zero(0), nil;
  EXPECT_EQ(callN("FSEEK", {&hv.i, &two.i}), 2);
  // At position 2 of "deeff", a count of 0 cuts the file to "de".
  EXPECT_EQ(callN("FWRITE", {&hv.i, &text.i, &zero.i}), 0);
  EXPECT_EQ(get("w.txt"), "de");
  V empty("");
  EXPECT_EQ(callN("FSEEK", {&hv.i, &zero.i}), 0);
  // An empty string has nothing to write either, so at position 0 it cuts the file to nothing.
  EXPECT_EQ(callN("FWRITE", {&hv.i, &empty.i}), 0);
  EXPECT_EQ(get("w.txt"), "");
  EXPECT_TRUE(close(h));
}

TEST_F(FilesFn, EraseRenameAndFileResults) {
  put("a.dbf", "A");
  put("b.dbf", "B");
  std::filesystem::create_directory(at("sub"));
  V missing("missing.txt"), five(5), a("a.dbf"), b("b.dbf"), c("C.DBF"), sub("sub");
  // FERASE and FRENAME return 0 or -1, and FERROR() tells which failure it was.
  EXPECT_EQ(callN("FERASE", {&missing.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_NOT_FOUND);
  EXPECT_EQ(callN("FERASE", {&five.i}), -1);
  // A number as the name returns -1, like a missing file, but with a path error.
  EXPECT_EQ(ferror(), VL_FERR_PATH_NOT_FOUND) << "set before anything else";
  EXPECT_EQ(callN("FERASE", {&sub.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_ACCESS);
  // Renaming onto the existing b.dbf is refused, and b.dbf keeps its content.
  EXPECT_EQ(callN("FRENAME", {&a.i, &b.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_ACCESS);
  EXPECT_EQ(get("b.dbf"), "B");
  EXPECT_EQ(callN("FRENAME", {&a.i, &five.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_NOT_FOUND);
  EXPECT_EQ(callN("FRENAME", {&missing.i, &c.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_NOT_FOUND);
  EXPECT_EQ(callN("FRENAME", {&a.i, &c.i}), 0);
  EXPECT_EQ(ferror(), 0);
  EXPECT_EQ(get("C.DBF"), "A");

  // longName is a single 255-character name; FILE() reports it absent rather than failing.
  V pattern("*.DBF"), lower("c.dbf"), none("*.zzz"), empty(""), longName(std::string(255, 'x'));
  EXPECT_TRUE(callL("FILE", {&pattern.i}));
  EXPECT_TRUE(callL("FILE", {&lower.i})) << "found without regard to case";
  EXPECT_FALSE(callL("FILE", {&none.i}));
  EXPECT_FALSE(callL("FILE", {&empty.i}));
  // FILE() is false for a directory, a number and the empty string, as well as for patterns that
  // match nothing.
  EXPECT_FALSE(callL("FILE", {&sub.i}));
  EXPECT_FALSE(callL("FILE", {&five.i}));
  EXPECT_FALSE(callL("FILE", {&longName.i}));
  // "c.dbf" erases the file stored as C.DBF, found without regard to case.
  EXPECT_EQ(callN("FERASE", {&lower.i}), 0);
  EXPECT_FALSE(exists("C.DBF"));

  // A name with a zero byte inside names nothing.
  V withZero(std::string("b.dbf\0x", 7));
  // The name's length includes the zero byte at index 5, so it is not read as "b.dbf", and b.dbf
  // stays.
  EXPECT_EQ(callN("FERASE", {&withZero.i}), -1);
  EXPECT_EQ(ferror(), VL_FERR_INVALID_NAME);
  EXPECT_EQ(callN("FOPEN", {&withZero.i}), -1);
  EXPECT_EQ(callN("FCREATE", {&withZero.i}), -1);
  EXPECT_FALSE(callL("FILE", {&withZero.i}));
  EXPECT_TRUE(exists("b.dbf"));
}

// VL_FILENEW makes a file whole or not at all and never replaces one; nothing else is left.
TEST_F(FilesFn, FileNewAppearsWholeAndReplacesNothing) {
  put("taken.txt", "the user's");
  // The text holds CR LF and a zero byte, so a write that stopped at the zero or changed the line
  // ends would show in the content check.
  V fresh("note.txt"), taken("taken.txt"), inMissingDir("nodir/note.txt"), text(std::string("TARVEN\r\nX\0Y", 11));
  EXPECT_TRUE(callL("VL_FILENEW", {&fresh.i, &text.i}));
  EXPECT_EQ(get("note.txt"), std::string("TARVEN\r\nX\0Y", 11)) << "every byte, the zero byte too";
  EXPECT_FALSE(callL("VL_FILENEW", {&fresh.i, &text.i})) << "a second time the name is taken";
  EXPECT_EQ(get("note.txt"), std::string("TARVEN\r\nX\0Y", 11));
  EXPECT_FALSE(callL("VL_FILENEW", {&taken.i, &text.i}));
  EXPECT_EQ(get("taken.txt"), "the user's");
  // The code is nonzero; its value is not checked.
  EXPECT_NE(ferror(), 0);
  // "nodir" does not exist, so the call fails and no file appears, as the listing then confirms.
  EXPECT_FALSE(callL("VL_FILENEW", {&inMissingDir.i, &text.i}));
  EXPECT_EQ(listing(dir), (std::set<std::string>{"note.txt", "taken.txt"})) << "no temporary file stays";
  // The text goes to "name~" first: a file of that name is someone else's and stays.
  put("other.txt~", "not ours");
  V other("other.txt");
  // The call fails as a whole: other.txt is not made, and the file already in the way is not
  // overwritten.
  EXPECT_FALSE(callL("VL_FILENEW", {&other.i, &text.i}));
  EXPECT_EQ(get("other.txt~"), "not ours");
  EXPECT_FALSE(exists("other.txt"));
}

TEST_F(FilesFn, TheRebuildProgramsStepsOnAnUpperCaseTable) {
  // The table arrives as CUSTOMER.DBF; the program lower-cases names and trims them.
  put("CUSTOMER.DBF", "old table");
  put("custome_.dbf", "rebuilt");
  // With names lower-cased and trimmed, "CUSTOMER.DBF" as typed becomes "customer.dbf", yet the
  // upper-case file on disk is still found.
  vl_set.fileCase = VL_CASE_LOWER;
  vl_set.dirCase = VL_CASE_LOWER;
  vl_set.trimFileName = true;
  V dbf("CUSTOMER.DBF"), old("CUSTOMER.OLD"), scratch("CUSTOME_.DBF");
  EXPECT_TRUE(callL("FILE", {&dbf.i}));
  // The result is ignored because CUSTOMER.OLD need not exist before the rename.
  callN("FERASE", {&old.i});
  // The rename finds CUSTOMER.DBF and writes the new name as customer.old. The next rename then
  // moves custome_.dbf onto the freed name.
  EXPECT_EQ(callN("FRENAME", {&dbf.i, &old.i}), 0);
  EXPECT_EQ(callN("FRENAME", {&scratch.i, &dbf.i}), 0);
  EXPECT_EQ(callN("FERASE", {&old.i}), 0);
  // Only one entry is left, in lower case, and it holds the rebuilt text.
  EXPECT_EQ(listing(dir), (std::set<std::string>{"customer.dbf"}));
  EXPECT_EQ(get("customer.dbf"), "rebuilt");
}

TEST_F(FilesFn, DirectoryRows) {
  put("a.dbf", "12345");
  put("B.DBF", "");
  put("c.txt", "");
  put(".hidden.dbf", "");
  put("ro.dbf", "");
  makeReadOnly("ro.dbf");
  std::filesystem::create_directory(at("sub"));
  V dbf("*.DBF"), all("*.*"), d("D"), h("h"), nil, yes(true);
  // Without "H" or "D" in the attributes, the hidden file and the directory are left out. ro.dbf
  // reports "R" and the others a single space.
  Rows rows = directory({&dbf.i});
  EXPECT_EQ(rows, (Rows{{"a.dbf", {5, " "}}, {"B.DBF", {0, " "}}, {"ro.dbf", {0, "R"}}}));
  rows = directory({});
  // The four plain files: a.dbf, B.DBF, c.txt and ro.dbf.
  EXPECT_EQ(rows.size(), 4u) << "the default pattern is *.*";
  EXPECT_EQ(rows.count("c.txt"), 1u);
  rows = directory({&all.i, &d.i});
  // "D" adds sub, "." and "..": 4 + 3 = 7.
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows["sub"], (std::pair<int64_t, std::string>{0, "D"}));
  EXPECT_EQ(rows["."].second, "D");
  EXPECT_EQ(rows[".."].second, "D");
  rows = directory({&all.i, &h.i});
  EXPECT_EQ(rows[".hidden.dbf"].second, "H");
  // "H" adds only .hidden.dbf: 4 + 1 = 5.
  EXPECT_EQ(rows.size(), 5u);
  rows = directory({&all.i, &nil.i, &yes.i});
  EXPECT_EQ(rows.size(), 3u) << "directories only: sub, . and ..";
  EXPECT_EQ(rows.count("sub"), 1u);
  V volume("V");
  EXPECT_EQ(directory({&all.i, &volume.i}).size(), 4u) << "no labels here: the other entries";
  V nothing("*.zzz"), noDir("nodir/*.*");
  EXPECT_TRUE(directory({&nothing.i}).empty());
  // A pattern in a missing directory gives an empty array rather than an error.
  EXPECT_TRUE(directory({&noDir.i}).empty());
}

TEST_F(FilesFn, DirectoryWithFullPathsEntersThePatternsDirectory) {
  std::filesystem::create_directory(at("data"));
  put("data/t.dbf", "x");
  V pattern("data/*.DBF"), nil, no(false), yes(true);
  // With the fourth argument true, DIRECTORY() reports names with the pattern's directory and
  // changes into that directory, as the CURDIR() check shows.
  Rows rows = directory({&pattern.i, &nil.i, &no.i, &yes.i});
  EXPECT_EQ(rows, (Rows{{"data/t.dbf", {1, " "}}}));
  // CURDIR() gives the path without its leading separator, hence substr(1).
  EXPECT_EQ(callC("CURDIR", {}), dir.substr(1) + "/data") << "the current directory stays changed";
  std::string absolute = at("data") + "/*.dbf";
  V abs(absolute);
  rows = directory({&abs.i, &nil.i, &no.i, &yes.i});
  // An absolute pattern keeps the absolute directory in each name.
  EXPECT_EQ(rows.count(at("data") + "/t.dbf"), 1u);
}

TEST_F(FilesFn, CurdirAndDiskspace) {
  EXPECT_EQ(callC("CURDIR", {}), dir.substr(1));
  EXPECT_GT(callN("DISKSPACE", {}), 0);
  EXPECT_EQ(callC("VL_OSPATHSEPARATOR", {}), "\\");
}

TEST_F(FilesFn, FileNameSplit) {
  const struct {
    const char* in;
    const char *path, *name, *ext, *drive;  // null: NIL
  } cases[] = {
      {"C:\\DIR\\FILE.EXT", "C:\\DIR\\", "FILE", ".EXT", "C:"},
      {".profile", nullptr, ".profile", nullptr, nullptr},
      {"plain", nullptr, "plain", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Each reference starts as "unchanged?", so a part that is never set stays a string and fails
    // the NIL check.
    V in(c.in), start("unchanged?");
    Ref p(&start.i), n(&start.i), e(&start.i), d(&start.i);
    V r;
    call(r, "VL_FNAMESPLIT", {&in.i, &p.ref, &n.ref, &e.ref, &d.ref});
    // VL_FNAMESPLIT itself returns NIL; its results come back only through the four references.
    EXPECT_TRUE(VL_IS_NIL(&r.i));
    const Ref* refs[] = {&p, &n, &e, &d};
    const char* want[] = {c.path, c.name, c.ext, c.drive};
    for (int k = 0; k < 4; ++k) {
      // The parts are path, name, extension and drive, in that order. An expected null means the
      // part must be set to NIL.
      if (want[k]) EXPECT_EQ(refs[k]->text(), want[k]) << c.in << " part " << k;
      else EXPECT_TRUE(VL_IS_NIL(refs[k]->value())) << c.in << " part " << k;
    }
  }
}

using FilesFnDeathTest = FilesFn;

TEST(FilesFnErrors, FopenOfANonStringRaisesTheArgumentError) {
  ErrorCatcher catcher;  // turns the error into a break, recovered by the sequence below
  // The program opens a recover sequence and calls FOPEN with the integer 1. When the argument
  // error breaks out, the handler drops the error value and the procedure returns NIL.
  VlSymbol* p = vlProc(
      "ENTER 0 0\nSEQOPEN rec\nPUTSYM1 FOPEN\nPUTNIL\nPUTINT8 1\nCALLF1 1\nSETRESULT\nSEQCLOSE done\n"
      "rec: SEQHANDLER\nDROP\nPUTNIL\nSETRESULT\ndone: PROCEXIT",
      {"FOPEN"});
  EXPECT_EQ(describe(vlCall(p)), "NIL");
  ASSERT_EQ(catcher.errors.size(), 1u);
  // The catcher records exactly one error, and its text names FOPEN and the integer argument it
  // was given.
  EXPECT_EQ(catcher.errors[0], "BASE 1/2021 FOPEN [int:1:w10]");
}

}  // namespace
