// The DBF byte codecs: header, field descriptors, and field values in and out of record bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "rdd/dbfformat.h"
#include "rtl/dates.h"
#include "rdd_util.h"

using rddtest::Item;

namespace {

// Builds a 32-byte field descriptor that is all zeros except for the name copied from byte 0, the
// type letter at byte 11, the length at byte 16 and the decimals at byte 17. The name is not
// terminated explicitly; the zero fill after it ends it.
std::string descriptor(const char* name, char letter, uint8_t len, uint8_t dec) {
  std::string d(32, '\0');
  std::memcpy(&d[0], name, std::strlen(name));
  d[11] = letter;
  d[16] = static_cast<char>(len);
  d[17] = static_cast<char>(dec);
  return d;
}

// Passes the string's begin and end, so a descriptor shorter than 32 bytes reaches the decoder as
// a short range and can be reported as such.
VlDbfFieldStatus decode(const std::string& d, uint8_t version, VlDbfFieldDesc* out) {
  auto* p = reinterpret_cast<const uint8_t*>(d.data());
  return vl_dbfFieldDecode(p, p + d.size(), version, out);
}

}  // namespace

// Accepts the version bytes 0x03, 0x83, 0x30 and 0xF5 and rejects 0x04, 0x00 and 0x8B. Then, with
// a valid version, it rejects 31 bytes and an empty range.
TEST(DbfFormat, HeaderVersionsAndShortHeaders) {
  // Zeroed once, so the version byte is the only thing that differs between the cases.
  uint8_t bytes[32] = {};
  VlDbfHeader h;
  struct Case {
    uint8_t version;
    bool ok;
  } cases[] = {{0x03, true}, {0x83, true}, {0x30, true}, {0xF5, true}, {0x04, false}, {0x00, false}, {0x8B, false}};
  for (const Case& c : cases) {
    bytes[0] = c.version;
    EXPECT_EQ(vl_dbfHeaderDecode(bytes, bytes + 32, &h), c.ok) << int(c.version);
  }
  // A version that passes is restored first, so the two rejections that follow are caused by the
  // length alone.
  bytes[0] = 0x03;
  EXPECT_FALSE(vl_dbfHeaderDecode(bytes, bytes + 31, &h));
  EXPECT_FALSE(vl_dbfHeaderDecode(bytes, bytes, &h));
}

TEST(DbfFormat, HeaderRoundTripAndMemoFlag) {
  // The count 123456 lands at bytes 4 to 6, 0x1234 at bytes 8 and 9, 0x0301 is the record length,
  // and the last two values land at bytes 28 and 29.
  VlDbfHeader h{0x30, 126, 12, 31, 123456, 0x1234, 0x0301, 0x03, 0x57};
  uint8_t bytes[32];
  vl_dbfHeaderEncode(h, bytes);
  EXPECT_EQ(bytes[4], 0x40);  // 123456 = 0x0001E240, little-endian
  EXPECT_EQ(bytes[5], 0xE2);
  EXPECT_EQ(bytes[6], 0x01);
  EXPECT_EQ(bytes[8], 0x34);
  EXPECT_EQ(bytes[9], 0x12);
  EXPECT_EQ(bytes[28], 0x03);
  EXPECT_EQ(bytes[29], 0x57);
  // The encoder writes zeros over bytes 12 to 27.
  for (int i = 12; i < 28; ++i) EXPECT_EQ(bytes[i], 0) << i;
  VlDbfHeader back;
  ASSERT_TRUE(vl_dbfHeaderDecode(bytes, bytes + 32, &back));
  EXPECT_EQ(back.recCount, 123456u);
  EXPECT_EQ(back.headerLen, 0x1234);
  EXPECT_EQ(back.recordLen, 0x0301);

  // 0x83 and 0xF5 imply a memo whatever the second argument is. For 0x30 the second argument
  // decides: 0x02 means memo and 0x01 does not. 0x03 has no memo even with 0x02.
  EXPECT_TRUE(vl_dbfHasMemo(0x83, 0));
  EXPECT_TRUE(vl_dbfHasMemo(0xF5, 0));
  EXPECT_TRUE(vl_dbfHasMemo(0x30, 0x02));
  EXPECT_FALSE(vl_dbfHasMemo(0x30, 0x01));
  EXPECT_FALSE(vl_dbfHasMemo(0x03, 0x02));
}

