// Items: holder counts, shared short strings, number widths and the neutral getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "vm/stack.h"
#include "vm/arrays.h"
#include "vm/item.h"

namespace {

// The destructor clears the item. operator& returns the inner VlItem*, so &a passes the VlItem
// straight to the C API.
struct Item {
  VlItem v{};
  Item() { v.type = VL_IT_NIL; }
  ~Item() { vl_itemClear(&v); }
  VlItem* operator&() { return &v; }
  VlItem* operator->() { return &v; }
};

TEST(Item, StringCopiedTwiceIsFreedOnceWhenAllThreeAreCleared) {
  Item a, b, c;
  vl_itemPutC(&a, "shared text");
  vl_itemCopy(&b, &a);
  vl_itemCopy(&c, &b);
  ASSERT_NE(a->u.str.holders, nullptr);
  // One holder count is shared by all three items and reaches 3 after two copies.
  EXPECT_EQ(*a->u.str.holders, 3u);
  EXPECT_EQ(a->u.str.text, c->u.str.text);  // shared, not copied
  vl_itemClear(&a);
  vl_itemClear(&b);
  EXPECT_EQ(*c->u.str.holders, 1u);
  EXPECT_STREQ(c->u.str.text, "shared text");
  vl_itemClear(&c);  // the last holder frees the text; a second free would trip the sanitizer
  EXPECT_EQ(c->type, VL_IT_NIL);
}

// Forwarding moves the value: the source becomes NIL and the count stays at 1.
TEST(Item, ForwardMovesWithoutTouchingHolders) {
  Item a, b;
  vl_itemPutC(&a, "moving");
  vl_itemForwardValue(&b, &a);
  EXPECT_EQ(a->type, VL_IT_NIL);
  EXPECT_EQ(*b->u.str.holders, 1u);
}

// A one-byte string points at shared static text and has no holder counter. An empty string has
// length 0, and even a single zero byte is stored with length 1.
TEST(Item, ShortStringsAreStaticAndShared) {
  Item a, b, e;
  vl_itemPutCL(&a, "x", 1);
  vl_itemPutC(&b, "x");
  vl_itemPutC(&e, "");
  EXPECT_EQ(a->u.str.text, b->u.str.text);
  EXPECT_EQ(a->u.str.holders, nullptr);
  EXPECT_EQ(e->n32, 0u);
  char zero = '\0';
  Item z;
  vl_itemPutCL(&z, &zero, 1);
  EXPECT_EQ(z->n32, 1u);
  EXPECT_EQ(z->u.str.text[0], '\0');
}

// Unsharing gives b its own text before it is written to, so a still reads "memo text". b stays a
// memo ("M").
TEST(Item, UnShareGivesAPrivateCopyKeepingTheMemoBit) {
  Item a, b;
  vl_itemPutC(&a, "memo text");
  vl_itemSetCMemo(&a);
  vl_itemCopy(&b, &a);
  char* text = vl_itemUnShareString(&b);
  text[0] = 'M';
  EXPECT_STREQ(a->u.str.text, "memo text");
  EXPECT_STREQ(b->u.str.text, "Memo text");
  EXPECT_STREQ(vl_itemTypeStr(&b), "M");
}

TEST(Item, EmbeddedZeroBytesCountInTheLength) {
  Item a;
  // The length counts the zero byte, and a terminating zero still follows the third byte.
  vl_itemPutCL(&a, "a\0b", 3);
  EXPECT_EQ(vl_itemGetCLen(&a), 3u);
  EXPECT_EQ(a->u.str.text[3], '\0');
}

TEST(Item, CopyOntoItselfIsInternalError9020) {
  // Threadsafe death tests re-run the binary for the child, which then must exit with code 1 and
  // print the message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VlItem a;
        a.type = VL_IT_NIL;
        vl_itemPutNI(&a, 1);
        vl_itemCopy(&a, &a);
      },
      ::testing::ExitedWithCode(1), "Unrecoverable error 9020: An item was going to be copied to itself from vl_itemCopy");
}

TEST(Item, PrematureStringReleaseIsInternalError9027) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VlItem a;
        a.type = VL_IT_NIL;
        vl_itemPutC(&a, "released too early");
        *a.u.str.holders = 0;
        vl_itemClear(&a);
      },
      ::testing::ExitedWithCode(1), "9027: Premature String Release detected: 'released too early'");
}

