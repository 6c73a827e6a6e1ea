// NTX index files: the byte format (header, pages, key encodings), files the driver writes in
// the documented edge cases, damaged files that must fail cleanly, a model test of key
// maintenance (random appends, changes, deletes, packs and zaps checked against a multimap and
// a tree checker after every step) and two processes sharing one index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "platform/filesys.h"
#include "rdd/dbf1.h"
#include "rdd/dbfntx/dbfntx.h"
#include "rdd/dbfntx/ntxformat.h"
#include "rtl/set.h"
#include "table_ops.h"

using namespace rddtest;
using namespace tableops;

namespace {

// The key is encoded in place and keeps its length.
std::string numKey(const char* text) {
  std::string s(text);
  vl_ntxNumKeyEncode(&s[0], s.size());
  return s;
}

}  // namespace

// ---- the byte format ----

TEST(NtxFormat, MaximumKeysPerPage) {
  struct Case {
    uint16_t keySize, maxKeys;
  } cases[] = {{10, 50}, {8, 54}, {1, 90}, {100, 8}, {256, 2}, {250, 2}, {1012, 0}};
  // For key size 10 the page is filled exactly: a 2-byte count, 51 two-byte offsets and 51 items
  // of 18 bytes make 2 + 102 + 918 = 1024. A 1012-byte key leaves room for no key at all.
  for (const Case& c : cases) EXPECT_EQ(vl_ntxMaxKeys(c.keySize), c.maxKeys) << c.keySize;
}

TEST(NtxFormat, NumericKeysSortNegativesFirstInReverseMagnitude) {
  EXPECT_EQ(numKey(" -5"), std::string("\x2C\x2C\x27"));
  // Zero and positive numbers keep their digits. Negatives are rewritten so that a larger
  // magnitude gives smaller bytes.
  EXPECT_EQ(numKey("  0"), "000");
  EXPECT_EQ(numKey("  3"), "003");
  EXPECT_EQ(numKey("-10"), std::string("\x2C\x2B\x2C"));
  EXPECT_EQ(numKey(" -1.50"), std::string(",,+.',"));
  // Byte order of the keys is numeric order.
  std::vector<std::string> texts = {"-10.25", " -3.00", " -2.99", " -0.01", "  0.00", "  0.01", "  9.99", " 10.00"};
  // The texts are in ascending numeric order, so each encoded key must compare below the next one.
  for (size_t i = 1; i < texts.size(); ++i)
    EXPECT_LT(numKey(texts[i - 1].c_str()), numKey(texts[i].c_str())) << texts[i - 1] << " < " << texts[i];
  char back[7];
  std::string k = numKey(" -3.00");
  // Decoding gives back sign and zero-padded digits: "-03.00" and "003.00". Only 6 of the 7 bytes
  // are compared.
  vl_ntxNumKeyDecode(k.data(), k.size(), back);
  EXPECT_EQ(std::string(back, 6), "-03.00");
  k = numKey("  3.00");
  vl_ntxNumKeyDecode(k.data(), k.size(), back);
  EXPECT_EQ(std::string(back, 6), "003.00");
}

TEST(NtxFormat, HeaderRoundTripAndLayout) {
  VlNtxHeader h;
  h.type = VL_NTX_TYPE_BASE | VL_NTX_TYPE_FOR;
  h.version = 7;
  h.root = 3072;
  h.freePage = 2048;
  h.keySize = 10;
  h.itemSize = 18;
  h.maxKeys = 50;
  h.halfPage = 25;
  h.keyExpr = "UPPER(NAME)";
  h.forExpr = "AMT > 0";
  h.unique = true;
  h.descend = true;
  h.orderName = "BYNAME";
  uint8_t b[VL_NTX_PAGE];
  vl_ntxHeaderEncode(h, b);
  // Layout: type at 0, version at 2, root at 4, free page at 8, item size at 12, key size at 14,
  // max keys at 18, half page at 20, key expression from 22, unique at 278, descend at 280, FOR
  // expression from 282 and order name from 538. From 551 to the end of the page everything is
  // zero.
  EXPECT_EQ(vl_ntxGet16(b + 0), 7);
  EXPECT_EQ(vl_ntxGet16(b + 2), 7);
  EXPECT_EQ(vl_ntxGet32(b + 4), 3072u);
  EXPECT_EQ(vl_ntxGet32(b + 8), 2048u);
  EXPECT_EQ(vl_ntxGet16(b + 12), 18);
  EXPECT_EQ(vl_ntxGet16(b + 14), 10);
  EXPECT_EQ(vl_ntxGet16(b + 18), 50);
  EXPECT_EQ(vl_ntxGet16(b + 20), 25);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 22), "UPPER(NAME)");
  EXPECT_EQ(b[278], 1);
  EXPECT_EQ(b[280], 1);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 282), "AMT > 0");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 538), 6), "BYNAME");
  for (int i = 551; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
  VlNtxHeader r;
  ASSERT_TRUE(vl_ntxHeaderDecode(b, r, nullptr));
  EXPECT_EQ(r.keyExpr, h.keyExpr);
  EXPECT_EQ(r.forExpr, h.forExpr);
  EXPECT_EQ(r.orderName, h.orderName);
  EXPECT_TRUE(r.unique);
  EXPECT_TRUE(r.descend);
}

