// Hash tables over a counted B+tree (see hashes.h for the key order and the interface).
//
// Invariants:
//  1. Every leaf holds its pairs in ascending key order; every key of child i of an inner node
//     is >= sep[i] (i > 0) and < sep[i + 1]. sep[0] is always NIL. Separators are copies of keys
//     made when a node split; removals never invalidate them as bounds.
//  2. count of a node = number of pairs in its subtree; an inner node's count is the sum of its
//     children's.
//  3. Only the root may be empty: a leaf or inner node emptied by a removal is unlinked and freed
//     (nodes are not merged when they merely run low, which keeps removal simple; the tree's
//     depth is still bounded by the largest size the hash had).
//  4. Items are moved between slots as raw bytes: no hold changes hands, so nothing is counted
//     twice; a slot vacated this way is never cleared again.
#include "hashes.h"

#include <cstring>
#include <utility>

#include "arrays.h"
#include "errapi.h"
#include "extend.h"
#include "gc.h"
#include "operators.h"
#include "stack.h"
#include "vmcall.h"
#include "xmem.h"

namespace {

constexpr uint16_t LEAF_MAX = 64;
constexpr uint16_t LEAF_STEP = 16;
constexpr uint16_t INNER_MAX = 64;

struct Node {
  bool leaf;
  uint16_t n;    // pairs (leaf) or children (inner)
  uint16_t cap;  // allocated pair slots (leaf)
  uint32_t count;
};

struct Leaf : Node {
  VlItem* keys;  // cap slots, then cap value slots in the same allocation
  VlItem* vals;
};

struct Inner : Node {
  Node* child[INNER_MAX + 1];  // one spare: a node overflows for a moment before it splits
  VlItem sep[INNER_MAX + 1];
};

}  // namespace

struct VlHashBase {
  Node* root;
};