// Each letter's length and decimal bytes are normalised. For 'C' the decimal byte is the high byte
// of the length, so 0x2C, 0x01 gives 0x01 * 256 + 0x2C = 300 with no decimals. 'D' keeps 3 and
// turns any other length into 8. 'L' is always 1. 'I' keeps 2, 3 and 8 and maps 0 or 6 to 4. '2',
// '4' and '8' fix their own widths, and 'F' reads as 'N'.
TEST(DbfFormat, FieldDescriptorsOfEveryLetter) {
  struct Case {
    char letter;
    uint8_t len, dec;
    VlType type;
    uint16_t wantLen, wantDec;
  } cases[] = {
      {'C', 10, 0, VL_IT_STRING, 10, 0},   {'C', 0x2C, 0x01, VL_IT_STRING, 300, 0},
      {'N', 10, 2, VL_IT_LONG, 10, 2},     {'F', 19, 5, VL_IT_LONG, 19, 5},
      {'D', 8, 0, VL_IT_DATE, 8, 0},       {'D', 3, 0, VL_IT_DATE, 3, 0},
      {'D', 5, 0, VL_IT_DATE, 8, 0},       {'L', 7, 0, VL_IT_LOGICAL, 1, 0},
      {'M', 10, 0, VL_IT_MEMO, 10, 0},     {'M', 4, 0, VL_IT_MEMO, 4, 0},
      {'I', 0, 0, VL_IT_INTEGER, 4, 0},    {'I', 2, 0, VL_IT_INTEGER, 2, 0},
      {'I', 3, 0, VL_IT_INTEGER, 3, 0},    {'I', 6, 0, VL_IT_INTEGER, 4, 0},
      {'I', 8, 0, VL_IT_INTEGER, 8, 0},    {'2', 9, 0, VL_IT_INTEGER, 2, 0},
      {'4', 9, 0, VL_IT_INTEGER, 4, 0},    {'B', 8, 3, VL_IT_DOUBLE, 8, 3},
      {'8', 4, 1, VL_IT_DOUBLE, 8, 1},
  };
  for (const Case& c : cases) {
    VlDbfFieldDesc f;
    ASSERT_EQ(decode(descriptor("abc", c.letter, c.len, c.dec), 0x03, &f), VL_DBF_FIELD_OK) << c.letter;
    // The decoded name comes back upper-cased.
    EXPECT_STREQ(f.name, "ABC");
    EXPECT_EQ(f.type, c.type) << c.letter;
    EXPECT_EQ(f.len, c.wantLen) << c.letter << int(c.len);
    EXPECT_EQ(f.dec, c.wantDec) << c.letter;
  }
}

TEST(DbfFormat, DescriptorEndsAndDamage) {
  VlDbfFieldDesc f;
  std::string d = descriptor("NAME", 'C', 5, 0);
  // 0x0D in the first byte marks the end of the descriptor list, whatever follows it.
  d[0] = 0x0D;
  EXPECT_EQ(decode(d, 0x03, &f), VL_DBF_FIELD_END);
  // A zero type byte ends a 0x30 table's list; elsewhere it is an unknown letter.
  std::string zeroType = descriptor("NAME", '\0', 5, 0);
  EXPECT_EQ(decode(zeroType, 0x30, &f), VL_DBF_FIELD_END);
  EXPECT_EQ(decode(zeroType, 0x03, &f), VL_DBF_FIELD_BADTYPE);
  EXPECT_EQ(decode(descriptor("NAME", 'X', 5, 0), 0x03, &f), VL_DBF_FIELD_BADTYPE);
  // A name of only blanks is refused in the same way as an empty one.
  EXPECT_EQ(decode(descriptor("   ", 'C', 5, 0), 0x03, &f), VL_DBF_FIELD_NONAME);
  EXPECT_EQ(decode(descriptor("", 'C', 5, 0), 0x03, &f), VL_DBF_FIELD_NONAME);
  // One byte missing from the 32 is reported as short, not decoded.
  std::string shortOne = descriptor("NAME", 'C', 5, 0).substr(0, 31);
  EXPECT_EQ(decode(shortOne, 0x03, &f), VL_DBF_FIELD_SHORT);
  // Byte 10 is a terminator even when a writer filled it.
  std::string full = descriptor("ABCDEFGHIJ", 'C', 5, 0);
  // Only bytes 0 to 9 form the name, so a filled byte 10 does not make the name eleven characters
  // long.
  full[10] = 'K';
  ASSERT_EQ(decode(full, 0x03, &f), VL_DBF_FIELD_OK);
  EXPECT_STREQ(f.name, "ABCDEFGHIJ");
}

// The encoder writes the letter that matches each type and the length and decimal bytes for that
// letter. A 300-byte string splits as 0x2C in byte 16 and 0x01 in byte 17. An integer of 6 is
// written as 4, a date of 7 as 8, and a memo of 9 as 10.
TEST(DbfFormat, DescriptorsForNewTables) {
  struct Case {
    VlType type;
    uint16_t len, dec;
    char letter;
    uint8_t b16, b17;
  } cases[] = {
      {VL_IT_STRING, 300, 0, 'C', 0x2C, 0x01}, {VL_IT_LONG, 10, 2, 'N', 10, 2}, {VL_IT_DOUBLE, 8, 3, 'B', 8, 3},
      {VL_IT_INTEGER, 6, 0, 'I', 4, 0},         {VL_IT_INTEGER, 8, 0, 'I', 8, 0}, {VL_IT_DATE, 3, 0, 'D', 3, 0},
      {VL_IT_DATE, 7, 0, 'D', 8, 0},            {VL_IT_LOGICAL, 1, 0, 'L', 1, 0}, {VL_IT_MEMO, 4, 0, 'M', 4, 0},
      {VL_IT_MEMO, 9, 0, 'M', 10, 0},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    ASSERT_TRUE(vl_dbfFieldEncode("LONGFIELDNAME", c.type, c.len, c.dec, out));
    // A long name is cut to ten characters, and byte 10 is left as the zero terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), std::string("LONGFIELDN\0", 11));
    EXPECT_EQ(out[11], c.letter);
    EXPECT_EQ(out[16], c.b16) << c.letter;
    EXPECT_EQ(out[17], c.b17) << c.letter;
  }
  uint8_t out[32];
  // An array type has no field letter, so encoding fails.
  EXPECT_FALSE(vl_dbfFieldEncode("X", VL_IT_ARRAY, 1, 0, out));
}

