// TRANSFORM(value, picture): a string, number, date or logical shown under a picture, an
// optional function part ("@" and letters) and a template. GET fields are displayed with it.
//
// Every result is built in a growing string: a template, an "@S" width or a number's width can be
// as long as the caller likes and nothing is written past what was allocated.
#include <climits>
#include <cstring>
#include <string>

#include "../vm/errapi.h"
#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "cdp.h"
#include "dates.h"
#include "numconv.h"
#include "set.h"

namespace {

enum : unsigned {
  PF_UPPER = 1u << 0,     // !  letters to upper case
  PF_PARLEFT = 1u << 1,   // (  negatives in parentheses, "(" in the first position
  PF_PARRIGHT = 1u << 2,  // )  negatives in parentheses, "(" before the first non-blank
  PF_ZEROS = 1u << 3,     // 0, L  leading blanks of numbers become zeros
  PF_LEFT = 1u << 4,      // B  left-justified
  PF_CREDIT = 1u << 5,    // C  " CR" after non-negative numbers
  PF_DATE = 1u << 6,      // D  the template is the date format
  PF_EURO = 1u << 7,      // E  European: DD/MM dates, "." and "," exchanged in numbers
  PF_INSERT = 1u << 8,    // R  literals are inserted, not laid over the value
  PF_DEBIT = 1u << 9,     // X  " DB" after negative numbers
  PF_BLANK = 1u << 10,    // Z  blank when zero (numbers), always blank (other values)
};

struct Picture {
  unsigned flags = 0;
  size_t scroll = 0;      // @S width; 0: no cut
  bool nineLast = false;  // "9" was the last function letter
  std::string tmpl;       // the template (may be empty)
};

bool isBlankSep(char c) { return c == ' ' || c == '\t'; }

Picture parsePicture(const char* pic, size_t len) {
  Picture p;
  if (len == 0 || pic[0] != '@') {
    p.tmpl.assign(pic, len);
    return p;
  }
  size_t i = 1;
  while (i < len) {
    char c = pic[i];
    if (isBlankSep(c)) {
      p.tmpl.assign(pic + i + 1, len - i - 1);
      return p;
    }
    char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    p.nineLast = false;
    switch (u) {
      case '!': p.flags |= PF_UPPER; break;
      case '(': p.flags |= PF_PARLEFT; break;
      case ')': p.flags |= PF_PARRIGHT; break;
      case '0':
      case 'L': p.flags |= PF_ZEROS; break;
      case 'B': p.flags |= PF_LEFT; break;
      case 'C': p.flags |= PF_CREDIT; break;
      case 'D': p.flags |= PF_DATE; break;
      case 'E': p.flags |= PF_EURO; break;
      case 'R': p.flags |= PF_INSERT; break;
      case 'X': p.flags |= PF_DEBIT; break;
      case 'Z': p.flags |= PF_BLANK; break;
      case 'S': {
        // The digits belong to the width; a "9" among them is no function letter.
        size_t n = 0;
        while (i + 1 < len && pic[i + 1] >= '0' && pic[i + 1] <= '9') {
          ++i;
          if (n < (SIZE_MAX - 9) / 10) n = n * 10 + static_cast<size_t>(pic[i] - '0');
        }
        p.scroll = n;
        break;
      }
      case '9': {
        // "@9" alone (or before the blank) asks for a template of nines; "@999" without a blank
        // is read as a template written straight after the "@".
        bool blankFollows = false;
        for (size_t k = i + 1; k < len && !blankFollows; ++k) blankFollows = isBlankSep(pic[k]);
        if (i + 1 < len && !blankFollows) {
          p.tmpl.assign(pic + i, len - i);
          return p;
        }
        p.nineLast = true;
        break;
      }
      default: break;  // letters of other users of pictures (K for GET) and unknown ones
    }
    ++i;
  }
  return p;
}

// The SET date format applied to a sample of eight equal characters: "XX/XX/XXXX" for strings,
// "99/99/9999" for numbers.
std::string dateTemplate(char sample) {
  char ymd[9];
  std::memset(ymd, sample, 8);
  ymd[8] = '\0';
  char buf[11];
  vl_dateFormat(ymd, buf, vl_set.dateFormat ? vl_set.dateFormat : "mm/dd/yy");
  return buf;
}

void swapDayMonth(std::string& s) {
  if (s.size() < 5) return;
  std::swap(s[0], s[3]);
  std::swap(s[1], s[4]);
}

unsigned char upper(unsigned char c) { return vl_cdpUpper(vl_cdpCurrent(), c); }

bool isStringMask(char t) {
  switch (t) {
    case '!': case '#': case '9': case 'A': case 'a': case 'L': case 'l': case 'N': case 'n':
    case 'X': case 'x': case 'Y': case 'y':
      return true;
    default:
      return false;
  }
}

std::string formatString(const char* v, size_t vlen, const Picture& p) {
  std::string out;
  std::string tmpl = p.tmpl;
  bool dateLike = (p.flags & PF_DATE) || ((p.flags & PF_EURO) && (p.flags & PF_INSERT));
  if (dateLike) tmpl = dateTemplate('X');
  if (tmpl.empty()) {
    out.reserve(vlen);
    bool firstDot = true;
    for (size_t i = 0; i < vlen; ++i) {
      unsigned char c = static_cast<unsigned char>(v[i]);
      if (p.flags & PF_UPPER) c = upper(c);
      if (p.flags & PF_EURO) {
        if (c == ',') {
          c = '.';
        } else if (c == '.' && i > 0) {
          if (!firstDot) continue;
          firstDot = false;
          c = ',';
        }
      }
      out += static_cast<char>(c);
    }
    return out;
  }
  bool insert = p.flags & PF_INSERT;
  bool maskSeen = false;
  size_t vi = 0;
  out.reserve(tmpl.size() + (insert ? vlen : 0));
  for (char t : tmpl) {
    bool mask = isStringMask(t);
    if (vi >= vlen) {
      if (!insert) break;
      out += mask ? ' ' : t;
      continue;
    }
    if (mask) {
      maskSeen = true;
      unsigned char c = static_cast<unsigned char>(v[vi++]);
      if (t == 'Y' || t == 'y') c = (c == 't' || c == 'T' || c == 'y' || c == 'Y') ? 'Y' : 'N';
      else if (t == '!' || (p.flags & PF_UPPER)) c = upper(c);
      out += static_cast<char>(c);
    } else {
      out += t;
      if (!insert) ++vi;  // the literal hides the value character under it
    }
  }
  if (insert && !maskSeen && vi < vlen) out.append(v + vi, vlen - vi);
  if (dateLike && (p.flags & PF_EURO)) swapDayMonth(out);
  return out;
}

bool isDigitPos(char t) { return t == '9' || t == '#' || t == '$' || t == '*'; }
bool isSignificant(char c) { return c >= '1' && c <= '9'; }

// The absolute value of a number item, keeping its width and decimals.
VlItem absNumber(const VlItem* n) {
  VlItem a = *n;
  if (VL_IS_DOUBLE(n)) {
    if (a.u.dbl < 0) a.u.dbl = -a.u.dbl;
  } else if (VL_IS_LONG(n)) {
    if (a.u.i64 == INT64_MIN) vl_itemPutNDLen(&a, -static_cast<double>(INT64_MIN), n->n16, 0);
    else if (a.u.i64 < 0) a.u.i64 = -a.u.i64;
  } else if (a.u.i32 < 0) {
    if (a.u.i32 == INT32_MIN) vl_itemPutNLLLen(&a, -static_cast<int64_t>(INT32_MIN), n->n16);
    else a.u.i32 = -a.u.i32;
  }
  return a;
}

bool isNegative(const VlItem* n) {
  if (VL_IS_DOUBLE(n)) return n->u.dbl < 0;
  if (VL_IS_LONG(n)) return n->u.i64 < 0;
  return n->u.i32 < 0;
}

bool isZero(const VlItem* n) {
  if (VL_IS_DOUBLE(n)) return n->u.dbl == 0;
  if (VL_IS_LONG(n)) return n->u.i64 == 0;
  return n->u.i32 == 0;
}

// The number's own width and decimals, as its default text has them (SET_FIXED brings in
// SET_DECIMALS). Returns the total width.
int ownWidth(const VlItem* n, int* decimals) {
  int w, d;
  vl_itemGetNLen(n, &w, &d);
  if (w > 90) w = 90;
  if (vl_set.fixed) d = vl_set.decimals;
  if (d < 0) d = 0;
  *decimals = d;
  return d > 0 ? w + d + 1 : w;
}

// Puts the parenthesis of a negative value at `pos`; when a significant digit is already there,
// the number does not fit and its remaining digits become "*".
void openParenthesis(std::string& out, size_t pos) {
  if (pos >= out.size()) {
    out += '(';
    return;
  }
  bool overflow = isSignificant(out[pos]);
  out[pos] = '(';
  if (overflow)
    for (size_t k = pos + 1; k < out.size(); ++k)
      if (out[k] >= '0' && out[k] <= '9') out[k] = '*';
}

std::string formatNumber(const VlItem* number, Picture& p) {
  std::string tmpl = p.tmpl;
  if (p.flags & PF_DATE) {
    tmpl = dateTemplate('9');
  } else if (tmpl.empty() && p.nineLast) {
    int w, d;
    vl_itemGetNLen(number, &w, &d);
    if (w > 90) w = 90;
    tmpl.assign(static_cast<size_t>(w), '9');
    if (d > 0) {
      tmpl += '.';
      tmpl.append(static_cast<size_t>(d), '9');
    }
  }

  // The width and decimals the template asks for.
  size_t before = 0, after = 0;
  bool dot = false;
  for (char t : tmpl) {
    if (isDigitPos(t)) ++(dot ? after : before);
    else if (t == '.') dot = true;
  }
  size_t total, decimals;
  if (dot) {
    if (after == 0) after = 1;
    decimals = after;
    total = before + 1 + after;
  } else {
    total = before;
    decimals = 0;
  }
  if (total == 0) {
    int d;
    total = static_cast<size_t>(ownWidth(number, &d));
    decimals = static_cast<size_t>(d);
  }

  bool neg = isNegative(number);
  bool parens = neg && (p.flags & (PF_PARLEFT | PF_PARRIGHT));
  VlItem shown = neg && (p.flags & (PF_PARLEFT | PF_PARRIGHT | PF_DEBIT)) ? absNumber(number) : *number;
  if (!isZero(number)) p.flags &= ~PF_BLANK;

  if (total > INT_MAX - 1) total = INT_MAX - 1;
  std::string f(total, ' ');
  if (total > 0) vl_itemStrBuf(&f[0], &shown, static_cast<int>(total), static_cast<int>(decimals));
  if (p.flags & PF_ZEROS) {
    // Leading blanks become zeros; a sign goes in front of them ("-005", not "00-5").
    size_t k = 0;
    while (k < f.size() && f[k] == ' ') f[k++] = '0';
    if (k > 0 && k < f.size() && f[k] == '-') {
      f[k] = '0';
      f[0] = '-';
    }
  }

  bool euro = p.flags & PF_EURO;
  std::string out;
  if (tmpl.empty()) {
    out = f;
    if (euro)
      for (char& c : out)
        if (c == '.') c = ',';
  } else {
    out.reserve(tmpl.size() + 4);
    size_t fi = 0;
    bool digitSeen = false, pointSeen = false;
    for (char t : tmpl) {
      if (t == '9' || t == '#') {
        out += fi < f.size() ? f[fi++] : ' ';
        digitSeen = true;
      } else if (t == '$' || t == '*') {
        char c = fi < f.size() ? f[fi++] : ' ';
        out += c == ' ' ? t : c;
        digitSeen = true;
      } else if (t == '.' && (digitSeen || !pointSeen)) {
        // The first "." is the decimal point even before any digit position (".99"), as the
        // width above counted it.
        if (fi < f.size()) ++fi;
        out += euro ? ',' : '.';
        pointSeen = true;
      } else if (t == ',' && digitSeen) {
        char prev = fi > 0 ? f[fi - 1] : ' ';
        if (prev >= '0' && prev <= '9') {
          out += euro ? '.' : ',';
        } else if (!out.empty() && out.back() == '-') {
          out.back() = ' ';
          out += '-';
        } else if (!out.empty() && out.back() == '*') {
          out += '*';
        } else {
          out += ' ';
        }
      } else {
        out += t;
      }
    }
  }

  if (parens) {
    if (p.flags & PF_PARLEFT) {
      size_t pos = !tmpl.empty() && tmpl[0] == '$' ? 1 : 0;
      openParenthesis(out, pos);
    } else {
      size_t k = 0;
      while (k < out.size() && out[k] == ' ') ++k;
      if (k > 0) out[k - 1] = '(';
      else openParenthesis(out, 0);
    }
    out += ')';
  }
  if ((p.flags & PF_CREDIT) && !neg) out += " CR";
  if ((p.flags & PF_DEBIT) && neg) out += " DB";
  return out;
}

std::string formatDate(const VlItem* date, const Picture& p) {
  const char* fmt = vl_set.dateFormat ? vl_set.dateFormat : "mm/dd/yy";
  if (p.flags & PF_EURO) fmt = vl_set.century ? "DD/MM/YYYY" : "DD/MM/YY";
  char buf[11];
  return vl_dateFormat(buf, date->u.i32, fmt);
}

std::string formatLogical(bool v, const Picture& p) {
  std::string tmpl = p.tmpl.empty() ? std::string("L") : p.tmpl;
  if (!(p.flags & PF_INSERT)) tmpl.resize(1);
  std::string out;
  bool written = false;
  for (char t : tmpl) {
    if (t == 'L' || t == 'l' || t == '#') {
      out += written ? ' ' : (v ? 'T' : 'F');
      written = true;
    } else if (t == 'Y' || t == 'y') {
      out += written ? ' ' : (v ? 'Y' : 'N');
      written = true;
    } else {
      out += t;
    }
  }
  return out;
}

void finish(std::string& out, const Picture& p, bool negParen) {
  if (p.flags & PF_LEFT) {
    size_t start = negParen && !out.empty() && out[0] == '(' ? 1 : 0;
    size_t k = start;
    while (k < out.size() && out[k] == ' ') ++k;
    size_t n = k - start;
    if (n > 0) {
      out.erase(start, n);
      out.append(n, ' ');
    }
  }
  if (p.flags & PF_BLANK) out.assign(out.size(), ' ');
  if (p.scroll > 0 && p.scroll < out.size()) out.resize(p.scroll);
}

void retString(const std::string& s) { vl_retclen(s.data(), s.size()); }

}  // namespace