TEST(NtxFormat, HeadersThatCannotDescribeAnIndexAreRejected) {
  VlNtxHeader h;
  h.root = 1024;
  h.keySize = 10;
  h.itemSize = 18;
  h.maxKeys = 50;
  h.halfPage = 25;
  h.keyExpr = "NAME";
  struct Case {
    const char* what;
    int offset;
    int width;
    uint32_t value;
  } cases[] = {
      {"type word 64", 0, 2, 64},        {"root not a page offset", 4, 4, 1500},
      {"root 0", 4, 4, 0},               {"key size 0", 14, 2, 0},
      {"key size 300", 14, 2, 300},      {"item size off", 12, 2, 19},
      {"too many keys", 18, 2, 60},      {"no key expression", 22, 1, 0},
      {"free page not a page", 8, 4, 1},
  };
  // Each case starts from a valid header and breaks one field; width says whether a byte, a 16-bit
  // word or a 32-bit word is written.
  for (const Case& c : cases) {
    uint8_t b[VL_NTX_PAGE];
    vl_ntxHeaderEncode(h, b);
    if (c.width == 1) b[c.offset] = static_cast<uint8_t>(c.value);
    else if (c.width == 2) vl_ntxPut16(b + c.offset, static_cast<uint16_t>(c.value));
    else vl_ntxPut32(b + c.offset, c.value);
    VlNtxHeader r;
    EXPECT_FALSE(vl_ntxHeaderDecode(b, r, nullptr)) << c.what;
  }
  uint8_t b[VL_NTX_PAGE];
  vl_ntxHeaderEncode(h, b);
  VlNtxHeader r;
  // The untouched header decodes, so each rejection above is caused by its own damage.
  EXPECT_TRUE(vl_ntxHeaderDecode(b, r, nullptr));
}

TEST(NtxFormat, PagesAreWrittenWithEveryUnusedByteZero) {
  VlNtxNode node;
  node.items.push_back({2048, 7, "ABCDEFGHIJ"});
  node.items.push_back({3072, 9, "KLMNOPQRST"});
  node.right = 4096;
  uint8_t p[VL_NTX_PAGE];
  // Filling the buffer with 0xEE first makes any byte the encoder fails to write show up.
  std::memset(p, 0xEE, sizeof p);
  vl_ntxPageEncode(node, 50, 10, p);
  EXPECT_EQ(vl_ntxPageCount(p), 2);
  // With 50 keys, the table of 51 offsets follows the 2-byte count, so the first item starts at
  // 104.
  EXPECT_EQ(vl_ntxGet16(p + 2), 2 * 50 + 4);  // the first slot right after the table
  EXPECT_EQ(vl_ntxPageChild(p, 0), 2048u);
  EXPECT_EQ(vl_ntxPageRec(p, 1), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vl_ntxPageKey(p, 1)), 10), "KLMNOPQRST");
  EXPECT_EQ(vl_ntxPageChild(p, 2), 4096u);
  // Slot n holds only its child: record number and key bytes are zero.
  EXPECT_EQ(vl_ntxPageRec(p, 2), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(vl_ntxPageKey(p, 2)[i], 0);
  // The items sit at 104, 122 and 140. The third item's child fills 140..143, so from used - 14 =
  // 144 on (its record, its key and the rest of the page) every byte must be zero.
  size_t used = 2 + 2 * 51 + 3 * 18;
  for (size_t i = used - 14; i < VL_NTX_PAGE; ++i) ASSERT_EQ(p[i], 0) << i;
  VlNtxNode back;
  vl_ntxPageDecode(p, 10, back);
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[1].key, "KLMNOPQRST");
  EXPECT_EQ(back.right, 4096u);
  // A file size of 5 KiB allows the child at 4096.
  EXPECT_TRUE(vl_ntxPageCheck(p, 50, 10, 5 * 1024, nullptr));
}

TEST(NtxFormat, DamagedPagesFailTheCheck) {
  VlNtxNode node;
  node.items.push_back({1024, 1, "AAAAAAAAAA"});
  node.right = 2048;
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> damage;
  } cases[] = {
      {"count above the maximum", [](uint8_t* p) { vl_ntxPut16(p, 51); }},
      {"slot offset past the page", [](uint8_t* p) { vl_ntxPut16(p + 2, 1020); }},
      {"slot offset inside the table", [](uint8_t* p) { vl_ntxPut16(p + 2, 10); }},
      {"two slots at one offset", [](uint8_t* p) { vl_ntxPut16(p + 4, vl_ntxGet16(p + 2)); }},
      {"child beyond the file", [](uint8_t* p) { vl_ntxPut32(p + vl_ntxGet16(p + 2), 1024 * 40); }},
      {"child not a page offset", [](uint8_t* p) { vl_ntxPut32(p + vl_ntxGet16(p + 4), 1500); }},
  };
  for (const Case& c : cases) {
    uint8_t p[VL_NTX_PAGE];
    vl_ntxPageEncode(node, 50, 10, p);
    // The page passes before it is damaged, so the failure comes from the damage.
    ASSERT_TRUE(vl_ntxPageCheck(p, 50, 10, 4 * 1024, nullptr));
    c.damage(p);
    std::string why;
    EXPECT_FALSE(vl_ntxPageCheck(p, 50, 10, 4 * 1024, &why)) << c.what;
  }
}