// The count is the whole records that fit after the header: (225 + 66 * 7 + 30 - 225) / 66 = 492 /
// 66, which floors to 7. A file smaller than its header, or a record length of zero, gives 0
// rather than a division.
TEST(DbfFormat, RecordCountFromSize) {
  EXPECT_EQ(vl_dbfRecordsFromSize(225 + 66 * 12 + 1, 225, 66), 12u);
  EXPECT_EQ(vl_dbfRecordsFromSize(225 + 66 * 7 + 30, 225, 66), 7u);  // a partial record is not one
  EXPECT_EQ(vl_dbfRecordsFromSize(100, 225, 66), 0u);
  EXPECT_EQ(vl_dbfRecordsFromSize(1000, 225, 0), 0u);
}

namespace {

// Reads one field value, fails the test if the read is refused, and returns the item, so callers
// can chain checks on it.
Item getValue(VlType type, uint16_t len, uint16_t dec, const std::string& bytes) {
  Item out;
  EXPECT_TRUE(vl_dbfGetValue(type, len, dec, reinterpret_cast<const uint8_t*>(bytes.data()), &out.v));
  return out;
}

// Checks the value together with the width and decimals the item reports, since the field's width
// is carried on the item.
void expectNumber(const Item& v, double value, int width, int dec) {
  int w = 0, d = 0;
  vl_itemGetNLen(&v.v, &w, &d);
  EXPECT_DOUBLE_EQ(vl_itemGetND(&v.v), value);
  EXPECT_EQ(w, width);
  EXPECT_EQ(d, dec);
}

}  // namespace

TEST(DbfFormat, NumericFieldsReadWithTheirWidths) {
  expectNumber(getValue(VL_IT_LONG, 10, 2, "   1250.50"), 1250.5, 7, 2);
  expectNumber(getValue(VL_IT_LONG, 10, 2, "    -75.25"), -75.25, 7, 2);
  expectNumber(getValue(VL_IT_LONG, 6, 0, "    42"), 42, 6, 0);
  // The same digits give an integer item in a six-wide field and a double in a twelve-digit one.
  Item small = getValue(VL_IT_LONG, 6, 0, "    42");
  EXPECT_TRUE(VL_IS_INTEGER(&small.v));
  Item wide = getValue(VL_IT_LONG, 12, 0, "123456789012");
  EXPECT_TRUE(VL_IS_DOUBLE(&wide.v));
  expectNumber(wide, 123456789012.0, 12, 0);
  // Blank, asterisks and garbage read as 0.
  expectNumber(getValue(VL_IT_LONG, 10, 2, "          "), 0, 7, 2);
  expectNumber(getValue(VL_IT_LONG, 6, 0, "******"), 0, 6, 0);
  // "-0.0" reads as positive zero, so no sign is carried into later output.
  Item negativeZero = getValue(VL_IT_LONG, 4, 1, "-0.0");
  expectNumber(negativeZero, 0, 2, 1);
  EXPECT_FALSE(std::signbit(vl_itemGetND(&negativeZero.v)));
  // Decimals as wide as the field still give a usable width.
  expectNumber(getValue(VL_IT_LONG, 2, 2, ".5"), 0.5, 1, 2);
}

TEST(DbfFormat, LargeWholeNumbersKeepEveryDigit) {
  // A double holds 15-16 digits; nineteen-digit values must not change their last digits.
  Item v = getValue(VL_IT_LONG, 19, 0, "1234567890123456789");
  // Nineteen digits come back as an exact 64-bit integer, and writing them back reproduces every
  // digit.
  EXPECT_EQ(vl_itemGetNInt(&v.v), 1234567890123456789LL);
  char field[20] = {};
  ASSERT_EQ(vl_dbfPutValue(VL_IT_LONG, 19, 0, reinterpret_cast<uint8_t*>(field), &v.v), VL_DBF_PUT_OK);
  EXPECT_EQ(std::string(field, 19), "1234567890123456789");
  // A fifteen-digit value, which a double holds exactly, still comes back as a double even in a
  // nineteen-wide field.
  Item fits = getValue(VL_IT_LONG, 19, 0, "    900719925474099");
  EXPECT_TRUE(VL_IS_DOUBLE(&fits.v));
}

TEST(DbfFormat, BinaryIntegerDoubleAndDateFields) {
  // Binary integers are little-endian two's complement. "\x00\x80" is 0x8000, which is -32768. One
  // byte reports width 4, two bytes width 6, and three or four bytes width 10.
  expectNumber(getValue(VL_IT_INTEGER, 1, 0, std::string("\xFF", 1)), -1, 4, 0);
  expectNumber(getValue(VL_IT_INTEGER, 2, 0, std::string("\x00\x80", 2)), -32768, 6, 0);
  expectNumber(getValue(VL_IT_INTEGER, 3, 0, std::string("\xFF\xFF\x7F", 3)), 8388607, 10, 0);
  expectNumber(getValue(VL_IT_INTEGER, 3, 0, std::string("\x00\x00\x80", 3)), -8388608, 10, 0);
  expectNumber(getValue(VL_IT_INTEGER, 4, 0, std::string("\x01\x00\x00\x80", 4)), -2147483647, 10, 0);
  // Only the most significant of eight bytes is set, giving 1 << 56, which is read without loss.
  Item big = getValue(VL_IT_INTEGER, 8, 0, std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8));
  EXPECT_EQ(vl_itemGetNInt(&big.v), int64_t(1) << 56);
  Item unknown;
  // Five bytes is not an integer width the reader handles, so the read fails.
  EXPECT_FALSE(vl_dbfGetValue(VL_IT_INTEGER, 5, 0, reinterpret_cast<const uint8_t*>("\0\0\0\0\0"), &unknown.v));

  // A 'B' field holds the raw eight bytes of a double in native order. Its reported width is 20
  // without decimals and 20 - 2 - 1 = 17 with two.
  double d = 2.5;
  uint8_t bytes[8];
  std::memcpy(bytes, &d, 8);
  expectNumber(getValue(VL_IT_DOUBLE, 8, 2, std::string(reinterpret_cast<char*>(bytes), 8)), 2.5, 17, 2);
  expectNumber(getValue(VL_IT_DOUBLE, 8, 0, std::string(reinterpret_cast<char*>(bytes), 8)), 2.5, 20, 0);

  // A three-byte date holds the low three bytes of the day number, little end first. An eight-byte
  // date is YYYYMMDD text. Blank text, all zeros and month 13 all read as day 0.
  int32_t day = vl_dateEncode(2000, 2, 29);
  std::string three = {static_cast<char>(day & 0xFF), static_cast<char>((day >> 8) & 0xFF),
                       static_cast<char>((day >> 16) & 0xFF)};
  struct DateCase {
    uint16_t len;
    std::string bytes;
    int32_t day;
  } dates[] = {{3, three, day}, {8, "20000229", day}, {8, "        ", 0}, {8, "00000000", 0}, {8, "19991340", 0}};
  for (const DateCase& c : dates) {
    Item v = getValue(VL_IT_DATE, c.len, 0, c.bytes);
    EXPECT_EQ(vl_itemGetDL(&v.v), c.day) << c.bytes;
  }
}

