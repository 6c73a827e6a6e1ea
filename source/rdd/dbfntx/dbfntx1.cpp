// The DBFNTX driver, the default: DBFDBT (tables with memo files) plus NTX index files, one
// order (a B-tree of keys) per file. This file keeps the orders of an area: opening and checking
// NTX files, the page cache, key building and comparison, navigation in key order, seeks,
// scopes, counts, creation (a merge sort and a bottom-up page build), key maintenance with
// splits and merges, and the index locks that let several processes share one file.
//
// What the code relies on:
//  1. Every page is checked when it is read from the file (ntxformat: counts, slot offsets and
//     child offsets inside the file), and every descent is bounded by VL_NTX_MAXDEPTH, so a
//     damaged file ends in "Corruption detected", never in a read outside a page or a loop.
//  2. The current key (curKey, curRec) and its path are valid only while keyValid is set; every
//     change of the tree, and a version change seen under a lock, clears it.
//  3. Pages changed under a write lock are written, with the 12-byte header and a new version
//     counter, when the outermost write lock is released.
//  4. Tree walks hold a read lock and never move the table while they hold it; records are
//     visited (goTo, skipFilter) only after the lock is released.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "../../macro/macro.h"
#include "../../rtl/numconv.h"
#include "../../rtl/set.h"
#include "../../vm/codeblock.h"
#include "../../vm/errapi.h"
#include "../../vm/errint.h"
#include "../../vm/extend.h"
#include "../../vm/pcodes.h"
#include "../../vm/symbols.h"
#include "../../vm/vm.h"
#include "../../vm/xmem.h"
#include "../dbf1.h"
#include "dbfntx.h"
#include "ntxformat.h"

