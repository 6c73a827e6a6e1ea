/*
 * Converts index metadata and B-tree pages to and from the fixed-size byte pages of an NTX index
 * file, and checks bytes read back before they are trusted. The header page keeps its fields at
 * fixed byte offsets; decoding reads every field first and validates afterwards. A key page holds
 * a key count, then maxKeys+1 slot offsets, then items made of a child page offset, a record
 * number and key bytes. vl_ntxPageCheck bounds counts, slots and child offsets so that
 * vl_ntxPageDecode and later inserts stay inside the page and the file. Numeric key text is
 * rewritten so that byte order sorts negative numbers below positive ones.
 */
#include "ntxformat.h"

#include <algorithm>
#include <cstring>

namespace {

enum : int {
  H_TYPE = 0,
  H_VERSION = 2,
  H_ROOT = 4,
  H_FREE = 8,
  H_ITEMSIZE = 12,
  H_KEYSIZE = 14,
  H_KEYDEC = 16,
  H_MAXKEYS = 18,
  H_HALFPAGE = 20,
  H_KEYEXPR = 22,
  H_UNIQUE = 278,
  H_DESCEND = 280,
  H_FOREXPR = 282,
  H_NAME = 538,
  H_CUSTOM = 550,
};

// The terminator comes from the caller zeroing the buffer first, since only the text bytes are
// copied.
void putText(uint8_t* out, const std::string& text, size_t room) {
  size_t n = std::min(text.size(), room - 1);  // always NUL-terminated
  std::memcpy(out, text.data(), n);
}

// Stops at the first NUL, or after room bytes when the field is full.
std::string getText(const uint8_t* in, size_t room) {
  size_t n = 0;
  while (n < room && in[n]) ++n;
  return std::string(reinterpret_cast<const char*>(in), n);
}

// Returns false so a check can fail with one return statement; a null why discards the reason.
bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

// For key size 10: 1022/20 - 1 = 50, which is kept because it is even. For key size 8: 1022/18 - 1
// = 55, which is lowered to 54.
uint16_t vl_ntxMaxKeys(uint16_t keySize) {
  int m = 1022 / (keySize + 10) - 1;
  if (m > 2 && (m & 1)) --m;
  return static_cast<uint16_t>(m);
}

void vl_ntxHeaderEncodeShort(const VlNtxHeader& h, uint8_t* out) {
  vl_ntxPut16(out + H_TYPE, h.type);
  vl_ntxPut16(out + H_VERSION, h.version);
  vl_ntxPut32(out + H_ROOT, h.root);
  vl_ntxPut32(out + H_FREE, h.freePage);
}

// Zeroing the whole page first leaves the unused bytes zero, which also ends each text field.
void vl_ntxHeaderEncode(const VlNtxHeader& h, uint8_t* out) {
  std::memset(out, 0, VL_NTX_PAGE);
  vl_ntxHeaderEncodeShort(h, out);
  vl_ntxPut16(out + H_ITEMSIZE, h.itemSize);
  vl_ntxPut16(out + H_KEYSIZE, h.keySize);
  vl_ntxPut16(out + H_KEYDEC, h.keyDec);
  vl_ntxPut16(out + H_MAXKEYS, h.maxKeys);
  vl_ntxPut16(out + H_HALFPAGE, h.halfPage);
  putText(out + H_KEYEXPR, h.keyExpr, VL_NTX_EXPRLEN);
  out[H_UNIQUE] = h.unique ? 1 : 0;
  out[H_DESCEND] = h.descend ? 1 : 0;
  putText(out + H_FOREXPR, h.forExpr, VL_NTX_EXPRLEN);
  // The name field has no room for a terminator when it is full.
  std::memcpy(out + H_NAME, h.orderName.data(), std::min<size_t>(h.orderName.size(), VL_NTX_NAMELEN));
  out[H_CUSTOM] = h.custom ? 1 : 0;
}

// All fields of h are filled before validation, so h holds decoded values even when false is
// returned.
bool vl_ntxHeaderDecode(const uint8_t* in, VlNtxHeader& h, std::string* why) {
  h.type = vl_ntxGet16(in + H_TYPE);
  h.version = vl_ntxGet16(in + H_VERSION);
  h.root = vl_ntxGet32(in + H_ROOT);
  h.freePage = vl_ntxGet32(in + H_FREE);
  h.itemSize = vl_ntxGet16(in + H_ITEMSIZE);
  h.keySize = vl_ntxGet16(in + H_KEYSIZE);
  h.keyDec = vl_ntxGet16(in + H_KEYDEC);
  h.maxKeys = vl_ntxGet16(in + H_MAXKEYS);
  h.halfPage = vl_ntxGet16(in + H_HALFPAGE);
  h.keyExpr = getText(in + H_KEYEXPR, VL_NTX_EXPRLEN);
  h.unique = in[H_UNIQUE] != 0;
  h.descend = in[H_DESCEND] != 0;
  h.forExpr.clear();
  // The FOR expression is read only when the type word has the FOR flag and the field starts with
  // a byte above 31.
  if ((h.type & VL_NTX_TYPE_FOR) && in[H_FOREXPR] > 31) h.forExpr = getText(in + H_FOREXPR, VL_NTX_EXPRLEN);
  h.orderName.clear();
  if (in[H_NAME] > 20) {
    size_t n = 0;
    while (n < VL_NTX_NAMELEN && in[H_NAME + n]) ++n;
    h.orderName.assign(reinterpret_cast<const char*>(in + H_NAME), n);
  }
  h.custom = in[H_CUSTOM] != 0;

  if (h.type >= 64) return fail(why, "type word of 64 or more");
  if (in[H_KEYEXPR] <= 31) return fail(why, "no key expression");
  if (h.keySize < 1 || h.keySize > VL_NTX_MAXKEYSIZE) return fail(why, "key size outside 1..256");
  if (h.itemSize != h.keySize + 8) return fail(why, "item size does not match the key size");
  // Other writers may pack fewer keys into a page than we would, never more than fit.
  uint32_t room = 2u + 2u * (h.maxKeys + 1u) + static_cast<uint32_t>(h.itemSize) * (h.maxKeys + 1u);
  if (h.maxKeys < 2 || room > VL_NTX_PAGE) return fail(why, "keys per page do not fit a page");
  if (h.root == 0 || h.root % VL_NTX_PAGE) return fail(why, "root is not a page offset");
  if (h.freePage % VL_NTX_PAGE) return fail(why, "free page is not a page offset");
  return true;
}

// Every one of the maxKeys+1 slots is checked, not just the n in use, because an insert may take
// an unused slot.
bool vl_ntxPageCheck(const uint8_t* page, uint16_t maxKeys, uint16_t keySize, uint64_t fileSize, std::string* why) {
  uint16_t n = vl_ntxPageCount(page);
  if (n > maxKeys) return fail(why, "key count exceeds the page");
  uint32_t itemSize = keySize + 8u;
  uint32_t first = 2u + 2u * (maxKeys + 1u);
  // Slots must not overlap, or an insert would write one key over another.
  uint16_t offs[VL_NTX_PAGE / 2];
  for (int i = 0; i <= maxKeys; ++i) {
    uint16_t off = vl_ntxGet16(page + 2 + 2 * i);
    if (off < first || off + itemSize > VL_NTX_PAGE) return fail(why, "item slot outside the page");
    offs[i] = off;
  }
  std::sort(offs, offs + maxKeys + 1);
  for (int i = 1; i <= maxKeys; ++i)
    if (offs[i] - offs[i - 1] < static_cast<int>(itemSize)) return fail(why, "item slots overlap");
  // The loop runs to n inclusive, so the right pointer is checked too. A zero child means the item
  // has no child page.
  for (int i = 0; i <= n; ++i) {
    uint32_t child = vl_ntxPageChild(page, i);
    if (child == 0) continue;
    if (child % VL_NTX_PAGE || child + static_cast<uint64_t>(VL_NTX_PAGE) > fileSize)
      return fail(why, "child page outside the file");
  }
  return true;
}

// Slots are laid out in order right after the offset table. Items beyond maxKeys are dropped, and
// short keys keep the zero padding.
void vl_ntxPageEncode(const VlNtxNode& node, uint16_t maxKeys, uint16_t keySize, uint8_t* out) {
  std::memset(out, 0, VL_NTX_PAGE);
  uint32_t itemSize = keySize + 8u;
  uint32_t off = 2u + 2u * (maxKeys + 1u);
  for (int i = 0; i <= maxKeys; ++i) vl_ntxPut16(out + 2 + 2 * i, static_cast<uint16_t>(off + i * itemSize));
  size_t n = std::min<size_t>(node.items.size(), maxKeys);
  vl_ntxPut16(out, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = out + off + i * itemSize;
    const VlNtxItem& it = node.items[i];
    vl_ntxPut32(p, it.child);
    vl_ntxPut32(p + 4, it.rec);
    std::memcpy(p + 8, it.key.data(), std::min<size_t>(it.key.size(), keySize));
  }
  // The right pointer goes in the child field of slot n, which vl_ntxPageChild(page, n) reads
  // back.
  vl_ntxPut32(out + off + n * itemSize, node.right);
}

// The count is not bounded here, so the page should have passed vl_ntxPageCheck first. Keys keep
// all keySize bytes, padding included.
void vl_ntxPageDecode(const uint8_t* page, uint16_t keySize, VlNtxNode& node) {
  uint16_t n = vl_ntxPageCount(page);
  node.items.resize(n);
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = vl_ntxPageItem(page, i);
    node.items[i].child = vl_ntxGet32(p);
    node.items[i].rec = vl_ntxGet32(p + 4);
    node.items[i].key.assign(reinterpret_cast<const char*>(p + 8), keySize);
  }
  node.right = vl_ntxPageChild(page, n);
}

