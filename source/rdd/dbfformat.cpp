// DBF header, field descriptor and field value codecs (layout in dbfformat.h).
#include "dbfformat.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../rtl/dates.h"
#include "bytes.h"

namespace {

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Exact powers of ten up to 10^22, so that dividing a digit string's integer by one of them
// gives the correctly rounded double.
double powerOfTen(int n) {
  static const double table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return table[n];
  return std::pow(10.0, n);
}

// "00" to "99", for writing digits two at a time.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "YYYYMMDD" to a day number; eight digits are decoded here, anything else (blanks, damage)
// the general way, which gives the empty date for what is not a valid date.
int32_t dateFromDigits(const uint8_t* p) {
  unsigned v[8];
  for (int k = 0; k < 8; ++k) {
    v[k] = static_cast<unsigned>(p[k]) - '0';
    if (v[k] > 9) {
      char text[9];
      std::memcpy(text, p, 8);
      text[8] = '\0';
      return vl_dateEncStr(text);
    }
  }
  return vl_dateEncode(static_cast<int>(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3]), static_cast<int>(v[4] * 10 + v[5]),
                       static_cast<int>(v[6] * 10 + v[7]));
}

// A day number as "YYYYMMDD"; blanks for the empty date or one outside years 1..9999.
void dateToDigits(int32_t day, uint8_t* p) {
  int y, m, d;
  vl_dateDecode(day, &y, &m, &d);
  if (day <= 0 || y < 1 || y > 9999) {
    std::memset(p, ' ', 8);
    return;
  }
  std::memcpy(p, DIGIT_PAIRS + 2 * (y / 100), 2);
  std::memcpy(p + 2, DIGIT_PAIRS + 2 * (y % 100), 2);
  std::memcpy(p + 4, DIGIT_PAIRS + 2 * m, 2);
  std::memcpy(p + 6, DIGIT_PAIRS + 2 * d, 2);
}

// Numbers above this are not all exactly representable as doubles.
constexpr int64_t EXACT_DOUBLE_LIMIT = INT64_C(9007199254740992);

}  // namespace

bool vl_dbfHeaderDecode(const uint8_t* p, const uint8_t* end, VlDbfHeader* out) {
  if (p > end || end - p < static_cast<ptrdiff_t>(VL_DBF_HEADER_SIZE)) return false;
  uint8_t version = p[0];
  if (version != VL_DBF_VERSION_PLAIN && version != VL_DBF_VERSION_MEMO && version != VL_DBF_VERSION_30 &&
      version != VL_DBF_VERSION_F5)
    return false;
  out->version = version;
  out->year = p[1];
  out->month = p[2];
  out->day = p[3];
  vl_leGet32(p + 4, end, &out->recCount);
  vl_leGet16(p + 8, end, &out->headerLen);
  vl_leGet16(p + 10, end, &out->recordLen);
  out->flags = p[28];
  out->codePage = p[29];
  return true;
}

void vl_dbfHeaderEncode(const VlDbfHeader& header, uint8_t* out) {
  std::memset(out, 0, VL_DBF_HEADER_SIZE);
  out[0] = header.version;
  out[1] = header.year;
  out[2] = header.month;
  out[3] = header.day;
  vl_lePut32(out + 4, header.recCount);
  vl_lePut16(out + 8, header.headerLen);
  vl_lePut16(out + 10, header.recordLen);
  out[28] = header.flags;
  out[29] = header.codePage;
}

bool vl_dbfHasMemo(uint8_t version, uint8_t flags) {
  return version == VL_DBF_VERSION_F5 || version == VL_DBF_VERSION_MEMO ||
         (version == VL_DBF_VERSION_30 && (flags & VL_DBF_FLAG_MEMO));
}