// ---- the driver ----

namespace {

// Points TMPDIR at a folder of the test's own, so that the temporary files of tests running
// side by side are not counted as this test's leftovers.
class OwnTempFolder {
 public:
  // The old TMPDIR is saved so the destructor can restore it, or unset it if there was none.
  explicit OwnTempFolder(const TempDir& d) : path_(d.file("tmp")) {
    const char* t = std::getenv("TMPDIR");
    hadOld_ = t != nullptr;
    if (t) old_ = t;
    vl_fsMkDir(path_.c_str());
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTempFolder() {
    if (hadOld_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  int count() const {
    int n = 0;
    // Only regular files are counted.
    for (const auto& e : std::filesystem::directory_iterator(path_)) n += e.is_regular_file();
    return n;
  }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};

class Ntx : public ::testing::Test {
 protected:
  // Each test starts in work area 1 with soft seek off and a fresh log.
  void SetUp() override {
    vl_rddSelectWorkAreaNumber(1);
    vl_set.softSeek = false;
    log_ = std::make_unique<ErrorLog>();
  }
  // Errors the test did not catch itself; none is expected.
  std::unique_ptr<ErrorLog> log_;
  // Teardown closes every area and resets injected file faults, pending requests, SET DELETED and
  // the hooks before checking the log.
  void TearDown() override {
    vl_rddCloseAll();
    vl_fsFaultReset();
    vl_vmRequestReset();
    vl_set.deleted = false;
    hooks[0] = hooks[1] = nullptr;
    EXPECT_EQ(log_->joined(), "");
    log_.reset();
  }
  TempDir dir;

  static Item str(const std::string& s) {
    Item v;
    vl_itemPutCL(&v.v, s.data(), s.size());
    return v;
  }
  // The unique flag is passed as the fifth ORDCREATE argument.
  static void create(const std::string& bag, const char* key, bool unique = false) {
    Item b(bag.c_str()), k(key), n, u(unique);
    call("ORDCREATE", {&b, &n, &k, &n, &u});
  }
  // DBSEEK's logical result is whether the key was found.
  static bool seek(const Item& v, bool soft = false, bool last = false) {
    Item s(soft), l(last);
    return call("DBSEEK", {&v, &s, &l}).log();
  }
  // On failure the checker's report is returned in place of "ok", so the assertion prints it.
  static std::string check() {
    std::string report;
    if (!vl_ntxCheckArea(vl_rddGetCurrentWorkAreaPointer(), &report)) return report;
    return "ok";
  }
  static std::vector<std::pair<std::string, uint32_t>> keys(int order) {
    std::vector<std::pair<std::string, uint32_t>> out;
    vl_ntxOrderKeys(vl_rddGetCurrentWorkAreaPointer(), order, &out);
    return out;
  }
  // Creates a table with one character field of the given width, opens it with DBFNTX, appends n
  // records with value(1)..value(n) and commits. The table is left open as the current area; with
  // n = 0, value is never called.
  std::string table(const char* name, int n, std::function<std::string(int)> value, int width = 10) {
    std::string path = dir.file(name);
    EXPECT_TRUE(createTable(path, structure({{"NAME", "C", static_cast<uint16_t>(width), 0}})));
    EXPECT_TRUE(useTable(path, "DBFNTX"));
    for (int i = 1; i <= n; ++i) {
      call("DBAPPEND");
      assign(1, value(i));
    }
    call("DBCOMMIT");
    return path;
  }
};

}  // namespace

TEST_F(Ntx, AnOrderOnAnEmptyTableIsAHeaderAndOneEmptyRootPage) {
  table("empty.dbf", 0, nullptr);
  create(dir.file("empty.ntx"), "NAME");
  call("DBCLOSEAREA");
  std::string b = readFile(dir.file("empty.ntx"));
  // The file is two pages: the header and an empty root at 1024.
  ASSERT_EQ(b.size(), 2048u);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  EXPECT_EQ(vl_ntxGet16(p), 6);
  EXPECT_EQ(vl_ntxGet32(p + 4), 1024u);
  EXPECT_EQ(vl_ntxGet16(p + 14), 10);
  EXPECT_EQ(vl_ntxPageCount(p + 1024), 0);
  EXPECT_EQ(vl_ntxPageChild(p + 1024, 0), 0u);
}

// A 10-byte key fits 50 to a page, so 51 keys force one split. K026 moves up into the root, with
// K001..K025 on the left and K027..K051 on the right. The bulk build and one-by-one inserts must
// give the same shape.
TEST_F(Ntx, FiftyOneAscendingKeysSplitTheFirstPageBuiltOrInserted) {
  auto name = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "K%03d", i);
    return std::string(b);
  };
  for (bool inserted : {false, true}) {
    SCOPED_TRACE(inserted ? "inserted one by one" : "built");
    std::string bag = dir.file(inserted ? "ins.ntx" : "built.ntx");
    if (inserted) {
      table("ins.dbf", 0, nullptr);
      create(bag, "NAME");
      for (int i = 1; i <= 51; ++i) {
        call("DBAPPEND");
        assign(1, name(i));
      }
      call("DBCOMMIT");
    } else {
      table("built.dbf", 51, name);
      create(bag, "NAME");
    }
    EXPECT_EQ(check(), "ok");
    call("DBCLOSEAREA");
    std::string b = readFile(bag);
    const auto* f = reinterpret_cast<const uint8_t*>(b.data());
    uint32_t root = vl_ntxGet32(f + 4);
    // The root page must lie wholly inside the file.
    ASSERT_LT(root + 1024u, b.size() + 1);
    const uint8_t* r = f + root;
    ASSERT_EQ(vl_ntxPageCount(r), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vl_ntxPageKey(r, 0)), 4), "K026");
    EXPECT_EQ(vl_ntxPageRec(r, 0), 26u);
    EXPECT_EQ(vl_ntxPageRec(r, 1), 0u);  // the rightmost slot of an inner page carries no key
    const uint8_t* left = f + vl_ntxPageChild(r, 0);
    const uint8_t* right = f + vl_ntxPageChild(r, 1);
    EXPECT_EQ(vl_ntxPageCount(left), 25);
    EXPECT_EQ(vl_ntxPageCount(right), 25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vl_ntxPageKey(left, 24)), 4), "K025");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vl_ntxPageKey(right, 0)), 4), "K027");
  }
}