namespace {

// Filled by DBFNTX_GETFUNCTABLE through vl_rddInherit. Every VL_SUPER call below forwards to it,
// so physical positioning, record work and table files stay with the parent driver, and this file
// adds only the orders.
VlRddFuncs s_super;  // DBFDBT's table (or the first fallback parent that was registered)

// Byte order of two keys, eight bytes at a time: most keys differ in their first eight, and a
// library call for each of the twenty-odd comparisons of a seek costs more than the comparing.
int compareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  // Each eight-byte block is loaded with memcpy, which needs no alignment. On a little-endian
  // machine the byte swap puts the first byte in the highest position, so comparing the two
  // integers gives the same answer as comparing the bytes in sequence.
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
#endif
      return x < y ? -1 : 1;
    }
  }
  // The remaining bytes, fewer than eight, are compared one at a time: for n = 10 that is one
  // block of eight, then two single bytes. The result is always -1, 0 or 1.
  for (; n; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// ---- expressions ----
class NtxNames : public VlMacroNames {
 public:
  // Names met while compiling a key or FOR expression resolve to dynamic symbols, so fields and
  // functions are looked up when the block runs.
  void* symbol(const char* name) override { return vl_dynsymGet(name); }
};

// Compiles an expression text into a codeblock item (free-standing); null when it does not
// compile.
VlItem* compileBlock(const std::string& text) {
  // Wrapping the text as a codeblock literal makes the compiled code start with the block-building
  // opcode, and the block body is cut from that code.
  std::string src = "{||" + text + "}";
  NtxNames names;
  VlMacroResult r;
  if (!vl_macroCompileText(src.data(), src.size(), VL_MCF_PUSH, VL_FEAT_SHORTCUT, names, r)) return nullptr;
  const std::vector<uint8_t>& c = r.code;
  // Bytes 1 and 2 hold the block size and bytes 3 and 4 the parameter count, both low byte first.
  // The body starts at offset 5, so a size below 5 or past the end of the compiled code is
  // refused.
  if (c.size() < 6 || c[0] != VL_P_RTBLOCK) return nullptr;
  uint16_t size = static_cast<uint16_t>(c[1] | (c[2] << 8));
  uint16_t params = static_cast<uint16_t>(c[3] | (c[4] << 8));
  if (size < 5 || size > c.size()) return nullptr;
  VlItem tmp;
  tmp.type = VL_IT_NIL;
  vl_codeblockMacroNew(&tmp, c.data() + 5, size - 5u, params);
  // The block is copied into a free-standing item and the temporary is cleared. The caller owns
  // the result and gives it back with releaseItem.
  VlItem* out = vl_itemNew(&tmp);
  vl_itemClear(&tmp);
  return out;
}

// Takes the pointer by reference and nulls it, so releasing the same member again, as the
// destructor does after a scope was cleared, does nothing the second time.
void releaseItem(VlItem*& item) {
  if (item) vl_itemRelease(item);
  item = nullptr;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only spaces and tabs are trimmed; other white space stays part of the text.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The field a key expression names alone ("NAME", "FIELD->NAME", "_FIELD->NAME",
// "ALIAS->NAME"), 0 when it is more than a field name.
uint16_t plainField(VlArea* area, const std::string& text) {
  // Example: "field->name" becomes "FIELD->NAME", the prefix FIELD is accepted, and "NAME" is
  // looked up. A prefix that is not FIELD, not _FIELD and not the area's own alias makes the text
  // count as more than a field.
  std::string t = upper(trim(text));
  size_t arrow = t.find("->");
  if (arrow != std::string::npos) {
    std::string prefix = trim(t.substr(0, arrow));
    char alias[VL_RDD_NAME_LEN + 1] = "";
    VL_SELF(area, alias, alias);
    if (prefix != "FIELD" && prefix != "_FIELD" && prefix != upper(alias)) return 0;
    t = trim(t.substr(arrow + 2));
  }
  if (t.empty()) return 0;
  // Any character other than a letter, digit or underscore, as in "NAME+CITY", marks an
  // expression, which is then evaluated through the key block.
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return 0;
  return vl_rddFieldIndexByName(area, t.c_str());
}

// One level of a descent: the page's file offset and a slot. A slot equal to the page's key count
// stands past its last key, where the page's right child lies.
struct PathEnt {
  uint32_t page;
  int pos;
};

// dirty is set by putPage and cleared when flushPages or spill writes the page. Clean pages may be
// dropped by trimCache whenever an outermost lock is taken.
struct NtxPage {
  bool dirty = false;
  uint8_t data[VL_NTX_PAGE];
};

// Cached pages by page number (offset / 1024): a direct table, since the pages of a file are
// dense; a look-up is one index instead of a hash.
class PageMap {
 public:
  ~PageMap() { clear(); }
  NtxPage* find(uint32_t off) const {
    size_t i = off / VL_NTX_PAGE;
    return i < slots_.size() ? slots_[i] : nullptr;
  }
  void put(uint32_t off, NtxPage* p) {
    size_t i = off / VL_NTX_PAGE;
    // The table grows half again beyond the needed slot, so pages added one by one resize it
    // rarely: page index 10 makes room for 16 slots.
    if (i >= slots_.size()) slots_.resize(i + 1 + i / 2, nullptr);
    if (!slots_[i]) ++count_;
    slots_[i] = p;
  }
  void erase(uint32_t off) {
    size_t i = off / VL_NTX_PAGE;
    if (i < slots_.size() && slots_[i]) {
      // Erasing deletes the page itself, so any pointer into its data obtained from page() is dead
      // afterwards.
      delete slots_[i];
      slots_[i] = nullptr;
      --count_;
    }
  }
  template <class F>
  void forEach(F f) {
    // Visits pages in rising offset order, which is also the order in which flushPages writes
    // them.
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i]) f(static_cast<uint32_t>(i * VL_NTX_PAGE), slots_[i]);
  }
  void clear() {
    for (NtxPage*& p : slots_) {
      delete p;
      p = nullptr;
    }
    slots_.clear();
    count_ = 0;
  }
  size_t size() const { return count_; }

 private:
  std::vector<NtxPage*> slots_;
  size_t count_ = 0;
};

// key holds the encoded bytes without padding, as for a seek, and is compared by prefix. item
// keeps the value as given so that order info can hand it back.
struct Scope {
  bool set = false;
  std::string key;
  VlItem* item = nullptr;
};

// NAV_NONE means there is no key there: the end of the order, the end of the scope, or no such
// key. NAV_FAIL means a read or corruption error has already been raised.
enum Nav { NAV_OK, NAV_NONE, NAV_FAIL };

// One open NTX file and its order. keyField is nonzero when the key is a plain field. descend is
// the direction stored in the file and curDescend the one currently asked for. halfPage is the
// fewest keys a page other than the root may hold. nextPage is where a page appended now would go.
// lockedStart and lockedLen hold the byte range taken by fileLock. oldKey and oldFor are the key
// and FOR result saved by ntxGoHot for ntxGoCold to compare against.
struct Order {
  VlArea* area = nullptr;
  VlDbfArea* dbf = nullptr;
  std::string name, keyText, forText, fileName;
  VlItem* keyBlock = nullptr;
  VlItem* forBlock = nullptr;
  uint16_t keyField = 0;
  char type = 'C';
  uint16_t keySize = 0, keyDec = 0, maxKeys = 0, halfPage = 0;
  bool unique = false, descend = false, curDescend = false, custom = false, temporary = false;
  VlNtxHeader hdr;
  bool headerDirty = false;
  uint32_t nextPage = 0;
  uint64_t fileSize = 0;
  long keyCount = -1;  // cached count, -1 when not counted
  VlFHandle handle = VL_FS_ERROR;
  int readLocks = 0, writeLocks = 0;
  uint64_t lockedStart = 0, lockedLen = 0;
  bool needsCommit = false;
  PageMap cache;
  bool keyValid = false;
  std::string curKey;
  uint32_t curRec = 0;
  std::vector<PathEnt> path;
  Scope scopes[2];  // top, bottom
  std::string oldKey;
  bool oldFor = false;
  bool failed = false;  // a corruption error was raised in the running operation

  // The destructor writes nothing, so changed pages must be flushed first, as closeOrders does. A
  // temporary index file is deleted here.
  ~Order() {
    dropCache();
    releaseItem(keyBlock);
    releaseItem(forBlock);
    for (Scope& s : scopes) releaseItem(s.item);
    if (handle != VL_FS_ERROR) vl_fsClose(handle);
    if (temporary && !fileName.empty()) vl_fsDelete(fileName.c_str());
  }

  // Every cached page goes, changed ones included, and the current key becomes invalid.
  void dropCache() {
    cache.clear();
    keyValid = false;
  }

  // ---- errors ----
  void raise(int gen, int sub, unsigned flags = 0, int os = 0) {
    // While vl_vmRequestQuery reports a pending request no error is raised; callers still see the
    // failure through their return values.
    if (vl_vmRequestQuery()) return;
    vl_rddRaise(area, gen, sub, fileName.c_str(), os, flags);
  }
  Nav corrupt() {
    // failed makes a corruption error be raised once per operation, however many reads fail.
    // lockRead and lockWrite clear it at the start of each operation.
    if (!failed) {
      failed = true;
      raise(VL_EG_CORRUPTION, 1012);
    }
    return NAV_FAIL;
  }

  // A temporary index belongs to this process alone, so it takes no file locks even on a shared
  // table.
  bool shared() const { return dbf->shared && !temporary; }

  // ---- pages ----
  uint8_t* page(uint32_t off) {
    if (NtxPage* hit = cache.find(off)) return hit->data;
    // Offset 0 holds the header, and a page must start on a page boundary: a child offset of 1536
    // is refused as corruption rather than read.
    if (off == 0 || off % VL_NTX_PAGE) {
      corrupt();
      return nullptr;
    }
    // A page past the size known so far may have been added by another process, so the file size
    // is asked for again before the page is called corrupt.
    if (off + static_cast<uint64_t>(VL_NTX_PAGE) > fileSize) {
      int64_t size = vl_fsSize(handle);
      if (size > 0) fileSize = static_cast<uint64_t>(size);
      if (off + static_cast<uint64_t>(VL_NTX_PAGE) > fileSize) {
        corrupt();
        return nullptr;
      }
    }
    auto* p = new NtxPage;
    // The page is checked before it enters the cache. Decoding and slot access after this point
    // work on a page whose counts and offsets have passed that check.
    if (vl_fsReadAt(handle, p->data, VL_NTX_PAGE, off) != VL_NTX_PAGE ||
        !vl_ntxPageCheck(p->data, maxKeys, keySize, fileSize, nullptr)) {
      delete p;
      corrupt();
      return nullptr;
    }
    cache.put(off, p);
    return p->data;
  }

  bool readNode(uint32_t off, VlNtxNode& node) {
    const uint8_t* p = page(off);
    if (!p) return false;
    vl_ntxPageDecode(p, keySize, node);
    return true;
  }

  // Any page change also marks the header, so the next flush writes a new version counter, which
  // other processes notice in checkHeader.
  void putPage(uint32_t off, const uint8_t* bytes) {
    NtxPage* p = cache.find(off);
    if (!p) {
      p = new NtxPage;
      cache.put(off, p);
    }
    std::memcpy(p->data, bytes, VL_NTX_PAGE);
    p->dirty = true;
    headerDirty = true;
  }

  void writeNode(uint32_t off, const VlNtxNode& node) {
    uint8_t buf[VL_NTX_PAGE];
    vl_ntxPageEncode(node, maxKeys, keySize, buf);
    putPage(off, buf);
  }

  uint32_t newPage() {
    uint32_t off;
    // The free list is a chain of empty pages, and the head's slot 0 child is the next free page.
    // A page that points to itself would be handed out forever, so it is treated as corruption.
    if (hdr.freePage) {
      off = hdr.freePage;
      const uint8_t* p = page(off);
      if (!p) return 0;
      uint32_t next = vl_ntxPageChild(p, 0);
      if (next == off) {
        corrupt();
        return 0;
      }
      hdr.freePage = next;
    } else {
      // With no free page the file grows at nextPage. fileSize grows with it so that page()
      // accepts reads of the new page before it reaches the file.
      off = nextPage;
      nextPage += VL_NTX_PAGE;
      if (off + static_cast<uint64_t>(VL_NTX_PAGE) > fileSize) fileSize = off + static_cast<uint64_t>(VL_NTX_PAGE);
    }
    uint8_t buf[VL_NTX_PAGE];
    // The new page starts empty and dirty in the cache; it reaches the file at the next flush or
    // spill.
    vl_ntxPageEmpty(maxKeys, keySize, buf);
    putPage(off, buf);
    return off;
  }

  // An empty node's slot 0 child is its right pointer, so storing the old head there is exactly
  // what newPage follows when it takes this page again.
  void freePage(uint32_t off) {
    VlNtxNode empty;
    empty.right = hdr.freePage;
    writeNode(off, empty);
    hdr.freePage = off;
  }

  // Writes changed pages and, when marked, the 12-byte header with a new version counter.
  bool flushPages() {
    // The header is written only when every page write succeeded, so a new version never announces
    // pages that failed to reach the file. needsCommit tells ntxFlush that there is something to
    // commit.
    bool ok = true;
    cache.forEach([&](uint32_t off, NtxPage* p) {
      if (!p->dirty) return;
      if (vl_fsWriteAt(handle, p->data, VL_NTX_PAGE, off) != VL_NTX_PAGE) {
        ok = false;
        return;
      }
      p->dirty = false;
      needsCommit = true;
    });
    if (headerDirty && ok) {
      ++hdr.version;
      uint8_t h[12];
      vl_ntxHeaderEncodeShort(hdr, h);
      if (vl_fsWriteAt(handle, h, 12, 0) != 12) ok = false;
      headerDirty = false;
    }
    // One write error is raised for the whole flush, carrying the operating system's error code.
    if (!ok) raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
    return ok;
  }

  // Writes a changed page and drops it from the cache: a build writes each closed page once,
  // so that its memory stays bounded by the run size, not by the index.
  bool spill(uint32_t off) {
    NtxPage* p = cache.find(off);
    if (!p) return true;
    if (p->dirty && vl_fsWriteAt(handle, p->data, VL_NTX_PAGE, off) != VL_NTX_PAGE) {
      raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
      return false;
    }
    needsCommit = true;
    cache.erase(off);
    return true;
  }

  // Writes the whole first page, expressions and all, where flushPages writes only its 12 leading
  // bytes. It is called once a file has been created, rebuilt or zapped.
  bool writeFullHeader() {
    uint8_t h[VL_NTX_PAGE];
    ++hdr.version;
    vl_ntxHeaderEncode(hdr, h);
    headerDirty = false;
    if (vl_fsWriteAt(handle, h, VL_NTX_PAGE, 0) != VL_NTX_PAGE) {
      raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
      return false;
    }
    needsCommit = true;
    return true;
  }

  // ---- index locks ----
  void lockLayout(uint64_t* offset, uint64_t* pool) const {
    // The offset and the pool depend on the table's lock scheme and are passed to the file lock as
    // they stand; only schemes 2 and 4 have a pool.
    switch (dbf->lockScheme) {
      case 2:
      case 4:
        *offset = 0xFFFEFFFFull;
        *pool = 0x10000;
        break;
      case 3:
        *offset = 0x7FFFFFFEull;
        *pool = 0;
        break;
      case 5:
        *offset = 0x7FFFFFFF00000001ull;
        *pool = 0;
        break;
      default:
        *offset = 1000000000ull;
        *pool = 0;
        break;
    }
  }

  // Without a pool every lock is the single byte at the offset, shared for reads and exclusive for
  // writes. With a pool of 0x10000, a reader locks one random byte from offset + 1 to offset +
  // 65536, and a writer locks offset through offset + 65536. Readers therefore do not block one
  // another, while a writer waits for all of them.
  bool fileLock(bool write) {
    uint64_t offset, pool;
    lockLayout(&offset, &pool);
    uint64_t start = offset, len = 1;
    if (pool) {
      if (write) len = pool + 1;
      else start = offset + 1 + static_cast<uint64_t>(std::rand() % static_cast<int>(pool));
    }
    // VL_FL_WAIT makes the call wait until the range is free instead of failing at once.
    uint32_t mode = VL_FL_LOCK | VL_FL_WAIT | (write ? 0u : static_cast<uint32_t>(VL_FL_SHARED));
    if (!vl_fsLockLarge(handle, start, len, mode)) {
      raise(VL_EG_LOCK, 1038, 0, static_cast<int>(vl_fsError()));
      return false;
    }
    lockedStart = start;
    lockedLen = len;
    return true;
  }

  void fileUnlock(const char* who) {
    // Releases exactly the range remembered by fileLock. A failure is reported as an internal
    // error carrying the caller's message.
    if (!vl_fsLockLarge(handle, lockedStart, lockedLen, VL_FL_UNLOCK))
      vl_errInternal(9108, nullptr, who, nullptr);
    lockedLen = 0;
  }

  // Under a fresh lock: another process may have changed the tree since our pages were read.
  bool checkHeader() {
    // Bytes 2-3 of the header hold the version, bytes 4-7 the root and bytes 8-11 the first free
    // page. Any change of version or root drops the cache and the cached count; the free page is
    // always taken from the file.
    uint8_t h[12];
    if (vl_fsReadAt(handle, h, 12, 0) != 12) return false;
    uint16_t version = vl_ntxGet16(h + 2);
    uint32_t root = vl_ntxGet32(h + 4);
    if (version != hdr.version || root != hdr.root) {
      dropCache();
      keyCount = -1;
    }
    hdr.version = version;
    hdr.root = root;
    hdr.freePage = vl_ntxGet32(h + 8);
    return true;
  }

  // Clean pages are dropped once the cache passes 32 MB; a random seek in an index of 1,000,000
  // keys (20,000 pages) then never reads a page twice.
  void trimCache() {
    // 32768 pages of 1024 bytes make the 32 MB limit. Only clean pages go; changed ones wait for
    // their flush. This runs only when an outermost lock is taken, before any walk starts.
    if (cache.size() < 32768) return;
    std::vector<uint32_t> clean;
    cache.forEach([&](uint32_t off, NtxPage* p) {
      if (!p->dirty) clean.push_back(off);
    });
    for (uint32_t off : clean) cache.erase(off);
  }

  // Nested read locks, and read locks inside a write lock, only count. The outermost one takes the
  // file lock and re-reads the header, so the cache is checked against other processes once per
  // operation.
  bool lockRead() {
    failed = false;
    if (readLocks || writeLocks) {
      ++readLocks;
      return true;
    }
    trimCache();
    if (shared()) {
      if (!fileLock(false)) return false;
      if (!checkHeader()) {
        fileUnlock("vl_ntxIndexUnLockRead: unlock error.");
        corrupt();
        return false;
      }
    }
    ++readLocks;
    return true;
  }

  void unlockRead() {
    // The file lock is released only when no read or write lock of this order remains.
    if (--readLocks < 0) vl_errInternal(9106, nullptr, "vl_ntxIndexUnLockRead: bad count of locks.", nullptr);
    if (readLocks == 0 && writeLocks == 0 && shared()) fileUnlock("vl_ntxIndexUnLockRead: unlock error.");
  }

  bool lockWrite(bool checkHdr = true) {
    failed = false;
    if (readLocks) vl_errInternal(9105, nullptr, "vl_ntxIndexLockWrite: writeLock after readLock.", nullptr);
    if (writeLocks) {
      ++writeLocks;
      return true;
    }
    trimCache();
    if (shared()) {
      if (!fileLock(true)) return false;
      // checkHdr is false where the file is about to be reset, so its old header does not matter.
      if (checkHdr && !checkHeader()) {
        fileUnlock("vl_ntxIndexUnLockWrite: unlock error.");
        corrupt();
        return false;
      }
      // In a shared file the size is read again under the lock, so that new pages go after any
      // pages another process added: a size of 5000 gives nextPage 5120.
      int64_t size = vl_fsSize(handle);
      if (size > 0) {
        fileSize = static_cast<uint64_t>(size);
        nextPage = static_cast<uint32_t>((fileSize + VL_NTX_PAGE - 1) / VL_NTX_PAGE * VL_NTX_PAGE);
      }
    }
    ++writeLocks;
    return true;
  }

  bool unlockWrite() {
    if (readLocks) vl_errInternal(9105, nullptr, "vl_ntxIndexUnLockWrite: writeUnLock before readUnLock.", nullptr);
    if (--writeLocks < 0) vl_errInternal(9106, nullptr, "vl_ntxIndexUnLockWrite: bad count of locks.", nullptr);
    if (writeLocks > 0) return true;
    // Pages are written only when the outermost write lock ends. The file lock is released even if
    // that write failed, and the result tells whether it succeeded.
    bool ok = flushPages();
    if (shared()) fileUnlock("vl_ntxIndexUnLockWrite: unlock error.");
    return ok;
  }

  // ---- keys ----
  // Whether keys compare by a code page's letter order rather than byte by byte.
  bool byLetters() const { return type == 'C' && dbf->cdp && dbf->cdp->letters; }
  int cmp(const uint8_t* a, size_t al, const uint8_t* b, size_t bl, bool exact) const {
    return cmpAs(byLetters(), a, al, b, bl, exact);
  }
  int cmpAs(bool letters, const uint8_t* a, size_t al, const uint8_t* b, size_t bl, bool exact) const {
    // Compares the common length, then decides by length. Example of an inexact seek: "AB" against
    // the stored "ABC  " agrees on two bytes and is shorter, so a character order answers 0 and
    // "AB" matches every key that begins with "AB". With exact set, the shorter key sorts first. A
    // descending order negates the whole result.
    size_t n = std::min(al, bl);
    int r;
    if (letters)
      r = vl_cdpCmpN(dbf->cdp, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), n);
    else
      r = compareBytes(a, b, n);
    if (r == 0) {
      if (al > bl) r = 1;
      else if (al < bl) r = (type == 'C' && !exact) ? 0 : -1;
    } else {
      r = r < 0 ? -1 : 1;
    }
    return descend ? -r : r;
  }
  int cmpKeys(const std::string& a, const std::string& b, bool exact) const {
    return cmp(reinterpret_cast<const uint8_t*>(a.data()), a.size(), reinterpret_cast<const uint8_t*>(b.data()),
               b.size(), exact);
  }

  // Key bytes of a value. `full` pads character values to the key size (index keys); without
  // it a character value keeps its own length (seeks and scopes).
  void keyFromItem(const VlItem* v, std::string& out, bool full) const {
    // Character values are cut to keySize and translated from the current code page to the
    // table's. Numbers are formatted keySize wide with keyDec decimals and passed through
    // vl_ntxNumKeyEncode. Dates become their eight-character date string and logicals 'T' or 'F'.
    // Any other value gives keySize zero bytes.
    if (v && VL_IS_STRING(v)) {
      size_t len = vl_itemGetCLen(v);
      if (len > keySize) len = keySize;
      out.assign(vl_itemGetCPtr(v), len);
      if (dbf->cdp && dbf->cdp != vl_cdpCurrent() && len) vl_cdpTranslate(&out[0], len, vl_cdpCurrent(), dbf->cdp);
      if (full && out.size() < keySize) out.append(keySize - out.size(), ' ');
    } else if (v && VL_IS_NUMERIC(v)) {
      std::string buf(keySize + 1u, ' ');
      vl_itemStrBuf(&buf[0], v, keySize, keyDec);
      buf.resize(keySize);
      vl_ntxNumKeyEncode(&buf[0], keySize);
      out = buf;
    } else if (v && VL_IS_DATE(v)) {
      char ds[9];
      vl_itemGetDS(v, ds);
      out.assign(ds, 8);
      if (full) out.resize(keySize, ' ');
    } else if (v && VL_IS_LOGICAL(v)) {
      out.assign(1, vl_itemGetL(v) ? 'T' : 'F');
      if (full) out.resize(keySize, ' ');
    } else {
      out.assign(keySize, '\0');
    }
    if (out.size() > keySize) out.resize(keySize);
  }

  // The key of the current record.
  bool recordKey(std::string& out) {
    // A plain field is read with getValue. Otherwise the key block is evaluated and its result is
    // copied out of area->result, which the next evaluation overwrites. The value is padded to the
    // full key size.
    VlItem tmp;
    tmp.type = VL_IT_NIL;
    if (keyField) {
      if (VL_SELF(area, getValue, keyField, &tmp) != VL_SUCCESS) return false;
    } else {
      if (VL_SELF(area, evalBlock, keyBlock) != VL_SUCCESS) return false;
      vl_itemCopy(&tmp, area->result);
    }
    keyFromItem(&tmp, out, true);
    vl_itemClear(&tmp);
    return true;
  }

  bool recordFor(bool& out) {
    // With no FOR condition every record passes, and a FOR result that is not logical also counts
    // as passing.
    out = true;
    if (!forBlock) return true;
    if (VL_SELF(area, evalBlock, forBlock) != VL_SUCCESS) return false;
    out = !VL_IS_LOGICAL(area->result) || vl_itemGetL(area->result);
    return true;
  }

  // ---- navigation in tree order ----
  void setCurrent() {
    // Needs the top page to be in the cache; every caller has just read it through page(). The key
    // is copied whole, keySize bytes.
    const PathEnt& t = path.back();
    const uint8_t* p = cache.find(t.page)->data;
    curRec = vl_ntxPageRec(p, t.pos);
    curKey.assign(reinterpret_cast<const char*>(vl_ntxPageKey(p, t.pos)), keySize);
    keyValid = true;
  }

  // Pops finished pages until the top of the path stands on a key.
  Nav settleForward() {
    while (!path.empty()) {
      const uint8_t* p = page(path.back().page);
      if (!p) return NAV_FAIL;
      if (path.back().pos < vl_ntxPageCount(p)) {
        setCurrent();
        return NAV_OK;
      }
      path.pop_back();
    }
    keyValid = false;
    return NAV_NONE;
  }

  Nav settleBackward() {
    // Used after a descent that stops past the last key of each page, so the first step back lands
    // on the leaf's last key. When a page is used up, the parent's slot still points at the child
    // just left, so decrementing that slot gives the key before the child.
    while (!path.empty()) {
      if (path.back().pos > 0) {
        --path.back().pos;
        if (!page(path.back().page)) return NAV_FAIL;
        setCurrent();
        return NAV_OK;
      }
      path.pop_back();
    }
    keyValid = false;
    return NAV_NONE;
  }

  Nav descendTo(uint32_t off, bool last) {
    // Goes to the leftmost leaf below off, or with last to the rightmost, pushing slot 0 or the
    // slot past the last key at each level, then settles on the first or last key. The depth bound
    // turns a loop of child pointers into corruption.
    while (off) {
      if (path.size() >= static_cast<size_t>(VL_NTX_MAXDEPTH)) return corrupt();
      const uint8_t* p = page(off);
      if (!p) return NAV_FAIL;
      int n = vl_ntxPageCount(p);
      int pos = last ? n : 0;
      path.push_back({off, pos});
      off = vl_ntxPageChild(p, pos);
    }
    return last ? settleBackward() : settleForward();
  }

  Nav first() {
    path.clear();
    return descendTo(hdr.root, false);
  }
  Nav last() {
    path.clear();
    return descendTo(hdr.root, true);
  }

  Nav next() {
    // The successor is the leftmost key of the child after the current key, if there is such a
    // child; otherwise it is the first ancestor slot that still stands on a key. Example: from key
    // B in a leaf holding A and B under parent key C, the next slot lies past the leaf's last key
    // and has no child, so the leaf is popped and the parent's slot stands on C.
    if (!keyValid || path.empty()) return NAV_NONE;
    PathEnt& t = path.back();
    const uint8_t* p = page(t.page);
    if (!p) return NAV_FAIL;
    int n = vl_ntxPageCount(p);
    int np = t.pos + 1;
    if (np > n) return corrupt();
    uint32_t child = vl_ntxPageChild(p, np);
    t.pos = np;
    if (child) return descendTo(child, false);
    return settleForward();
  }

  Nav prev() {
    // The child at the current slot holds the keys just before the current one, so its rightmost
    // key is the predecessor. In a leaf there is no such child, and the slot simply steps back.
    if (!keyValid || path.empty()) return NAV_NONE;
    PathEnt& t = path.back();
    const uint8_t* p = page(t.page);
    if (!p) return NAV_FAIL;
    uint32_t child = vl_ntxPageChild(p, t.pos);
    if (child) return descendTo(child, true);
    return settleBackward();
  }

  // Descends to the leaf position of the first key not smaller than the search key (greater
  // with `after`); the path is left unsettled (its top may lie past a leaf's last key).
  Nav searchRaw(const std::string& key, bool after) {
    // The binary search finds the first slot whose key is not smaller than the search key, or is
    // greater when after is set. It compares inexactly, so a short search key matches every key it
    // begins. The descent follows that slot's child down to a leaf, and the slot chosen on each
    // level is kept in path.
    path.clear();
    keyValid = false;
    uint32_t off = hdr.root;
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
    const bool letters = byLetters();
    while (off) {
      if (path.size() >= static_cast<size_t>(VL_NTX_MAXDEPTH)) return corrupt();
      const uint8_t* p = page(off);
      if (!p) return NAV_FAIL;
      // The probes of the binary search land on lines far apart: asking for the whole page at
      // once lets them arrive together instead of one memory wait each.
      for (uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63}; at < reinterpret_cast<uintptr_t>(p) + VL_NTX_PAGE; at += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
      int lo = 0, hi = vl_ntxPageCount(p);
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = cmpAs(letters, k, key.size(), vl_ntxPageKey(p, mid), keySize, false);
        if (after ? c >= 0 : c > 0) lo = mid + 1;
        else hi = mid;
      }
      path.push_back({off, lo});
      off = vl_ntxPageChild(p, lo);
    }
    return NAV_OK;
  }

  // rec 0: first key not smaller; rec -1 (after): last key not greater; else that very key.
  Nav search(const std::string& key, long rec) {
    // With rec -1 the search stops after every key equal to the search key, and the key before
    // that point is the last one not greater; when nothing lies past it, the order's last key is
    // taken. With a record number, equal keys are walked until the record's own: keys "SMITH" for
    // records 4, 9 and 12 and rec 9 settle on record 4, then step to 9.
    Nav r = searchRaw(key, rec == -1);
    if (r != NAV_OK) return r;
    if (rec == -1) {
      r = settleForward();
      if (r == NAV_FAIL) return r;
      if (r == NAV_NONE) return last();
      return prev();
    }
    r = settleForward();
    if (r != NAV_OK || rec == 0) return r;
    // Exact comparison: the walk stops at the first key with different bytes, and NAV_NONE then
    // means this record holds no key here.
    while (cmpKeys(key, curKey, true) == 0) {
      if (curRec == static_cast<uint32_t>(rec)) return NAV_OK;
      r = next();
      if (r != NAV_OK) return r;
    }
    keyValid = false;
    return NAV_NONE;
  }

  // ---- scopes (in tree order: low and high) ----
  bool reversed() const { return curDescend != descend; }
  // Scope 0 is the top in the direction asked for, so in tree order it is the low end unless the
  // direction is reversed.
  const Scope& lowScope() const { return scopes[reversed() ? 1 : 0]; }
  const Scope& highScope() const { return scopes[reversed() ? 0 : 1]; }
  bool belowLow(const std::string& k) const {
    const Scope& s = lowScope();
    // Scope keys compare inexactly, so a scope of "SM" takes in every key that begins with "SM".
    // "SAND" lies below such a low scope; "SMITH" is not above such a high scope, but "SN" is.
    return s.set && cmpKeys(s.key, k, false) > 0;
  }
  bool aboveHigh(const std::string& k) const {
    const Scope& s = highScope();
    return s.set && cmpKeys(s.key, k, false) < 0;
  }
  bool inScope(const std::string& k) const { return !belowLow(k) && !aboveHigh(k); }
  bool scoped() const { return scopes[0].set || scopes[1].set; }

  Nav firstInScope() {
    const Scope& lo = lowScope();
    // The search lands on the first key not below the low scope, which may still lie past the high
    // scope; in that case no key is in scope.
    Nav r = lo.set ? search(lo.key, 0) : first();
    if (r != NAV_OK) return r;
    if (!inScope(curKey)) {
      keyValid = false;
      return NAV_NONE;
    }
    return NAV_OK;
  }
  Nav lastInScope() {
    const Scope& hi = highScope();
    Nav r = hi.set ? search(hi.key, -1) : last();
    if (r != NAV_OK) return r;
    if (!inScope(curKey)) {
      keyValid = false;
      return NAV_NONE;
    }
    return NAV_OK;
  }
  // The same in the order's current direction.
  Nav logicalFirst() { return reversed() ? lastInScope() : firstInScope(); }
  Nav logicalLast() { return reversed() ? firstInScope() : lastInScope(); }
  Nav logicalNext() {
    Nav r = reversed() ? prev() : next();
    // Stepping outside the scope ends the order here: the current key becomes invalid and NAV_NONE
    // is returned.
    if (r == NAV_OK && !inScope(curKey)) {
      keyValid = false;
      return NAV_NONE;
    }
    return r;
  }
  Nav logicalPrev() {
    Nav r = reversed() ? next() : prev();
    if (r == NAV_OK && !inScope(curKey)) {
      keyValid = false;
      return NAV_NONE;
    }
    return r;
  }

  // Puts the current key on the current record; NAV_NONE when the record has no key here.
  Nav locateCurrent() {
    // The current key is reused when it already belongs to the current record. Otherwise the
    // record's key is computed from its values and searched for with the record number. NAV_NONE
    // follows when the record holds no key in this order, for example when its FOR condition was
    // false.
    if (!dbf->positioned) return NAV_NONE;
    if (keyValid && curRec == dbf->recNo && !path.empty()) return NAV_OK;
    std::string key;
    if (vl_dbfReadRecord(dbf) != VL_SUCCESS || !recordKey(key)) return NAV_FAIL;
    return search(key, static_cast<long>(dbf->recNo));
  }

  // ---- counting ----
  bool countSubtree(uint32_t off, int depth, std::unordered_set<uint32_t>& seen, long& total) {
    // Adds to total the keys of every page below off. seen catches a page reached twice and depth
    // bounds the descent, so a damaged tree cannot loop.
    if (!off) return true;
    if (depth >= VL_NTX_MAXDEPTH || !seen.insert(off).second) {
      corrupt();
      return false;
    }
    const uint8_t* p = page(off);
    if (!p) return false;
    int n = vl_ntxPageCount(p);
    total += n;
    std::vector<uint32_t> children;
    for (int i = 0; i <= n; ++i) children.push_back(vl_ntxPageChild(p, i));
    for (uint32_t c : children)
      if (!countSubtree(c, depth + 1, seen, total)) return false;
    return true;
  }

  bool countKeys(long& out) {
    out = 0;
    // The cached count is used only without scopes, and only when no other process can change the
    // file.
    if (!scoped() && keyCount >= 0 && !shared()) {
      out = keyCount;
      return true;
    }
    if (!scoped()) {
      std::unordered_set<uint32_t> seen;
      if (!countSubtree(hdr.root, 0, seen, out)) return false;
      keyCount = out;
      return true;
    }
    // With a scope the keys are counted one by one in tree order, from the first key in scope
    // until one leaves it.
    Nav r = firstInScope();
    while (r == NAV_OK) {
      ++out;
      r = next();
      if (r == NAV_OK && !inScope(curKey)) break;
    }
    return r != NAV_FAIL;
  }

  // 1-based position of the current key in the order (tree order), 0 when not located.
  bool keyPosition(long& out) {
    out = 0;
    Nav r = locateCurrent();
    if (r == NAV_FAIL) return false;
    if (r != NAV_OK) return true;
    // With a scope or a reversed direction, the position is found by stepping back in the asked
    // direction to the start. The walk moves the current key, so the key is marked invalid
    // afterwards.
    if (scoped() || reversed()) {
      if (!inScope(curKey)) return true;
      long n = 1;
      while ((r = logicalPrev()) == NAV_OK) ++n;
      keyValid = false;
      out = n;
      return r != NAV_FAIL;
    }
    // Keys before the current one are summed along its path: at each level the keys left of the
    // slot and the subtrees left of them, and on the last level also the child at the slot.
    // Example: root key M over leaves A B C and N P, current key P. The root adds 1 for M and 3
    // for the left leaf, the leaf adds 1 for N, so P is at 5 + 1 = 6.
    long n = 0;
    std::unordered_set<uint32_t> seen;
    for (size_t level = 0; level < path.size(); ++level) {
      const uint8_t* p = page(path[level].page);
      if (!p) return false;
      int pos = path[level].pos;
      std::vector<uint32_t> children;
      for (int i = 0; i < pos; ++i) children.push_back(vl_ntxPageChild(p, i));
      if (level + 1 == path.size()) children.push_back(vl_ntxPageChild(p, pos));
      n += pos;
      for (uint32_t c : children) {
        seen.clear();
        if (!countSubtree(c, static_cast<int>(level) + 1, seen, n)) return false;
      }
    }
    out = n + 1;
    return true;
  }

  // ---- changing the tree ----
  void changed(long delta) {
    // Every change makes the current key and path stale. The cached count moves by delta so it
    // need not be counted again.
    keyValid = false;
    if (keyCount >= 0) keyCount += delta;
  }

  // Adds a key (false only on failure; a unique order keeps its first key silently).
  bool addKey(const std::string& key, uint32_t rec) {
    // A unique order compares exactly here, so a key that only begins like an existing one is
    // still added.
    if (unique) {
      Nav r = search(key, 0);
      if (r == NAV_FAIL) return false;
      if (r == NAV_OK && cmpKeys(key, curKey, true) == 0) return true;
    }
    // Searching with after places the new key behind every equal key. The descent always ends in a
    // leaf, so the key is inserted into a leaf; the route then carries each split upward.
    if (searchRaw(key, true) != NAV_OK) return false;
    std::vector<PathEnt> route = path;
    int level = static_cast<int>(route.size()) - 1;
    uint32_t off = route[level].page;
    VlNtxNode node;
    if (!readNode(off, node)) return false;
    node.items.insert(node.items.begin() + route[level].pos, VlNtxItem{0, rec, key});
    for (;;) {
      if (node.items.size() <= maxKeys) {
        writeNode(off, node);
        break;
      }
      // A full page splits: the first h items go to a new left page, item h rises to the parent,
      // and the rest stay at the old offset. The parent's pointer to that offset stays valid, and
      // the risen key is inserted just before it. With maxKeys 4, five items give items 0-1 on the
      // left, item 2 up, and items 3-4 kept.
      size_t h = (maxKeys + 1u) / 2;
      VlNtxNode left;
      left.items.assign(node.items.begin(), node.items.begin() + h);
      // The risen item's child held the keys between the left half's last key and the risen key,
      // so it becomes the left page's right child.
      left.right = node.items[h].child;
      VlNtxItem up = node.items[h];
      node.items.erase(node.items.begin(), node.items.begin() + h + 1);
      uint32_t leftOff = newPage();
      if (!leftOff) return false;
      writeNode(leftOff, left);
      writeNode(off, node);
      up.child = leftOff;
      // A split root gets a new root above it holding the risen key, with the new left page on its
      // left and the old root on its right; the tree grows by one level.
      if (level == 0) {
        VlNtxNode root;
        root.items.push_back(up);
        root.right = off;
        uint32_t rootOff = newPage();
        if (!rootOff) return false;
        writeNode(rootOff, root);
        hdr.root = rootOff;
        headerDirty = true;
        break;
      }
      --level;
      off = route[level].page;
      if (!readNode(off, node)) return false;
      node.items.insert(node.items.begin() + route[level].pos, up);
    }
    changed(+1);
    return true;
  }

  // Deletes the key of record rec; NAV_NONE when it is not in the tree.
  Nav deleteKey(const std::string& key, uint32_t rec) {
    Nav r = search(key, static_cast<long>(rec));
    if (r != NAV_OK) return r;
    std::vector<PathEnt> route = path;
    uint32_t off = route.back().page;
    int pos = route.back().pos;
    VlNtxNode node;
    if (!readNode(off, node)) return NAV_FAIL;
    if (node.items[pos].child) {
      // An inner key is replaced by the last key of its left subtree, which leaves its leaf.
      uint32_t c = node.items[pos].child;
      // Each step takes the slot past the last key, so the route ends on the rightmost leaf of the
      // left subtree. The rebalancing below starts from that leaf, the page that lost a key.
      while (c) {
        if (route.size() >= static_cast<size_t>(VL_NTX_MAXDEPTH)) return corrupt();
        const uint8_t* p = page(c);
        if (!p) return NAV_FAIL;
        int n = vl_ntxPageCount(p);
        route.push_back({c, n});
        c = vl_ntxPageChild(p, n);
      }
      VlNtxNode leaf;
      if (!readNode(route.back().page, leaf)) return NAV_FAIL;
      if (leaf.items.empty()) return corrupt();
      node.items[pos].rec = leaf.items.back().rec;
      node.items[pos].key = leaf.items.back().key;
      writeNode(off, node);
      leaf.items.pop_back();
      writeNode(route.back().page, leaf);
    } else {
      node.items.erase(node.items.begin() + pos);
      writeNode(off, node);
    }
    // Rebalancing rises along the route while a page other than the root holds fewer than halfPage
    // keys.
    for (size_t level = route.size() - 1; level > 0; --level) {
      uint32_t cur = route[level].page;
      if (!readNode(cur, node)) return NAV_FAIL;
      if (node.items.size() >= halfPage) break;
      uint32_t parentOff = route[level - 1].page;
      int ci = route[level - 1].pos;
      VlNtxNode parent;
      if (!readNode(parentOff, parent)) return NAV_FAIL;
      int pn = static_cast<int>(parent.items.size());
      // A parent without keys has only its right child. An empty leaf there is unlinked and freed,
      // and the parent is checked in turn.
      if (pn == 0) {
        if (!node.items.empty() || node.right) break;
        parent.right = 0;
        writeNode(parentOff, parent);
        freePage(cur);
        continue;
      }
      // The underfull child is paired with its right neighbour, or with its left one when it is
      // the parent's right child. With three parent keys, child slot 1 pairs the children of items
      // 1 and 2, while slot 3, the right pointer, pairs item 2's child with the right pointer.
      int li = ci < pn ? ci : ci - 1;
      uint32_t leftOff = parent.items[li].child;
      uint32_t rightOff = li + 1 < pn ? parent.items[li + 1].child : parent.right;
      VlNtxNode L, R;
      if (!readNode(leftOff, L) || !readNode(rightOff, R)) return NAV_FAIL;
      std::vector<VlNtxItem> all = L.items;
      // The separator comes down between the two halves, taking the left page's right child as its
      // own child, so every subtree stays in order.
      all.push_back(VlNtxItem{L.right, parent.items[li].rec, parent.items[li].key});
      all.insert(all.end(), R.items.begin(), R.items.end());
      // When both pages and the separator fit in one page, everything moves to the right page, the
      // left page is freed and the separator is removed. The parent's pointer to the right page
      // stays, and the parent may now be underfull in turn.
      if (L.items.size() + R.items.size() + 1 <= maxKeys) {
        R.items = all;
        writeNode(rightOff, R);
        freePage(leftOff);
        parent.items.erase(parent.items.begin() + li);
        writeNode(parentOff, parent);
        continue;
      }
      // Otherwise the items are shared evenly and the middle one becomes the new separator: 1 + 1
      // + 6 = 8 items give 4 on the left, item 4 up, and 3 on the right. The parent keeps its
      // count, so rebalancing stops.
      size_t k = all.size() / 2;
      L.items.assign(all.begin(), all.begin() + k);
      L.right = all[k].child;
      parent.items[li].rec = all[k].rec;
      parent.items[li].key = all[k].key;
      R.items.assign(all.begin() + k + 1, all.end());
      writeNode(leftOff, L);
      writeNode(rightOff, R);
      writeNode(parentOff, parent);
      break;
    }
    VlNtxNode root;
    if (!readNode(hdr.root, root)) return NAV_FAIL;
    // A root left without keys but with a child hands the root role to that child, and the tree
    // loses a level.
    if (root.items.empty() && root.right) {
      uint32_t old = hdr.root;
      hdr.root = root.right;
      headerDirty = true;
      freePage(old);
    }
    changed(-1);
    return NAV_OK;
  }
};

