// Hash tables: the storage (a counted B+tree) against a std::map model under random insertion,
// removal and look-up with keys of every key type; positions, key order, clone and merge.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>

#include "vm/arrays.h"
#include "vm/gc.h"
#include "macro/rt/macrort.h"
#include "vm/hashes.h"
#include "vm/memvars.h"
#include "vm/symbols.h"
#include "vm/vmcall.h"
#include "vmtest.h"

namespace {

// A key of the model: rank (0 number, 1 date, 2 string), the number, the text.
struct Key {
  // Rank is compared first, so every number sorts before every date and every date before every
  // string, the same order vl_hashKeyCompare is expected to give. Integers, longs and doubles all
  // take rank 0 with their value in num, so 3, 3L and 3.0 land on one model key just as they do in
  // the hash.
  int rank;
  double num;
  std::string text;
  // std::tie compares lexicographically: rank, then num, then text. std::string compares its chars
  // as unsigned, so "\xE9" sorts after "z" here just as in the hash.
  bool operator<(const Key& o) const { return std::tie(rank, num, text) < std::tie(o.rank, o.num, o.text); }
};

// Keys of every type: integers, longs and doubles that meet integers (3 and 3.0 are one key),
// dates, and strings with shared prefixes and embedded zero bytes.
Val makeKey(std::mt19937& rng, Key* model) {
  // Each of the five kinds is drawn about equally often: int, long, double, date, and string as
  // the default.
  switch (rng() % 5) {
    case 0: {
      // Values run from -1000 to 999. Longs use the same range, so an int key and a long key often
      // meet.
      int32_t v = static_cast<int32_t>(rng() % 2000) - 1000;
      *model = {0, static_cast<double>(v), ""};
      return Val::i(v);
    }
    case 1: {
      int64_t v = static_cast<int64_t>(rng() % 2000) - 1000;
      *model = {0, static_cast<double>(v), ""};
      return Val::l(v);
    }
    case 2: {
      // rng() % 4000 gives 0..3999, and subtracting 2000 then halving gives -1000.0 to 999.5. For
      // example, a draw of 2006 gives 3.0, which is the same key as the integer 3, while 2007
      // gives 3.5.
      double v = static_cast<double>(static_cast<int>(rng() % 4000) - 2000) / 2.0;  // halves meet integers
      *model = {0, v, ""};
      return Val::d(v, 1);
    }
    case 3: {
      // Days stop at 28, so every month gives a valid date.
      int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
      Val d = Val::date(2000, month, day);
      *model = {1, static_cast<double>(d.it.u.i32), ""};
      return d;
    }
    default: {
      std::string s;
      // Strings are 0 to 3 bytes long, so the empty string is a key too. They are drawn from four
      // bytes that include a zero byte, so prefixes and embedded zeros come up often.
      size_t len = rng() % 4;
      for (size_t i = 0; i < len; ++i) s.push_back("ab\0z"[rng() % 4]);
      *model = {2, 0, s};
      return Val::s(s);
    }
  }
}

std::string keyText(const VlItem* k) { return describe(k); }

TEST(Hashes, ModelOfRandomInsertDeleteAndLookUp) {
  std::mt19937 rng(12345);
  Val h;
  vl_hashNew(&h.it);
  std::map<Key, int> model;
  // Over 40,000 steps, about 60% are adds, 20% are deletes and 20% are look-ups.
  for (int step = 0; step < 40000; ++step) {
    Key k;
    Val key = makeKey(rng, &k);
    int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      // Adding an existing key replaces its value, as model[k] = step does. The value is the step
      // number, so a look-up shows which add wrote last.
      vl_hashAdd(&h.it, key.ptr(), Val::i(step).ptr());
      model[k] = step;
    } else if (op < 8) {
      // The hash reports a delete as true only when the key was present, which the model learns
      // from erase's count.
      bool had = model.erase(k) > 0;
      ASSERT_EQ(vl_hashDelKey(&h.it, key.ptr()), had) << keyText(key.ptr());
    } else {
      Val out;
      auto it = model.find(k);
      ASSERT_EQ(vl_hashGetItem(&h.it, key.ptr(), &out.it), it != model.end()) << keyText(key.ptr());
      if (it != model.end()) {
        ASSERT_EQ(out.ni(), it->second);
      }
      uint32_t pos = 0;
      // The scan reports the 1-based position of the first key not less than k, which is where k
      // is or would go. With keys {-5, 0, 7} and k = 3, lower_bound stops at 7, the distance is 2
      // and pos is 3.
      bool found = vl_hashScan(&h.it, key.ptr(), &pos);
      ASSERT_EQ(found, it != model.end());
      ASSERT_EQ(pos, static_cast<uint32_t>(std::distance(model.begin(), model.lower_bound(k))) + 1);
    }
    ASSERT_EQ(vl_hashLen(&h.it), model.size());
    // The full tree check runs only on every thousandth step and once at the end; length is
    // compared on every step.
    if (step % 1000 == 0) {
      ASSERT_TRUE(vl_hashCheck(&h.it)) << "step " << step;
    }
  }
  ASSERT_TRUE(vl_hashCheck(&h.it));
  EXPECT_GE(vl_hashDepth(&h.it), 2) << "enough keys for a tree of more than one leaf";
  // Every position holds the model's pair in order.
  uint32_t pos = 1;
  // Positions are 1-based and follow key order.
  for (const auto& [k, v] : model) {
    Val value;
    ASSERT_TRUE(vl_hashGetValueAt(&h.it, pos, &value.it));
    ASSERT_EQ(value.ni(), v) << "position " << pos;
    ++pos;
  }
  Val none;
  // After the loop, pos is len + 1, one past the end; position 0 is rejected as well.
  EXPECT_FALSE(vl_hashGetValueAt(&h.it, pos, &none.it));
  EXPECT_FALSE(vl_hashGetValueAt(&h.it, 0, &none.it));
  // Removing everything by position leaves an empty, sound hash.
  while (vl_hashLen(&h.it)) ASSERT_TRUE(vl_hashDel(&h.it, 1 + static_cast<uint32_t>(rng() % vl_hashLen(&h.it))));
  EXPECT_TRUE(vl_hashCheck(&h.it));
  // An emptied hash falls back to a depth of 1.
  EXPECT_EQ(vl_hashDepth(&h.it), 1);
  EXPECT_FALSE(vl_hashDel(&h.it, 1));
}