TEST_F(Ntx, AUniqueOrderKeepsTheFirstOfEqualKeys) {
  const char* values[] = {"A", "B", "A"};
  // Record 3's "A" repeats record 1's, so the unique order holds only records 1 and 2.
  table("uniq.dbf", 3, [&](int i) { return std::string(values[i - 1]); });
  create(dir.file("uniq.ntx"), "NAME", true);
  auto k = keys(1);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].second, 1u);
  EXPECT_EQ(k[1].second, 2u);
  EXPECT_EQ(call("ORDKEYCOUNT").num(), 2);
  EXPECT_TRUE(call("ORDISUNIQUE").log());
}

TEST_F(Ntx, SeeksFindPartialKeysSoftSeeksAndLastKeys) {
  // In key order: abc (4), alpha (2), bravo (3), bravo (5), charlie (6), delta (1).
  const char* values[] = {"delta", "alpha", "bravo", "abc", "bravo", "charlie"};
  table("seeks.dbf", 6, [&](int i) { return std::string(values[i - 1]); });
  create(dir.file("seeks.ntx"), "NAME");
  struct Case {
    const char* key;
    bool soft, last;
    bool found;
    int rec;  // 0: eof
  } cases[] = {
      {"bravo", false, false, true, 3}, {"br", false, false, true, 3},   {"bravo", false, true, true, 5},
      {"b", false, true, true, 5},      {"a", false, false, true, 4},    {"al", false, false, true, 2},
      {"zulu", false, false, false, 0}, {"zulu", true, false, false, 0}, {"bz", true, false, false, 6},
      {"bz", false, false, false, 0},   {"", false, false, true, 4},
  };
  for (const Case& c : cases) {
    bool found = seek(str(c.key), c.soft, c.last);
    EXPECT_EQ(found, c.found) << c.key;
    EXPECT_EQ(call("FOUND").log(), c.found) << c.key;
    if (c.rec) {
      EXPECT_EQ(recNo(), c.rec) << c.key;
    } else {
      EXPECT_TRUE(call("EOF").log()) << c.key;
    }
  }
}