// focus is an index into orders. pendingUpdate marks a shared append whose keys are added at the
// next ntxGoCold. buildCount counts the keys gathered by a running build; order info code 50 reads
// it, and it is reset when the scan ends.
struct NtxState {
  std::vector<Order*> orders;
  int focus = 0;  // 1-based; 0: physical order
  bool pendingUpdate = false;
  long buildCount = 0;
  ~NtxState() {
    for (Order* o : orders) delete o;
  }
};

// The DBF area comes first and the state pointer follows it in the same allocation. ntxStructSize
// reports sizeof(NtxArea) so that the pointer has room.
struct NtxArea {
  VlDbfArea dbf;
  NtxState* st;
};

// Treats the area as an NtxArea, which holds for areas of this driver because they are allocated
// at the size ntxStructSize reports.
NtxArea* N(VlArea* area) { return reinterpret_cast<NtxArea*>(area); }
NtxState* state(VlArea* area) {
  NtxArea* a = N(area);
  // The state is created on first use and freed by ntxClose or ntxRelease.
  if (!a->st) a->st = new NtxState;
  return a->st;
}
Order* focused(VlArea* area) {
  NtxState* st = N(area)->st;
  // Null when there is no focus (the physical order) or when the focus number lies outside the
  // open orders.
  if (!st || st->focus < 1 || st->focus > static_cast<int>(st->orders.size())) return nullptr;
  return st->orders[st->focus - 1];
}

