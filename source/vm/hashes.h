// Hash tables: the language's associative array. A hash item points to a base (a block of the
// collector, without a holder count) whose pairs are kept in key order; positions are 1-based.
//
// Key order: numbers before dates, dates before strings; numbers compared as doubles when either
// is a double, else as 64-bit integers (1 and 1.0 are one key); dates by day number; strings
// byte by byte as unsigned values over their whole length (a prefix sorts first; an embedded
// zero byte is a byte like any other).
//
// Storage is a counted B+tree: a small hash is one leaf (a sorted vector grown 16 pairs at a
// time), a large one a tree of leaves of at most 64 pairs under nodes that know how many pairs
// each subtree holds. Insertion, removal, look-up by key and by position are logarithmic, so
// building a hash of n keys in any order costs n log n. Addresses of key and value slots stay
// valid only until the hash is next changed.
#pragma once

#include <cstdint>

#include "item.h"

struct VlHashBase;

// ---- the collector ----
void vl_hashReleaseBlock(void* base);
void vl_hashMark(VlHashBase* base);

// ---- operations ----
bool vl_hashIsKey(const VlItem* key);  // string, number or date
int vl_hashKeyCompare(const VlItem* a, const VlItem* b);  // -1, 0, 1 (both valid keys)
VlItem* vl_hashNew(VlItem* item);  // null: a new free-standing item
uint32_t vl_hashLen(const VlItem* hash);  // 0 for a non-hash
// Found flag; *pos the key's position, or the position at which it would be inserted.
bool vl_hashScan(const VlItem* hash, const VlItem* key, uint32_t* pos);
bool vl_hashAdd(VlItem* hash, const VlItem* key, const VlItem* value);  // false: not a hash or key
bool vl_hashDel(VlItem* hash, uint32_t pos);  // false when pos is 0 or beyond the count
bool vl_hashDelKey(VlItem* hash, const VlItem* key);  // false when the key is absent
bool vl_hashSetValueAt(VlItem* hash, uint32_t pos, const VlItem* value);
bool vl_hashGetValueAt(const VlItem* hash, uint32_t pos, VlItem* out);  // out NIL and false: bad pos
bool vl_hashGetKeyAt(const VlItem* hash, uint32_t pos, VlItem* out);
VlItem* vl_hashGetKeyPtr(const VlItem* hash, uint32_t pos);
VlItem* vl_hashGetValuePtr(const VlItem* hash, uint32_t pos);
void vl_hashClone(const VlItem* hash, VlItem* out);  // values copied, not cloned deeply
enum : int { VL_HASH_UNION = 0, VL_HASH_MINUS = 3 };
void vl_hashMerge(VlItem* dest, const VlItem* source, uint32_t start, uint32_t count, int mode);
void vl_hashGetKeys(const VlItem* hash, VlItem* out);    // new array, key order
void vl_hashGetValues(const VlItem* hash, VlItem* out);  // new array, key order
// The first pair whose key sorts after `after` (null: the first pair). For FOR EACH, which so
// keeps its place when the loop body adds or removes keys. False when there is none.
bool vl_hashNextAfter(const VlItem* hash, const VlItem* after, uint32_t* pos, VlItem* key, VlItem* value);
// Depth of the tree (1 for a single leaf); for tests of the storage.
int vl_hashDepth(const VlItem* hash);
bool vl_hashCheck(const VlItem* hash);  // the tree's invariants hold (tests)

// What the operators need of a hash.
bool vl_hashGetItem(const VlItem* hash, const VlItem* key, VlItem* out);  // false: no such key
void vl_hashSetItem(VlItem* hash, const VlItem* key, const VlItem* value);
void vl_hashJoin(VlItem* out, const VlItem* a, const VlItem* b);  // a's entries, then b's (b wins)
// A copy of a without the given keys: those of a hash, the elements of an array, or one key.
void vl_hashRemoveKeys(VlItem* out, const VlItem* a, const VlItem* keys);
// True when `entry` is a hash of one entry whose key `hash` has with an exactly equal value.
bool vl_hashHasEntry(const VlItem* hash, const VlItem* entry);