TEST(DbfFormat, LogicalAndCharacterFields) {
  // Only T, t, Y and y read as true. Every other byte, including '1' and '?', reads as false.
  for (const char* t : {"T", "t", "Y", "y"}) EXPECT_TRUE(getValue(VL_IT_LOGICAL, 1, 0, t).log()) << t;
  for (const char* f : {"F", "N", " ", "?", "1"}) EXPECT_FALSE(getValue(VL_IT_LOGICAL, 1, 0, f).log()) << f;
  // Text comes back with its trailing blanks, and at full length for a 300-byte field.
  EXPECT_EQ(getValue(VL_IT_STRING, 5, 0, "ab   ").str(), "ab   ");
  std::string longText(300, 'x');
  EXPECT_EQ(getValue(VL_IT_STRING, 300, 0, longText).str(), longText);
  Item memo;
  // A memo field's bytes are not a value this reader returns, so the read fails.
  EXPECT_FALSE(vl_dbfGetValue(VL_IT_MEMO, 10, 0, reinterpret_cast<const uint8_t*>("         1"), &memo.v));
}

namespace {

// One write case: the field type and shape, the value, the status expected, and the exact field
// bytes after the write.
struct PutCase {
  VlType type;
  uint16_t len, dec;
  Item value;
  int status;
  std::string bytes;  // the field afterwards
};

}  // namespace

// Each field is pre-filled with '-', so the expected bytes show what the write touched. A type
// error leaves the field unchanged. A number too wide for a text field fills it with '*'. A binary
// integer out of range is refused and its bytes are left unchanged.
TEST(DbfFormat, PuttingValuesAndTheirErrors) {
  Item day = rddtest::dateItem(1999, 12, 31);
  int32_t jd = vl_dateEncode(1999, 12, 31);
  std::string threeDay = {static_cast<char>(jd & 0xFF), static_cast<char>((jd >> 8) & 0xFF),
                          static_cast<char>((jd >> 16) & 0xFF)};
  Item big;
  vl_itemPutNLL(&big.v, 5000000000LL);
  Item huge;
  vl_itemPutND(&huge.v, 1e300);
  // Worked cases: 12.345 in N7.2 rounds to "  12.35", and -100 needs four characters, so N3 gets
  // "***". 32768 exceeds two signed bytes, and an empty date is written as eight blanks.
  const PutCase cases[] = {
      {VL_IT_STRING, 5, 0, Item("abcdefgh"), VL_DBF_PUT_OK, "abcde"},
      {VL_IT_STRING, 5, 0, Item("ab"), VL_DBF_PUT_OK, "ab   "},
      {VL_IT_STRING, 5, 0, Item(7), VL_DBF_PUT_TYPE, "-----"},
      {VL_IT_LONG, 3, 0, Item(1000), VL_DBF_PUT_WIDTH, "***"},
      {VL_IT_LONG, 3, 0, Item(-99), VL_DBF_PUT_OK, "-99"},
      {VL_IT_LONG, 3, 0, Item(-100), VL_DBF_PUT_WIDTH, "***"},
      {VL_IT_LONG, 7, 2, Item(12.345), VL_DBF_PUT_OK, "  12.35"},
      {VL_IT_LONG, 7, 2, Item(5), VL_DBF_PUT_OK, "   5.00"},
      {VL_IT_LONG, 5, 0, Item("12"), VL_DBF_PUT_TYPE, "-----"},
      {VL_IT_INTEGER, 2, 0, Item(32767), VL_DBF_PUT_OK, std::string("\xFF\x7F", 2)},
      {VL_IT_INTEGER, 2, 0, Item(32768), VL_DBF_PUT_WIDTH, "--"},
      {VL_IT_INTEGER, 1, 0, Item(-128), VL_DBF_PUT_OK, std::string("\x80", 1)},
      {VL_IT_INTEGER, 3, 0, Item(-2), VL_DBF_PUT_OK, std::string("\xFE\xFF\xFF", 3)},
      {VL_IT_INTEGER, 4, 0, big, VL_DBF_PUT_WIDTH, "----"},
      {VL_IT_INTEGER, 8, 0, huge, VL_DBF_PUT_WIDTH, "--------"},
      {VL_IT_INTEGER, 5, 0, Item(1), VL_DBF_PUT_TYPE, "-----"},
      {VL_IT_DATE, 8, 0, day, VL_DBF_PUT_OK, "19991231"},
      {VL_IT_DATE, 8, 0, rddtest::dateItem(0, 0, 0), VL_DBF_PUT_OK, "        "},
      {VL_IT_DATE, 3, 0, day, VL_DBF_PUT_OK, threeDay},
      {VL_IT_LONG, 8, 0, day, VL_DBF_PUT_TYPE, "--------"},
      {VL_IT_LOGICAL, 1, 0, Item(true), VL_DBF_PUT_OK, "T"},
      {VL_IT_LOGICAL, 1, 0, Item(false), VL_DBF_PUT_OK, "F"},
      {VL_IT_LOGICAL, 1, 0, Item("T"), VL_DBF_PUT_TYPE, "-"},
      {VL_IT_STRING, 3, 0, Item(), VL_DBF_PUT_TYPE, "---"},
  };
  // The type and length are printed with a failure, because the value alone does not identify the
  // case.
  for (const PutCase& c : cases) {
    std::string field(c.len, '-');
    EXPECT_EQ(vl_dbfPutValue(c.type, c.len, c.dec, reinterpret_cast<uint8_t*>(&field[0]), &c.value.v), c.status)
        << c.type << "/" << c.len;
    EXPECT_EQ(field, c.bytes) << c.type << "/" << c.len;
  }
}