VlDbfFieldStatus vl_dbfFieldDecode(const uint8_t* p, const uint8_t* end, uint8_t version, VlDbfFieldDesc* out) {
  if (p > end || end - p < static_cast<ptrdiff_t>(VL_DBF_FIELD_SIZE)) return VL_DBF_FIELD_SHORT;
  if (p[0] == VL_DBF_HEADER_END) return VL_DBF_FIELD_END;
  if (version == VL_DBF_VERSION_30 && p[11] == 0) return VL_DBF_FIELD_END;

  size_t n = 0;
  for (; n < 10 && p[n]; ++n) {
    char c = static_cast<char>(p[n]);
    out->name[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out->name[n] = '\0';
  bool empty = true;
  for (size_t i = 0; i < n; ++i)
    if (out->name[i] != ' ') empty = false;
  if (empty) return VL_DBF_FIELD_NONAME;

  uint8_t len = p[16], dec = p[17];
  out->letter = static_cast<char>(p[11]);
  out->dec = 0;
  switch (p[11]) {
    case '2':
    case '4':
      out->type = VL_IT_INTEGER;
      out->len = static_cast<uint16_t>(p[11] - '0');
      break;
    case '8':
    case 'B':
      out->type = VL_IT_DOUBLE;
      out->len = 8;
      out->dec = dec;
      break;
    case 'C':
      out->type = VL_IT_STRING;
      out->len = static_cast<uint16_t>(len + 256 * dec);
      break;
    case 'D':
      out->type = VL_IT_DATE;
      out->len = len == 3 ? 3 : 8;
      break;
    case 'F':
    case 'N':
      out->type = VL_IT_LONG;
      out->len = len;
      out->dec = dec;
      break;
    case 'I':
      out->type = VL_IT_INTEGER;
      out->len = (len == 0 || (len > 4 && len != 8)) ? 4 : len;
      break;
    case 'L':
      out->type = VL_IT_LOGICAL;
      out->len = 1;
      break;
    case 'M':
      out->type = VL_IT_MEMO;
      out->len = len;
      break;
    default:
      return VL_DBF_FIELD_BADTYPE;
  }
  return VL_DBF_FIELD_OK;
}

uint16_t vl_dbfStoredLength(VlType type, uint16_t len) {
  switch (type) {
    case VL_IT_INTEGER: return (len == 1 || len == 2 || len == 3 || len == 4 || len == 8) ? len : 4;
    case VL_IT_DOUBLE: return 8;
    case VL_IT_DATE: return len == 3 ? 3 : 8;
    case VL_IT_LOGICAL: return 1;
    case VL_IT_MEMO: return len == 4 ? 4 : 10;
    default: return len;
  }
}

bool vl_dbfFieldEncode(const char* name, VlType type, uint16_t len, uint16_t dec, uint8_t* out) {
  std::memset(out, 0, VL_DBF_FIELD_SIZE);
  for (size_t i = 0; i < 10 && name[i]; ++i) out[i] = static_cast<uint8_t>(name[i]);
  len = vl_dbfStoredLength(type, len);
  uint8_t letter;
  switch (type) {
    case VL_IT_INTEGER: letter = 'I'; dec = 0; break;
    case VL_IT_LONG: letter = 'N'; break;
    case VL_IT_DOUBLE: letter = 'B'; break;
    case VL_IT_DATE: letter = 'D'; dec = 0; break;
    case VL_IT_LOGICAL: letter = 'L'; dec = 0; break;
    case VL_IT_STRING: letter = 'C'; dec = static_cast<uint16_t>(len >> 8); len &= 0xFF; break;
    case VL_IT_MEMO: letter = 'M'; dec = 0; break;
    default: return false;
  }
  out[11] = letter;
  out[16] = static_cast<uint8_t>(len);
  out[17] = static_cast<uint8_t>(dec);
  return true;
}

uint32_t vl_dbfRecordsFromSize(uint64_t size, uint16_t headerLen, uint16_t recordLen) {
  if (recordLen == 0 || size <= headerLen) return 0;
  uint64_t n = (size - headerLen) / recordLen;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

namespace {

// The general reader: digits beyond what a 64-bit integer holds continue as a double.
void parseNumberSlow(const uint8_t* p, size_t len, int64_t* intValue, double* dblValue, bool* isDouble) {
  size_t i = 0;
  while (i < len && isBlank(p[i])) ++i;
  bool negative = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  int64_t acc = 0;
  double dacc = 0.0;
  bool useDouble = false, point = false;
  int decimals = 0;
  for (; i < len; ++i) {
    uint8_t c = p[i];
    if (c >= '0' && c <= '9') {
      int digit = c - '0';
      if (!useDouble && (acc < INT64_C(922337203685477580) || (acc == INT64_C(922337203685477580) && digit <= 7))) {
        acc = acc * 10 + digit;
      } else {
        if (!useDouble) dacc = static_cast<double>(acc);
        useDouble = true;
        dacc = dacc * 10.0 + digit;
      }
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (decimals > 0 || useDouble) {
    double d = useDouble ? dacc : static_cast<double>(acc);
    if (decimals > 0) d /= powerOfTen(decimals);
    // A negative zero would print as "-0.00" when written back.
    *dblValue = (negative && d != 0.0) ? -d : d;
    *intValue = 0;
    *isDouble = true;
  } else {
    *intValue = negative ? -acc : acc;
    *dblValue = 0.0;
    *isDouble = false;
  }
}

}  // namespace

void vl_dbfParseNumber(const uint8_t* p, size_t len, int64_t* intValue, double* dblValue, bool* isDouble) {
  // Every table read parses its numbers: up to 18 digits need no overflow checks, so the whole
  // part and the decimals are two plain loops (a longer text is read again by the slow way).
  const uint8_t* q = p;
  const uint8_t* end = p + len;
  while (q < end && *q == ' ') ++q;
  bool negative = false;
  if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
  uint64_t acc = 0;
  unsigned digit;
  const uint8_t* first = q;
  while (q < end && (digit = static_cast<unsigned>(*q) - '0') <= 9) {
    acc = acc * 10 + digit;
    ++q;
  }
  int decimals = 0;
  size_t digits = static_cast<size_t>(q - first);
  if (q < end && *q == '.') {
    const uint8_t* point = ++q;
    while (q < end && (digit = static_cast<unsigned>(*q) - '0') <= 9) {
      acc = acc * 10 + digit;
      ++q;
    }
    decimals = static_cast<int>(q - point);
    digits += static_cast<size_t>(decimals);
  } else if (digits == 0 && q < end && isBlank(*q)) {
    return parseNumberSlow(p, len, intValue, dblValue, isDouble);  // tabs or line ends in front
  }
  if (digits > 18) return parseNumberSlow(p, len, intValue, dblValue, isDouble);
  if (decimals > 0) {
    double d = static_cast<double>(acc) / powerOfTen(decimals);
    *dblValue = (negative && d != 0.0) ? -d : d;
    *intValue = 0;
    *isDouble = true;
  } else {
    int64_t v = static_cast<int64_t>(acc);
    *intValue = negative ? -v : v;
    *dblValue = 0.0;
    *isDouble = false;
  }
}

namespace {

// Digits of v (>= 0) right-aligned ending at end; returns the first digit's position.
char* writeDigits(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return end;
}

// The exact text of the number rounded to dec decimals, as "%.*f" gives it, written so that it
// ends at buf + size (*text is where it starts); false when it needs more than the buffer.
// Whole numbers and doubles whose scaled value is clearly not halfway between two integers are
// done with integer arithmetic; the rest go through printf.
bool numberText(const VlItem* number, uint16_t dec, char* buf, size_t size, const char** text, size_t* len) {
  char* end = buf + size;
  char* p;
  bool negative;
  if (!VL_IS_DOUBLE(number)) {
    int64_t v = VL_IS_LONG(number) ? number->u.i64 : number->u.i32;
    negative = v < 0;
    if (dec + 22u > size) return false;
    p = end;
    if (dec > 0) {
      p -= dec;
      std::memset(p, '0', dec);
      *--p = '.';
    }
    p = writeDigits(p, negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  } else {
    double d = number->u.dbl;
    if (!std::isfinite(d)) return false;
    if (d == 0) d = 0.0;  // no "-0.00" for a negative zero
    // The product carries at most one rounding error: when a half lies within it, only the
    // exact conversion can tell which way the value rounds.
    double scaled = std::fabs(d) * powerOfTen(dec);
    double whole = std::floor(scaled);
    double frac = scaled - whole;
    if (dec > 22 || scaled >= 4e15 || std::fabs(frac - 0.5) <= scaled * 4.5e-16 + 1e-12) {
      int n = std::snprintf(buf, size, "%.*f", static_cast<int>(dec), d);
      if (n < 0 || static_cast<size_t>(n) >= size) return false;
      *text = buf;
      *len = static_cast<size_t>(n);
      return true;
    }
    uint64_t v = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    negative = d < 0;
    p = end;
    if (dec > 0) {
      for (uint16_t k = 0; k < dec; ++k) {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      *--p = '.';
    }
    p = writeDigits(p, v);
  }
  if (negative) *--p = '-';
  *text = p;
  *len = static_cast<size_t>(end - p);
  return true;
}

// The fast path of the number writer: every record written to a numeric field goes through it.
constexpr uint64_t POW10[19] = {1ull,
                                10ull,
                                100ull,
                                1000ull,
                                10000ull,
                                100000ull,
                                1000000ull,
                                10000000ull,
                                100000000ull,
                                1000000000ull,
                                10000000000ull,
                                100000000000ull,
                                1000000000000ull,
                                10000000000000ull,
                                100000000000000ull,
                                1000000000000000ull,
                                10000000000000000ull,
                                100000000000000000ull,
                                1000000000000000000ull};

// The number's magnitude times 10^dec, rounded as "%.*f" rounds it, and its sign, when integer
// arithmetic gives it exactly; false leaves the number to numberText.
bool scaledMagnitude(const VlItem* number, uint16_t dec, uint64_t* out, bool* negative) {
  if (dec > 18) return false;
  if (!VL_IS_DOUBLE(number)) {
    int64_t v = VL_IS_LONG(number) ? number->u.i64 : number->u.i32;
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (m > UINT64_MAX / POW10[dec]) return false;
    *out = m * POW10[dec];
    *negative = v < 0;
    return true;
  }
  double d = number->u.dbl;
  if (!std::isfinite(d)) return false;
  // Same test as numberText: a half within the product's rounding error needs the exact way.
  double scaled = std::fabs(d) * powerOfTen(dec);
  if (!(scaled < 4e15)) return false;
  // Below 2^52 the truncation is the floor, and converts back exactly.
  uint64_t whole = static_cast<uint64_t>(scaled);
  double frac = scaled - static_cast<double>(whole);
  if (std::fabs(frac - 0.5) <= scaled * 4.5e-16 + 1e-12) return false;
  *out = whole + (frac > 0.5 ? 1 : 0);
  *negative = d < 0;  // a negative zero is not below 0: no "-0.00" for it
  return true;
}

// Digits of v right-aligned ending at end, at least `width` of them (zeros in front), two at a
// time; returns the first one's position.
char* putDigits(char* end, uint64_t v, int width) {
  char* stop = end - width;
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  while (end > stop) *--end = '0';
  return end;
}

}  // namespace

bool vl_dbfFormatNumber(char* out, uint16_t len, uint16_t dec, const VlItem* number) {
  uint64_t scaled;
  bool negative;
  if (scaledMagnitude(number, dec, &scaled, &negative)) {
    // Written straight into the field, right-aligned; the width is known before any byte is.
    // Field widths keep dec small: constant divisors become multiplications (a division by
    // a value from the table would be a slow hardware division for every number written).
    uint64_t whole;
    switch (dec) {
      case 0: whole = scaled; break;
      case 1: whole = scaled / 10; break;
      case 2: whole = scaled / 100; break;
      case 3: whole = scaled / 1000; break;
      case 4: whole = scaled / 10000; break;
      default: whole = scaled / POW10[dec]; break;
    }
    size_t digits = 1;
    while (digits < 19 && whole >= POW10[digits]) ++digits;
    if (digits == 19 && whole >= 10000000000000000000ull) digits = 20;
    size_t n = digits + (dec > 0 ? dec + 1u : 0u) + (negative ? 1u : 0u);
    if (n > len) {
      std::memset(out, '*', len);
      return false;
    }
    char* p = out + len;
    if (dec > 0) {
      p = putDigits(p, scaled - whole * POW10[dec], dec);
      *--p = '.';
    }
    p = putDigits(p, whole, 1);
    if (negative) *--p = '-';
    std::memset(out, ' ', static_cast<size_t>(p - out));
    return true;
  }
  char buf[400];
  const char* text = nullptr;
  size_t n = 0;
  if (!numberText(number, dec, buf, sizeof buf, &text, &n) || n > len) {
    std::memset(out, '*', len);
    return false;
  }
  size_t pad = len - n;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, n);
  return true;
}

bool vl_dbfGetValue(VlType type, uint16_t len, uint16_t dec, const uint8_t* p, VlItem* out) {
  const uint8_t* end = p + len;
  switch (type) {
    case VL_IT_STRING:
      // A transfer reads record after record into the same items: text of the same length that
      // nothing else holds is overwritten in place instead of being freed and allocated again.
      if (out->type == VL_IT_STRING && out->n32 == len && !out->n16 && *out->u.str.holders == 1) {
        std::memcpy(out->u.str.text, p, len);
        return true;
      }
      vl_itemPutCL(out, reinterpret_cast<const char*>(p), len);
      return true;
    case VL_IT_LOGICAL:
      vl_itemPutL(out, len > 0 && (p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y'));
      return true;
    case VL_IT_DATE:
      if (len == 3) {
        uint32_t day = 0;
        vl_leGet24(p, end, &day);
        vl_itemPutDL(out, static_cast<int32_t>(day));
        return true;
      }
      if (len == 8) {
        vl_itemPutDL(out, dateFromDigits(p));
        return true;
      }
      return false;
    case VL_IT_LONG: {
      int64_t i;
      double d;
      bool isDouble;
      vl_dbfParseNumber(p, len, &i, &d, &isDouble);
      if (dec > 0) {
        int width = static_cast<int>(len) - static_cast<int>(dec) - 1;
        vl_itemPutNDLen(out, isDouble ? d : static_cast<double>(i), width > 0 ? width : 1, dec);
      } else if (isDouble) {
        vl_itemPutNDLen(out, d, len, 0);
      } else if (len < 10) {
        vl_itemPutNILen(out, static_cast<int32_t>(i), len);
      } else if (i > EXACT_DOUBLE_LIMIT || i < -EXACT_DOUBLE_LIMIT) {
        // A double would change the last digits of this number.
        vl_itemPutNLLLen(out, i, len);
      } else {
        vl_itemPutNDLen(out, static_cast<double>(i), len, 0);
      }
      return true;
    }
    case VL_IT_INTEGER:
      switch (len) {
        case 1: vl_itemPutNILen(out, static_cast<int8_t>(p[0]), 4); return true;
        case 2: {
          uint16_t v = 0;
          vl_leGet16(p, end, &v);
          vl_itemPutNILen(out, static_cast<int16_t>(v), 6);
          return true;
        }
        case 3: {
          uint32_t v = 0;
          vl_leGet24(p, end, &v);
          int32_t s = (v & 0x800000u) ? static_cast<int32_t>(v | 0xFF000000u) : static_cast<int32_t>(v);
          vl_itemPutNILen(out, s, 10);
          return true;
        }
        case 4: {
          uint32_t v = 0;
          vl_leGet32(p, end, &v);
          vl_itemPutNILen(out, static_cast<int32_t>(v), 10);
          return true;
        }
        case 8: {
          uint64_t v = 0;
          vl_leGet64(p, end, &v);
          vl_itemPutNLLLen(out, static_cast<int64_t>(v), 20);
          return true;
        }
        default: return false;
      }
    case VL_IT_DOUBLE: {
      if (len != 8) return false;
      uint64_t bits = 0;
      vl_leGet64(p, end, &bits);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      vl_itemPutNDLen(out, d, dec > 0 ? 20 - (dec + 1) : 20, dec);
      return true;
    }
    default:
      return false;
  }
}

bool vl_dbfIsBinaryField(VlType type, uint16_t len) {
  return type == VL_IT_INTEGER || type == VL_IT_DOUBLE || (type == VL_IT_DATE && len == 3) ||
         (type == VL_IT_MEMO && len == 4);
}

namespace {

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Eight digits YYYYMMDD that name a day of the calendar.
bool isDateDigits(const uint8_t* p) {
  // Eight digits at once: each byte 0x30..0x39 has the high nibble 3 before and after adding 6
  // (no byte carries into the next: 0x3F + 6 < 0x100).
  uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr uint64_t HIGH = 0xF0F0F0F0F0F0F0F0ull, THREES = 0x3030303030303030ull, SIXES = 0x0606060606060606ull;
  if ((w & HIGH) != THREES || ((w + SIXES) & HIGH) != THREES) return false;
  int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
  int month = (p[4] - '0') * 10 + (p[5] - '0'), day = (p[6] - '0') * 10 + (p[7] - '0');
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // Every month has 28 days: only the rest needs the calendar.
  return day <= 28 || vl_dateEncode(year, month, day) != 0;
}

// The form a writer of this driver gives a number: blanks, an optional minus, at least one digit
// and, with decimals, the point and exactly that many digits, ending at the field's end. Up to
// 15 digits such a text goes through a double and back unchanged.
bool isCanonicalNumber(const uint8_t* p, uint16_t len, uint16_t dec) {
  size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  if (i < len && p[i] == '-') ++i;
  size_t first = i;
  while (i < len && isDigit(p[i])) ++i;
  size_t whole = i - first;
  if (whole == 0) return false;
  if (dec > 0) {
    if (i >= len || p[i] != '.') return false;
    size_t point = ++i;
    while (i < len && isDigit(p[i])) ++i;
    if (i - point != dec) return false;
  }
  return i == len && whole + dec <= 15;
}

// The number a field's text means, written without blanks, a plus sign, leading zeros of the
// whole part or trailing zeros of the decimals ("  -012.50" and "-12.5" give "-12.5"), into out
// (len + 2 bytes). False when the text is no number: anything but blanks around an optionally
// signed run of digits with at most one point.
bool normalNumber(const uint8_t* p, size_t len, char* out, size_t* outLen) {
  size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  size_t wholeFrom = i;
  while (i < len && isDigit(p[i])) ++i;
  size_t wholeTo = i, fracFrom = i, fracTo = i;
  if (i < len && p[i] == '.') {
    fracFrom = ++i;
    while (i < len && isDigit(p[i])) ++i;
    fracTo = i;
  }
  if (wholeTo == wholeFrom && fracTo == fracFrom) return false;
  while (i < len && p[i] == ' ') ++i;
  if (i != len) return false;
  while (wholeFrom < wholeTo && p[wholeFrom] == '0') ++wholeFrom;
  while (fracTo > fracFrom && p[fracTo - 1] == '0') --fracTo;
  size_t n = 0;
  if (negative && (wholeTo > wholeFrom || fracTo > fracFrom)) out[n++] = '-';
  if (wholeTo == wholeFrom) out[n++] = '0';
  for (size_t k = wholeFrom; k < wholeTo; ++k) out[n++] = static_cast<char>(p[k]);
  if (fracTo > fracFrom) {
    out[n++] = '.';
    for (size_t k = fracFrom; k < fracTo; ++k) out[n++] = static_cast<char>(p[k]);
  }
  *outLen = n;
  return true;
}

bool allBytes(const uint8_t* p, size_t len, uint8_t c) {
  for (size_t i = 0; i < len; ++i)
    if (p[i] != c) return false;
  return true;
}

}  // namespace

bool vl_dbfValueIsSound(VlType type, uint16_t len, uint16_t dec, const uint8_t* p) {
  switch (type) {
    case VL_IT_LONG: {
      if (isCanonicalNumber(p, len, dec)) return true;
      // Blanks, and the asterisks that mark a value too wide for the field, read as 0.
      if (len == 0 || (p[0] == ' ' && allBytes(p, len, ' ')) || (p[0] == '*' && allBytes(p, len, '*'))) return true;
      char before[VL_DBF_MAX_NUMBER + 2], after[VL_DBF_MAX_NUMBER + 2];
      size_t beforeLen = 0, afterLen = 0;
      if (len > VL_DBF_MAX_NUMBER || !normalNumber(p, len, before, &beforeLen)) return false;
      // Anything else is judged by what a copy would write: the codecs themselves, both ways.
      VlItem value;
      value.type = VL_IT_NIL;
      uint8_t copy[VL_DBF_MAX_NUMBER];
      bool fits = vl_dbfGetValue(type, len, dec, p, &value) && vl_dbfPutValue(type, len, dec, copy, &value) == VL_DBF_PUT_OK;
      vl_itemClear(&value);
      return fits && normalNumber(copy, len, after, &afterLen) && afterLen == beforeLen &&
             std::memcmp(before, after, beforeLen) == 0;
    }
    case VL_IT_DATE: {
      if (len != 8 || allBytes(p, len, ' ') || allBytes(p, len, '0')) return true;
      return isDateDigits(p);
    }
    case VL_IT_LOGICAL: return len == 0 || (p[0] != 0 && std::strchr("TtYyFfNn ?", p[0]) != nullptr);
    default: return true;
  }
}

bool vl_dbfValueIsCanonical(VlType type, uint16_t len, uint16_t dec, const uint8_t* p) {
  switch (type) {
    case VL_IT_STRING: return true;
    case VL_IT_LOGICAL: return len == 1 && (p[0] == 'T' || p[0] == 'F');
    case VL_IT_DATE: {
      if (len == 3) return true;
      if (len != 8) return false;
      if (p[0] == ' ') return allBytes(p, len, ' ');
      // "00000000" is read as blank but not written so; a valid date is written as it stands.
      return isDateDigits(p);
    }
    case VL_IT_LONG: {
      // One pass over the text the writer gives: blanks, an optional minus, the whole part
      // without leading zeros, and exactly dec decimals after a point; at most 15 digits, which
      // go through a double and back unchanged. A minus on a zero is dropped by the writer.
      const uint8_t* end = p + len;
      while (p < end && *p == ' ') ++p;
      bool negative = p < end && *p == '-';
      if (negative) ++p;
      const uint8_t* first = p;
      uint8_t any = 0;
      while (p < end && isDigit(*p)) any |= static_cast<uint8_t>(*p++ - '0');
      size_t whole = static_cast<size_t>(p - first);
      if (whole == 0 || (whole > 1 && *first == '0')) return false;
      if (dec > 0) {
        if (p == end || *p != '.' || static_cast<size_t>(end - p) != dec + 1u) return false;
        for (++p; p < end; ++p) {
          if (!isDigit(*p)) return false;
          any |= static_cast<uint8_t>(*p - '0');
        }
      }
      return p == end && whole + dec <= 15 && (!negative || any != 0);
    }
    default: return false;
  }
}

void vl_dbfBlankField(VlType type, uint16_t len, uint8_t* p) {
  std::memset(p, vl_dbfIsBinaryField(type, len) ? 0 : ' ', len);
}

int vl_dbfPutValue(VlType type, uint16_t len, uint16_t dec, uint8_t* p, const VlItem* value) {
  if (VL_IS_STRING(value)) {
    if (type != VL_IT_STRING) return VL_DBF_PUT_TYPE;
    size_t n = value->n32;  // the item is known to be a string: its text and length directly
    if (n > len) n = len;
    std::memcpy(p, value->u.str.text, n);
    std::memset(p + n, ' ', len - n);
    return VL_DBF_PUT_OK;
  }
  if (VL_IS_DATE(value)) {
    if (type != VL_IT_DATE) return VL_DBF_PUT_TYPE;
    int32_t day = value->u.i32;
    if (len == 3) {
      if (day > 0xFFFFFF) return VL_DBF_PUT_WIDTH;
      vl_lePut24(p, day > 0 ? static_cast<uint32_t>(day) : 0u);
    } else if (len == 8) {
      dateToDigits(day, p);
    } else {
      return VL_DBF_PUT_TYPE;
    }
    return VL_DBF_PUT_OK;
  }
  if (VL_IS_NUMERIC(value)) {
    switch (type) {
      case VL_IT_LONG:
        return vl_dbfFormatNumber(reinterpret_cast<char*>(p), len, dec, value) ? VL_DBF_PUT_OK : VL_DBF_PUT_WIDTH;
      case VL_IT_INTEGER: {
        int64_t v;
        if (VL_IS_DOUBLE(value)) {
          double d = value->u.dbl;
          // 2^63 itself is out of range; every double below it converts.
          if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return VL_DBF_PUT_WIDTH;
          v = static_cast<int64_t>(d);
        } else {
          v = vl_itemGetNInt(value);
        }
        int need = (v >= -128 && v <= 127)                  ? 1
                   : (v >= -32768 && v <= 32767)            ? 2
                   : (v >= -8388608 && v <= 8388607)        ? 3
                   : (v >= INT32_MIN && v <= INT32_MAX)     ? 4
                                                            : 8;
        if (len != 1 && len != 2 && len != 3 && len != 4 && len != 8) return VL_DBF_PUT_TYPE;
        if (len < need) return VL_DBF_PUT_WIDTH;
        uint64_t bits = static_cast<uint64_t>(v);
        for (uint16_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
        return VL_DBF_PUT_OK;
      }
      case VL_IT_DOUBLE: {
        if (len != 8) return VL_DBF_PUT_TYPE;
        double d = vl_itemGetND(value);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        vl_lePut64(p, bits);
        return VL_DBF_PUT_OK;
      }
      default:
        return VL_DBF_PUT_TYPE;
    }
  }
  if (VL_IS_LOGICAL(value)) {
    if (type != VL_IT_LOGICAL) return VL_DBF_PUT_TYPE;
    p[0] = value->u.i32 ? 'T' : 'F';
    return VL_DBF_PUT_OK;
  }
  return VL_DBF_PUT_TYPE;
}