namespace {

inline void setNil(VlItem* p) { p->type = VL_IT_NIL; }

Leaf* newLeaf(uint16_t cap) {
  auto* l = static_cast<Leaf*>(vl_xgrab(sizeof(Leaf)));
  l->leaf = true;
  l->n = 0;
  l->cap = cap;
  l->count = 0;
  auto* slots = static_cast<VlItem*>(vl_xgrab(sizeof(VlItem) * 2u * cap));
  for (uint32_t i = 0; i < 2u * cap; ++i) setNil(&slots[i]);
  l->keys = slots;
  l->vals = slots + cap;
  return l;
}

Inner* newInner() {
  auto* in = static_cast<Inner*>(vl_xgrab(sizeof(Inner)));
  in->leaf = false;
  in->n = 0;
  in->cap = 0;
  in->count = 0;
  for (auto& s : in->sep) setNil(&s);
  return in;
}

void growLeaf(Leaf* l, uint16_t cap) {
  auto* slots = static_cast<VlItem*>(vl_xgrab(sizeof(VlItem) * 2u * cap));
  for (uint32_t i = 0; i < 2u * cap; ++i) setNil(&slots[i]);
  std::memcpy(slots, l->keys, sizeof(VlItem) * l->n);
  std::memcpy(slots + cap, l->vals, sizeof(VlItem) * l->n);
  vl_xfree(l->keys);
  l->keys = slots;
  l->vals = slots + cap;
  l->cap = cap;
}

void freeNode(Node* nd) {
  if (nd->leaf) {
    auto* l = static_cast<Leaf*>(nd);
    for (uint16_t i = 0; i < l->n; ++i) {
      vl_itemClear(&l->keys[i]);
      vl_itemClear(&l->vals[i]);
    }
    vl_xfree(l->keys);
  } else {
    auto* in = static_cast<Inner*>(nd);
    for (uint16_t i = 0; i < in->n; ++i) {
      freeNode(in->child[i]);
      vl_itemClear(&in->sep[i]);
    }
  }
  vl_xfree(nd);
}

Node* cloneNode(const Node* nd) {
  if (nd->leaf) {
    auto* s = static_cast<const Leaf*>(nd);
    Leaf* l = newLeaf(s->cap);
    for (uint16_t i = 0; i < s->n; ++i) {
      vl_itemCopy(&l->keys[i], &s->keys[i]);
      vl_itemCopy(&l->vals[i], &s->vals[i]);
    }
    l->n = s->n;
    l->count = s->count;
    return l;
  }
  auto* s = static_cast<const Inner*>(nd);
  Inner* in = newInner();
  for (uint16_t i = 0; i < s->n; ++i) {
    in->child[i] = cloneNode(s->child[i]);
    vl_itemCopy(&in->sep[i], &s->sep[i]);
  }
  in->n = s->n;
  in->count = s->count;
  return in;
}

inline int rank(const VlItem* k) {
  if (k->type & VL_IT_NUMERIC) return 0;
  if (k->type & VL_IT_DATE) return 1;
  return 2;
}

int compareKeys(const VlItem* a, const VlItem* b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    if ((a->type | b->type) & VL_IT_DOUBLE) {
      double x = vl_itemGetND(a), y = vl_itemGetND(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    int64_t x = vl_itemGetNInt(a), y = vl_itemGetNInt(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ra == 1) return a->u.i32 < b->u.i32 ? -1 : (a->u.i32 > b->u.i32 ? 1 : 0);
  uint32_t la = a->n32, lb = b->n32;
  int c = std::memcmp(a->u.str.text, b->u.str.text, la < lb ? la : lb);
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// First pair of the leaf whose key is >= key; *found when equal.
uint16_t leafSearch(const Leaf* l, const VlItem* key, bool* found) {
  uint16_t lo = 0, hi = l->n;
  while (lo < hi) {
    uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
    if (compareKeys(&l->keys[mid], key) < 0) lo = static_cast<uint16_t>(mid + 1);
    else hi = mid;
  }
  *found = lo < l->n && compareKeys(&l->keys[lo], key) == 0;
  return lo;
}

// The child that holds (or would hold) the key: the last one whose separator is <= key.
uint16_t childFor(const Inner* in, const VlItem* key) {
  uint16_t lo = 1, hi = in->n;
  while (lo < hi) {
    uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
    if (compareKeys(&in->sep[mid], key) <= 0) lo = static_cast<uint16_t>(mid + 1);
    else hi = mid;
  }
  return static_cast<uint16_t>(lo - 1);
}

// The value slot written by an assignment: through a reference the slot holds.
void storeValue(VlItem* slot, const VlItem* value) {
  VlItem* target = VL_IS_BYREF(slot) ? vl_itemUnRef(slot) : slot;
  if (target == value) return;
  vl_itemCopy(target, value);
  target->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
}

void storeKey(VlItem* slot, const VlItem* key) {
  vl_itemCopy(slot, key);
  slot->type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
}

struct Split {
  Node* right = nullptr;
  VlItem sep;  // owned copy of the right node's smallest key
};

// Inserts or replaces; *added when the key is new. A node that split hands back its new right
// sibling and the separator between the two.
void insert(Node* nd, const VlItem* key, const VlItem* value, bool* added, Split* split) {
  if (nd->leaf) {
    auto* l = static_cast<Leaf*>(nd);
    bool found;
    uint16_t pos = leafSearch(l, key, &found);
    if (found) {
      storeValue(&l->vals[pos], value);
      *added = false;
      return;
    }
    *added = true;
    Leaf* into = l;
    if (l->n == l->cap && l->cap < LEAF_MAX) {
      growLeaf(l, static_cast<uint16_t>(l->cap + LEAF_STEP > LEAF_MAX ? LEAF_MAX : l->cap + LEAF_STEP));
    } else if (l->n == l->cap) {
      // Split: the upper half goes to a new right leaf. Appending at the end (keys coming in
      // order) leaves the left leaf full instead of half empty.
      uint16_t keep = pos == l->n ? l->n : static_cast<uint16_t>(l->n / 2);
      Leaf* r = newLeaf(LEAF_MAX);
      uint16_t moved = static_cast<uint16_t>(l->n - keep);
      std::memcpy(r->keys, l->keys + keep, sizeof(VlItem) * moved);
      std::memcpy(r->vals, l->vals + keep, sizeof(VlItem) * moved);
      for (uint16_t i = keep; i < l->n; ++i) {
        setNil(&l->keys[i]);
        setNil(&l->vals[i]);
      }
      r->n = r->count = moved;
      l->n = keep;
      l->count = keep;
      if (pos >= keep) {
        into = r;
        pos = static_cast<uint16_t>(pos - keep);
      }
      split->right = r;
      setNil(&split->sep);
      // The separator is the right leaf's smallest key once the new pair is in (below).
    }
    std::memmove(into->keys + pos + 1, into->keys + pos, sizeof(VlItem) * (into->n - pos));
    std::memmove(into->vals + pos + 1, into->vals + pos, sizeof(VlItem) * (into->n - pos));
    setNil(&into->keys[pos]);
    setNil(&into->vals[pos]);
    storeKey(&into->keys[pos], key);
    vl_itemCopy(&into->vals[pos], value);
    into->vals[pos].type &= static_cast<VlType>(~VL_IT_MEMOFLAG);
    ++into->n;
    ++into->count;
    if (split->right) vl_itemCopy(&split->sep, &static_cast<Leaf*>(split->right)->keys[0]);
    return;
  }
  auto* in = static_cast<Inner*>(nd);
  uint16_t i = childFor(in, key);
  Split below;
  setNil(&below.sep);
  insert(in->child[i], key, value, added, &below);
  if (*added) ++in->count;
  if (!below.right) return;
  // Room was made for one more child: shift and place the new sibling after child i.
  std::memmove(&in->child[i + 2], &in->child[i + 1], sizeof(Node*) * (in->n - i - 1));
  std::memmove(&in->sep[i + 2], &in->sep[i + 1], sizeof(VlItem) * (in->n - i - 1));
  in->child[i + 1] = below.right;
  in->sep[i + 1] = below.sep;  // moved
  ++in->n;
  if (in->n <= INNER_MAX) return;
  // Overflow: the upper half of the children goes to a new inner node; the separator of its
  // first child moves up.
  uint16_t keep = static_cast<uint16_t>(in->n / 2);
  Inner* r = newInner();
  r->n = static_cast<uint16_t>(in->n - keep);
  std::memcpy(r->child, &in->child[keep], sizeof(Node*) * r->n);
  std::memcpy(r->sep, &in->sep[keep], sizeof(VlItem) * r->n);
  split->sep = r->sep[0];  // moved up
  setNil(&r->sep[0]);
  for (uint16_t k = keep; k < in->n; ++k) setNil(&in->sep[k]);
  in->n = keep;
  uint32_t rc = 0;
  for (uint16_t k = 0; k < r->n; ++k) rc += r->child[k]->count;
  r->count = rc;
  in->count -= rc;
  split->right = r;
}

// Removes the key; true when it was there. Emptied children are unlinked and freed.
bool removeKey(Node* nd, const VlItem* key) {
  if (nd->leaf) {
    auto* l = static_cast<Leaf*>(nd);
    bool found;
    uint16_t pos = leafSearch(l, key, &found);
    if (!found) return false;
    vl_itemClear(&l->keys[pos]);
    vl_itemClear(&l->vals[pos]);
    std::memmove(l->keys + pos, l->keys + pos + 1, sizeof(VlItem) * (l->n - pos - 1));
    std::memmove(l->vals + pos, l->vals + pos + 1, sizeof(VlItem) * (l->n - pos - 1));
    --l->n;
    --l->count;
    setNil(&l->keys[l->n]);
    setNil(&l->vals[l->n]);
    return true;
  }
  auto* in = static_cast<Inner*>(nd);
  uint16_t i = childFor(in, key);
  if (!removeKey(in->child[i], key)) return false;
  --in->count;
  if (in->child[i]->n == 0) {
    freeNode(in->child[i]);
    vl_itemClear(&in->sep[i]);
    std::memmove(&in->child[i], &in->child[i + 1], sizeof(Node*) * (in->n - i - 1));
    std::memmove(&in->sep[i], &in->sep[i + 1], sizeof(VlItem) * (in->n - i - 1));
    --in->n;
    setNil(&in->sep[in->n]);
    if (i == 0 && in->n > 0) vl_itemClear(&in->sep[0]);  // the first child has no lower bound
  }
  return true;
}

// The leaf and index of the pair at 0-based position p (< count).
Leaf* leafAt(Node* nd, uint32_t p, uint16_t* idx) {
  while (!nd->leaf) {
    auto* in = static_cast<Inner*>(nd);
    uint16_t i = 0;
    while (p >= in->child[i]->count) {
      p -= in->child[i]->count;
      ++i;
    }
    nd = in->child[i];
  }
  *idx = static_cast<uint16_t>(p);
  return static_cast<Leaf*>(nd);
}

// 0-based position of the key (or of its insertion point); *found when present.
uint32_t positionOf(const Node* nd, const VlItem* key, bool* found) {
  uint32_t before = 0;
  while (!nd->leaf) {
    auto* in = static_cast<const Inner*>(nd);
    uint16_t c = childFor(in, key);
    for (uint16_t k = 0; k < c; ++k) before += in->child[k]->count;
    nd = in->child[c];
  }
  return before + leafSearch(static_cast<const Leaf*>(nd), key, found);
}

template <typename F>
void walk(const Node* nd, F&& f) {
  if (nd->leaf) {
    auto* l = static_cast<const Leaf*>(nd);
    for (uint16_t i = 0; i < l->n; ++i) f(&l->keys[i], &l->vals[i]);
    return;
  }
  auto* in = static_cast<const Inner*>(nd);
  for (uint16_t i = 0; i < in->n; ++i) walk(in->child[i], f);
}

inline VlHashBase* baseOf(const VlItem* h) { return (h && VL_IS_HASH(h)) ? h->u.hash.base : nullptr; }

void addTo(VlHashBase* b, const VlItem* key, const VlItem* value) {
  bool added = false;
  Split split;
  setNil(&split.sep);
  insert(b->root, key, value, &added, &split);
  if (split.right) {
    Inner* root = newInner();
    root->child[0] = b->root;
    root->child[1] = split.right;
    root->sep[1] = split.sep;  // moved
    root->n = 2;
    root->count = b->root->count + split.right->count;
    b->root = root;
  }
}

void removeFrom(VlHashBase* b, const VlItem* key) {
  if (!removeKey(b->root, key)) return;
  // An inner root with one child gives way to it; one with none becomes an empty leaf.
  while (!b->root->leaf && b->root->n <= 1) {
    auto* in = static_cast<Inner*>(b->root);
    Node* only = in->n ? in->child[0] : newLeaf(LEAF_STEP);
    in->n = 0;
    vl_xfree(in);
    b->root = only;
  }
}

bool exactEqual(const VlItem* a, const VlItem* b) {
  vl_vmPush(a);
  vl_vmPush(b);
  vl_opExactEqual();
  bool r = VL_IS_LOGICAL(vl_stack.pos[-1]) && vl_stack.pos[-1]->u.i32;
  vl_stackPop();
  return r;
}

int checkNode(const Node* nd, const VlItem* lo, const VlItem* hi, uint32_t* count) {
  if (nd->leaf) {
    auto* l = static_cast<const Leaf*>(nd);
    for (uint16_t i = 0; i < l->n; ++i) {
      if (i && compareKeys(&l->keys[i - 1], &l->keys[i]) >= 0) return -1;
      if (lo && compareKeys(&l->keys[i], lo) < 0) return -1;
      if (hi && compareKeys(&l->keys[i], hi) >= 0) return -1;
    }
    if (l->count != l->n || l->n > l->cap) return -1;
    *count = l->n;
    return 1;
  }
  auto* in = static_cast<const Inner*>(nd);
  if (in->n == 0 || in->n > INNER_MAX || !VL_IS_NIL(&in->sep[0])) return -1;
  uint32_t total = 0;
  int depth = 0;
  for (uint16_t i = 0; i < in->n; ++i) {
    uint32_t c = 0;
    const VlItem* clo = i ? &in->sep[i] : lo;
    const VlItem* chi = i + 1 < in->n ? &in->sep[i + 1] : hi;
    int d = checkNode(in->child[i], clo, chi, &c);
    if (d < 0 || c == 0 || (depth && d != depth)) return -1;
    depth = d;
    total += c;
  }
  if (total != in->count) return -1;
  *count = total;
  return depth + 1;
}

}  // namespace

void vl_hashReleaseBlock(void* data) {
  auto* b = static_cast<VlHashBase*>(data);
  if (b->root) {
    Node* root = b->root;
    b->root = nullptr;  // a second release (collector after an early one) finds it empty
    freeNode(root);
  }
}

void vl_hashMark(VlHashBase* b) {
  if (!b->root) return;
  walk(b->root, [](const VlItem*, const VlItem* v) {
    if (v->type & VL_IT_GCITEM) vl_gcItemRef(v);
  });
}

bool vl_hashIsKey(const VlItem* key) {
  return key && (key->type & (VL_IT_STRING | VL_IT_NUMERIC | VL_IT_DATE)) && !VL_IS_BYREF(key);
}

int vl_hashKeyCompare(const VlItem* a, const VlItem* b) { return compareKeys(a, b); }

VlItem* vl_hashNew(VlItem* item) {
  if (!item) item = vl_itemNew(nullptr);
  else vl_itemClear(item);
  auto* b = static_cast<VlHashBase*>(vl_gcAlloc(sizeof(VlHashBase), vl_hashReleaseBlock));
  b->root = newLeaf(LEAF_STEP);
  item->type = VL_IT_HASH;
  item->u.hash.base = b;
  return item;
}

uint32_t vl_hashLen(const VlItem* hash) {
  VlHashBase* b = baseOf(hash);
  return b && b->root ? b->root->count : 0;
}

bool vl_hashScan(const VlItem* hash, const VlItem* key, uint32_t* pos) {
  VlHashBase* b = baseOf(hash);
  bool found = false;
  uint32_t p = 0;
  if (b && b->root && vl_hashIsKey(key)) p = positionOf(b->root, key, &found);
  if (pos) *pos = p + 1;
  return found;
}

bool vl_hashAdd(VlItem* hash, const VlItem* key, const VlItem* value) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || !vl_hashIsKey(key)) return false;
  VlItem nil;
  setNil(&nil);
  addTo(b, key, value ? value : &nil);
  return true;
}

bool vl_hashDelKey(VlItem* hash, const VlItem* key) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || !vl_hashIsKey(key)) return false;
  uint32_t before = b->root->count;
  removeFrom(b, key);
  return b->root->count != before;
}