// The result has a count of zero, all slots in order and a zero right pointer.
void vl_ntxPageEmpty(uint16_t maxKeys, uint16_t keySize, uint8_t* out) {
  VlNtxNode empty;
  vl_ntxPageEncode(empty, maxKeys, keySize, out);
}

// For example, "-1.5" becomes "01.5", and each character except '.' then becomes 92 minus itself,
// giving ",+.'". The key "-2.0" becomes ",*.,", which sorts below it. A positive key keeps a
// leading '0' or a digit, both above ','.
void vl_ntxNumKeyEncode(char* text, size_t len) {
  bool negative = false;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == ' ') {
      text[i] = '0';
    } else if (text[i] == '-') {
      text[i] = '0';
      negative = true;
    }
  }
  if (!negative) return;
  for (size_t i = 0; i < len; ++i)
    if (text[i] != '.') text[i] = static_cast<char>(92 - text[i]);
}

// Only a leading ',' marks a negative key. The same 92-minus mapping undoes the encoding, and
// restoring '-' at the front turns ",+.'" back into "-1.5".
void vl_ntxNumKeyDecode(const char* key, size_t len, char* out) {
  std::memcpy(out, key, len);
  if (len == 0 || key[0] != ',') return;
  for (size_t i = 0; i < len; ++i)
    if (out[i] != '.') out[i] = static_cast<char>(92 - out[i]);
  out[0] = '-';
}