TEST(DbfFormat, ValuesRoundTripThroughEveryFieldType) {
  struct Field {
    VlType type;
    uint16_t len, dec;
  } fields[] = {{VL_IT_LONG, 13, 4}, {VL_IT_LONG, 19, 0}, {VL_IT_INTEGER, 8, 0}, {VL_IT_INTEGER, 3, 0},
                {VL_IT_DOUBLE, 8, 2}};
  const double values[] = {0, 1, -1, 3.1416, -9999999.9999, 12345, 8388607, -8388608};
  for (const Field& f : fields) {
    for (double v : values) {
      // Fractions are skipped for fields without decimals, since they would round on the way in.
      if (f.type != VL_IT_DOUBLE && f.dec == 0 && v != std::floor(v)) continue;
      // Values outside the signed 24-bit range cannot go into three bytes.
      if (f.type == VL_IT_INTEGER && f.len == 3 && std::fabs(v) > 8388608) continue;
      Item in(v);
      std::string bytes(f.len, '\0');
      // A zero status is expected for every value that passed the filters.
      ASSERT_EQ(vl_dbfPutValue(f.type, f.len, f.dec, reinterpret_cast<uint8_t*>(&bytes[0]), &in.v), 0);
      Item out;
      ASSERT_TRUE(vl_dbfGetValue(f.type, f.len, f.dec, reinterpret_cast<const uint8_t*>(bytes.data()), &out.v));
      EXPECT_DOUBLE_EQ(vl_itemGetND(&out.v), v) << f.type << "/" << f.len << " " << v;
    }
  }
}

// Text, eight-byte dates and ten-byte memos blank to spaces. Binary integers, three-byte dates and
// four-byte memos blank to zero bytes.
TEST(DbfFormat, BlankFields) {
  std::string text(5, 'x'), binary(4, 'x'), date3(3, 'x'), memo4(4, 'x'), memo10(10, 'x');
  vl_dbfBlankField(VL_IT_STRING, 5, reinterpret_cast<uint8_t*>(&text[0]));
  vl_dbfBlankField(VL_IT_INTEGER, 4, reinterpret_cast<uint8_t*>(&binary[0]));
  vl_dbfBlankField(VL_IT_DATE, 3, reinterpret_cast<uint8_t*>(&date3[0]));
  vl_dbfBlankField(VL_IT_MEMO, 4, reinterpret_cast<uint8_t*>(&memo4[0]));
  vl_dbfBlankField(VL_IT_MEMO, 10, reinterpret_cast<uint8_t*>(&memo10[0]));
  EXPECT_EQ(text, "     ");
  EXPECT_EQ(binary, std::string(4, '\0'));
  EXPECT_EQ(date3, std::string(3, '\0'));
  EXPECT_EQ(memo4, std::string(4, '\0'));
  EXPECT_EQ(memo10, std::string(10, ' '));
}