VlStatus forcePending(VlArea* area) {
  VlDbfArea* a = vl_dbfArea(area);
  // Resolves a pending relation through forceRel before navigation; with none pending it does
  // nothing.
  if (!a->pendingRel) return VL_SUCCESS;
  return VL_SELF(area, forceRel);
}

// ---- slots: positioning ----
VlStatus ntxGoTopBottom(VlArea* area, bool top) {
  Order* o = focused(area);
  // Without a focused order, the parent's physical top or bottom is used.
  if (!o) return top ? VL_SUPER(s_super, area, goTop) : VL_SUPER(s_super, area, goBottom);
  // goCold comes first, so a pending change of the current record is already in the tree before
  // the tree is walked.
  if (VL_SELF(area, goCold) != VL_SUCCESS || forcePending(area) != VL_SUCCESS) return VL_FAILURE;
  if (!o->lockRead()) return VL_FAILURE;
  Nav r = top ? o->logicalFirst() : o->logicalLast();
  // The record number is taken under the read lock and visited only after the lock is released;
  // with no key in scope it is 0. skipFilter then moves past records the filter hides, forward
  // from the top and backward from the bottom.
  uint32_t rec = r == NAV_OK ? o->curRec : 0;
  o->unlockRead();
  if (r == NAV_FAIL) return VL_FAILURE;
  area->top = top;
  area->bottom = !top;
  if (VL_SELF(area, goTo, rec) != VL_SUCCESS) return VL_FAILURE;
  if (vl_dbfArea(area)->positioned) return VL_SELF(area, skipFilter, top ? 1 : -1);
  return VL_SUCCESS;
}
VlStatus ntxGoTop(VlArea* area) { return ntxGoTopBottom(area, true); }
VlStatus ntxGoBottom(VlArea* area) { return ntxGoTopBottom(area, false); }

VlStatus ntxSkipRaw(VlArea* area, long n) {
  Order* o = focused(area);
  // With no focus, or a step of 0, the skip is left to the parent in record order.
  if (!o || n == 0) return VL_SUPER(s_super, area, skipRaw, n);
  VlDbfArea* a = vl_dbfArea(area);
  if (VL_SELF(area, goCold) != VL_SUCCESS) return VL_FAILURE;
  if (!o->lockRead()) return VL_FAILURE;
  Nav r = o->locateCurrent();
  uint32_t target = 0;
  bool setBof = false;
  if (r == NAV_FAIL) {
    o->unlockRead();
    return VL_FAILURE;
  }
  // A current record with no key in this order, or with a key outside the scope, is treated as
  // standing off the order.
  if (r == NAV_OK && !o->inScope(o->curKey)) r = NAV_NONE;
  if (r != NAV_OK) {
    // From off the order, a forward skip ends at record 0.
    if (n > 0) {
      target = 0;
    } else if (!a->positioned) {
      // From the end position the last key is the first step back.
      r = o->logicalLast();
      // ++n counts the last key as that first step: n = -3 takes the last key and two steps back,
      // the third key from the end. Running past the first key lands on it with BOF set.
      ++n;
      while (r == NAV_OK && n < 0) {
        r = o->logicalPrev();
        ++n;
      }
      if (r == NAV_OK) {
        target = o->curRec;
      } else if (r == NAV_NONE) {
        r = o->logicalFirst();
        target = r == NAV_OK ? o->curRec : 0;
        setBof = true;
      }
    } else {
      // A record that stands in the table but holds no key here steps back to the first key in
      // scope, with BOF set.
      r = o->logicalFirst();
      target = r == NAV_OK ? o->curRec : 0;
      setBof = true;
    }
  } else if (n > 0) {
    // A forward skip that runs out of keys ends at record 0. A backward one that runs out lands on
    // the first key and sets BOF.
    while (n-- > 0 && (r = o->logicalNext()) == NAV_OK) {
    }
    target = r == NAV_OK ? o->curRec : 0;
  } else {
    while (n++ < 0 && (r = o->logicalPrev()) == NAV_OK) {
    }
    if (r == NAV_OK) {
      target = o->curRec;
    } else if (r == NAV_NONE) {
      r = o->logicalFirst();
      target = r == NAV_OK ? o->curRec : 0;
      setBof = true;
    }
  }
  o->unlockRead();
  if (r == NAV_FAIL) return VL_FAILURE;
  if (VL_SELF(area, goTo, target) != VL_SUCCESS) return VL_FAILURE;
  // BOF is set only after running out at the start; landing on a record otherwise clears it.
  if (setBof) {
    area->bof = true;
  } else if (a->positioned) {
    area->bof = false;
  }
  return VL_SUCCESS;
}

VlStatus ntxSeek(VlArea* area, bool soft, VlItem* value, bool findLast) {
  if (VL_SELF(area, goCold) != VL_SUCCESS) return VL_FAILURE;
  Order* o = focused(area);
  if (!o) {
    vl_rddRaise(area, VL_EG_NOORDER, 1201, nullptr, 0, VL_ERR_FLAG_DEFAULT);
    return VL_FAILURE;
  }
  if (forcePending(area) != VL_SUCCESS) return VL_FAILURE;
  area->top = area->bottom = area->eof = false;
  std::string key;
  o->keyFromItem(value, key, false);
  // The seek key keeps its own length, so a short value matches by prefix.
  bool rev = o->reversed();
  if (!o->lockRead()) return VL_FAILURE;
  // For a last-key seek or a reversed order, but not both, the tree is searched for the last key
  // not greater; otherwise for the first key not smaller.
  Nav r = o->search(key, findLast != rev ? -1 : 0);
  bool found = r == NAV_OK && o->cmpKeys(key, o->curKey, false) == 0;
  // The landing is kept only if it matched or the seek is soft, and only if it lies within the
  // high scope. A landing below the low scope moves to the first key in scope, and in a reversed
  // order the key must lie in scope.
  bool usable = r == NAV_OK && (found || soft) && !o->aboveHigh(o->curKey);
  if (usable && o->belowLow(o->curKey)) usable = o->firstInScope() == NAV_OK;
  if (usable && rev) usable = o->inScope(o->curKey);
  uint32_t rec = usable ? o->curRec : 0;
  o->unlockRead();
  if (r == NAV_FAIL) return VL_FAILURE;
  VlDbfArea* a = vl_dbfArea(area);
  if (usable) {
    if (VL_SELF(area, goTo, rec) != VL_SUCCESS) return VL_FAILURE;
    // skipFilter may move to another record. The seek then counts as found only if that record's
    // own key still matches the seek key.
    if (a->positioned && VL_SELF(area, skipFilter, findLast ? -1 : 1) != VL_SUCCESS) return VL_FAILURE;
    bool isFound = false;
    if (found && a->positioned && !area->eof) {
      if (a->recNo == rec) {
        isFound = true;
      } else {
        std::string now;
        if (vl_dbfReadRecord(a) == VL_SUCCESS && o->recordKey(now)) isFound = o->cmpKeys(key, now, false) == 0;
      }
    }
    // A seek that is not soft keeps its position only when found. A kept position whose record key
    // lies outside the scope is given up too.
    if (!soft && !isFound) usable = false;
    else if (a->positioned && !area->eof) {
      std::string now;
      if (o->scoped() && vl_dbfReadRecord(a) == VL_SUCCESS && o->recordKey(now) && !o->inScope(now)) usable = false;
    }
    area->found = isFound;
  }
  // A failing seek stands at record 0 with found false. BOF is cleared whenever the table has
  // records.
  if (!usable) {
    if (VL_SELF(area, goTo, 0) != VL_SUCCESS) return VL_FAILURE;
    area->found = false;
  }
  if (a->recCount > 0) area->bof = false;
  return VL_SUCCESS;
}

// ---- slots: changes ----
VlStatus ntxGoHot(VlArea* area) {
  if (VL_SUPER(s_super, area, goHot) != VL_SUCCESS) return VL_FAILURE;
  NtxState* st = N(area)->st;
  // During a pending shared append there is no old key to remember. Custom orders are skipped,
  // since their keys change only through order info codes 36 and 37.
  if (!st || st->pendingUpdate) return VL_SUCCESS;
  VlDbfArea* a = vl_dbfArea(area);
  if (!a->positioned) return VL_SUCCESS;
  // The record is read before the keys are computed, so the saved keys are those of the stored
  // values, taken before the program changes them.
  if (vl_dbfReadRecord(a) != VL_SUCCESS) return VL_FAILURE;
  for (Order* o : st->orders) {
    if (o->custom) continue;
    if (!o->recordKey(o->oldKey) || !o->recordFor(o->oldFor)) return VL_FAILURE;
  }
  return VL_SUCCESS;
}

VlStatus ntxGoCold(VlArea* area) {
  VlDbfArea* a = vl_dbfArea(area);
  // The record's hot and appended states are read before the parent's goCold runs, because the key
  // work below depends on them.
  bool wasHot = a->hot, appended = a->appended;
  if (VL_SUPER(s_super, area, goCold) != VL_SUCCESS) return VL_FAILURE;
  NtxState* st = N(area)->st;
  if (!st || st->orders.empty()) return VL_SUCCESS;
  if (!wasHot && !st->pendingUpdate) return VL_SUCCESS;
  // The deferred keys are handled by the next ntxGoCold, which treats the record as new because of
  // pendingUpdate.
  if (appended && a->shared) {
    // Keys of a shared append are built from the values the program puts next.
    st->pendingUpdate = true;
    return VL_SUCCESS;
  }
  bool pending = st->pendingUpdate;
  VlRelInfo* rel = a->pendingRel;
  // The pending relation is set aside while keys are evaluated and put back afterwards.
  a->pendingRel = nullptr;
  VlStatus status = VL_SUCCESS;
  uint32_t rec = a->recNo;
  if (a->positioned) {
    for (Order* o : st->orders) {
      if (o->custom) continue;
      std::string key;
      bool passes = true;
      if (!o->recordKey(key) || !o->recordFor(passes)) {
        status = VL_FAILURE;
        break;
      }
      // A new or deferred record has no old key to remove. A record whose FOR result is unchanged,
      // and whose key is the same byte for byte or which fails FOR both times, needs no write at
      // all.
      bool fresh = pending || appended;
      if (!fresh && passes == o->oldFor && (!passes || o->cmpKeys(key, o->oldKey, true) == 0)) continue;
      // When the lock cannot be had, this order is skipped; the lock error has already been
      // raised.
      if (!o->lockWrite()) continue;
      if (!fresh && o->oldFor) {
        Nav r = o->deleteKey(o->oldKey, rec);
        // A unique order may never have held this record's key (an equal key came first).
        if (r == NAV_NONE && !o->unique) {
          std::printf("\n\rntxGoCold: Cannot find current key. %ld", static_cast<long>(rec));
          std::fflush(stdout);
        }
        if (r == NAV_FAIL) status = VL_FAILURE;
      }
      // After a corruption error in the delete, no key is added. failed is cleared again by the
      // next lock.
      if (passes && !o->failed && !o->addKey(key, rec)) status = VL_FAILURE;
      if (!o->unlockWrite()) status = VL_FAILURE;
    }
  }
  a->pendingRel = rel;
  st->pendingUpdate = false;
  return status;
}