bool vl_hashDel(VlItem* hash, uint32_t pos) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || pos == 0 || pos > b->root->count) return false;
  uint16_t idx;
  Leaf* l = leafAt(b->root, pos - 1, &idx);
  VlItem key;
  setNil(&key);
  vl_itemCopy(&key, &l->keys[idx]);
  removeFrom(b, &key);
  vl_itemClear(&key);
  return true;
}

VlItem* vl_hashGetKeyPtr(const VlItem* hash, uint32_t pos) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || pos == 0 || pos > b->root->count) return nullptr;
  uint16_t idx;
  Leaf* l = leafAt(b->root, pos - 1, &idx);
  return &l->keys[idx];
}

VlItem* vl_hashGetValuePtr(const VlItem* hash, uint32_t pos) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || pos == 0 || pos > b->root->count) return nullptr;
  uint16_t idx;
  Leaf* l = leafAt(b->root, pos - 1, &idx);
  return &l->vals[idx];
}

bool vl_hashSetValueAt(VlItem* hash, uint32_t pos, const VlItem* value) {
  VlItem* slot = vl_hashGetValuePtr(hash, pos);
  if (!slot) return false;
  storeValue(slot, value);
  return true;
}

bool vl_hashGetValueAt(const VlItem* hash, uint32_t pos, VlItem* out) {
  VlItem* slot = vl_hashGetValuePtr(hash, pos);
  if (!slot) {
    vl_itemClear(out);
    return false;
  }
  vl_itemCopy(out, vl_itemUnRef(slot));
  return true;
}