TEST(Item, PrematureArrayReleaseIsInternalError9027) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VlItem a;
        a.type = VL_IT_NIL;
        vl_arrayNew(&a, 2);
        a.u.arr.base->holders = 0;
        vl_itemClear(&a);
      },
      ::testing::ExitedWithCode(1), "9027: Premature Array/Object Release detected");
}

// The put callback fills the item. type, width and decimals are what vl_itemGetNLen and the item's
// type must report afterwards.
struct WidthCase {
  const char* what;
  std::function<void(VlItem*)> put;
  VlType type;
  int width;
  int decimals;
};

TEST(Item, WidthRules) {
  // Integers up to nine digits get width 10, and so does 2,147,483,647. -1,000,000,000 gets 20.
  // Longs get 10 up to 9,999,999,999 and 20 from 10,000,000,000. Doubles keep 2 decimals, and
  // 10,000,000,000, -999,999,999 and NaN are 20 wide. vl_itemPutNLen with 0 decimals picks an
  // integer, long or double by the size of the value. Widths 0 and 100 both fall back to 10.
  const WidthCase cases[] = {
      {"integer -999,999,999", [](VlItem* i) { vl_itemPutNI(i, -999999999); }, VL_IT_INTEGER, 10, 0},
      {"integer -1,000,000,000", [](VlItem* i) { vl_itemPutNI(i, -1000000000); }, VL_IT_INTEGER, 20, 0},
      {"integer 2,147,483,647", [](VlItem* i) { vl_itemPutNI(i, 2147483647); }, VL_IT_INTEGER, 10, 0},
      {"long 9,999,999,999", [](VlItem* i) { vl_itemPutNLL(i, 9999999999LL); }, VL_IT_LONG, 10, 0},
      {"long 10,000,000,000", [](VlItem* i) { vl_itemPutNLL(i, 10000000000LL); }, VL_IT_LONG, 20, 0},
      {"double 10,000,000,000", [](VlItem* i) { vl_itemPutND(i, 10000000000.0); }, VL_IT_DOUBLE, 20, 2},
      {"double 9,999,999,999.5", [](VlItem* i) { vl_itemPutND(i, 9999999999.5); }, VL_IT_DOUBLE, 10, 2},
      {"double -999,999,999", [](VlItem* i) { vl_itemPutND(i, -999999999.0); }, VL_IT_DOUBLE, 20, 2},
      {"double NaN", [](VlItem* i) { vl_itemPutND(i, std::nan("")); }, VL_IT_DOUBLE, 20, 2},
      {"PutNLen 5.0 dec 0", [](VlItem* i) { vl_itemPutNLen(i, 5.0, 0, 0); }, VL_IT_INTEGER, 10, 0},
      {"PutNLen 3e9 dec 0", [](VlItem* i) { vl_itemPutNLen(i, 3000000000.0, 0, 0); }, VL_IT_LONG, 10, 0},
      {"PutNLen 1e20 dec 0", [](VlItem* i) { vl_itemPutNLen(i, 1e20, 0, 0); }, VL_IT_DOUBLE, 20, 0},
      {"PutNLen -999,999,999 width 0", [](VlItem* i) { vl_itemPutNLen(i, -999999999.0, 0, 0); }, VL_IT_INTEGER, 20, 0},
      {"explicit width 5", [](VlItem* i) { vl_itemPutNILen(i, 7, 5); }, VL_IT_INTEGER, 5, 0},
      {"width 0 means default", [](VlItem* i) { vl_itemPutNILen(i, 7, 0); }, VL_IT_INTEGER, 10, 0},
      {"width 100 means default", [](VlItem* i) { vl_itemPutNILen(i, 7, 100); }, VL_IT_INTEGER, 10, 0},
      {"negative decimals mean SET_DECIMALS", [](VlItem* i) { vl_itemPutNDLen(i, 1.5, 6, -1); }, VL_IT_DOUBLE, 6, 2},
  };
  for (const WidthCase& c : cases) {
    Item it;
    c.put(&it);
    int w, d;
    // Width and decimals come back through the two out-parameters.
    vl_itemGetNLen(&it, &w, &d);
    EXPECT_EQ(it->type, c.type) << c.what;
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(d, c.decimals) << c.what;
  }
}