TEST_F(Ntx, SeeksCompareKeysByteByByteOverTheirWholeLength) {
  // Keys that differ only after their first eight bytes, and bytes above 127 early and late:
  // the comparison must order them as unsigned bytes, as the build sorted them.
  const std::vector<std::string> values = {"prefix00\xE9z", "prefix00A", "prefix00\xE9" "a", "\xC4lpha", "Alpha",
                                           "prefix01",      "prefix00",  "prefix0\xFF", "prefix00\xE9z"};
  table("bytes.dbf", static_cast<int>(values.size()), [&](int i) { return values[i - 1]; });
  create(dir.file("bytes.ntx"), "NAME");
  std::vector<std::pair<std::string, uint32_t>> want;
  for (size_t i = 0; i < values.size(); ++i)
    want.push_back({values[i] + std::string(10 - values[i].size(), ' '), static_cast<uint32_t>(i + 1)});
  std::sort(want.begin(), want.end());  // std::string compares its bytes as unsigned
  EXPECT_EQ(keys(1), want);
  struct Case {
    std::string key;
    int rec;  // the first record in key order that starts with the key; 0: none
  } cases[] = {
      {"prefix00\xE9z", 1}, {"prefix00\xE9", 3}, {"prefix00A", 2}, {"prefix00", 7}, {"prefix0\xFF", 8},
      {"prefix01", 6},      {"\xC4", 4},        {"Alpha", 5},     {"prefix00\xE9y", 0}, {"prefix02", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(seek(str(c.key)), c.rec != 0);
    if (c.rec) {
      EXPECT_EQ(recNo(), c.rec);
    }
  }
}

TEST_F(Ntx, DamagedIndexFilesFailWithCorruptionDetected) {
  auto name = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "N%04d", i);
    return std::string(b);
  };
  // 120 keys of 5 bytes need several pages, so the file is at least 4 KiB.
  std::string tablePath = table("damaged.dbf", 120, name);
  std::string good = dir.file("good.ntx");
  create(good, "NAME");
  call("DBCLOSEAREA");
  std::string bytes = readFile(good);
  ASSERT_GE(bytes.size(), 4u * 1024);
  uint32_t root = vl_ntxGet32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"truncated inside the root", [&](std::string& b) { b.resize(root + 500); }},
      {"root beyond the end", [](std::string& b) { vl_ntxPut32(reinterpret_cast<uint8_t*>(&b[4]), 1024 * 500); }},
      {"type word 64", [](std::string& b) { vl_ntxPut16(reinterpret_cast<uint8_t*>(&b[0]), 64); }},
      {"key count beyond the page", [&](std::string& b) { vl_ntxPut16(reinterpret_cast<uint8_t*>(&b[root]), 300); }},
      {"a child that loops to the root",
       [&](std::string& b) {
         auto* r = reinterpret_cast<uint8_t*>(&b[root]);
         uint32_t child = vl_ntxPageChild(r, 0);
         // The first leaf's first slot is pointed back at the root, which makes a cycle.
         auto* c = reinterpret_cast<uint8_t*>(&b[child]);
         // The first leaf's first slot now points back to the root.
         vl_ntxPut32(c + vl_ntxGet16(c + 2), root);
       }},
      {"header only", [](std::string& b) { b.resize(1024); }},
      {"shorter than a header", [](std::string& b) { b.resize(300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    c.damage(damaged);
    std::string path = dir.file("bad.ntx");
    writeFile(path, damaged);
    ASSERT_TRUE(useTable(tablePath, "DBFNTX"));
    ErrorLog log;
    Item bag(path.c_str());
    call("ORDLISTADD", {&bag});
    // Walk whatever opened: top to bottom, counts, seeks.
    call("DBGOTOP");
    // The skip loop stops after 300 steps, so a walk that never reaches EOF still ends.
    for (int i = 0; i < 300 && !call("EOF").log(); ++i) call("DBSKIP");
    call("DBGOBOTTOM");
    call("ORDKEYCOUNT");
    seek(str("N0077"));
    // Every kind of damage must be reported as DBFNTX 32/1012, and the table file must not be
    // harmed.
    EXPECT_NE(log.joined().find("DBFNTX 32/1012"), std::string::npos) << log.joined();
    call("DBCLOSEAREA");
    EXPECT_EQ(readFile(tablePath).size() > 0, true);
  }
}

TEST_F(Ntx, SeekWithoutAnOrderAndAMissingIndexFileAreErrors) {
  table("plain.dbf", 3, [](int i) { return "v" + std::to_string(i); });
  {
    ErrorLog log;
    // Seeking with no order open is error 36/1201.
    EXPECT_FALSE(seek(str("v2")));
    EXPECT_EQ(log.joined(), "DBFNTX 36/1201 ");
  }
  create(dir.file("plain.ntx"), "NAME");
  EXPECT_EQ(call("ORDCOUNT").num(), 1);
  ErrorLog log;
  log.withFile = true;
  Item bag(dir.file("nosuch").c_str());
  call("ORDLISTADD", {&bag});
  // The missing bag is reported as 21/1003 under its name with ".ntx" added, and the failed open
  // does not create it.
  EXPECT_NE(log.joined().find("DBFNTX 21/1003"), std::string::npos) << log.joined();
  EXPECT_NE(log.joined().find("nosuch.ntx"), std::string::npos) << log.joined();
  // A failed open closes the orders of the area.
  EXPECT_EQ(call("ORDCOUNT").num(), 0);
  EXPECT_FALSE(vl_fsFile(dir.file("nosuch.ntx").c_str()));
}

TEST_F(Ntx, AnIndexIsNotWrittenOverItsTable) {
  std::string path = table("same.dbf", 3, [](int i) { return "v" + std::to_string(i); });
  std::string before = readFile(path);
  ErrorLog log;
  create(path, "NAME");
  // Naming the table itself as the bag is error 20/1006, and the table's bytes must stay exactly
  // as they were.
  EXPECT_NE(log.joined().find("DBFNTX 20/1006"), std::string::npos) << log.joined();
  call("DBCLOSEAREA");
  EXPECT_EQ(readFile(path), before);
}

TEST_F(Ntx, ChangingOnlyANonKeyFieldWritesNoPage) {
  std::string path = dir.file("nk.dbf");
  ASSERT_TRUE(createTable(path, structure({{"NAME", "C", 10, 0}, {"NOTE", "C", 10, 0}})));
  ASSERT_TRUE(useTable(path, "DBFNTX"));
  for (int i = 1; i <= 5; ++i) {
    call("DBAPPEND");
    assign(1, "n" + std::to_string(i));
  }
  create(dir.file("nk.ntx"), "NAME");
  call("DBCOMMIT");
  std::string before = readFile(dir.file("nk.ntx"));
  goTo(3);
  assign(2, std::string("note"));
  // Rewriting the key field with its old value must leave the index file byte for byte the same.
  assign(1, std::string("n3"));  // the same value it had
  call("DBCOMMIT");
  EXPECT_EQ(readFile(dir.file("nk.ntx")), before);
  assign(1, std::string("a3"));
  call("DBCOMMIT");
  EXPECT_NE(readFile(dir.file("nk.ntx")), before);
  // "a3" sorts before every "nN" key, so record 3 comes first.
  EXPECT_EQ(keys(1).front().second, 3u);
}

TEST_F(Ntx, NoTemporaryFileIsLeftAfterABuildOfManyRuns) {
  // 40,000 keys of 60 bytes make several sorted runs in the temporary file.
  table("big.dbf", 40000, [](int i) { return std::to_string((i * 7919) % 40000); }, 60);
  OwnTempFolder tmp(dir);
  create(dir.file("big.ntx"), "NAME");
  EXPECT_EQ(tmp.count(), 0);
  EXPECT_EQ(check(), "ok");
  auto k = keys(1);
  ASSERT_EQ(k.size(), 40000u);
  for (size_t i = 1; i < k.size(); ++i) ASSERT_LE(k[i - 1].first, k[i].first);
  EXPECT_EQ(call("ORDKEYCOUNT").num(), 40000);
}

TEST_F(Ntx, AFailedBuildLeavesNeitherItsTemporaryFileNorTheIndex) {
  table("fail.dbf", 40000, [](int i) { return std::to_string((i * 7919) % 40000); }, 60);
  OwnTempFolder tmp(dir);
  // The first writes are the header and the sorted runs; each of them fails in turn.
  for (uint32_t nth : {1u, 2u, 3u}) {
    SCOPED_TRACE("write " + std::to_string(nth) + " fails");
    ErrorLog log;
    // The nth write fails with a full disk. After each failure there must be no temporary file, no
    // index file and no order left open.
    vl_fsFaultFailNth(VL_FSF_WRITE, nth, VL_FERR_DISK_FULL);
    create(dir.file("fail.ntx"), "NAME");
    vl_fsFaultReset();
    EXPECT_NE(log.joined().find("DBFNTX"), std::string::npos) << log.joined();
    EXPECT_EQ(tmp.count(), 0);
    EXPECT_FALSE(vl_fsFile(dir.file("fail.ntx").c_str()));
    EXPECT_EQ(call("ORDCOUNT").num(), 0);
  }
}

// ---- the model test ----

namespace {

struct Row {
  std::string name;
  double amt;
  int day;  // days after 2000-01-01
  bool deleted = false;
};

// The key is cut or padded with spaces to the field width, as a character field stores it.
std::string charKey(const std::string& s, size_t width) {
  std::string k = s.substr(0, width);
  k.resize(width, ' ');
  return k;
}
// "%20.2f" matches the N 20,2 field's text before encoding.
std::string amtKey(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%20.2f", v);
  return numKey(b);
}
// The key is the date's eight-digit text form, 2000-01-01 plus day.
std::string dateKey(int day) {
  Item d = dateItem(2000, 1, 1);
  vl_itemPutDL(&d.v, vl_itemGetDL(&d.v) + day);
  char s[9];
  vl_itemGetDS(&d.v, s);
  return std::string(s, 8);
}

// The keys an order should hold, kept by the documented rules: a change deletes the old key and
// adds the new one (a unique order adds nothing when the key is there already); a rebuild
// takes every record in record order.
struct ModelOrder {
  bool unique = false, descend = false;
  std::function<std::string(const Row&)> key;
  std::function<bool(const Row&)> cond;
  std::multiset<std::pair<std::string, uint32_t>> keys;

  bool has(const std::string& k) const {
    // Record numbers start at 1, so lower_bound with record 0 lands on the first pair with key k,
    // if there is one.
    auto it = keys.lower_bound({k, 0});
    return it != keys.end() && it->first == k;
  }
  void add(const Row& r, uint32_t rec) {
    if (!cond(r)) return;
    std::string k = key(r);
    if (unique && has(k)) return;
    keys.insert({k, rec});
  }
  void remove(const Row& r, uint32_t rec) {
    // A row that fails the condition was never added, so there is nothing to remove.
    if (!cond(r)) return;
    auto it = keys.find({key(r), rec});
    if (it != keys.end()) keys.erase(it);
  }
  void rebuild(const std::vector<Row>& rows) {
    keys.clear();
    // Adding in record order lets the lowest record keep a duplicate key in the unique order, as a
    // rebuild does.
    for (size_t i = 0; i < rows.size(); ++i) add(rows[i], static_cast<uint32_t>(i + 1));
  }
};

}  // namespace

TEST_F(Ntx, ModelOfKeyMaintenanceWithSplitsAndMerges) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string path = dir.file("m" + std::to_string(seed) + ".dbf");
    ASSERT_TRUE(createTable(path, structure({{"NAME", "C", 100, 0}, {"AMT", "N", 20, 2}, {"BORN", "D", 8, 0}})));
    ASSERT_TRUE(useTable(path, "DBFNTX"));
    std::vector<Row> rows;
    // Orders: NAME unique (8 keys a page), AMT descending (48 a page), BORN for AMT > 0.
    std::vector<ModelOrder> model(3);
    model[0].unique = true;
    model[0].key = [](const Row& r) { return charKey(r.name, 100); };
    model[0].cond = [](const Row&) { return true; };
    model[1].descend = true;
    model[1].key = [](const Row& r) { return amtKey(r.amt); };
    model[1].cond = [](const Row&) { return true; };
    model[2].key = [](const Row& r) { return dateKey(r.day); };
    model[2].cond = [](const Row& r) { return r.amt > 0; };

    create(dir.file("mn" + std::to_string(seed) + ".ntx"), "NAME", true);
    Item yes(true), noText, noBlock;
    {
      Item all(true), n;
      // Each ORDSETCONDITION prepares the order created next. This first one, the only one with
      // yes in its eleventh argument, goes with the descending AMT order, and the next one carries
      // BORN's FOR text and block.
      call("ORDSETCONDITION", {&noText, &noBlock, &all, &n, &n, &n, &n, &n, &n, &n, &yes, &n, &yes});
    }
    create(dir.file("ma" + std::to_string(seed) + ".ntx"), "AMT");
    {
      Item text("AMT > 0"), forBlock = predicate(0, [] { return fieldValue(2).num() > 0; }), all(true), n;
      call("ORDSETCONDITION", {&text, &forBlock, &all, &n, &n, &n, &n, &n, &n, &n, &n, &n, &yes});
    }
    create(dir.file("mb" + std::to_string(seed) + ".ntx"), "BORN");
    ASSERT_EQ(call("ORDCOUNT").num(), 3);
    Item first(1);
    // Seeks below run against order 1, NAME.
    call("ORDSETFOCUS", {&first});

    auto randomRow = [&]() {
      Row r;
      // With only 60 names, duplicates are common and exercise the unique order. Amounts run from
      // -250.00 to 250.00 in steps of 0.25, and days from 0 to 399.
      r.name = "k" + std::to_string(rng() % 60);
      r.amt = static_cast<int>(rng() % 2001 - 1000) / 4.0;
      r.day = static_cast<int>(rng() % 400);
      return r;
    };
    auto put = [&](const Row& r) {
      assign(1, r.name);
      assign(2, Item(r.amt));
      Item d = dateItem(2000, 1, 1);
      vl_itemPutDL(&d.v, vl_itemGetDL(&d.v) + r.day);
      assign(3, d);
    };
    // For each order, the checker must pass, the order must hold exactly the model's pairs, and
    // its keys must run the right way.
    auto verify = [&](int step) {
      ASSERT_EQ(check(), "ok") << "step " << step;
      for (int o = 0; o < 3; ++o) {
        auto got = keys(o + 1);
        std::multiset<std::pair<std::string, uint32_t>> gotSet(got.begin(), got.end());
        ASSERT_EQ(gotSet, model[o].keys) << "order " << o + 1 << " step " << step;
        for (size_t i = 1; i < got.size(); ++i) {
          if (model[o].descend) ASSERT_GE(got[i - 1].first, got[i].first) << "order " << o + 1;
          else ASSERT_LE(got[i - 1].first, got[i].first) << "order " << o + 1;
        }
      }
    };

    for (int step = 0; step < 350; ++step) {
      unsigned op = rng() % 100;
      SCOPED_TRACE("operation " + std::to_string(op) + " at step " + std::to_string(step));
      // With no rows yet, every operation becomes an append.
      if (op < 45 || rows.empty()) {
        Row r = randomRow();
        call("DBAPPEND");
        put(r);
        rows.push_back(r);
        for (ModelOrder& m : model) m.add(r, static_cast<uint32_t>(rows.size()));
      } else if (op < 80) {
        uint32_t rec = static_cast<uint32_t>(rng() % rows.size() + 1);
        Row& r = rows[rec - 1];
        Row n = randomRow();
        // A change does not touch the deletion mark, so the new row keeps it.
        n.deleted = r.deleted;
        if (rng() % 3 == 0) n.name = r.name;  // some changes leave a key as it was
        goTo(static_cast<int>(rec));
        put(n);
        call("DBCOMMIT");
        for (int o = 0; o < 3; ++o) {
          ModelOrder& m = model[o];
          // An order is left alone only when its condition gives the same result and, where it
          // holds, the key is unchanged. If AMT goes from 3 to -1, the BORN order loses the key
          // and adds nothing.
          bool same = m.cond(r) == m.cond(n) && (!m.cond(n) || m.key(r) == m.key(n));
          if (same) continue;
          m.remove(r, rec);
          m.add(n, rec);
        }
        r = n;
      } else if (op < 90) {
        uint32_t rec = static_cast<uint32_t>(rng() % rows.size() + 1);
        goTo(static_cast<int>(rec));
        call(rng() % 2 ? "DBDELETE" : "DBRECALL");
        // The deletion mark is read back from DELETED after the delete or recall.
        rows[rec - 1].deleted = call("DELETED").log();
      } else if (op < 98) {
        // Seeks on the focused order (NAME) agree with the model.
        // A whole key finds only itself, a shorter one every key it begins.
        std::string want = "k" + std::to_string(rng() % 70);
        bool found = seek(str(charKey(want, 100)));
        ASSERT_EQ(found, model[0].has(charKey(want, 100))) << want;
        if (found) {
          EXPECT_EQ(charKey(text(1), 100), charKey(want, 100));
        }
        auto it = model[0].keys.lower_bound({want, 0});
        // lower_bound gives the first key not below want, so the prefix test covers every key that
        // starts with it. For "k1", "k1" padded with spaces comes before "k10", because a space
        // sorts below '0'.
        bool prefixed = it != model[0].keys.end() && it->first.compare(0, want.size(), want) == 0;
        ASSERT_EQ(seek(str(want)), prefixed) << want;
        if (prefixed) {
          EXPECT_EQ(charKey(text(1), 100), it->first);
        }
        // A seek changes nothing, so the commit and the full check are skipped.
        continue;
      } else if (op < 99) {
        // Pack drops deleted rows and renumbers the rest, so every model order is rebuilt from the
        // kept rows.
        call("__DBPACK");
        std::vector<Row> kept;
        for (const Row& r : rows)
          if (!r.deleted) kept.push_back(r);
        rows = kept;
        for (ModelOrder& m : model) m.rebuild(rows);
      } else {
        call("__DBZAP");
        rows.clear();
        for (ModelOrder& m : model) m.keys.clear();
      }
      call("DBCOMMIT");
      verify(step);
      // An ASSERT inside verify only returns from the lambda, so the test checks for a fatal
      // failure here to stop.
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(static_cast<size_t>(call("ORDKEYCOUNT").num()), model[0].keys.size());
    call("DBCLOSEAREA");
  }
}