bool vl_hashGetKeyAt(const VlItem* hash, uint32_t pos, VlItem* out) {
  VlItem* slot = vl_hashGetKeyPtr(hash, pos);
  if (!slot) {
    vl_itemClear(out);
    return false;
  }
  vl_itemCopy(out, slot);
  return true;
}

void vl_hashClone(const VlItem* hash, VlItem* out) {
  VlHashBase* src = baseOf(hash);
  if (!src) {
    vl_itemClear(out);
    return;
  }
  Node* copy = src->root ? cloneNode(src->root) : newLeaf(LEAF_STEP);
  // The new base may trigger nothing that looks at `out` before it is complete.
  auto* b = static_cast<VlHashBase*>(vl_gcAlloc(sizeof(VlHashBase), vl_hashReleaseBlock));
  b->root = copy;
  vl_itemClear(out);
  out->type = VL_IT_HASH;
  out->u.hash.base = b;
}

void vl_hashMerge(VlItem* dest, const VlItem* source, uint32_t start, uint32_t count, int mode) {
  VlHashBase* d = baseOf(dest);
  VlHashBase* s = baseOf(source);
  if (!d || !s || !s->root || !d->root) return;
  if (d == s) {
    // Merging a hash with itself works on a snapshot, so removals do not shift what is left.
    VlItem copy;
    setNil(&copy);
    vl_hashClone(source, &copy);
    vl_hashMerge(dest, &copy, start, count, mode);
    VlHashBase* cb = copy.u.hash.base;
    vl_hashReleaseBlock(cb);
    vl_gcFree(cb);
    return;
  }
  uint32_t len = s->root->count;
  if (start == 0) start = 1;
  if (start > len) return;
  if (count > len - start + 1) count = len - start + 1;
  for (uint32_t p = start; p < start + count; ++p) {
    VlItem key, value;
    setNil(&key);
    setNil(&value);
    if (!vl_hashGetKeyAt(source, p, &key)) break;
    if (mode == VL_HASH_MINUS) {
      removeFrom(d, &key);
    } else {
      vl_hashGetValueAt(source, p, &value);
      addTo(d, &key, &value);
    }
    vl_itemClear(&key);
    vl_itemClear(&value);
  }
}