// ---- the sort and the page build ----
struct Sorter {
  Order* o;
  size_t entry;  // key bytes + 4 record bytes
  size_t R;      // keys per run
  std::vector<uint8_t> buf;
  size_t count = 0;
  VlFHandle tmp = VL_FS_ERROR;
  char tmpName[VL_FS_PATH_MAX] = "";
  std::vector<std::pair<uint64_t, size_t>> runs;  // offset, keys
  bool ok = true;

  Sorter(Order* order, uint32_t records) : o(order), entry(order->keySize + 4u) {
    // The run size is the smallest r with r * r not below the record count, doubled until it
    // reaches 1 MB worth of entries, then capped at the count. Example: 1,000,000 records with
    // 10-byte keys (14-byte entries). r starts at 1000 and the limit is 74898 entries, so r
    // doubles to 128000, and the keys make 8 runs through a buffer of about 1.8 MB.
    size_t r = 1;
    while (r * r < records) ++r;
    size_t limit = 1048576 / (o->keySize + 4u);
    while (r < limit) r *= 2;
    if (r > records) r = records;
    if (r < 1) r = 1;
    R = r;
    buf.resize(R * entry);
  }
  ~Sorter() {
    if (tmp != VL_FS_ERROR) {
      vl_fsClose(tmp);
      vl_fsDelete(tmpName);
    }
  }

  std::vector<uint32_t> sortedIndex() {
    // Entries are sorted by index rather than moved. A stable sort with exact comparison keeps
    // equal keys in the order they were added.
    std::vector<uint32_t> idx(count);
    for (size_t i = 0; i < count; ++i) idx[i] = static_cast<uint32_t>(i);
    const uint8_t* b = buf.data();
    size_t ks = o->keySize, e = entry;
    Order* ord = o;
    std::stable_sort(idx.begin(), idx.end(), [b, ks, e, ord](uint32_t x, uint32_t y) {
      return ord->cmp(b + x * e, ks, b + y * e, ks, true) < 0;
    });
    return idx;
  }

  bool flushRun() {
    if (count == 0) return true;
    // The temporary file is created only when a first run spills, so keys that fit in one run
    // never touch the disk.
    if (tmp == VL_FS_ERROR) {
      tmp = vl_fsCreateTemp(nullptr, 0, VL_FO_EXCLUSIVE, tmpName);
      if (tmp == VL_FS_ERROR) {
        o->raise(VL_EG_CREATE, 1004, 0, static_cast<int>(vl_fsError()));
        return ok = false;
      }
    }
    std::vector<uint32_t> idx = sortedIndex();
    std::vector<uint8_t> out(count * entry);
    for (size_t i = 0; i < count; ++i) std::memcpy(&out[i * entry], &buf[idx[i] * entry], entry);
    // Runs lie one after another in the temporary file, each starting where the entries of the
    // previous run end.
    uint64_t off = runs.empty() ? 0 : runs.back().first + runs.back().second * entry;
    if (vl_fsWriteAt(tmp, out.data(), static_cast<uint32_t>(out.size()), off) != out.size()) {
      o->raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
      return ok = false;
    }
    runs.emplace_back(off, count);
    count = 0;
    return true;
  }

  bool add(const std::string& key, uint32_t rec) {
    // A full buffer is sorted and written as a run before the new key is stored. The key must be
    // at least keySize bytes long; callers pass keys padded to that size.
    if (count == R && !flushRun()) return false;
    uint8_t* p = &buf[count * entry];
    std::memcpy(p, key.data(), o->keySize);
    vl_ntxPut32(p + o->keySize, rec);
    ++count;
    return true;
  }

  // Calls emit(key, rec) for every key in order.
  template <class F>
  bool output(F emit) {
    // With no spilled run, every key is still in the buffer and is sent straight from its sorted
    // index.
    if (runs.empty()) {
      std::vector<uint32_t> idx = sortedIndex();
      for (uint32_t i : idx) {
        const uint8_t* p = &buf[i * entry];
        if (!emit(p, vl_ntxGet32(p + o->keySize))) return false;
      }
      return true;
    }
    // Otherwise the last, partial run is spilled too, and all runs are merged. Each run reads
    // blocks of 2R / runs entries, so the merge buffers together hold about two runs: 8 runs of
    // 128000 read 32000 entries at a time.
    if (!flushRun()) return false;
    size_t nr = runs.size();
    size_t block = std::max<size_t>(1, (2 * R) / nr);
    struct RunState {
      uint64_t next;
      size_t left;
      std::vector<uint8_t> mem;
      size_t have = 0, pos = 0;
    };
    std::vector<RunState> rs(nr);
    for (size_t i = 0; i < nr; ++i) {
      rs[i].next = runs[i].first;
      rs[i].left = runs[i].second;
    }
    auto fill = [&](size_t i) -> bool {
      RunState& s = rs[i];
      size_t n = std::min(block, s.left);
      s.mem.resize(n * entry);
      if (n && vl_fsReadAt(tmp, s.mem.data(), static_cast<uint32_t>(n * entry), s.next) != n * entry) {
        o->raise(VL_EG_READ, 1010, 0, static_cast<int>(vl_fsError()));
        return false;
      }
      s.next += n * entry;
      s.left -= n;
      s.have = n;
      s.pos = 0;
      return true;
    };
    auto keyOf = [&](size_t i) { return &rs[i].mem[rs[i].pos * entry]; };
    // The heap keeps the smallest key on top. Equal keys come from the lower run first, and
    // earlier runs hold earlier keys, so equal keys leave in the order they were added, as on the
    // in-memory path.
    auto greater = [&](size_t x, size_t y) {
      int c = o->cmp(keyOf(x), o->keySize, keyOf(y), o->keySize, true);
      return c != 0 ? c > 0 : x > y;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
    for (size_t i = 0; i < nr; ++i) {
      if (!fill(i)) return false;
      if (rs[i].have) heap.push(i);
    }
    while (!heap.empty()) {
      size_t i = heap.top();
      heap.pop();
      const uint8_t* p = keyOf(i);
      if (!emit(p, vl_ntxGet32(p + o->keySize))) return false;
      // A run whose block is used up reads its next block; a run with nothing left drops out of
      // the heap.
      if (++rs[i].pos == rs[i].have) {
        if (rs[i].left == 0) continue;
        if (!fill(i)) return false;
      }
      heap.push(i);
    }
    return true;
  }
};

// Appends sorted keys to the pages of each level, closing full pages upward.
struct PageBuilder {
  Order* o;
  std::vector<VlNtxNode> levels;
  std::vector<uint32_t> lastClosed;  // per level: the page written last, 0 none

  explicit PageBuilder(Order* order) : o(order) {}

  // Each level has one open page. When that page is full, the incoming item does not enter it.
  // Instead the page is closed with that item's child as its right child, written and spilled, and
  // the item rises to the level above with the closed page as its left child. With maxKeys 4, the
  // fifth key closes the first leaf and becomes a separator.
  bool add(const VlNtxItem& item, size_t level) {
    if (level >= 32) {
      o->corrupt();
      return false;
    }
    if (levels.size() <= level) {
      levels.resize(level + 1);
      lastClosed.resize(level + 1, 0);
    }
    VlNtxNode& node = levels[level];
    if (node.items.size() < o->maxKeys) {
      node.items.push_back(item);
      return true;
    }
    node.right = item.child;
    uint32_t off = o->newPage();
    if (!off) return false;
    o->writeNode(off, node);
    if (!o->spill(off)) return false;
    lastClosed[level] = off;
    node.items.clear();
    node.right = 0;
    VlNtxItem up{off, item.rec, item.key};
    return add(up, level + 1);
  }

  // Writes the last page of every level; returns the root.
  uint32_t finish() {
    // The open pages are written bottom-up, each level taking the page just written below as its
    // right child. They form the right edge of the tree, and the top one is the root.
    uint32_t below = 0;
    uint32_t off = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      levels[l].right = below;
      off = o->newPage();
      if (!off) return 0;
      o->writeNode(off, levels[l]);
      below = off;
    }
    uint32_t root = off;
    // The rightmost pages may hold too few keys: each borrows from its left sibling.
    uint32_t cur = root;
    // The last page of a level may have too few keys, even none: with exactly five keys and
    // maxKeys 4, the leaf after the separator is empty. Such a page shares with its left sibling
    // through the separator, so 4 + 1 + 0 items give 2 on the left, one separator and 2 on the
    // right.
    for (size_t l = levels.size(); l-- > 1;) {
      VlNtxNode parent;
      if (!o->readNode(cur, parent)) return 0;
      uint32_t child = parent.right;
      VlNtxNode R;
      if (!o->readNode(child, R)) return 0;
      if (R.items.size() < o->halfPage && !parent.items.empty()) {
        VlNtxItem& sep = parent.items.back();
        VlNtxNode L;
        if (!o->readNode(sep.child, L)) return 0;
        std::vector<VlNtxItem> all = L.items;
        all.push_back(VlNtxItem{L.right, sep.rec, sep.key});
        all.insert(all.end(), R.items.begin(), R.items.end());
        size_t k = all.size() / 2;
        L.items.assign(all.begin(), all.begin() + k);
        L.right = all[k].child;
        sep.rec = all[k].rec;
        sep.key = all[k].key;
        R.items.assign(all.begin() + k + 1, all.end());
        o->writeNode(sep.child, L);
        o->writeNode(child, R);
        o->writeNode(cur, parent);
      }
      cur = child;
    }
    return root;
  }
};

// Empties the file after its header: no pages, no free list.
bool resetFile(Order* o) {
  // Truncating leaves only the header page, so cached pages, the count and the free list all go,
  // and new pages are appended from the first page after the header.
  o->dropCache();
  o->keyCount = -1;
  o->hdr.freePage = 0;
  o->hdr.root = 0;
  if (!vl_fsTruncate(o->handle, VL_NTX_PAGE)) {
    o->raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
    return false;
  }
  o->fileSize = VL_NTX_PAGE;
  o->nextPage = VL_NTX_PAGE;
  return true;
}

// Builds the tree of an order from the table (the file holds only its header).
bool buildIndex(VlArea* area, Order* o, VlOrderCondInfo* cond) {
  VlDbfArea* a = vl_dbfArea(area);
  NtxState* st = state(area);
  uint32_t count = 0;
  if (VL_SELF(area, recCount, &count) != VL_SUCCESS) return false;
  // A custom order or an empty table gets one empty root page. Keys enter a custom order only
  // through order info codes 36 and 37.
  if (o->custom || count == 0) {
    uint32_t root = o->newPage();
    if (!root) return false;
    o->hdr.root = root;
    o->keyCount = 0;
    return true;
  }
  Sorter sorter(o, count);
  // Keys are gathered through the focused order only when the condition asks for the current order
  // and does not limit the scan by record, next count or start record; otherwise the table is
  // scanned in record order.
  bool byOrder = cond && !cond->all && cond->useCurrent && focused(area) && !cond->rest && !cond->record &&
                 !cond->nextCount && !cond->startRecord;
  uint32_t startRec = 1;
  long nextLeft = -1;
  // A single-record condition reads only that record. rest, next or a start record begins at the
  // given record or the current one, and a next count counts down in nextLeft.
  if (cond && cond->record) {
    startRec = static_cast<uint32_t>(cond->record);
    nextLeft = 1;
  } else if (cond && (cond->rest || cond->nextCount || (cond->startRecord && !VL_IS_NIL(cond->startRecord)))) {
    startRec = cond->startRecord && VL_IS_NUMERIC(cond->startRecord)
                   ? static_cast<uint32_t>(vl_itemGetNL(cond->startRecord))
                   : a->recNo;
    if (cond->nextCount > 0) nextLeft = cond->nextCount;
  }
  VlItem* whileBlock = cond ? cond->whileBlock : nullptr;
  // The eval block runs on the records visited at 0, step, 2 * step and so on. A false result from
  // it, or from the while block, ends the scan.
  long step = cond && cond->step > 0 ? cond->step : 1;
  VlItem* evalBlock = cond ? cond->evalBlock : nullptr;
  st->buildCount = 0;
  bool ok = true;
  std::string key;
  long visited = 0;
  // Plain character fields are taken straight from the record bytes.
  bool direct = o->keyField && area->fields[o->keyField - 1].type == VL_IT_STRING;
  // The bytes are copied as stored, with no code page translation, and are cut or padded to
  // keySize.
  uint32_t fieldOff = direct ? a->fieldOffsets[o->keyField - 1] : 0;
  uint16_t fieldLen = direct ? area->fields[o->keyField - 1].len : 0;
  if (byOrder) {
    if (VL_SELF(area, goTop) != VL_SUCCESS) return false;
  } else if (VL_SELF(area, goTo, startRec) != VL_SUCCESS) {
    return false;
  }
  while (ok && a->positioned && !area->eof) {
    if (nextLeft == 0) break;
    if (whileBlock) {
      if (VL_SELF(area, evalBlock, whileBlock) != VL_SUCCESS) {
        ok = false;
        break;
      }
      if (VL_IS_LOGICAL(area->result) && !vl_itemGetL(area->result)) break;
    }
    if (evalBlock && visited % step == 0) {
      if (VL_SELF(area, evalBlock, evalBlock) != VL_SUCCESS) {
        ok = false;
        break;
      }
      if (VL_IS_LOGICAL(area->result) && !vl_itemGetL(area->result)) break;
    }
    ++visited;
    bool passes = true;
    if (!o->recordFor(passes)) {
      ok = false;
      break;
    }
    if (passes) {
      if (direct) {
        if (vl_dbfReadRecord(a) != VL_SUCCESS) {
          ok = false;
          break;
        }
        key.assign(reinterpret_cast<const char*>(a->record + fieldOff), std::min<size_t>(fieldLen, o->keySize));
        if (key.size() < o->keySize) key.append(o->keySize - key.size(), ' ');
      } else {
        VlItem tmp;
        tmp.type = VL_IT_NIL;
        if (o->keyField) {
          if (VL_SELF(area, getValue, o->keyField, &tmp) != VL_SUCCESS) ok = false;
        } else if (VL_SELF(area, evalBlock, o->keyBlock) != VL_SUCCESS) {
          ok = false;
        } else {
          vl_itemCopy(&tmp, area->result);
        }
        if (!ok) break;
        // A key value of any other type stops the build; a message is printed unless a request is
        // pending.
        if (!(VL_IS_STRING(&tmp) || VL_IS_NUMERIC(&tmp) || VL_IS_DATE(&tmp) || VL_IS_LOGICAL(&tmp))) {
          if (!vl_vmRequestQuery()) {
            std::printf("vl_ntxTagDoIndex: vl_itemType( pItem ) = %i", static_cast<int>(vl_itemType(&tmp)));
            std::fflush(stdout);
          }
          vl_itemClear(&tmp);
          ok = false;
          break;
        }
        o->keyFromItem(&tmp, key, true);
        vl_itemClear(&tmp);
      }
      if (!sorter.add(key, a->recNo)) {
        ok = false;
        break;
      }
      ++st->buildCount;
    }
    if (nextLeft > 0) --nextLeft;
    if (byOrder) {
      if (VL_SELF(area, skipRaw, 1) != VL_SUCCESS) ok = false;
    } else {
      // The physical scan stops after the last record instead of moving past it.
      uint32_t rec = a->recNo + 1;
      if (rec > a->recCount) break;
      if (VL_SELF(area, goTo, rec) != VL_SUCCESS) ok = false;
    }
  }
  // The progress count returns to 0 once the scan is over, whatever its outcome.
  st->buildCount = 0;
  if (!ok) return false;
  PageBuilder pb(o);
  std::string prev;
  bool havePrev = false;
  long written = 0;
  ok = sorter.output([&](const uint8_t* k, uint32_t rec) {
    std::string ks(reinterpret_cast<const char*>(k), o->keySize);
    // A unique order keeps only the first of equal keys, which is the first one added, thanks to
    // the stable sort and the merge's tie rule.
    if (o->unique && havePrev && o->cmpKeys(ks, prev, true) == 0) return true;
    prev = ks;
    havePrev = true;
    ++written;
    return pb.add(VlNtxItem{0, rec, ks}, 0);
  });
  if (!ok) return false;
  uint32_t root;
  // When there is no key at all, one empty root page is still made.
  if (pb.levels.empty()) {
    root = o->newPage();
  } else {
    root = pb.finish();
  }
  if (!root) return false;
  o->hdr.root = root;
  // The number of keys written becomes the cached count, so the first count needs no walk.
  o->keyCount = written;
  return true;
}