TEST_F(Ntx, TwoProcessesShareOneIndex) {
  std::string path = dir.file("sh.dbf");
  ASSERT_TRUE(createTable(path, structure({{"NAME", "C", 12, 0}})));
  ASSERT_TRUE(useTable(path, "DBFNTX"));
  std::string bag = dir.file("sh.ntx");
  create(bag, "NAME");
  call("DBCLOSEAREA");
  auto worker = [&](int id) {
    // id is captured by value because the worker call has returned before the child runs the
    // lambda.
    return [&, id]() {
      vl_rddCloseAll();
      if (!useTable(path, "DBFNTX", nullptr, true)) return 10;
      Item b(bag.c_str());
      call("ORDLISTADD", {&b});
      for (int i = 0; i < 120; ++i) {
        call("DBAPPEND");
        // A nonzero exit code (10 for the open, 11 for NETERR) tells the parent where a child
        // failed.
        if (call("NETERR").log()) return 11;
        char v[16];
        // 37 shares no factor with 120, so each process writes suffixes 0..119 once each, in
        // scattered order.
        std::snprintf(v, sizeof v, "p%d-%04d", id, (i * 37) % 120);
        assign(1, std::string(v));
        call("DBCOMMIT");
        if (i % 4 == 3) {
          // Change the key of a record appended earlier by this process.
          int rec = recNo();
          std::string now = text(1);
          Item r(rec);
          call("DBGOTO", {&r});
          // The record is renamed from "p…" to "x…", which moves its key across the index while
          // the other process is writing.
          assign(1, "x" + now.substr(1));
          call("DBCOMMIT");
        }
        call("DBUNLOCK");
      }
      vl_rddCloseAll();
      return 0;
    };
  };
  pid_t a = forkChild(worker(1));
  pid_t b = forkChild(worker(2));
  ASSERT_EQ(waitChild(a), 0);
  ASSERT_EQ(waitChild(b), 0);
  ASSERT_TRUE(useTable(path, "DBFNTX"));
  Item bg(bag.c_str());
  call("ORDLISTADD", {&bg});
  EXPECT_EQ(check(), "ok");
  // Two processes appending 120 records each make 240.
  ASSERT_EQ(lastRec(), 240);
  std::multiset<std::pair<std::string, uint32_t>> want;
  for (int r = 1; r <= 240; ++r) {
    goTo(r);
    // The expected pairs come from each record's stored name, padded to the 12-byte field.
    want.insert({charKey(text(1), 12), static_cast<uint32_t>(r)});
  }
  auto got = keys(1);
  std::multiset<std::pair<std::string, uint32_t>> gotSet(got.begin(), got.end());
  EXPECT_EQ(gotSet, want);
}