TEST(Hashes, KeyOrderAcrossTypesAndStrings) {
  struct Case {
    Val a, b;
    int expected;
  };
  const Case cases[] = {
      {Val::i(2), Val::date(2000, 1, 1), -1},       // numbers before dates
      {Val::date(2000, 1, 1), Val::s("1"), -1},     // dates before strings
      {Val::i(1), Val::d(1.0, 1), 0},               // 1 and 1.0 are one key
      {Val::l(5), Val::i(5), 0},
      {Val::d(1.5, 1), Val::i(2), -1},
      {Val::s("abc"), Val::s("ABC"), 1},            // case-sensitive, unsigned bytes
      {Val::s("abc"), Val::s("abd"), -1},
      {Val::s("ab"), Val::s("abc"), -1},            // a prefix sorts first
      {Val::s(std::string("a\0b", 3)), Val::s(std::string("a\0c", 3)), -1},  // zero bytes count
      {Val::s("\xE9"), Val::s("z"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vl_hashKeyCompare(c.a.ptr(), c.b.ptr()), c.expected) << describe(c.a) << " vs " << describe(c.b);
    // The comparison must be antisymmetric: swapping the operands negates the result, and equal
    // keys give 0 both ways.
    EXPECT_EQ(vl_hashKeyCompare(c.b.ptr(), c.a.ptr()), -c.expected);
  }
}

TEST(Hashes, AscendingAndDescendingBuildsStaySound) {
  // dir = -1 inserts 0, -1, …, -19999, so every add goes in front of all the keys already there.
  for (int dir : {1, -1}) {
    Val h;
    vl_hashNew(&h.it);
    for (int i = 0; i < 20000; ++i) vl_hashAdd(&h.it, Val::i(dir * i).ptr(), Val::i(i).ptr());
    ASSERT_TRUE(vl_hashCheck(&h.it));
    ASSERT_EQ(vl_hashLen(&h.it), 20000u);
    Val k;
    ASSERT_TRUE(vl_hashGetKeyAt(&h.it, 1, &k.it));
    // Position 1 holds the smallest key: 0 when ascending, -19999 when descending.
    EXPECT_EQ(k.ni(), dir > 0 ? 0 : -19999);
    EXPECT_LE(vl_hashDepth(&h.it), 4);
  }
}

TEST(Hashes, CloneIsIndependentAndMergeAddsOrRemoves) {
  Val a, b;
  vl_hashNew(&a.it);
  vl_hashNew(&b.it);
  // a holds 0..499 and b holds 250..749 with negated values, so they overlap on 250..499.
  for (int i = 0; i < 500; ++i) vl_hashAdd(&a.it, Val::i(i).ptr(), Val::i(i).ptr());
  for (int i = 250; i < 750; ++i) vl_hashAdd(&b.it, Val::i(i).ptr(), Val::i(-i).ptr());
  Val c;
  // Adding to the clone must leave a at 500 entries.
  vl_hashClone(&a.it, &c.it);
  ASSERT_TRUE(vl_hashCheck(&c.it));
  vl_hashAdd(&c.it, Val::i(1000).ptr(), Val::nil().ptr());
  EXPECT_EQ(vl_hashLen(&a.it), 500u);
  EXPECT_EQ(vl_hashLen(&c.it), 501u);

  Val u;
  // The union covers 0..749, which is 750 keys; on overlapping keys it takes b's value.
  vl_hashJoin(&u.it, &a.it, &b.it);
  EXPECT_EQ(vl_hashLen(&u.it), 750u);
  Val v;
  ASSERT_TRUE(vl_hashGetItem(&u.it, Val::i(300).ptr(), &v.it));
  EXPECT_EQ(v.ni(), -300) << "b's value wins";
  Val m;
  // This is a without b's keys: 0..249, which is 250 keys.
  vl_hashRemoveKeys(&m.it, &a.it, &b.it);
  EXPECT_EQ(vl_hashLen(&m.it), 250u);
  EXPECT_TRUE(vl_hashCheck(&m.it));
  // A hash merged with itself: a union changes nothing, a difference empties it.
  vl_hashMerge(&a.it, &a.it, 1, vl_hashLen(&a.it), VL_HASH_UNION);
  EXPECT_EQ(vl_hashLen(&a.it), 500u);
  vl_hashMerge(&a.it, &a.it, 1, vl_hashLen(&a.it), VL_HASH_MINUS);
  EXPECT_EQ(vl_hashLen(&a.it), 0u);
  EXPECT_TRUE(vl_hashCheck(&a.it));
}

TEST(Hashes, NextAfterKeepsItsPlaceWhenKeysChange) {
  Val h;
  vl_hashNew(&h.it);
  for (int i = 1; i <= 5; ++i) vl_hashAdd(&h.it, Val::i(i * 10).ptr(), Val::i(i).ptr());
  Val key, value;
  uint32_t pos;
  // A null previous key starts at the first key.
  ASSERT_TRUE(vl_hashNextAfter(&h.it, nullptr, &pos, &key.it, &value.it));
  EXPECT_EQ(key.ni(), 10);
  vl_hashDelKey(&h.it, Val::i(10).ptr());           // the current key goes
  vl_hashAdd(&h.it, Val::i(5).ptr(), Val::i(0).ptr());  // a key before it comes
  // key is also an output of the next call, so the previous key is copied first.
  Val after = key;
  // Even though 10 is gone, the walk continues from the first key greater than it. The keys are
  // now 5, 20, 30, 40, 50, so the call gives 20 at position 2.
  ASSERT_TRUE(vl_hashNextAfter(&h.it, &after.it, &pos, &key.it, &value.it));
  EXPECT_EQ(key.ni(), 20);
  EXPECT_EQ(pos, 2u);
}

TEST(Hashes, CollectorKeepsReachableValuesAndFreesTheRest) {
  Val h;
  vl_hashNew(&h.it);
  for (int i = 0; i < 300; ++i) {
    // Each value is a one-element array, so the hash holds 300 collectable blocks.
    Val arr = Val::arr({Val::i(i)});
    vl_hashAdd(&h.it, Val::i(i).ptr(), arr.ptr());
  }
  // A hash that nothing refers to any more.
  {
    Val lost;
    vl_hashNew(&lost.it);
    vl_hashAdd(&lost.it, Val::s("x").ptr(), Val::arr({}).ptr());
  }
  size_t before = vl_gcBlockCount();
  // h is gripped across the collection, and the grip is dropped at the end.
  VlItem* held = vl_gcGripGet(&h.it);
  vl_gcCollect(true);
  EXPECT_LT(vl_gcBlockCount(), before) << "the unreachable hash was freed";
  Val v;
  ASSERT_TRUE(vl_hashGetItem(&h.it, Val::i(299).ptr(), &v.it));
  // Arrays are indexed from 1, so element 1 of key 299's value is 299.
  EXPECT_EQ(vl_arrayGetNI(&v.it, 1), 299);
  vl_gcGripDrop(held);
}

}  // namespace