// ---- order list ----
void closeOrders(VlArea* area) {
  // An order inside a write lock is not flushed here; any other order's changed pages are written
  // before it is deleted. Focus returns to the physical order.
  NtxState* st = N(area)->st;
  if (!st) return;
  for (Order* o : st->orders) {
    if (o->writeLocks == 0) o->flushPages();
    delete o;
  }
  st->orders.clear();
  st->focus = 0;
}

Order* findOrder(VlArea* area, const VlItem* order, const VlItem* bag) {
  NtxState* st = N(area)->st;
  if (!st || st->orders.empty()) return nullptr;
  // A number is a 1-based position. A name is compared after trimming and without case, and an
  // empty name means the focused order. A bag name matches a file name equal to it or ending with
  // it. With none of these, the focused order answers.
  if (order && VL_IS_NUMERIC(order)) {
    long n = vl_itemGetNL(order);
    if (n < 1 || n > static_cast<long>(st->orders.size())) return nullptr;
    return st->orders[n - 1];
  }
  if (order && VL_IS_STRING(order)) {
    std::string want = upper(trim(std::string(vl_itemGetCPtr(order), vl_itemGetCLen(order))));
    if (want.empty()) return focused(area);
    for (Order* o : st->orders)
      if (upper(o->name) == want) return o;
    return nullptr;
  }
  if (bag && VL_IS_STRING(bag) && vl_itemGetCLen(bag)) {
    std::string want = upper(trim(vl_itemGetCPtr(bag)));
    for (Order* o : st->orders) {
      std::string f = upper(o->fileName);
      if (f == want || (f.size() > want.size() && f.compare(f.size() - want.size(), want.size(), want) == 0))
        return o;
    }
    return nullptr;
  }
  return focused(area);
}

int orderNumber(VlArea* area, const Order* o) {
  NtxState* st = N(area)->st;
  if (!st || !o) return 0;
  for (size_t i = 0; i < st->orders.size(); ++i)
    if (st->orders[i] == o) return static_cast<int>(i) + 1;
  return 0;
}

std::string nameOfFile(const std::string& path) {
  // Example: "data/cust.ntx" gives "cust". A name whose only dot is its first character, such as
  // ".ntx", keeps that dot.
  size_t slash = path.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

bool hasExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\:");
  // True when the last dot comes after the last separator and is not the base name's first
  // character: "a/.ntx" has no extension, "a/b.ntx" has one.
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
         dot + 1 < name.size() + 1 && dot != (slash == std::string::npos ? 0 : slash + 1);
}

// The type letter and size of a key value; type 'U' when the value cannot be a key.
void keyShape(const VlItem* v, char* type, uint16_t* size, uint16_t* dec) {
  *dec = 0;
  if (VL_IS_STRING(v)) {
    *type = 'C';
    // A character key takes its value's length, which on the blank record is the field width.
    size_t len = vl_itemGetCLen(v);
    *size = static_cast<uint16_t>(std::min<size_t>(len, VL_NTX_MAXKEYSIZE));
  } else if (VL_IS_NUMERIC(v)) {
    *type = 'N';
    // A numeric key's size is its width plus the decimals and a point: width 10 with 2 decimals
    // gives 13. Every size is capped at VL_NTX_MAXKEYSIZE.
    int width = 0, d = 0;
    vl_itemGetNLen(v, &width, &d);
    int total = width + (d > 0 ? d + 1 : 0);
    *size = static_cast<uint16_t>(std::min(total, static_cast<int>(VL_NTX_MAXKEYSIZE)));
    *dec = static_cast<uint16_t>(d);
  } else if (VL_IS_DATE(v)) {
    *type = 'D';
    *size = 8;
  } else if (VL_IS_LOGICAL(v)) {
    *type = 'L';
    *size = 1;
  } else {
    *type = 'U';
    *size = 0;
  }
}

char typeLetter(const VlItem* v) {
  if (VL_IS_STRING(v)) return 'C';
  if (VL_IS_NUMERIC(v)) return 'N';
  if (VL_IS_DATE(v)) return 'D';
  if (VL_IS_LOGICAL(v)) return 'L';
  return 'U';
}

uint32_t openMode(VlDbfArea* a) {
  // A read-only table opens its indexes read-only, and a shared table opens them for sharing.
  return (a->readOnly ? VL_FO_READ : VL_FO_READWRITE) | (a->shared ? VL_FO_DENYNONE : VL_FO_EXCLUSIVE);
}

VlStatus ntxOrderListAdd(VlArea* area, VlOrderInfo* info) {
  VlDbfArea* a = vl_dbfArea(area);
  if (VL_SELF(area, goCold) != VL_SUCCESS) return VL_FAILURE;
  if (!info->bagName || !VL_IS_STRING(info->bagName)) return VL_FAILURE;
  std::string name = trim(std::string(vl_itemGetCPtr(info->bagName), vl_itemGetCLen(info->bagName)));
  if (name.empty()) return VL_FAILURE;
  // A name without an extension gets ".ntx". vl_spFile searches the set path, and the name is used
  // as given when that search finds nothing.
  if (!hasExtension(name)) name += ".ntx";
  char path[VL_FS_PATH_MAX];
  if (!vl_spFile(name.c_str(), path)) std::snprintf(path, sizeof path, "%s", name.c_str());
  VlFHandle h;
  for (;;) {
    h = vl_fsOpen(path, openMode(a));
    if (h != VL_FS_ERROR) break;
    uint32_t error = vl_fsError();
    // An open failure raises a retryable error. Any answer other than retry, or a pending request,
    // closes every order of the area and fails.
    if (vl_vmRequestQuery() || vl_rddRaise(area, VL_EG_OPEN, 1003, path, static_cast<int>(error),
                                           VL_ERR_FLAG_RETRY | VL_ERR_FLAG_DEFAULT) != VL_ERR_RESULT_RETRY) {
      closeOrders(area);
      return VL_FAILURE;
    }
  }
  auto* o = new Order;
  o->area = area;
  o->dbf = a;
  o->handle = h;
  o->fileName = path;
  uint8_t head[VL_NTX_PAGE];
  int64_t size = vl_fsSize(h);
  bool ok = size >= static_cast<int64_t>(VL_NTX_PAGE) && vl_fsReadAt(h, head, VL_NTX_PAGE, 0) == VL_NTX_PAGE &&
            vl_ntxHeaderDecode(head, o->hdr, nullptr);
  if (ok) {
    o->fileSize = static_cast<uint64_t>(size);
    o->keyText = o->hdr.keyExpr;
    o->forText = o->hdr.forExpr;
    o->keySize = o->hdr.keySize;
    o->keyDec = o->hdr.keyDec;
    o->maxKeys = o->hdr.maxKeys;
    // Example: maxKeys 40 with a header half of 0 gives 20, and a header half of 30 is also
    // lowered to 20.
    o->halfPage = o->hdr.halfPage ? o->hdr.halfPage : static_cast<uint16_t>(o->maxKeys / 2);
    if (o->halfPage > o->maxKeys / 2) o->halfPage = static_cast<uint16_t>(o->maxKeys / 2);
    o->unique = o->hdr.unique;
    o->descend = o->curDescend = o->hdr.descend;
    o->custom = o->hdr.custom;
    // nextPage rounds the file size up to a page boundary: 5000 bytes give 5120.
    o->nextPage = static_cast<uint32_t>((o->fileSize + VL_NTX_PAGE - 1) / VL_NTX_PAGE * VL_NTX_PAGE);
    o->keyBlock = compileBlock(o->keyText);
    ok = o->keyBlock != nullptr;
    if (ok && !o->forText.empty()) {
      o->forBlock = compileBlock(o->forText);
      ok = o->forBlock != nullptr;
    }
  }
  if (ok) {
    o->keyField = plainField(area, o->keyText);
    // The order's name comes from the header, or else from the file name, upper-cased and cut to
    // VL_NTX_NAMELEN.
    o->name = o->hdr.orderName.empty() ? upper(nameOfFile(path)).substr(0, VL_NTX_NAMELEN) : o->hdr.orderName;
    if (o->hdr.type & VL_NTX_TYPE_LOCK4) a->lockScheme = 4;
    // The key type comes from the expression's value on the current record.
    if (vl_dbfReadRecord(a) == VL_SUCCESS) {
      VlItem tmp;
      tmp.type = VL_IT_NIL;
      // If the record cannot be read or the key cannot be had, the type stays 'C'.
      if (o->keyField ? VL_SELF(area, getValue, o->keyField, &tmp) == VL_SUCCESS
                      : VL_SELF(area, evalBlock, o->keyBlock) == VL_SUCCESS) {
        o->type = typeLetter(o->keyField ? &tmp : area->result);
      }
      vl_itemClear(&tmp);
    }
  }
  if (!ok) {
    o->raise(VL_EG_CORRUPTION, 1012);
    delete o;
    return VL_FAILURE;
  }
  NtxState* st = state(area);
  st->orders.push_back(o);
  // The first order opened takes the focus and moves the area to its top; later orders leave the
  // position alone.
  if (st->focus == 0) {
    st->focus = static_cast<int>(st->orders.size());
    return VL_SELF(area, goTop);
  }
  return VL_SUCCESS;
}

VlStatus ntxOrderListClear(VlArea* area) {
  if (VL_SELF(area, goCold) != VL_SUCCESS) return VL_FAILURE;
  closeOrders(area);
  return VL_SUCCESS;
}

VlStatus ntxOrderListFocus(VlArea* area, VlOrderInfo* info) {
  Order* cur = focused(area);
  // The previous focus name is returned before any change. An empty name, an unknown name or an
  // invalid number leaves no focus, which means the physical order.
  if (info->result) vl_itemPutC(info->result, cur ? cur->name.c_str() : "");
  if (info->order && !VL_IS_NIL(info->order)) {
    NtxState* st = state(area);
    Order* o = nullptr;
    if (VL_IS_NUMERIC(info->order) || VL_IS_STRING(info->order)) {
      if (VL_IS_STRING(info->order) && trim(vl_itemGetCPtr(info->order)).empty()) o = nullptr;
      else o = findOrder(area, info->order, nullptr);
    }
    st->focus = orderNumber(area, o);
  }
  return VL_SUCCESS;
}

VlStatus rebuildOne(VlArea* area, Order* o) {
  // The header is not checked, since the file is reset anyway. The version starts again at 0, and
  // writeFullHeader makes it 1.
  if (!o->lockWrite(false)) return VL_FAILURE;
  bool ok = resetFile(o);
  o->hdr.version = 0;
  if (ok) ok = buildIndex(area, o, nullptr);
  if (ok) ok = o->flushPages() && o->writeFullHeader();
  if (!o->unlockWrite()) ok = false;
  return ok ? VL_SUCCESS : VL_FAILURE;
}

VlStatus ntxOrderListRebuild(VlArea* area) {
  if (VL_SELF(area, goCold) != VL_SUCCESS || forcePending(area) != VL_SUCCESS) return VL_FAILURE;
  NtxState* st = N(area)->st;
  if (!st || st->orders.empty()) return VL_SUCCESS;
  // The focus is 0 while the orders are rebuilt and is put back afterwards, even when a rebuild
  // fails. A failure stops at that order; after success the area goes to the top.
  int focus = st->focus;
  st->focus = 0;
  VlStatus status = VL_SUCCESS;
  for (Order* o : st->orders) {
    if (rebuildOne(area, o) != VL_SUCCESS) {
      status = VL_FAILURE;
      break;
    }
  }
  st->focus = focus;
  if (status != VL_SUCCESS) return status;
  return VL_SELF(area, goTop);
}