TEST(DbfFormat, NumberParserMatchesTheRuleOnAnyText) {
  // A model check of the fast reader against the rule written plainly: blanks (space, tab, line
  // ends) in front, a sign, digits with at most one point, and the first other byte ends it.
  auto model = [](const std::string& t, int64_t* i, double* d, bool* isDouble) {
    // Leading spaces, tabs and line ends are skipped before the sign.
    size_t k = 0;
    while (k < t.size() && std::strchr(" \t\r\n", t[k])) ++k;
    // Only '-' makes the value negative, but '+' is skipped too.
    bool negative = k < t.size() && t[k] == '-';
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) ++k;
    uint64_t acc = 0;
    // -1 means no point has been seen yet. A second point ends the number like any other byte.
    int decimals = -1;
    for (; k < t.size(); ++k) {
      if (t[k] >= '0' && t[k] <= '9') {
        acc = acc * 10 + static_cast<uint64_t>(t[k] - '0');
        if (decimals >= 0) ++decimals;
      } else if (t[k] == '.' && decimals < 0) {
        decimals = 0;
      } else {
        break;
      }
    }
    *isDouble = decimals > 0;
    // Trace: "-12.50" accumulates 1250 with 2 decimals, giving 1250 / 100 = 12.5, then -12.5.
    double v = *isDouble ? static_cast<double>(acc) / std::pow(10.0, decimals) : 0.0;
    *d = negative && v != 0.0 ? -v : v;
    *i = *isDouble ? 0 : (negative ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc));
  };
  // The seed is fixed, so a failing text comes back on every run.
  std::mt19937 rng(2024);
  const char alphabet[] = "  \t-+..0123456789x\n";
  std::uniform_int_distribution<int> length(0, 16), pick(0, sizeof alphabet - 2), digit(0, 9);
  for (int n = 0; n < 300000; ++n) {
    std::string t(static_cast<size_t>(length(rng)), ' ');
    // Odd iterations use digits only, to test long runs and accumulation. Even iterations mix
    // blanks, signs, points and stray bytes.
    for (char& c : t) c = n % 2 ? static_cast<char>('0' + digit(rng)) : alphabet[pick(rng)];
    // Odd iterations then place one point (n % 4 == 1) or one blank (n % 4 == 3) among the digits.
    if (n % 2 && !t.empty()) t[static_cast<size_t>(pick(rng)) % t.size()] = n % 4 == 1 ? '.' : ' ';
    // The parser's outputs start at 7, so an output it never writes shows up as a mismatch.
    int64_t gotI = 7, wantI = 0;
    double gotD = 7, wantD = 0;
    bool gotDouble = false, wantDouble = false;
    vl_dbfParseNumber(reinterpret_cast<const uint8_t*>(t.data()), t.size(), &gotI, &gotD, &gotDouble);
    model(t, &wantI, &wantD, &wantDouble);
    ASSERT_EQ(gotDouble, wantDouble) << "'" << t << "'";
    ASSERT_EQ(gotI, wantI) << "'" << t << "'";
    ASSERT_EQ(gotD, wantD) << "'" << t << "'";
  }
}

TEST(DbfFormat, NumberTextMatchesTheExactConversion) {
  // A model check: the fast path must give what the exact decimal conversion gives, halfway
  // cases and large magnitudes included.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 17), decimals(0, 8);
  char ours[64], want[400];
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes range from 10^-8 to 10^17, so some values need more than 40 characters.
    double d = mantissa(rng) * std::pow(10.0, exponent(rng));
    // Every seventh value sits near a halfway point at three decimals, where rounding differs most
    // easily.
    if (i % 7 == 0) d = std::round(d * 1000) / 1000 + 0.0005;  // near halfway at 3 decimals
    if (i % 11 == 0) d = std::round(d * 100) / 100;             // values a field gives back
    uint16_t dec = static_cast<uint16_t>(decimals(rng));
    Item v;
    vl_itemPutND(&v.v, d);
    // -0.0 is passed to printf as +0.0, since the field never shows a negative zero.
    int n = std::snprintf(want, sizeof want, "%.*f", dec, d == 0 ? 0.0 : d);
    // Text longer than the 40-character field must be refused, not truncated.
    bool fits = n <= 40;
    ASSERT_EQ(vl_dbfFormatNumber(ours, 40, dec, &v.v), fits) << d;
    if (!fits) continue;
    // The text is right-aligned and padded with spaces on the left.
    ASSERT_EQ(std::string(ours, 40), std::string(40 - n, ' ') + want) << d << " " << dec;
  }
  // Integer and double items into fields of every width: the text must be printf's, right-
  // aligned, or the whole field "*" exactly when printf's text is wider than the field.
  std::uniform_int_distribution<int64_t> whole(-99999999999LL, 99999999999LL);
  std::uniform_int_distribution<int> width(1, 22), magnitude(0, 18);
  const int64_t edges[] = {0, -1, 9, 10, -9, -10, 99, 100, 2147483647, -2147483647 - 1, INT64_MAX, INT64_MIN};
  for (int i = 0; i < 200000; ++i) {
    uint16_t len = static_cast<uint16_t>(width(rng)), dec = static_cast<uint16_t>(decimals(rng) % 5);
    Item v;
    int n;
    if (i % 3 == 0) {
      // The first sixty iterations take the edge values in turn. Later ones shift a random whole
      // number right by up to 18 bits to cover short and long values.
      int64_t x = i < 12 * 5 ? edges[i / 5 % 12] : whole(rng) / (static_cast<int64_t>(1) << magnitude(rng));
      // Odd iterations build a 64-bit item of width 20, even ones a 32-bit-width item.
      if (i % 2) vl_itemPutNLLLen(&v.v, x, 20);
      else vl_itemPutNIntLen(&v.v, x, 10);  // an integer item when the value fits 32 bits
      n = std::snprintf(want, sizeof want, "%.*f", dec, static_cast<double>(x));
      // The extremes of int64 do not convert to double exactly, so the expected text is the exact
      // integer followed by up to four zeros after a point.
      if (x == INT64_MIN || x == INT64_MAX) n = std::snprintf(want, sizeof want, "%lld%s%.*s",
                                                               static_cast<long long>(x), dec ? "." : "", dec, "0000");
    } else {
      // Doubles are rounded to cents, the kind of value a field gives back.
      double d = std::round(mantissa(rng) * std::pow(10.0, magnitude(rng) % 12) * 100) / 100;
      vl_itemPutND(&v.v, d);
      n = std::snprintf(want, sizeof want, "%.*f", dec, d == 0 ? 0.0 : d);
    }
    bool fits = n <= len;
    // The '?' fill after the field catches any byte written past len.
    std::memset(ours, '?', sizeof ours);
    ASSERT_EQ(vl_dbfFormatNumber(ours, len, dec, &v.v), fits) << want << " in " << len;
    // A number too wide fills the whole field with '*' and the call returns false.
    ASSERT_EQ(std::string(ours, len), fits ? std::string(len - n, ' ') + want : std::string(len, '*'))
        << want << " in " << len << "." << dec;
    ASSERT_EQ(ours[len], '?') << "wrote past the field";
  }
  Item negativeZero;
  vl_itemPutND(&negativeZero.v, -0.0);
  // Negative zero formats as " 0.00", but -0.001 keeps its sign as "-0.00".
  ASSERT_TRUE(vl_dbfFormatNumber(ours, 5, 2, &negativeZero.v));
  EXPECT_EQ(std::string(ours, 5), " 0.00");
  Item tiny;
  vl_itemPutND(&tiny.v, -0.001);
  ASSERT_TRUE(vl_dbfFormatNumber(ours, 5, 2, &tiny.v));
  EXPECT_EQ(std::string(ours, 5), "-0.00");
}