namespace {

// A block made from its source text by the macro compiler.
Val hashBlock(const std::string& text) {
  // The item is set to NIL before compiling writes into it.
  VlItem maker;
  maker.type = VL_IT_NIL;
  EXPECT_TRUE(vl_macroCompileBlock(text.data(), text.size(), &maker)) << text;
  // Evaluating the compiled item gives the block; the compiled item itself is cleared afterwards.
  Val block = Val::from(vl_vmEvalBlock(&maker));
  vl_itemClear(&maker);
  return block;
}

std::string memvarText(const char* name) { return describe(vl_memvarValueOf(vl_dynsymGet(name))); }

}  // namespace

TEST(Hashes, ScanAndEvalWalkTheValuesAndGiveBlocksKeyValueAndPosition) {
  Val h;
  vl_hashNew(&h.it);
  // The keys a..e sort in this order, so their values sit at positions 1..5.
  const std::pair<Val, Val> pairs[] = {{Val::s("a"), Val::i(1)},    {Val::s("b"), Val::s("x")},
                                       {Val::s("c"), Val::b(true)}, {Val::s("d"), Val::nil()},
                                       {Val::s("e"), Val::date(2026, 12, 13)}};
  for (const auto& [k, v] : pairs) ASSERT_TRUE(vl_hashAdd(&h.it, &k.it, &v.it));

  struct Case {
    Val value;
    // A zero means the pointer is passed as null, so the scan uses its default.
    uint32_t start, count;  // 0: not given
    uint32_t expected;
  } cases[] = {
      {Val::i(1), 0, 0, 1},         {Val::d(1.0, 1), 0, 0, 1},  {Val::s("x"), 0, 0, 2},
      {Val::b(true), 0, 0, 3},      {Val::nil(), 0, 0, 4},      {Val::date(2026, 12, 13), 0, 0, 5},
      {Val::i(7), 0, 0, 0},         {Val::i(1), 2, 0, 0},       {Val::s("x"), 1, 1, 0},
      {Val::b(true), 3, 1, 3},      {Val::nil(), 6, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.value) + " from " + std::to_string(c.start) + " count " + std::to_string(c.count));
    // Start 2 skips the 1 at position 1, and count 1 from position 1 never reaches "x". Start 3
    // with count 1 finds true at 3, and start 6 is past the last position.
    EXPECT_EQ(vl_arrayScan(&h.it, &c.value.it, c.start ? &c.start : nullptr, c.count ? &c.count : nullptr, false,
                           false),
              c.expected);
  }

  // The block is given key, value and position, and only entry 3 ('c', true, 3) satisfies all
  // three tests.
  Val byKey = hashBlock("{|k, v, n| k == 'c' .and. v .and. n == 3}");
  EXPECT_EQ(vl_arrayScan(&h.it, &byKey.it, nullptr, nullptr, false, false), 3u);

  VlDynSym* out = vl_dynsymGet("HT_WALK");
  Val empty = Val::s("");
  vl_memvarCreate(out, VL_MV_PUBLIC, &empty.it);
  // For each visited entry, the block appends its key, its position and VALTYPE of its value.
  Val collect = hashBlock("{|k, v, n| HT_WALK += k + STR(n, 1) + VALTYPE(v) + ' '}");
  // From 2 with count 3 visits b, c and d, giving "b2C c3L d4U ".
  uint32_t from = 2, count = 3;
  EXPECT_TRUE(vl_arrayEval(&h.it, &collect.it, &from, &count));
  EXPECT_EQ(memvarText("HT_WALK"), "str:\"b2C c3L d4U \"");

  EXPECT_FALSE(vl_arrayEval(&h.it, &empty.it, nullptr, nullptr));  // not a block
}