void vl_hashGetKeys(const VlItem* hash, VlItem* out) {
  VlHashBase* b = baseOf(hash);
  uint32_t n = vl_hashLen(hash);
  vl_arrayNew(out, n);
  if (!b || !n) return;
  uint32_t i = 0;
  VlItem* items = out->u.arr.base->items;
  walk(b->root, [&](const VlItem* k, const VlItem*) { vl_itemCopy(&items[i++], k); });
}

void vl_hashGetValues(const VlItem* hash, VlItem* out) {
  VlHashBase* b = baseOf(hash);
  uint32_t n = vl_hashLen(hash);
  vl_arrayNew(out, n);
  if (!b || !n) return;
  uint32_t i = 0;
  VlItem* items = out->u.arr.base->items;
  walk(b->root, [&](const VlItem*, const VlItem* v) { vl_itemCopy(&items[i++], vl_itemUnRef(const_cast<VlItem*>(v))); });
}

bool vl_hashNextAfter(const VlItem* hash, const VlItem* after, uint32_t* pos, VlItem* key, VlItem* value) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || b->root->count == 0) return false;
  uint32_t p = 0;  // 0-based position of the next pair
  if (after) {
    bool found;
    p = positionOf(b->root, after, &found);
    if (found) ++p;
  }
  if (p >= b->root->count) return false;
  if (pos) *pos = p + 1;
  uint16_t idx;
  Leaf* l = leafAt(b->root, p, &idx);
  if (key) vl_itemCopy(key, &l->keys[idx]);
  if (value) vl_itemCopy(value, vl_itemUnRef(&l->vals[idx]));
  return true;
}

