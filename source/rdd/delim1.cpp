// The DELIM driver: a text table of delimited lines (see README.md "Text tables").
//
// A line holds the record's fields that have a text column (textdrv.h), separated by the
// separator; character fields are enclosed in the delimiter, in which a delimiter character is
// doubled. Reading also takes DBF2TEXT's backslash before a delimiter, fields that are not
// enclosed, enclosed line breaks, LF alone as a line end, short and long lines.
#include <cstring>

#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "dbfformat.h"
#include "textdrv.h"

namespace {

VlRddFuncs s_super;

void tokenGrow(VlTextArea* t) {
  t->tokenCap = t->tokenCap ? t->tokenCap * 2 : 256;
  t->token = static_cast<char*>(t->token ? vl_xrealloc(t->token, t->tokenCap) : vl_xgrab(t->tokenCap));
}

inline void tokenAdd(VlTextArea* t, int c) {
  if (t->tokenLen == t->tokenCap) tokenGrow(t);
  t->token[t->tokenLen++] = static_cast<char>(c);
}

bool endsField(int c, char separator) { return c < 0 || c == '\n' || c == '\r' || c == separator; }

// Stores a field's text in the next field that has a column, from *field on; text past the
// last such field is ignored.
void storeText(VlTextArea* t, uint16_t* field, const char* text, uint32_t len) {
  while (*field < t->area.fieldCount && t->columns[*field].type == VL_IT_NIL) ++*field;
  if (*field < t->area.fieldCount) vl_textPutColumnText(t, (*field)++, text, len);
}

void storeToken(VlTextArea* t, uint16_t* field) { storeText(t, field, t->token, t->tokenLen); }

void tokenAppend(VlTextArea* t, const char* bytes, uint32_t n) {
  while (t->tokenCap - t->tokenLen < n) tokenGrow(t);
  std::memcpy(t->token + t->tokenLen, bytes, n);
  t->tokenLen += n;
}

// The common line, read in place: it lies whole in the read buffer up to its LF, and its
// enclosed fields hold no backslash before a delimiter, no line break and no text after the
// closing delimiter. Any other line returns false with nothing consumed: the byte-wise reader
// then reads it from its start, storing every field again.
bool readLineInBuffer(VlTextArea* t) {
  const char sep = t->separator;
  const char d = t->delimiter;
  const char* p = reinterpret_cast<const char*>(t->inBuf + t->inPos);
  const char* end = static_cast<const char*>(std::memchr(p, '\n', t->inLen - t->inPos));
  if (!end) return false;
  uint16_t field = 0;
  for (;;) {
    const char* text = p;
    uint32_t len;
    const char* after;  // the separator or the line's end that follows the field
    if (d && *p == d) {
      ++p;
      bool copied = false;
      const char* close;
      for (;;) {
        close = static_cast<const char*>(std::memchr(p, d, static_cast<size_t>(end - p)));
        if (!close || (close > p && close[-1] == '\\')) return false;
        if (close[1] != d) break;  // the line's LF follows at the latest
        // A doubled delimiter: the text so far and one delimiter go to the token.
        if (!copied) t->tokenLen = 0;
        copied = true;
        tokenAppend(t, p, static_cast<uint32_t>(close + 1 - p));
        p = close + 2;
      }
      if (copied) {
        tokenAppend(t, p, static_cast<uint32_t>(close - p));
        text = t->token;
        len = t->tokenLen;
      } else {
        text = p;
        len = static_cast<uint32_t>(close - p);
      }
      after = close + 1;
      if (after != end && *after != sep && !(*after == '\r' && after + 1 == end)) return false;
    } else {
      const char* s = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
      after = s ? s : end;
      len = static_cast<uint32_t>(after - p);
      if (!s && len > 0 && p[len - 1] == '\r') --len;  // CR LF ends the line
    }
    storeText(t, &field, text, len);
    if (after == end || *after != sep) break;
    p = after + 1;
  }
  // The fields the line leaves out are blank.
  if (field < t->area.fieldCount) {
    uint32_t from = t->columns[field].offset;
    std::memset(t->image + from, ' ', t->imageLen - from);
  }
  t->inPos = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(end) - t->inBuf) + 1;
  return true;
}

// Reads the rest of an enclosed field after its opening delimiter; the delimiter that closes
// it has been read when this returns.
void readEnclosed(VlTextArea* t) {
  const char d = t->delimiter;
  for (;;) {
    int c = vl_textGet(t);
    if (c < 0) return;  // the file ends inside the field: it ends there too
    if (c == d) {
      if (vl_textPeek(t) != d) return;
      vl_textGet(t);
      tokenAdd(t, d);  // a doubled delimiter
      continue;
    }
    if (c == '\\' && vl_textPeek(t) == d) {
      vl_textGet(t);
      int next = vl_textPeek(t);
      if (endsField(next, t->separator)) {
        // A backslash that ends the text, then the closing delimiter.
        tokenAdd(t, '\\');
        return;
      }
      if (next == d) {
        vl_textGet(t);
        if (endsField(vl_textPeek(t), t->separator)) {
          // DBF2TEXT's escaped delimiter at the end of the text, then the closing one.
          tokenAdd(t, d);
          return;
        }
        // A backslash followed by a doubled delimiter.
        tokenAdd(t, '\\');
        tokenAdd(t, d);
        continue;
      }
      tokenAdd(t, d);  // DBF2TEXT's escaped delimiter
      continue;
    }
    tokenAdd(t, c);
  }
}