VL_FUNC(TRANSFORM) {
  const VlItem* value = vl_param(1, VL_IT_ANY);
  const VlItem* pic = vl_param(2, VL_IT_ANY);
  bool picOk = !pic || VL_IS_NIL(pic) || VL_IS_STRING(pic);
  bool valueOk = value && (VL_IS_STRING(value) || VL_IS_NUMERIC(value) || VL_IS_DATE(value) || VL_IS_LOGICAL(value));
  if (!picOk || !valueOk) {
    vl_errRT_BASE_SubstR(VL_EG_ARG, 1122, nullptr, "TRANSFORM", VL_ERR_ARGS_BASEPARAMS);
    return;
  }

  if (!pic || VL_IS_NIL(pic) || pic->n32 == 0) {
    // No picture: the value's plain text.
    if (VL_IS_STRING(value)) {
      vl_retclen(value->u.str.text, value->n32);
    } else if (VL_IS_NUMERIC(value)) {
      size_t len = 0;
      char* text = vl_numStr(value, nullptr, nullptr, true, &len);
      if (text) {
        vl_retclen(text, len);
        vl_xfree(text);
      } else {
        vl_retc("");
      }
    } else if (VL_IS_DATE(value)) {
      char buf[11];
      vl_retc(vl_dateFormat(buf, value->u.i32, vl_set.dateFormat ? vl_set.dateFormat : "mm/dd/yy"));
    } else {
      vl_retc(value->u.i32 ? "T" : "F");
    }
    return;
  }

  Picture p = parsePicture(pic->u.str.text, pic->n32);
  std::string out;
  bool negParen = false;
  if (VL_IS_STRING(value)) {
    out = formatString(value->u.str.text, value->n32, p);
  } else if (VL_IS_NUMERIC(value)) {
    negParen = (p.flags & PF_PARLEFT) && isNegative(value);
    out = formatNumber(value, p);  // clears Z for a value that is not zero
  } else if (VL_IS_DATE(value)) {
    out = formatDate(value, p);
  } else {
    out = formatLogical(value->u.i32 != 0, p);
  }
  finish(out, p, negParen);
  retString(out);
}

VL_NATIVE_MODULE(transform, VL_FUNCENTRY(TRANSFORM));