VlStatus ntxOrderCreate(VlArea* area, VlOrderCreateInfo* info) {
  VlDbfArea* a = vl_dbfArea(area);
  if (VL_SELF(area, goCold) != VL_SUCCESS || forcePending(area) != VL_SUCCESS) return VL_FAILURE;
  VlOrderCondInfo* cond = info->cond ? info->cond : area->orderCond;
  // With no condition, or with an all-records condition that is not additive, every open order is
  // closed before the new one is made.
  if (!cond || (cond->all && !cond->additive)) closeOrders(area);

  std::string keyText = info->keyText && VL_IS_STRING(info->keyText)
                            ? trim(std::string(vl_itemGetCPtr(info->keyText), vl_itemGetCLen(info->keyText)))
                            : std::string();
  VlItem* keyBlock = nullptr;
  // A given codeblock is copied; otherwise the key text is compiled. If neither gives a block, a
  // syntax error naming the text is raised.
  if (info->keyBlock && VL_IS_BLOCK(info->keyBlock)) keyBlock = vl_itemNew(info->keyBlock);
  else if (!keyText.empty()) keyBlock = compileBlock(keyText);
  if (!keyBlock) {
    vl_rddRaise(area, VL_EG_SYNTAX, 1026, nullptr, 0, 0, nullptr, keyText.c_str());
    return VL_FAILURE;
  }
  auto* o = new Order;
  o->area = area;
  o->dbf = a;
  o->keyBlock = keyBlock;
  o->keyText = keyText;
  o->keyField = plainField(area, keyText);

  // The key's type and width come from its value on the blank record.
  uint32_t saved = a->recNo;
  // back returns to the saved record, or to record 0 when the saved number lies past the record
  // count.
  auto back = [&]() { VL_SELF(area, goTo, saved <= a->recCount ? saved : 0); };
  // On the blank record (record 0) a field has its full width, so a character key's length there
  // gives the key size.
  if (VL_SELF(area, goTo, 0) != VL_SUCCESS) {
    delete o;
    return VL_FAILURE;
  }
  VlItem val;
  val.type = VL_IT_NIL;
  bool evalOk = o->keyField ? VL_SELF(area, getValue, o->keyField, &val) == VL_SUCCESS
                            : (VL_SELF(area, evalBlock, keyBlock) == VL_SUCCESS && (vl_itemCopy(&val, area->result), true));
  if (!evalOk) {
    vl_itemClear(&val);
    back();
    delete o;
    return VL_FAILURE;
  }
  keyShape(&val, &o->type, &o->keySize, &o->keyDec);
  vl_itemClear(&val);
  // A key whose type cannot be stored, or whose size is 0, is refused with a data type or data
  // width error.
  if (o->type == 'U' || o->keySize == 0) {
    vl_rddRaise(area, o->type == 'U' ? VL_EG_DATATYPE : VL_EG_DATAWIDTH, 1026, nullptr, 0, 0);
    back();
    delete o;
    return VL_FAILURE;
  }
  if (cond) {
    if (cond->forBlock && VL_IS_BLOCK(cond->forBlock)) o->forBlock = vl_itemNew(cond->forBlock);
    else if (cond->forText && *cond->forText) o->forBlock = compileBlock(cond->forText);
    if (cond->forText) o->forText = trim(cond->forText);
    // A FOR text that does not compile, or a FOR condition that does not give a logical on the
    // blank record, refuses the order.
    if ((cond->forText && *cond->forText && !o->forBlock) ||
        (o->forBlock && (VL_SELF(area, evalBlock, o->forBlock) != VL_SUCCESS || !VL_IS_LOGICAL(area->result)))) {
      back();
      delete o;
      return VL_FAILURE;
    }
  }
  back();

  // File and order names.
  std::string file;
  if (info->bagName && VL_IS_STRING(info->bagName) && vl_itemGetCLen(info->bagName))
    file = trim(std::string(vl_itemGetCPtr(info->bagName), std::min<size_t>(vl_itemGetCLen(info->bagName), 255)));
  // Without a bag name the file is named after the table, with its extension replaced by ".ntx".
  if (file.empty()) {
    file = a->dataName ? a->dataName : "";
    size_t slash = file.find_last_of("/\\:");
    size_t dot = file.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
  }
  if (!hasExtension(file)) file += ".ntx";
  std::string tag = info->tagName && *info->tagName ? trim(info->tagName) : nameOfFile(file);
  // Order names are upper case and at most 10 characters; only a given tag name is written to the
  // header.
  o->name = upper(tag).substr(0, 10);
  o->maxKeys = vl_ntxMaxKeys(o->keySize);
  o->halfPage = static_cast<uint16_t>(o->maxKeys / 2);
  o->unique = info->unique;
  o->descend = o->curDescend = cond && cond->descending;
  o->custom = cond && cond->custom;
  o->temporary = cond && cond->temporary;
  o->hdr.type = static_cast<uint16_t>(VL_NTX_TYPE_BASE | (o->forBlock ? VL_NTX_TYPE_FOR : 0) |
                                      (a->lockScheme == 4 ? VL_NTX_TYPE_LOCK4 : 0));
  // Each slot takes the key plus 8 bytes, and that item size is stored in the header.
  o->hdr.itemSize = static_cast<uint16_t>(o->keySize + 8);
  o->hdr.keySize = o->keySize;
  o->hdr.keyDec = o->keyDec;
  o->hdr.maxKeys = o->maxKeys;
  o->hdr.halfPage = o->halfPage;
  o->hdr.keyExpr = keyText;
  o->hdr.forExpr = o->forText;
  o->hdr.unique = o->unique;
  o->hdr.descend = o->descend;
  o->hdr.custom = o->custom;
  if (info->tagName && *info->tagName) o->hdr.orderName = o->name;

  char path[VL_FS_PATH_MAX];
  std::snprintf(path, sizeof path, "%s", file.c_str());
  if (o->temporary) {
    o->handle = vl_fsCreateTemp(nullptr, 0, VL_FO_EXCLUSIVE, path);
  } else {
    // An index written over the table (or its memo) would destroy the data.
    char resolved[VL_FS_PATH_MAX] = "";
    vl_spFile(file.c_str(), resolved);
    char target[VL_FS_PATH_MAX] = "";
    vl_fsResolveName(resolved[0] ? resolved : file.c_str(), target);
    char dataRes[VL_FS_PATH_MAX] = "", memoRes[VL_FS_PATH_MAX] = "";
    if (a->dataName) vl_fsResolveName(a->dataName, dataRes);
    if (a->memoName) vl_fsResolveName(a->memoName, memoRes);
    bool clash = (dataRes[0] && !std::strcmp(target, dataRes)) || (memoRes[0] && !std::strcmp(target, memoRes));
    for (;;) {
      // On a clash nothing is created: an access error is raised once, and the loop ends whatever
      // the answer.
      o->handle = clash ? VL_FS_ERROR : vl_spCreateEx(file.c_str(), 0, a->shared ? VL_FO_DENYNONE : VL_FO_EXCLUSIVE);
      if (o->handle != VL_FS_ERROR) break;
      if (clash) vl_fsSetError(VL_FERR_ACCESS);
      if (vl_vmRequestQuery() || vl_rddRaise(area, VL_EG_CREATE, 1006, file.c_str(), static_cast<int>(vl_fsError()),
                                             VL_ERR_FLAG_RETRY | VL_ERR_FLAG_DEFAULT) != VL_ERR_RESULT_RETRY || clash) {
        delete o;
        return VL_FAILURE;
      }
    }
    // The stored path is the one vl_spFile finds for the created file, or else the name as given.
    if (!vl_spFile(file.c_str(), path)) std::snprintf(path, sizeof path, "%s", file.c_str());
  }
  if (o->handle == VL_FS_ERROR) {
    delete o;
    return VL_FAILURE;
  }
  o->fileName = path;
  // The file is new, so its header is not checked. A blank header page is written first, so the
  // file holds page 0 before any pages are added.
  bool ok = o->lockWrite(false);
  if (ok) {
    uint8_t blankHeader[VL_NTX_PAGE] = {};
    ok = vl_fsWriteAt(o->handle, blankHeader, VL_NTX_PAGE, 0) == VL_NTX_PAGE;
    if (!ok) o->raise(VL_EG_WRITE, 1011, 0, static_cast<int>(vl_fsError()));
    if (ok) ok = resetFile(o);
    if (ok) ok = buildIndex(area, o, cond);
    if (ok) ok = o->flushPages() && o->writeFullHeader();
    if (!o->unlockWrite()) ok = false;
  }
  if (!ok) {
    // A failed build leaves no index file behind.
    std::string name = o->fileName;
    bool temp = o->temporary;
    delete o;
    if (!temp) vl_fsDelete(name.c_str());
    return VL_FAILURE;
  }
  NtxState* st = state(area);
  // Orders still open are closed unless the condition is additive. The new order is then appended
  // and takes the focus, and the pending order condition is released.
  if (!(cond && cond->additive)) closeOrders(area);
  st->orders.push_back(o);
  st->focus = static_cast<int>(st->orders.size());
  if (area->orderCond) {
    vl_rddOrderCondRelease(area->orderCond);
    area->orderCond = nullptr;
  }
  return VL_SELF(area, goTop);
}