// Whether a field's bytes are a value a copy keeps: what the table rebuild counts as healed.
TEST(DbfFormat, ValuesThatACopyKeeps) {
  // A numeric field is sound when re-formatting keeps its number: blanks and stars (both read as
  // 0), left alignment, a sign and leading zeros are all kept. Letters, commas, an exponent, extra
  // decimals or extra whole digits are not. Dates must be a real day or blank, and only some
  // logical bytes are kept.
  const struct {
    VlType type;
    uint16_t len, dec;
    const char* bytes;
    bool sound;
  } cases[] = {
      {VL_IT_LONG, 10, 2, "   1250.50", true},
      {VL_IT_LONG, 10, 2, "          ", true},      // blank: reads as 0
      {VL_IT_LONG, 10, 2, "**********", true},      // the mark of a value too wide, reads as 0
      {VL_IT_LONG, 10, 2, "1250.5    ", true},      // left-aligned: the same number when re-formatted
      {VL_IT_LONG, 10, 2, "  +0012.50", true},      // sign and leading zeros
      {VL_IT_LONG, 10, 2, "     -0.00", true},
      {VL_IT_LONG, 10, 2, "       .50", true},
      {VL_IT_LONG, 10, 2, "       12.", true},
      {VL_IT_LONG, 10, 2, "    -7O.25", false},     // a letter for a digit
      {VL_IT_LONG, 10, 2, "   12,50  ", false},     // a decimal comma would lose the decimals
      {VL_IT_LONG, 10, 2, "1.23456789", false},     // more decimals than the field keeps
      {VL_IT_LONG, 10, 2, "1234567890", false},     // more than N10.2 holds
      {VL_IT_LONG, 10, 2, "  1 2.00  ", false},
      {VL_IT_LONG, 10, 2, "    -     ", false},
      {VL_IT_LONG, 10, 2, "  1.5e3   ", false},
      {VL_IT_LONG, 10, 2, "\0\0\0\0\0\0\0\0\0\0", false},
      {VL_IT_LONG, 19, 0, "1234567890123456789", true},  // a long integer keeps every digit
      {VL_IT_LONG, 19, 4, "12345678901234.5678", false}, // more digits than a double carries
      {VL_IT_DATE, 8, 0, "20000229", true},
      {VL_IT_DATE, 8, 0, "        ", true},
      {VL_IT_DATE, 8, 0, "00000000", true},         // another writer's blank date
      {VL_IT_DATE, 8, 0, "20230229", false},        // no leap day that year
      {VL_IT_DATE, 8, 0, "20231301", false},
      {VL_IT_DATE, 8, 0, "2023 101", false},
      {VL_IT_LOGICAL, 1, 0, "T", true},
      {VL_IT_LOGICAL, 1, 0, "n", true},
      {VL_IT_LOGICAL, 1, 0, "?", true},
      {VL_IT_LOGICAL, 1, 0, " ", true},
      {VL_IT_LOGICAL, 1, 0, "X", false},
      {VL_IT_LOGICAL, 1, 0, "1", false},
      {VL_IT_STRING, 4, 0, "\x01\xFF\0a", true},    // text is always kept
  };
  for (const auto& c : cases) {
    // The trace uses c.len, not a C string, because some cases contain zero bytes.
    SCOPED_TRACE(std::string(c.bytes, c.len));
    EXPECT_EQ(vl_dbfValueIsSound(c.type, c.len, c.dec, reinterpret_cast<const uint8_t*>(c.bytes)), c.sound);
  }
}

