// The NTX index file's bytes: the 1024-byte header, the 1024-byte pages of the B-tree and the
// key encodings. Nothing here touches files or the run-time, so that the byte format can be
// tested (and fuzzed) alone.
//
// A page: a key count n, an offset table of m + 1 item slots (m = maximum keys) and the slots;
// slot k < n holds child, record and key of the k-th key (the child holds the smaller keys),
// slot n only the child of the keys larger than the last. Pages are written whole: the slots
// in table order right after the table, and every byte that holds no key zero, because other
// readers take a non-zero record number in slot n for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t VL_NTX_PAGE = 1024;
inline constexpr uint16_t VL_NTX_MAXKEYSIZE = 256;
inline constexpr int VL_NTX_EXPRLEN = 256;
inline constexpr int VL_NTX_NAMELEN = 12;
// No sound tree over 32-bit offsets is deeper than this; a deeper walk means looping children.
inline constexpr int VL_NTX_MAXDEPTH = 64;

// Header type word bits.
enum : uint16_t { VL_NTX_TYPE_BASE = 6, VL_NTX_TYPE_FOR = 1, VL_NTX_TYPE_LOCK4 = 0x20 };

struct VlNtxHeader {
  uint16_t type = VL_NTX_TYPE_BASE;
  uint16_t version = 0;
  uint32_t root = 0;
  uint32_t freePage = 0;
  uint16_t itemSize = 0;
  uint16_t keySize = 0;
  uint16_t keyDec = 0;
  uint16_t maxKeys = 0;
  uint16_t halfPage = 0;
  std::string keyExpr;
  bool unique = false;
  bool descend = false;
  std::string forExpr;
  std::string orderName;  // empty: the order takes the file's name
  bool custom = false;
};

// Maximum keys per page for a key size (even, unless 1 or 2).
uint16_t vl_ntxMaxKeys(uint16_t keySize);

// The full 1024 bytes of a header; every byte not named is zero.
void vl_ntxHeaderEncode(const VlNtxHeader& h, uint8_t* out);
// The first 12 bytes only (type, version, root, free page), for the short rewrite.
void vl_ntxHeaderEncodeShort(const VlNtxHeader& h, uint8_t* out);
// Reads and checks a header: false (with the reason) when it cannot describe a sound index:
// type word of 64 or more, key size outside 1..256, item size or page geometry that does not
// match the key size, no key expression, a root or free page that is not a page offset.
bool vl_ntxHeaderDecode(const uint8_t* in, VlNtxHeader& h, std::string* why);

// ---- pages ----
struct VlNtxItem {
  uint32_t child;
  uint32_t rec;
  std::string key;
};
struct VlNtxNode {
  std::vector<VlNtxItem> items;  // the keys, in order
  uint32_t right = 0;            // child of the keys above the last one
};

inline uint16_t vl_ntxGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t vl_ntxGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void vl_ntxPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void vl_ntxPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t vl_ntxPageCount(const uint8_t* page) { return vl_ntxGet16(page); }
inline const uint8_t* vl_ntxPageItem(const uint8_t* page, int slot) {
  return page + vl_ntxGet16(page + 2 + 2 * slot);
}
inline uint32_t vl_ntxPageChild(const uint8_t* page, int slot) { return vl_ntxGet32(vl_ntxPageItem(page, slot)); }
inline uint32_t vl_ntxPageRec(const uint8_t* page, int slot) { return vl_ntxGet32(vl_ntxPageItem(page, slot) + 4); }
inline const uint8_t* vl_ntxPageKey(const uint8_t* page, int slot) { return vl_ntxPageItem(page, slot) + 8; }

// Checks that a page read from a file can be walked: key count at most maxKeys, every one of
// the m + 1 slot offsets inside the page, past the table and distinct, and every child offset
// a page offset below fileSize. False with the reason otherwise.
bool vl_ntxPageCheck(const uint8_t* page, uint16_t maxKeys, uint16_t keySize, uint64_t fileSize, std::string* why);
// Writes a node as a fresh page (n keys; at most maxKeys).
void vl_ntxPageEncode(const VlNtxNode& node, uint16_t maxKeys, uint16_t keySize, uint8_t* out);
void vl_ntxPageDecode(const uint8_t* page, uint16_t keySize, VlNtxNode& node);
// An empty page (no keys, no child).
void vl_ntxPageEmpty(uint16_t maxKeys, uint16_t keySize, uint8_t* out);

// ---- keys ----
// Turns the text of a number (exactly keySize characters, right-aligned, as the number
// formatter writes it) into key bytes in place: blanks become "0"; a negative number's "-"
// becomes "0" and then every byte c becomes 92 - c, except the decimal point.
void vl_ntxNumKeyEncode(char* text, size_t len);
// The inverse: the number's text (leading zeros kept) from key bytes.
void vl_ntxNumKeyDecode(const char* key, size_t len, char* out);