int delimRead(VlTextArea* t) {
  int c;
  for (;;) {
    c = vl_textPeek(t);
    if (c == '\r' || c == '\n') {
      vl_textGet(t);
      continue;
    }
    break;
  }
  if (c < 0 || c == VL_DBF_EOF) return 0;
  const char sep = t->separator;
  const char d = t->delimiter;
  // Separators and delimiters that are line breaks, backslashes or one another leave every
  // line to the byte-wise reader.
  if (sep != '\r' && sep != '\n' && sep != '\\' && d != '\r' && d != '\n' && d != '\\' && d != sep &&
      readLineInBuffer(t))
    return 1;
  std::memset(t->image, ' ', t->imageLen);
  uint16_t field = 0;
  for (;;) {
    t->tokenLen = 0;
    c = vl_textGet(t);
    if (d && c == d) {
      readEnclosed(t);
      c = vl_textGet(t);
    }
    // Text outside the delimiters (all of an unenclosed field) up to the separator or line end.
    while (c >= 0 && c != sep && c != '\n') {
      if (c == '\r' && vl_textPeek(t) == '\n') {
        c = vl_textGet(t);
        break;
      }
      if (c == VL_DBF_EOF && vl_textPeek(t) < 0) {
        c = -1;
        break;
      }
      tokenAdd(t, c);
      c = vl_textGet(t);
    }
    storeToken(t, &field);
    if (c != sep) return 1;  // line end or file end
  }
}

// The line built in place in the output buffer: one check for room a line instead of a call for
// every separator, delimiter and value.
bool delimWrite(VlTextArea* t) {
  uint64_t most = 2;  // the line end
  for (uint16_t i = 0; i < t->area.fieldCount; ++i) {
    const VlTextColumn& col = t->columns[i];
    if (col.type == VL_IT_NIL) continue;
    // a separator, and text enclosed with every byte a doubled delimiter at worst
    most += 1 + (col.type == VL_IT_STRING ? 2 + 2u * col.width : col.width);
  }
  uint8_t* o = vl_textOutSpace(t, most);
  if (!o) return false;
  uint8_t* const start = o;
  const char d = t->delimiter;
  bool first = true;
  for (uint16_t i = 0; i < t->area.fieldCount; ++i) {
    const VlTextColumn& col = t->columns[i];
    if (col.type == VL_IT_NIL) continue;
    if (!first) *o++ = static_cast<uint8_t>(t->separator);
    first = false;
    const uint8_t* p = t->image + col.offset;
    uint32_t len = col.width;
    switch (col.type) {
      case VL_IT_STRING:
        while (len > 0 && p[len - 1] == ' ') --len;
        if (!d) {
          std::memcpy(o, p, len);
          o += len;
          break;
        }
        *o++ = static_cast<uint8_t>(d);
        while (len > 0) {
          const void* hit = std::memchr(p, static_cast<unsigned char>(d), len);
          uint32_t n = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p) + 1 : len;
          std::memcpy(o, p, n);
          o += n;
          if (hit) *o++ = static_cast<uint8_t>(d);  // doubled
          p += n;
          len -= n;
        }
        *o++ = static_cast<uint8_t>(d);
        break;
      case VL_IT_LONG:
        while (len > 0 && *p == ' ') {
          ++p;
          --len;
        }
        std::memcpy(o, p, len);
        o += len;
        break;
      case VL_IT_DATE:
        if (p[0] != ' ') {
          std::memcpy(o, p, 8);
          o += 8;
        }
        break;
      case VL_IT_LOGICAL: *o++ = std::strchr("TtYy", p[0]) && p[0] ? 'T' : 'F'; break;
      default: break;
    }
  }
  *o++ = '\r';
  *o++ = '\n';
  vl_textOutUsed(t, static_cast<uint32_t>(o - start));
  return true;
}

const VlTextFormat s_format = {"DELIM", delimRead, delimWrite, false};

VlStatus delimNewArea(VlArea* area) { return vl_textNewArea(area, &s_format); }

VlRddFuncs makeTable() {
  VlRddFuncs t{};
  vl_textFillTable(&t);
  t.newArea = delimNewArea;
  return t;
}

const VlRddFuncs s_delimTable = makeTable();

}  // namespace

// DELIM_GETFUNCTABLE(pCount, pTable, pSuper): the base work area's table with the text slots.
VL_FUNC(DELIM_GETFUNCTABLE) {
  auto* count = static_cast<uint16_t*>(vl_parptr(1));
  auto* table = static_cast<VlRddFuncs*>(vl_parptr(2));
  if (count) *count = VL_RDD_SLOT_COUNT;
  if (!table) {
    vl_retni(VL_FAILURE);
    return;
  }
  vl_retni(vl_rddInherit(table, &s_delimTable, &s_super, nullptr));
}

VL_NATIVE_MODULE(delim1, VL_FUNCENTRY(DELIM_GETFUNCTABLE));