int vl_hashDepth(const VlItem* hash) {
  VlHashBase* b = baseOf(hash);
  int d = 0;
  for (const Node* nd = b ? b->root : nullptr; nd; nd = nd->leaf ? nullptr : static_cast<const Inner*>(nd)->child[0]) ++d;
  return d;
}

bool vl_hashCheck(const VlItem* hash) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root) return false;
  uint32_t c = 0;
  if (b->root->leaf) return checkNode(b->root, nullptr, nullptr, &c) > 0;
  return checkNode(b->root, nullptr, nullptr, &c) > 0 && b->root->n >= 2;
}

bool vl_hashGetItem(const VlItem* hash, const VlItem* key, VlItem* out) {
  VlHashBase* b = baseOf(hash);
  if (!b || !b->root || !vl_hashIsKey(key)) return false;
  const Node* nd = b->root;
  while (!nd->leaf) {
    auto* in = static_cast<const Inner*>(nd);
    nd = in->child[childFor(in, key)];
  }
  auto* l = static_cast<const Leaf*>(nd);
  bool found;
  uint16_t pos = leafSearch(l, key, &found);
  if (!found) return false;
  vl_itemCopy(out, vl_itemUnRef(&l->vals[pos]));
  return true;
}

void vl_hashSetItem(VlItem* hash, const VlItem* key, const VlItem* value) { vl_hashAdd(hash, key, value); }