TEST(Item, NeutralGettersAndLogicalConversion) {
  Item y, yes, num, date, nil;
  // Only "Y" converts to true; "YES" does not. A nonzero number is true.
  vl_itemPutC(&y, "Y");
  vl_itemPutC(&yes, "YES");
  vl_itemPutND(&num, 2.75);
  EXPECT_TRUE(vl_itemGetL(&y));
  EXPECT_FALSE(vl_itemGetL(&yes));
  EXPECT_TRUE(vl_itemGetL(&num));
  // 2.75 becomes 2, and NIL reads as 0.
  EXPECT_EQ(vl_itemGetNI(&num), 2);  // truncated toward zero
  // The numeric reading of "Y" is its character code.
  EXPECT_EQ(vl_itemGetND(&y), 'Y');
  EXPECT_EQ(vl_itemGetNI(&nil), 0);
  // The getters give neutral results on the wrong type: "" for text of a number, 0 for a null item
  // and null for a pointer.
  EXPECT_STREQ(vl_itemGetCPtr(&num), "");
  EXPECT_EQ(vl_itemGetCLen(nullptr), 0u);
  EXPECT_EQ(vl_itemGetPtr(&y), nullptr);
  vl_itemPutD(&date, 2001, 2, 29);
  // An invalid date reads as day number 0.
  EXPECT_EQ(vl_itemGetDL(&date), 0) << "2001-02-29 is not a date";
  vl_itemPutD(&date, 2000, 2, 29);
  // Eight digits plus the terminator; a NIL gives eight spaces.
  char ds[9];
  EXPECT_STREQ(vl_itemGetDS(&date, ds), "20000229");
  EXPECT_STREQ(vl_itemGetDS(&nil, ds), "        ");
}

TEST(Item, TypeLetters) {
  Item arr, obj, memo, str, blockless;
  vl_arrayNew(&arr, 0);
  vl_arrayNew(&obj, 0);
  // A nonzero classH makes the array type "O". It is set back to 0 before the item is cleared.
  obj->u.arr.base->classH = 1;
  vl_itemPutC(&memo, "m");
  vl_itemSetCMemo(&memo);
  vl_itemPutC(&str, "s");
  EXPECT_STREQ(vl_itemTypeStr(&arr), "A");
  EXPECT_STREQ(vl_itemTypeStr(&obj), "O");
  obj->u.arr.base->classH = 0;
  EXPECT_STREQ(vl_itemTypeStr(&memo), "M");
  EXPECT_STREQ(vl_itemTypeStr(&str), "C");
  // An item never assigned stays NIL and has type "U".
  EXPECT_STREQ(vl_itemTypeStr(&blockless), "U");
}

TEST(Item, ElementReferenceHoldsTheArrayAndReadsThrough) {
  Item arr, ref, value;
  vl_arrayNew(&arr, 3);
  vl_itemPutNI(&value, 42);
  vl_arraySet(&arr, 2, &value);
  // The reference holds the array base, so the holder count rises to 2.
  ASSERT_TRUE(vl_arrayGetRef(&arr, 2, &ref));
  EXPECT_EQ(arr->u.arr.base->holders, 2u);
  EXPECT_EQ(vl_itemGetNI(vl_itemUnRef(&ref)), 42);
  vl_itemClear(&arr);  // the reference keeps the base alive
  EXPECT_EQ(vl_itemGetNI(vl_itemUnRef(&ref)), 42);
}

}  // namespace

// The display width of an integer literal: 10 up to nine digits, one more for each digit after,
// 20 at most; the largest values must not overflow the limit being counted up.
TEST(Item, LiteralWidthsUpToTheLargestInteger) {
  // 999,999,999 is nine digits and gets 10. 1,000,000,000 is ten digits and gets 11. 18 nines give
  // 19, and 10^18 reaches the cap of 20. A negative ten-digit value gets 20. INT64_MAX and
  // INT64_MIN are the values that must not overflow the counting.
  const struct {
    int64_t value;
    uint16_t width;
  } cases[] = {{0, 10},           {999999999LL, 10},          {1000000000LL, 11},
               {-999999999LL, 10}, {-1000000000LL, 20},       {999999999999999999LL, 19},
               {1000000000000000000LL, 20}, {INT64_MAX, 20},   {INT64_MIN, 20}};
  for (const auto& c : cases) EXPECT_EQ(vl_vmLiteralWidth(c.value), c.width) << c.value;
}