// The byte copy of the record transfer trusts vl_dbfValueIsCanonical: whatever it accepts must
// come back byte for byte through getValue and putValue, and what putValue writes must be
// accepted (or the fast path would never be taken). Checked over generated field texts: random
// bytes from the characters numbers are made of, the writer's own output, and fixed odd forms.
TEST(DbfFormat, CanonicalBytesSurviveAConversionUnchanged) {
  std::mt19937 rng(20261213);
  // Reads the field and writes it back into a buffer filled with '#', returning the written bytes
  // so the caller can compare them with the input.
  auto roundTrip = [](VlType type, uint16_t len, uint16_t dec, const std::string& bytes) {
    Item value;
    std::string out(len, '#');
    EXPECT_TRUE(vl_dbfGetValue(type, len, dec, reinterpret_cast<const uint8_t*>(bytes.data()), &value.v));
    EXPECT_EQ(vl_dbfPutValue(type, len, dec, reinterpret_cast<uint8_t*>(&out[0]), &value.v), VL_DBF_PUT_OK) << bytes;
    return out;
  };
  auto canonical = [](VlType type, uint16_t len, uint16_t dec, const std::string& bytes) {
    return vl_dbfValueIsCanonical(type, len, dec, reinterpret_cast<const uint8_t*>(bytes.data()));
  };
  // The field shapes cover one digit up to nineteen, with and without decimals.
  const struct { uint16_t len, dec; } numbers[] = {{1, 0}, {3, 0}, {5, 0}, {5, 2}, {8, 3}, {10, 2}, {12, 0},
                                                  {15, 0}, {16, 5}, {19, 0}, {19, 4}, {20, 8}};
  // The alphabet includes '*', 'A' and 'e', so most random texts are not canonical.
  const std::string alphabet = "  0123456789-.+*Ae";
  int accepted = 0;
  for (const auto& f : numbers) {
    SCOPED_TRACE("N" + std::to_string(f.len) + "." + std::to_string(f.dec));
    // Every shape also checks an all-blank, an all-star and an all-zero field.
    std::vector<std::string> texts = {std::string(f.len, ' '), std::string(f.len, '*'), std::string(f.len, '0')};
    for (int k = 0; k < 3000; ++k) {
      std::string t(f.len, ' ');
      for (char& c : t) c = alphabet[rng() % alphabet.size()];
      texts.push_back(t);
    }
    // The writer's own output for random values of every magnitude, both signs.
    for (int k = 0; k < 3000; ++k) {
      // Values range from fractions up to about 10^16, each given a random sign.
      double magnitude = std::pow(10.0, static_cast<double>(rng() % 17)) * (rng() % 1000003) / 1000003.0;
      Item value((rng() & 1) ? -magnitude : magnitude);
      std::string t(f.len, ' ');
      // Values too wide for the field are not written, so they give no text.
      if (vl_dbfPutValue(VL_IT_LONG, f.len, f.dec, reinterpret_cast<uint8_t*>(&t[0]), &value.v) != VL_DBF_PUT_OK) continue;
      texts.push_back(t);
      // Every figure the writer gives for a number of up to 15 digits is taken as it is, except
      // the sign it keeps on a negative value that rounds to zero ("-0"), which reads back as 0.
      size_t digits = 0, nonZero = 0;
      for (char c : t) {
        digits += c >= '0' && c <= '9';
        nonZero += c >= '1' && c <= '9';
      }
      if (digits <= 15 && (nonZero > 0 || t.find('-') == std::string::npos)) {
        EXPECT_TRUE(canonical(VL_IT_LONG, f.len, f.dec, t)) << "'" << t << "'";
      }
    }
    for (const std::string& t : texts) {
      // Only accepted texts are checked. Each must come back byte for byte, so accepting too much
      // shows up here.
      if (!canonical(VL_IT_LONG, f.len, f.dec, t)) continue;
      ++accepted;
      EXPECT_EQ(roundTrip(VL_IT_LONG, f.len, f.dec, t), t);
    }
  }
  // More than a thousand acceptances are required, so the round-trip check is not passed by
  // accepting almost nothing.
  EXPECT_GT(accepted, 1000);
  // Leading zeros, a signed zero and a missing whole part are converted, not copied.
  for (const char* t : {"  007", "   -0", "  -00", " 0012"}) EXPECT_FALSE(canonical(VL_IT_LONG, 5, 0, t)) << t;
  for (const char* t : {"-0.00", " 0.5 ", "  .50", "00.50"}) EXPECT_FALSE(canonical(VL_IT_LONG, 5, 2, t)) << t;
  for (const char* t : {"    0", "   -7", "12345"}) EXPECT_TRUE(canonical(VL_IT_LONG, 5, 0, t)) << t;
  for (const char* t : {" 0.50", "-0.50", "99.99"}) EXPECT_TRUE(canonical(VL_IT_LONG, 5, 2, t)) << t;

  // Dates: every day from year 1 to 9999 in steps, the blanks, and texts that are no date.
  for (int32_t day = vl_dateEncode(1, 1, 1); day <= vl_dateEncode(9999, 12, 31); day += 1 + static_cast<int32_t>(rng() % 4000)) {
    Item value;
    vl_itemPutDL(&value.v, day);
    std::string t(8, ' ');
    ASSERT_EQ(vl_dbfPutValue(VL_IT_DATE, 8, 0, reinterpret_cast<uint8_t*>(&t[0]), &value.v), VL_DBF_PUT_OK);
    EXPECT_TRUE(canonical(VL_IT_DATE, 8, 0, t)) << t;
    EXPECT_EQ(roundTrip(VL_IT_DATE, 8, 0, t), t);
  }
  for (const char* t : {"        ", "20240229"}) {
    EXPECT_TRUE(canonical(VL_IT_DATE, 8, 0, t)) << t;
    EXPECT_EQ(roundTrip(VL_IT_DATE, 8, 0, t), t);
  }
  // "00000000" is sound but not canonical, because the writer writes a blank date as spaces.
  for (const char* t : {"00000000", "20230229", "2024 101", "00000101", "20241301", "2024010 "})
    EXPECT_FALSE(canonical(VL_IT_DATE, 8, 0, t)) << t;

  // Logicals: only the two letters the writer uses.
  for (int b = 0; b < 256; ++b) {
    std::string t(1, static_cast<char>(b));
    bool expected = b == 'T' || b == 'F';
    EXPECT_EQ(canonical(VL_IT_LOGICAL, 1, 0, t), expected) << b;
    if (expected) {
      EXPECT_EQ(roundTrip(VL_IT_LOGICAL, 1, 0, t), t);
    }
  }
  // Text of any bytes.
  std::string text("\x01\xFF\0 a", 5);
  EXPECT_TRUE(canonical(VL_IT_STRING, 5, 0, text));
  EXPECT_EQ(roundTrip(VL_IT_STRING, 5, 0, text), text);
}