// ---- order information ----
VlStatus ntxOrderInfo(VlArea* area, uint16_t code, VlOrderInfo* info) {
  VlDbfArea* a = vl_dbfArea(area);
  VlItem* res = info->result;
  VlItem scratch;
  scratch.type = VL_IT_NIL;
  if (!res) res = &scratch;
  NtxState* st = N(area)->st;
  size_t orderCount = st ? st->orders.size() : 0;
  // These codes need no order: the extension, how many orders there are (a bag holds one), whether
  // the lock scheme is 2 or 4, and the lock offset of the scheme, taken from a throwaway Order
  // that needs only the table.
  switch (code) {
    case 8:
      vl_itemPutC(res, ".ntx");
      return VL_SUCCESS;
    case 9:
      if (info->bagName && VL_IS_STRING(info->bagName) && vl_itemGetCLen(info->bagName))
        vl_itemPutNI(res, orderCount ? 1 : 0);
      else
        vl_itemPutNI(res, static_cast<int>(orderCount));
      return VL_SUCCESS;
    case 29:
      vl_itemPutL(res, a->lockScheme == 2 || a->lockScheme == 4);
      return VL_SUCCESS;
    case 35: {
      Order tmp;
      tmp.dbf = a;
      uint64_t off, pool;
      tmp.lockLayout(&off, &pool);
      vl_itemPutND(res, static_cast<double>(off));
      return VL_SUCCESS;
    }
    default:
      break;
  }
  Order* o = findOrder(area, info->order, info->bagName);
  VlItem* nv = info->newValue;
  // With no order, each code answers a fixed default, except code 3, which moves to or reports a
  // record number, code 26, which gives the record count, and code 46, which is a plain skip.
  if (!o) {
    switch (code) {
      case 3:
        if (nv && VL_IS_NUMERIC(nv)) {
          VL_SELF(area, goTo, static_cast<uint32_t>(vl_itemGetNL(nv)));
          vl_itemPutL(res, true);
        } else {
          vl_itemPutNInt(res, a->recNo);
        }
        break;
      case 6:
      case 9:
      case 25: vl_itemPutNI(res, 0); break;
      case 10: vl_itemPutNI(res, -1); break;
      case 11:
      case 12:
      case 13:
      case 36:
      case 37:
      case 45: vl_itemPutL(res, false); break;
      case 26: {
        uint32_t n = 0;
        VL_SELF(area, recCount, &n);
        vl_itemPutNInt(res, n);
        break;
      }
      case 38:
      case 39:
      case 40:
      case 41:
      case 42:
      case 110:
      case 111: vl_itemClear(res); break;
      case 46:
        VL_SELF(area, skip, nv && VL_IS_NUMERIC(nv) && vl_itemGetND(nv) < 0 ? -1 : 1);
        vl_itemClear(res);
        break;
      default: vl_itemPutC(res, ""); break;
    }
    vl_itemClear(&scratch);
    return VL_SUCCESS;
  }
  VlStatus status = VL_SUCCESS;
  switch (code) {
    case 1: vl_itemPutC(res, o->forText.c_str()); break;
    case 2: vl_itemPutC(res, o->keyText.c_str()); break;
    case 3:
      // A new value n moves to the n-th key in the asked direction and scope and answers whether
      // it exists: n = 3 takes the first key and two steps on. An n below 1 goes to record 0.
      // Without a new value, the answer is the current record's key position.
      if (nv && VL_IS_NUMERIC(nv)) {
        long n = vl_itemGetNL(nv);
        if (VL_SELF(area, goCold) != VL_SUCCESS || !o->lockRead()) {
          vl_itemPutL(res, false);
          break;
        }
        Nav r = n >= 1 ? o->logicalFirst() : NAV_NONE;
        while (r == NAV_OK && --n > 0) r = o->logicalNext();
        uint32_t rec = r == NAV_OK ? o->curRec : 0;
        o->unlockRead();
        VL_SELF(area, goTo, rec);
        vl_itemPutL(res, r == NAV_OK);
      } else {
        long pos = 0;
        if (VL_SELF(area, goCold) == VL_SUCCESS && o->lockRead()) {
          o->keyPosition(pos);
          o->unlockRead();
        }
        vl_itemPutNL(res, pos);
      }
      break;
    case 5: vl_itemPutC(res, o->name.c_str()); break;
    case 6: vl_itemPutNI(res, orderNumber(area, o)); break;
    case 7:
    case 20: vl_itemPutC(res, o->fileName.c_str()); break;
    case 10: vl_itemPutNI(res, o->handle); break;
    case 11: vl_itemPutL(res, o->forBlock != nullptr); break;
    case 12:
      // The old direction is answered first; a logical new value then sets the direction asked
      // for. The tree stays as it is, and only the walking direction changes.
      vl_itemPutL(res, o->curDescend);
      if (nv && VL_IS_LOGICAL(nv)) {
        o->curDescend = vl_itemGetL(nv);
        o->keyValid = false;
      }
      break;
    case 13: vl_itemPutL(res, o->unique); break;
    case 24: vl_itemPutC(res, std::string(1, o->type).c_str()); break;
    case 25: vl_itemPutNI(res, o->keySize); break;
    case 26: {
      long n = 0;
      if (VL_SELF(area, goCold) == VL_SUCCESS && o->lockRead()) {
        if (!o->countKeys(n)) n = 0;
        o->unlockRead();
      }
      vl_itemPutNL(res, n);
      break;
    }
    case 36:
    case 37: {
      bool done = false;
      // Keys of a custom order are added or removed one at a time here, for the current record
      // only, when its FOR condition holds and its key lies in scope.
      if (o->custom && a->positioned && VL_SELF(area, goCold) == VL_SUCCESS && vl_dbfReadRecord(a) == VL_SUCCESS) {
        std::string key;
        bool passes = true;
        if (o->recordKey(key) && o->recordFor(passes) && passes && o->inScope(key) && o->lockWrite()) {
          if (code == 36) {
            long before = o->keyCount;
            done = o->addKey(key, a->recNo);
            (void)before;
          } else {
            done = o->deleteKey(key, a->recNo) == NAV_OK;
          }
          if (!o->unlockWrite()) done = false;
        }
      }
      vl_itemPutL(res, done);
      break;
    }
    // Answers the current record's key as a value of the order's type. A numeric key is decoded
    // and given a width of keySize less the decimals and point, so 13 and 2 give 10. A character
    // key is translated back to the current code page.
    case 38: {
      vl_itemClear(res);
      if (VL_SELF(area, goCold) != VL_SUCCESS || !o->lockRead()) break;
      Nav r = o->locateCurrent();
      std::string key = o->curKey;
      o->unlockRead();
      if (r != NAV_OK) break;
      if (o->type == 'N') {
        std::string text(key.size(), ' ');
        vl_ntxNumKeyDecode(key.data(), key.size(), &text[0]);
        vl_itemPutNDLen(res, std::atof(text.c_str()), static_cast<int>(o->keySize - (o->keyDec ? o->keyDec + 1 : 0)),
                        o->keyDec);
      } else if (o->type == 'D') {
        vl_itemPutDS(res, key.c_str());
      } else if (o->type == 'L') {
        vl_itemPutL(res, key[0] == 'T');
      } else {
        if (a->cdp && a->cdp != vl_cdpCurrent()) vl_cdpTranslate(&key[0], key.size(), a->cdp, vl_cdpCurrent());
        vl_itemPutCL(res, key.data(), key.size());
      }
      break;
    }
    case 39:
    case 40:
    case 41:
    case 42: {
      // Codes 39 and 41 concern the top scope, 40 and 42 the bottom one, and the old value is
      // answered first. 39 and 40 set the scope only when the new value's type matches the key's;
      // 41 and 42 clear it.
      Scope& s = o->scopes[(code == 39 || code == 41) ? 0 : 1];
      if (s.set && s.item) vl_itemCopy(res, s.item);
      else vl_itemClear(res);
      bool clear = code >= 41;
      if (!clear && nv && !VL_IS_NIL(nv) && typeLetter(nv) == o->type) {
        releaseItem(s.item);
        s.item = vl_itemNew(nv);
        o->keyFromItem(nv, s.key, false);
        s.set = true;
        o->keyCount = -1;
      } else if (clear) {
        releaseItem(s.item);
        s.set = false;
        s.key.clear();
      }
      break;
    }
    case 45: vl_itemPutL(res, o->custom); break;
    case 46: {
      vl_itemClear(res);
      // Moves past every key equal to the current one in the asked direction. Running out backward
      // lands on the first key with BOF set; running out forward ends at record 0.
      bool back = nv && VL_IS_NUMERIC(nv) && vl_itemGetND(nv) < 0;
      if (VL_SELF(area, goCold) != VL_SUCCESS || !o->lockRead()) break;
      Nav r = o->locateCurrent();
      uint32_t target = 0;
      bool bof = false;
      if (r == NAV_OK) {
        std::string start = o->curKey;
        do r = back ? o->logicalPrev() : o->logicalNext();
        while (r == NAV_OK && o->cmpKeys(start, o->curKey, true) == 0);
        if (r == NAV_OK) {
          target = o->curRec;
        } else if (back && r == NAV_NONE) {
          r = o->logicalFirst();
          target = r == NAV_OK ? o->curRec : 0;
          bof = true;
        }
      }
      o->unlockRead();
      VL_SELF(area, goTo, target);
      if (bof) area->bof = true;
      break;
    }
    // The number of keys gathered so far by a running build, or 0 when no build is running.
    case 50: vl_itemPutNL(res, st ? st->buildCount : 0); break;
    case 110:
    case 111:
      // Both scopes are cleared. Code 110 with a value of the key's type then sets both to that
      // value, so only keys that begin with it remain.
      for (int i = 0; i < 2; ++i) {
        Scope& s = o->scopes[i];
        releaseItem(s.item);
        s.set = false;
        s.key.clear();
        if (code == 110 && nv && !VL_IS_NIL(nv) && typeLetter(nv) == o->type) {
          s.item = vl_itemNew(nv);
          o->keyFromItem(nv, s.key, false);
          s.set = true;
        }
      }
      vl_itemClear(res);
      break;
    default: vl_itemPutC(res, ""); break;
  }
  vl_itemClear(&scratch);
  return status;
}

// ---- whole-table operations ----
VlStatus ntxPack(VlArea* area) {
  // Pack changes the table under the orders, so every order is rebuilt from the packed table.
  if (VL_SUPER(s_super, area, pack) != VL_SUCCESS) return VL_FAILURE;
  return ntxOrderListRebuild(area);
}

VlStatus ntxZap(VlArea* area) {
  if (VL_SUPER(s_super, area, zap) != VL_SUCCESS) return VL_FAILURE;
  NtxState* st = N(area)->st;
  if (st) {
    for (Order* o : st->orders) {
      // Each file is cut to its header plus one empty root, with version 0 before writeFullHeader;
      // the first failure ends the zap.
      if (!o->lockWrite(false)) return VL_FAILURE;
      bool ok = resetFile(o);
      o->hdr.version = 0;
      uint32_t root = ok ? o->newPage() : 0;
      if (root) {
        o->hdr.root = root;
        o->keyCount = 0;
        ok = o->flushPages() && o->writeFullHeader();
      } else {
        ok = false;
      }
      if (!o->unlockWrite() || !ok) return VL_FAILURE;
    }
  }
  return VL_SELF(area, goTop);
}

VlStatus ntxFlush(VlArea* area) {
  // The parent flushes first. Index files are committed only when hard commit is set, and only
  // when something was written since their last commit.
  VlStatus status = VL_SUPER(s_super, area, flush);
  NtxState* st = N(area)->st;
  if (st && vl_set.hardCommit) {
    for (Order* o : st->orders) {
      if (o->needsCommit && o->handle != VL_FS_ERROR) {
        o->needsCommit = false;
        if (!vl_fsCommit(o->handle)) status = VL_FAILURE;
      }
    }
  }
  return status;
}

VlStatus ntxClose(VlArea* area) {
  // goCold runs first, so the current record's key changes reach the files, which closeOrders then
  // flushes.
  VL_SELF(area, goCold);
  NtxArea* n = N(area);
  if (n->st) {
    closeOrders(area);
    delete n->st;
    n->st = nullptr;
  }
  return VL_SUPER(s_super, area, close);
}

VlStatus ntxRelease(VlArea* area) {
  // Release frees the order state without writing any pages.
  NtxArea* n = N(area);
  if (n->st) {
    delete n->st;
    n->st = nullptr;
  }
  return VL_SUPER(s_super, area, release);
}

VlStatus ntxStructSize(VlArea*, uint16_t* size) {
  *size = sizeof(NtxArea);
  return VL_SUCCESS;
}

VlStatus ntxSysName(VlArea*, char* buffer) {
  // VL_NTXCHECK compares against this name to recognise areas of this driver.
  std::snprintf(buffer, VL_RDD_NAME_LEN + 1, "%s", "DBFNTX");
  return VL_SUCCESS;
}

VlRddFuncs makeTable() {
  // Only the slots set here are filled; every other slot of this table is left empty.
  VlRddFuncs t{};
  t.goBottom = ntxGoBottom;
  t.goTop = ntxGoTop;
  t.seek = ntxSeek;
  t.skipRaw = ntxSkipRaw;
  t.flush = ntxFlush;
  t.goCold = ntxGoCold;
  t.goHot = ntxGoHot;
  t.close = ntxClose;
  t.release = ntxRelease;
  t.structSize = ntxStructSize;
  t.sysName = ntxSysName;
  t.pack = ntxPack;
  t.zap = ntxZap;
  t.orderListAdd = ntxOrderListAdd;
  t.orderListClear = ntxOrderListClear;
  t.orderListFocus = ntxOrderListFocus;
  t.orderListRebuild = ntxOrderListRebuild;
  t.orderCreate = ntxOrderCreate;
  t.orderInfo = ntxOrderInfo;
  return t;
}

const VlRddFuncs s_ntxTable = makeTable();

}  // namespace

bool vl_ntxCheckArea(VlArea* area, std::string* report) {
  NtxState* st = N(area)->st;
  if (!st) return true;
  // Each order is checked under its own read lock, one after another. The first fault ends the
  // check, with its description in report.
  for (Order* o : st->orders) {
    if (!o->lockRead()) {
      if (report) *report = o->name + ": cannot lock";
      return false;
    }
    // Walks every page: keys in order inside each page and against the separators above,
    // children present in inner pages only, leaves all at one depth, counts within bounds.
    struct Walk {
      Order* o;
      std::string* report;
      int leafDepth = -1;
      std::unordered_set<uint32_t> seen;
      bool fail(const std::string& why) {
        if (report) *report = o->name + ": " + why;
        return false;
      }
      // Each child i must hold keys between separators i - 1 and i; the first and last children
      // take the bound passed down from above on their open side. The depth bound and seen keep
      // the walk finite on a damaged file.
      bool page(uint32_t off, int depth, const std::string* lo, const std::string* hi, bool isRoot) {
        if (depth > VL_NTX_MAXDEPTH || !seen.insert(off).second) return fail("page visited twice");
        VlNtxNode node;
        if (!o->readNode(off, node)) return fail("unreadable page");
        size_t n = node.items.size();
        if (!isRoot && n < o->halfPage) return fail("page " + std::to_string(off) + " holds too few keys");
        // A page with a right child is an inner page, and every slot of an inner page must have a
        // child; in a leaf no slot may have one.
        bool leaf = node.right == 0;
        for (size_t i = 0; i < n; ++i) {
          if ((node.items[i].child == 0) != leaf) return fail("mixed leaf and inner slots");
          const std::string& k = node.items[i].key;
          if (i > 0 && o->cmpKeys(node.items[i - 1].key, k, true) > 0) return fail("keys out of order in a page");
          if (lo && o->cmpKeys(*lo, k, true) > 0) return fail("key below its separator");
          if (hi && o->cmpKeys(k, *hi, true) > 0) return fail("key above its separator");
          if (o->unique && i > 0 && o->cmpKeys(node.items[i - 1].key, k, true) == 0) return fail("duplicate key");
        }
        if (leaf) {
          if (leafDepth < 0) leafDepth = depth;
          else if (leafDepth != depth) return fail("leaves at different depths");
          return true;
        }
        for (size_t i = 0; i <= n; ++i) {
          const std::string* clo = i == 0 ? lo : &node.items[i - 1].key;
          const std::string* chi = i == n ? hi : &node.items[i].key;
          uint32_t child = i == n ? node.right : node.items[i].child;
          std::string cl = clo ? *clo : std::string(), ch = chi ? *chi : std::string();
          if (!page(child, depth + 1, clo ? &cl : nullptr, chi ? &ch : nullptr, false)) return false;
        }
        return true;
      }
    } w{o, report, -1, {}};
    bool ok = w.page(o->hdr.root, 0, nullptr, nullptr, true);
    o->unlockRead();
    if (!ok) return false;
  }
  return true;
}

bool vl_ntxOrderKeys(VlArea* area, int order, std::vector<std::pair<std::string, uint32_t>>* out) {
  NtxState* st = N(area)->st;
  out->clear();
  // Keys come in tree order through first and next, so scopes and the asked direction play no
  // part. The result is false for an order number out of range or after a read error.
  if (!st || order < 1 || order > static_cast<int>(st->orders.size())) return false;
  Order* o = st->orders[order - 1];
  if (!o->lockRead()) return false;
  Nav r = o->first();
  while (r == NAV_OK) {
    out->emplace_back(o->curKey, o->curRec);
    r = o->next();
  }
  o->unlockRead();
  return r != NAV_FAIL;
}

VL_FUNC(DBFNTX_GETFUNCTABLE) {
  auto* count = static_cast<uint16_t*>(vl_parptr(1));
  auto* table = static_cast<VlRddFuncs*>(vl_parptr(2));
  // The slot count is handed back even when no table is given.
  if (count) *count = VL_RDD_SLOT_COUNT;
  if (!table) {
    vl_retni(VL_FAILURE);
    return;
  }
  VlStatus status = VL_FAILURE;
  // The parent is the first of DBFDBT, DBFFPT and DBF that can be inherited from.
  for (const char* parent : {"DBFDBT", "DBFFPT", "DBF"}) {
    status = vl_rddInherit(table, &s_ntxTable, &s_super, parent);
    if (status == VL_SUCCESS) break;
  }
  vl_retni(status);
}

// VL_NTXCHECK(): "" when every open order of the current area is a sound tree, else what is
// wrong with the first one that is not.
VL_FUNC(VL_NTXCHECK) {
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  std::string report;
  char name[VL_RDD_NAME_LEN + 1] = "";
  if (area) VL_SELF(area, sysName, name);
  // The check runs only for an area of this driver, whose memory is an NtxArea; any other area
  // answers "".
  if (area && !std::strcmp(name, "DBFNTX") && !vl_ntxCheckArea(area, &report)) {
    vl_retc(report.c_str());
    return;
  }
  vl_retc("");
}

VL_FUNC(DBFNTXINIT) {
  // DBF is registered before DBFNTX.
  vl_rddRegisterChecked("DBF", VL_RDD_TYPE_TABLE);
  vl_rddRegisterChecked("DBFNTX", VL_RDD_TYPE_TABLE);
  vl_ret();
}

VL_NATIVE_MODULE(dbfntx1, VL_FUNCENTRY(DBFNTX_GETFUNCTABLE), VL_FUNCENTRY(DBFNTXINIT), VL_FUNCENTRY(VL_NTXCHECK));