void vl_hashJoin(VlItem* out, const VlItem* a, const VlItem* b) {
  vl_hashClone(a, out);
  vl_hashMerge(out, b, 1, vl_hashLen(b), VL_HASH_UNION);
}

void vl_hashRemoveKeys(VlItem* out, const VlItem* a, const VlItem* keys) {
  vl_hashClone(a, out);
  if (VL_IS_HASH(keys)) {
    vl_hashMerge(out, keys, 1, vl_hashLen(keys), VL_HASH_MINUS);
  } else if (VL_IS_ARRAY(keys)) {
    for (uint32_t i = 1; i <= vl_arrayLen(keys); ++i) {
      const VlItem* k = vl_arrayGetItemPtr(keys, i);
      if (vl_hashIsKey(k)) removeFrom(out->u.hash.base, k);
    }
  } else if (vl_hashIsKey(keys)) {
    removeFrom(out->u.hash.base, keys);
  }
}

bool vl_hashHasEntry(const VlItem* hash, const VlItem* entry) {
  VlItem key, want, have;
  setNil(&key);
  setNil(&want);
  setNil(&have);
  bool r = false;
  if (vl_hashGetKeyAt(entry, 1, &key) && vl_hashGetValueAt(entry, 1, &want) && vl_hashGetItem(hash, &key, &have))
    r = exactEqual(&have, &want);
  vl_itemClear(&key);
  vl_itemClear(&want);
  vl_itemClear(&have);
  return r;
}

// HASH(key1, value1, ...): a new hash of the pairs; a later equal key replaces the value.
VL_FUNC(HASH) {
  int n = vl_pcount();
  if (n % 2) {
    vl_errRT_BASE(VL_EG_BOUND, 1131, "Hash arguments must be in pairs", "array dimension", 0);
    vl_ret();
    return;
  }
  VlItem h;
  setNil(&h);
  vl_hashNew(&h);
  for (int i = 1; i < n; i += 2) {
    const VlItem* key = vl_param(i, VL_IT_ANY);
    if (!vl_hashIsKey(key)) {
      // The partly built hash goes at once rather than wait for the collector.
      VlHashBase* b = h.u.hash.base;
      vl_itemClear(&h);
      vl_hashReleaseBlock(b);
      vl_gcFree(b);
      vl_errRT_BASE(VL_EG_BOUND, 1131, "Hash keys must be strings, numbers or dates", "array dimension", 0);
      vl_ret();
      return;
    }
    vl_hashAdd(&h, key, vl_param(i + 1, VL_IT_ANY));
  }
  vl_itemReturn(&h);
  vl_itemClear(&h);
}

VL_NATIVE_MODULE(hashes, VL_FUNCENTRY(HASH));
