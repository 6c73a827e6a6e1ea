// The file layer over POSIX: handles, share modes, byte-range locks, name conversion and
// case-insensitive resolution, searches, temporary files and the last file error.
//
// Invariants:
//  1. A handle is the descriptor number of a file this layer opened (or 0-2); s_files[fd].open
//     says whether the layer owns it. Every descriptor is opened O_CLOEXEC and never duplicated,
//     so its open-file-description locks live exactly as long as the handle.
//  2. Every lock taken here is an open-file-description lock (F_OFD_*), which belongs to the
//     handle and is released only by its own unlock or close; never a process-wide POSIX lock,
//     which any close of the same file by the process would drop.
//  3. The kernel's lock state of a handle over [0, VL_FS_RESERVED_BASE) is always the
//     combination of its lock list: exclusive where an exclusive entry covers, shared where only
//     shared entries cover, none elsewhere (see applyState).
//  4. Share modes: while open, a handle holds shared locks on the reserved bytes that describe it
//     (OPEN always; ACCESS_READ/WRITE for its access; DENY_READ/WRITE for its share mode). An
//     open takes its bytes first and then looks for conflicting bytes of other handles; while it
//     does so it also holds PENDING, so that an opener that meets a conflict can tell a settled
//     holder (fail at once) from another opener in the middle of the same dance (back off, retry).
#include "filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../rtl/dates.h"
#include "../rtl/set.h"
#include "../vm/xmem.h"

namespace {

// ---- last error ----

uint32_t s_error;
// The code exactly as setWin received it. s_error differs from it only in reporting
// VL_FERR_ALREADY_EXISTS as VL_FERR_ACCESS, so a caller that must tell a name collision from a
// refusal reads this word, as vl_fsCreateTemp does.
uint32_t s_osError;
// The errno behind the last error. It is 0 when the error did not come from a system call: a share
// conflict, an injected fault, a range that is not locked, or a set error.
int s_errno;

// Every successful public operation ends here, so the three words always describe the most recent
// call and never an older failure.
void setOk() {
  s_error = s_osError = 0;
  s_errno = 0;
}

// Leaves s_errno as it is: callers that know the errno set it themselves, before this call
// (setErrno) or after it (faultSlow clears it).
void setWin(uint32_t code) {
  s_osError = code;
  s_error = code == VL_FERR_ALREADY_EXISTS ? VL_FERR_ACCESS : code;
}

// Several errnos fold into one code, for example EAGAIN and ENOLCK both become VL_FERR_LOCK, and
// an errno not listed becomes VL_FERR_GEN_FAILURE.
uint32_t mapErrno(int e) {
  switch (e) {
    case 0: return VL_FERR_NONE;
    case ENOENT: return VL_FERR_NOT_FOUND;
    case ENOTDIR: case ELOOP: return VL_FERR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return VL_FERR_TOO_MANY_OPEN;
    case EACCES: case EPERM: case EISDIR: return VL_FERR_ACCESS;
    case EBADF: return VL_FERR_INVALID_HANDLE;
    case ENOMEM: return VL_FERR_NO_MEMORY;
    case EROFS: return VL_FERR_WRITE_PROTECT;
    case EXDEV: return VL_FERR_NOT_SAME_DEVICE;
    case ESPIPE: return VL_FERR_SEEK;
    case EAGAIN: case ENOLCK: return VL_FERR_LOCK;
    case ENOSPC: case EDQUOT: return VL_FERR_DISK_FULL;
    case EINVAL: case EOVERFLOW: return VL_FERR_INVALID_PARAM;
    case EEXIST: return VL_FERR_ALREADY_EXISTS;
    case ENOTEMPTY: return VL_FERR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return VL_FERR_NAME_TOO_LONG;
    case EFBIG: return VL_FERR_FILE_TOO_LARGE;
    case EBUSY: case ETXTBSY: return VL_FERR_SHARING;
    default: return VL_FERR_GEN_FAILURE;
  }
}

// Example: setErrno(EEXIST) leaves s_errno EEXIST, s_osError VL_FERR_ALREADY_EXISTS and s_error
// VL_FERR_ACCESS.
void setErrno(int e) {
  s_errno = e;
  setWin(mapErrno(e));
}

// ---- fault injection ----

bool s_faultArmed;
// Per operation, the count of calls left before one fails; 0 means that operation is not armed.
uint32_t s_faultCountdown[VL_FSF_COUNT];
// The code an armed operation reports when its countdown reaches zero.
uint32_t s_faultError[VL_FSF_COUNT];
// Bytes the write operations may still put out; UINT64_MAX means no limit.
uint64_t s_writeBudget = UINT64_MAX;
// Set when an injected fault takes effect and kept until that operation is armed again or reset,
// so a test can ask afterwards through vl_fsFaultFired.
bool s_faultFired[VL_FSF_COUNT];

// Recomputes the one flag the fast path tests, so that with nothing armed each operation pays a
// single load of s_faultArmed.
void rearm() {
  s_faultArmed = s_writeBudget != UINT64_MAX;
  for (uint32_t c : s_faultCountdown) s_faultArmed = s_faultArmed || c != 0;
}

// Pre-decrement: with a countdown of 3, calls one and two pass (leaving 2, then 1) and call three
// reaches 0 and fails. The countdown then stays 0, so the fault fires once only.
bool faultSlow(VlFsFaultOp op) {
  if (s_faultCountdown[op] == 0 || --s_faultCountdown[op] != 0) return false;
  s_faultFired[op] = true;
  setWin(s_faultError[op]);
  s_errno = 0;
  rearm();
  return true;
}

// Callers test this before doing any work, so an injected failure leaves the file and the handle
// untouched.
inline bool fault(VlFsFaultOp op) { return s_faultArmed && faultSlow(op); }

// ---- handles ----

struct LockRec {
  uint64_t start, end;  // [start, end)
  bool shared;
};

// One record per descriptor number, indexed by the handle itself.
struct FileRec {
  bool open = false;
  // Only regular files get share bytes, a read loop that fills the whole count, and views.
  bool regular = false;
  // The access the caller asked for. The descriptor is often opened wider (read-write), so canRead
  // and canWrite enforce this field, not the descriptor.
  uint8_t access = VL_FO_READWRITE;
  // The entries exactly as vl_fsLockLarge granted them; an unlock must name one of them by its
  // exact start and end.
  std::vector<LockRec> locks;
};

// Grown on demand to the highest descriptor seen and never shrunk; a closed handle keeps its
// record with open false.
std::vector<FileRec> s_files;

// A handle above 2 that this layer did not open is refused, and a negative one always is.
FileRec* recordOf(VlFHandle h) {
  if (h < 0) return nullptr;
  if (static_cast<size_t>(h) < s_files.size() && s_files[h].open) return &s_files[h];
  if (h > 2) return nullptr;
  // The standard handles are adopted on first use, when the descriptor is open.
  struct stat st;
  // A standard descriptor that is closed in this process is not adopted, so the call fails as for
  // any unknown handle.
  if (fstat(h, &st) != 0) return nullptr;
  if (s_files.size() <= static_cast<size_t>(h)) s_files.resize(h + 1);
  FileRec& r = s_files[h];
  r.open = true;
  r.regular = S_ISREG(st.st_mode);
  r.access = VL_FO_READWRITE;
  r.locks.clear();
  return &r;
}

// As recordOf, but also sets EBADF and VL_FERR_INVALID_HANDLE, so each public operation only has
// to return.
FileRec* validHandle(VlFHandle h) {
  FileRec* r = recordOf(h);
  if (!r) {
    s_errno = EBADF;
    setWin(VL_FERR_INVALID_HANDLE);
  }
  return r;
}

// A descriptor number may come back after a close; the record is reused and the locks of the
// earlier file are cleared.
void adopt(int fd, uint8_t access, bool regular) {
  if (s_files.size() <= static_cast<size_t>(fd)) s_files.resize(fd + 1);
  FileRec& r = s_files[fd];
  r.open = true;
  r.regular = regular;
  r.access = access;
  r.locks.clear();
}

bool canRead(const FileRec* r) { return r->access == VL_FO_READ || r->access == VL_FO_READWRITE; }
bool canWrite(const FileRec* r) { return r->access == VL_FO_WRITE || r->access == VL_FO_READWRITE; }

// ---- open-file-description locks ----

int ofdLock(int fd, short type, uint64_t start, uint64_t len, bool wait) {
  // Returns 0 or the errno. With wait, F_OFD_SETLKW blocks until the range is granted; a signal
  // interrupting it (EINTR) restarts the request instead of failing it.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);  // 0 = to the end of the offset space
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// 1 when another open file description holds a lock overlapping the range, 0 when none, -1 when
// the test itself failed.
int ofdHeldByOthers(int fd, uint64_t start, uint64_t len) {
  // F_OFD_GETLK with F_WRLCK reports any lock that would conflict, shared or exclusive, held
  // through another open file description, including other descriptors of this same process. Locks
  // held through fd itself never count.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  // The kernel rewrites l_type to F_UNLCK only when nothing conflicts.
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// ---- share modes ----

enum ShareByte : uint64_t { SB_OPEN, SB_PENDING, SB_ACC_READ, SB_ACC_WRITE, SB_DENY_READ, SB_DENY_WRITE, SB_COUNT };

// Which of the four share bytes beyond SB_OPEN an open must hold.
struct ShareWant {
  bool accRead, accWrite, denyRead, denyWrite;
};

// Example: VL_FO_READ with VL_FO_DENYWRITE gives accRead and denyWrite; VL_FO_EXCLUSIVE sets both
// deny flags.
ShareWant shareWant(uint32_t access, uint32_t share) {
  ShareWant w{};
  w.accRead = access == VL_FO_READ || access == VL_FO_READWRITE;
  w.accWrite = access == VL_FO_WRITE || access == VL_FO_READWRITE;
  w.denyRead = share == VL_FO_EXCLUSIVE || share == VL_FO_DENYREAD;
  w.denyWrite = share == VL_FO_EXCLUSIVE || share == VL_FO_DENYWRITE;
  return w;
}

// Shared locks, so that any number of handles can hold the same byte at once: holding marks
// presence, which otherHolds detects in other descriptions.
int holdShareByte(int fd, uint64_t b) { return ofdLock(fd, F_RDLCK, VL_FS_RESERVED_BASE + b, 1, false); }
int otherHolds(int fd, uint64_t b) { return ofdHeldByOthers(fd, VL_FS_RESERVED_BASE + b, 1); }
// Length 0 unlocks from the reserved base to the end of the offset space, every share byte at
// once; byte-range locks below the base are not touched.
void dropShareBytes(int fd) { ofdLock(fd, F_UNLCK, VL_FS_RESERVED_BASE, 0, false); }

// Takes the handle's share bytes and checks them against every other handle of the file.
// Returns 0 when the open may go on (also when the file system offers no such locks: the open
// is then not protected), VL_FERR_SHARING on a conflict.
uint32_t shareAcquire(int fd, const ShareWant& w) {
  // Up to 40 tries, and only while the conflict is with another opener that is itself in the
  // middle of shareAcquire.
  for (int attempt = 0; attempt < 40; ++attempt) {
    // PENDING is taken first, so another opener sees this open in progress before any of its other
    // bytes appear.
    int rc = holdShareByte(fd, SB_PENDING);
    if (rc == 0) rc = holdShareByte(fd, SB_OPEN);
    if (rc == 0 && w.accRead) rc = holdShareByte(fd, SB_ACC_READ);
    if (rc == 0 && w.accWrite) rc = holdShareByte(fd, SB_ACC_WRITE);
    if (rc == 0 && w.denyRead) rc = holdShareByte(fd, SB_DENY_READ);
    if (rc == 0 && w.denyWrite) rc = holdShareByte(fd, SB_DENY_WRITE);
    // A failure to take a byte means the file system (or descriptor) does not support these locks;
    // the open goes on unprotected rather than failing.
    if (rc != 0) {
      dropShareBytes(fd);
      return 0;  // no locks on this file system (or a descriptor that cannot hold them)
    }
    // Each wanted access is tested against the others' deny bytes and each wanted deny against the
    // others' access bytes. Example: handle A holds ACC_READ; B asks for DENY_READ, so B meets a
    // conflict.
    bool conflict = (w.accRead && otherHolds(fd, SB_DENY_READ) == 1) ||
                    (w.accWrite && otherHolds(fd, SB_DENY_WRITE) == 1) ||
                    (w.denyRead && otherHolds(fd, SB_ACC_READ) == 1) ||
                    (w.denyWrite && otherHolds(fd, SB_ACC_WRITE) == 1);
    if (!conflict) {
      // Only PENDING is released; the other bytes keep describing this handle until its close.
      ofdLock(fd, F_UNLCK, VL_FS_RESERVED_BASE + SB_PENDING, 1, false);
      return 0;
    }
    // All bytes go before PENDING is checked, so two openers that met each other both step back
    // instead of each holding bytes that block the other.
    dropShareBytes(fd);
    // Nobody else in the middle of an open: the conflict is with a settled handle.
    if (otherHolds(fd, SB_PENDING) != 1) return VL_FERR_SHARING;
    // The pause cycles through 0.5, 1, 1.5 and 2 ms: attempt 5 gives 500000 × (1 + 1) ns, that is
    // 1 ms.
    struct timespec ts = {0, 500000L * (1 + attempt % 4)};
    nanosleep(&ts, nullptr);
  }
  // Still conflicting after 40 tries: reported as a sharing error like a settled holder.
  return VL_FERR_SHARING;
}

// True when some handle of this layer (in any process) has the file open.
bool openElsewhere(const char* path) {
  // A description of its own, so every handle of this layer, in this process too, counts as
  // another holder. O_NONBLOCK keeps the open of a FIFO from waiting.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // A file that is not regular never holds share bytes, so it is never reported as open elsewhere.
  bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && otherHolds(fd, SB_OPEN) == 1;
  ::close(fd);
  return held;
}

// ---- byte-range locks of a handle ----

// The combined state at the point x of the entries `others` plus `extra` (when not null):
// 0 none, 1 shared, 2 exclusive.
int stateAt(const std::vector<LockRec>& others, const LockRec* extra, uint64_t x) {
  // Example: others [{0,10,shared}], extra {5,15,exclusive}: x = 2 gives 1, x = 7 gives 2, x = 12
  // gives 2 from extra alone.
  int s = 0;
  if (extra && extra->start <= x && x < extra->end) s = extra->shared ? 1 : 2;
  for (const LockRec& l : others) {
    // Exclusive is the highest state, so the rest of the list cannot change the answer.
    if (s == 2) break;
    if (l.start <= x && x < l.end) s = l.shared ? std::max(s, 1) : 2;
  }
  return s;
}

// Adds (or removes) the entry `changed` and brings the kernel's state over its range to the new
// combination; `others` are the handle's other entries that overlap it (usually none). Only a
// change from none to a lock can fail (another handle holds the bytes); then what this call
// changed is put back and the errno is returned.
int applyChange(int fd, const std::vector<LockRec>& others, const LockRec& changed, bool adding, bool wait) {
  // Indexed by the state numbers of stateAt: 0 unlocks, 1 takes a read lock, 2 a write lock.
  static const short kType[] = {F_UNLCK, F_RDLCK, F_WRLCK};
  uint64_t a = changed.start, b = changed.end;
  // Nothing of this handle overlaps, so the new kernel state over the whole range is simply the
  // changed entry's, or none when removing it.
  if (others.empty()) {
    int now = adding ? (changed.shared ? 1 : 2) : 0;
    // Waiting is only asked for when adding: an unlock never blocks.
    return ofdLock(fd, kType[now], a, b - a, wait && adding);
  }
  // The range is split at every boundary of an overlapping entry that falls inside it, so the
  // combined state is constant over each piece.
  std::vector<uint64_t> cuts{a, b};
  for (const LockRec& l : others) {
    if (l.start > a && l.start < b) cuts.push_back(l.start);
    if (l.end > a && l.end < b) cuts.push_back(l.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // When adding, the changed entry belongs to the new state; when removing, to the old one.
  auto was = [&](uint64_t x) { return stateAt(others, adding ? nullptr : &changed, x); };
  auto now = [&](uint64_t x) { return stateAt(others, adding ? &changed : nullptr, x); };
  // Example: adding shared [0,20) over others [{5,10,shared}] gives cuts 0, 5, 10, 20; pieces
  // [0,5) and [10,20) go from 0 to 1 and take read locks, while [5,10) stays 1 and is skipped.
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    int w = was(cuts[i]), n = now(cuts[i]);
    if (w == n) continue;
    // Only a piece going from none to a lock may wait; changes on pieces this handle already locks
    // are not blocked by others.
    int rc = ofdLock(fd, kType[n], cuts[i], cuts[i + 1] - cuts[i], wait && w == 0);
    if (rc != 0) {
      // On failure the pieces before the failing one that were changed are put back to their old
      // state, without waiting; later pieces were never touched.
      for (size_t j = 0; j < i; ++j)
        if (was(cuts[j]) != now(cuts[j])) ofdLock(fd, kType[was(cuts[j])], cuts[j], cuts[j + 1] - cuts[j], false);
      return rc;
    }
  }
  return 0;
}

// ---- names ----

char separator() {
  // The separator from the settings, or '/' when it is 0.
  char c = vl_set.dirSeparator;
  return c ? c : '/';
}

// '/' always counts as a separator, whatever the setting.
bool isSep(char c) { return c == '/' || c == separator(); }

// ASCII only: bytes outside A-Z and a-z are compared unchanged, so names in other scripts match
// only byte for byte.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Both strings must end together: the loop stops at the first terminator and the final test
// requires the other to be at its terminator too.
bool equalNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (asciiLower(*a) != asciiLower(*b)) return false;
  return *a == *b;
}

// Any mode other than lower or upper leaves the text as it is.
void applyCase(char* s, size_t n, int mode) {
  if (mode == VL_CASE_LOWER)
    for (size_t i = 0; i < n; ++i) s[i] = asciiLower(s[i]);
  else if (mode == VL_CASE_UPPER)
    for (size_t i = 0; i < n; ++i) s[i] = asciiUpper(s[i]);
}

// Converts into out; false (with the last error set) when the name is missing, empty or too long.
bool convert(const char* name, char* out, bool trim) {
  if (!name) {
    setWin(VL_FERR_INVALID_NAME);
    return false;
  }
  size_t len = std::strlen(name);
  // Only blanks are trimmed, leading and trailing, and only when the caller asks and the setting
  // allows.
  if (trim && vl_set.trimFileName) {
    while (len && *name == ' ') ++name, --len;
    while (len && name[len - 1] == ' ') --len;
  }
  // The limit keeps room for the terminator: a name of VL_FS_PATH_MAX - 1 characters is the
  // longest accepted.
  if (len >= VL_FS_PATH_MAX) {
    s_errno = ENAMETOOLONG;
    setWin(VL_FERR_NAME_TOO_LONG);
    return false;
  }
  std::memcpy(out, name, len);
  out[len] = '\0';
  char sep = separator();
  // Example with separator '/': "DATA\Cust.DBF" becomes "DATA/Cust.DBF". With '\' as the separator
  // nothing is replaced.
  if (sep != '\\')
    for (size_t i = 0; i < len; ++i)
      if (out[i] == '\\') out[i] = sep;
  // The index just after the last separator: in "data/Cust.DBF" it is 5, so the file case applies
  // to "Cust.DBF" and the directory case to "data/".
  size_t filePart = 0;
  for (size_t i = 0; i < len; ++i)
    if (isSep(out[i])) filePart = i + 1;
  applyCase(out + filePart, len - filePart, vl_set.fileCase);
  applyCase(out, filePart, vl_set.dirCase);
  return true;
}

// lstat, so a symbolic link whose target is missing still counts as an existing entry.
bool entryExists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The one entry of dir equal to name without regard to case; the count of such entries (0, 1 or 2
// meaning "several").
int findNoCase(const std::string& dir, const std::string& name, std::string& match) {
  // An empty dir means the current directory. The scan stops at a second match, so the count tells
  // "one" from "several".
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    if (equalNoCase(e->d_name, name.c_str())) {
      match = e->d_name;
      if (++count > 1) break;
    }
  }
  closedir(d);
  return count;
}

// Resolves a converted name to the entry stored on disk. True when it exists; otherwise `out` is
// the name with the directories that were found and *dirMissing tells whether a directory of it
// is missing (path not found) or only the last part (file not found).
bool resolve(const char* conv, std::string& out, bool* dirMissing = nullptr) {
  // Components are resolved left to right: the exact name first, then a single entry equal without
  // regard to case.
  if (dirMissing) *dirMissing = false;
  out = conv;
  // The name exists as converted: no directory is scanned.
  if (entryExists(out)) return true;
  out.clear();
  const char* p = conv;
  // Leading slashes collapse into one, keeping the path absolute.
  if (*p == '/') {
    out.assign(1, '/');
    while (*p == '/') ++p;
  }
  while (*p) {
    const char* slash = std::strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    std::string comp(p, n);
    const char* next = p + n;
    while (*next == '/') ++next;
    std::string cand = out + comp;
    // "." and ".." are taken as they are, never searched for.
    if (comp == "." || comp == ".." || entryExists(cand)) {
      out = cand;
    } else {
      std::string match;
      // Two entries that differ only in case are ambiguous and treated as not found.
      if (findNoCase(out, comp, match) == 1) {
        out += match;
      } else {
        struct stat st;
        // Whether the part resolved so far is a directory decides between file and path not found
        // when the last component is missing.
        bool inDirectory = out.empty() || (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        // The result is the part found plus the rest unchanged. Example: "Data/x/y.dbf" with
        // "data" found and x missing gives "data/x/y.dbf" and dirMissing true, since "y.dbf" still
        // follows.
        out = cand;
        if (slash) out += slash;
        if (dirMissing) *dirMissing = *next != '\0' || !inDirectory;
        return false;
      }
    }
    // Runs of separators in the input become one slash in the result.
    if (slash) out += '/';
    p = next;
  }
  // After every component is found the whole path is checked once more, which matters when "." or
  // ".." components were taken unchecked.
  return entryExists(out);
}

void setNotFound(bool dirMissing) {
  s_errno = ENOENT;
  setWin(dirMissing ? VL_FERR_PATH_NOT_FOUND : VL_FERR_NOT_FOUND);
}

// An errno from a call on a name: ENOENT is told apart into file and path not found.
void setNameErrno(int e, const char* path) {
  // ENOENT is split by the parent directory: when it is missing or not a directory the path is
  // missing, else only the file. A name with no slash, or directly under the root, is reported as
  // file not found.
  if (e == ENOENT) {
    std::string dir(path);
    size_t cut = dir.find_last_of('/');
    bool dirMissing = false;
    if (cut != std::string::npos && cut > 0) {
      dir.resize(cut);
      struct stat st;
      dirMissing = stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    }
    setNotFound(dirMissing);
    return;
  }
  setErrno(e);
}

// No write bit for anyone: the layer's read-only attribute, the same whichever user runs the
// program.
bool readOnlyMode(mode_t m) { return (m & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Examples: "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string parentDir(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// An fsync of the directory makes a create or rename in it durable. EINVAL is accepted, as for
// file systems that cannot sync a directory.
bool syncDirOf(const std::string& path) {
  int fd = ::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    setErrno(errno);
    return false;
  }
  bool ok = fsync(fd) == 0 || errno == EINVAL;
  if (!ok) setErrno(errno);
  ::close(fd);
  return ok;
}

// ---- open and create ----

void clearNonBlock(int fd) {
  // The opens use O_NONBLOCK only so that opening a FIFO or device cannot hang; reads and writes
  // afterwards must block.
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Opens an existing file. The descriptor is opened for reading and writing whenever the file
// allows it, so that exclusive locks work on handles opened for reading; the handle's access is
// enforced by the layer.
VlFHandle openConverted(const char* conv, uint32_t mode) {
  uint32_t access = mode & VL_FO_ACCESSMASK;
  uint32_t share = mode & VL_FO_SHAREMASK;
  std::string path;
  int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Read-write first under the converted name; the handle's own access is enforced by the layer.
  int fd = ::open(conv, O_RDWR | base);
  int e = errno;
  if (fd >= 0) {
    path = conv;
  } else {
    path = conv;
    // Only not-found errors try the name without regard to case; then the descriptor is again
    // opened read-write.
    if (e == ENOENT || e == ENOTDIR) {
      bool dirMissing = false;
      if (!resolve(conv, path, &dirMissing)) {
        setNotFound(dirMissing);
        return VL_FS_ERROR;
      }
      fd = ::open(path.c_str(), O_RDWR | base);
      e = errno;
    }
    // Other errors, such as EACCES on a file without write permission, retry with just the access
    // asked for; not found and EISDIR are final.
    if (fd < 0 && e != ENOENT && e != ENOTDIR && e != EISDIR) {
      int want = access == VL_FO_WRITE ? O_WRONLY : access == VL_FO_READWRITE ? O_RDWR : O_RDONLY;
      fd = ::open(path.c_str(), want | base);
      e = errno;
    }
    if (fd < 0) {
      setNameErrno(e, path.c_str());
      return VL_FS_ERROR;
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    setErrno(errno);
    ::close(fd);
    return VL_FS_ERROR;
  }
  // A directory cannot be opened as a file; it is reported as an access error.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    s_errno = EISDIR;
    setWin(VL_FERR_ACCESS);
    return VL_FS_ERROR;
  }
  bool wantsWrite = access == VL_FO_WRITE || access == VL_FO_READWRITE;
  // Write access to a file without write bits is refused even when the O_RDWR open succeeded, as
  // it can for a privileged user.
  if (wantsWrite && S_ISREG(st.st_mode) && readOnlyMode(st.st_mode)) {
    // A read-only file stays read-only for every user, as it would on the system the
    // programs were written for.
    ::close(fd);
    s_errno = EACCES;
    setWin(VL_FERR_ACCESS);
    return VL_FS_ERROR;
  }
  clearNonBlock(fd);
  // Devices, pipes and terminals take no share bytes.
  if (S_ISREG(st.st_mode)) {
    // On a conflict the descriptor is closed, which also drops any share bytes it still holds.
    uint32_t rc = shareAcquire(fd, shareWant(access, share));
    if (rc != 0) {
      ::close(fd);
      s_errno = 0;
      setWin(rc);
      return VL_FS_ERROR;
    }
  }
  // The record is made only after every check, so a failed open leaves none.
  adopt(fd, static_cast<uint8_t>(access), S_ISREG(st.st_mode));
  setOk();
  return fd;
}

// Creates or empties a file (read and write access). With newOnly an existing file is an error
// (temporary names).
VlFHandle createConverted(const char* conv, uint32_t attr, uint32_t mode, bool newOnly) {
  std::string path;
  bool dirMissing = false;
  // Only a missing directory fails here. A missing last part is the usual create; an existing
  // entry found in another case becomes the path, so it is emptied instead of a second name being
  // made beside it.
  if (!resolve(conv, path, &dirMissing) && dirMissing) {
    setNotFound(true);
    return VL_FS_ERROR;
  }
  // 0444 creates the file read-only; the process umask still applies to both.
  mode_t perms = (attr & VL_FC_READONLY) ? 0444 : 0666;
  int base = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool existed = false;
  // O_EXCL first, so existed tells a new file from an old one. With newOnly the EEXIST stays final
  // and is reported through s_osError as VL_FERR_ALREADY_EXISTS, which vl_fsCreateTemp retries on.
  int fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, perms);
  if (fd < 0 && errno == EEXIST && !newOnly) {
    existed = true;
    fd = ::open(path.c_str(), base);
  }
  if (fd < 0) {
    setNameErrno(errno, path.c_str());
    return VL_FS_ERROR;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    setErrno(errno);
    ::close(fd);
    return VL_FS_ERROR;
  }
  // An existing read-only file is refused before anything in it changes.
  if (existed && S_ISREG(st.st_mode) && readOnlyMode(st.st_mode)) {
    ::close(fd);
    s_errno = EACCES;
    setWin(VL_FERR_ACCESS);
    return VL_FS_ERROR;
  }
  clearNonBlock(fd);
  if (S_ISREG(st.st_mode)) {
    uint32_t share = mode & VL_FO_SHAREMASK;
    // A created handle always has read and write access, so it always asks for both access bytes.
    uint32_t rc = shareAcquire(fd, shareWant(VL_FO_READWRITE, share));
    if (rc != 0) {
      // Another handle has the file: it is not emptied.
      ::close(fd);
      s_errno = 0;
      setWin(rc);
      return VL_FS_ERROR;
    }
    // The file is emptied only after the share bytes are held, so a file another handle has open
    // is never cut.
    if (existed) {
      if (ftruncate(fd, 0) != 0) {
        setErrno(errno);
        ::close(fd);
        return VL_FS_ERROR;
      }
      // The read-only attribute is applied to an existing file after it is emptied; the open
      // descriptor keeps its write access.
      if (attr & VL_FC_READONLY) fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
  }
  adopt(fd, VL_FO_READWRITE, S_ISREG(st.st_mode));
  setOk();
  return fd;
}

// ---- wildcards ----

bool hasWildcards(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

// Backtracking match: star remembers the last '*' and mark where its match began. On a mismatch
// the star takes one more character. Example "a*c" against "abbc": after "a", 'c' fails on "bbc"
// and on "bc", then matches "c"; the pattern is used up, so true.
bool globNoCase(const char* p, const char* n) {
  const char* star = nullptr;
  const char* mark = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      mark = n;
    } else if (*p == '?' || (*p && asciiLower(*p) == asciiLower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Trailing stars were skipped just above, so they match an empty rest.
  return *p == '\0';
}

// Wildcard matching as directory searches have always done it: "*.*" matches every name,
// "x.*" also matches "x", and a pattern ending in "." matches names without an extension.
bool matchName(const char* pattern, const char* name) {
  // "*.*" and "*" accept every name, with or without a dot.
  if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
  if (globNoCase(pattern, name)) return true;
  size_t pl = std::strlen(pattern);
  bool nameHasDot = std::strchr(name, '.') != nullptr;
  // "x.*" also matches a name without any dot: "CUST.*" matches "cust" through "CUST".
  if (pl >= 2 && pattern[pl - 2] == '.' && pattern[pl - 1] == '*' && !nameHasDot) {
    std::string head(pattern, pl - 2);
    return globNoCase(head.c_str(), name);
  }
  // A pattern ending in "." matches only names without a dot: "README." matches "readme" but not
  // "readme.txt".
  if (pl >= 1 && pattern[pl - 1] == '.' && !nameHasDot) {
    std::string head(pattern, pl - 1);
    return globNoCase(head.c_str(), name);
  }
  return false;
}

// ---- directory search ----

struct FindState {
  DIR* dir;
  std::string dirPath;      // with a trailing "/" unless empty
  std::string pattern;      // the file part
  // The attribute filter given to vl_fsFindFirst, tested by the accept functions.
  uint32_t filter;
  bool single;              // no wildcards: only the resolved entry
  // The single entry is reported at most once.
  bool singleDone;
};

// Example: a regular file ".cfg" with mode 0444 gives READONLY and HIDDEN; a writable "a.txt"
// gives NORMAL. An entry that is neither a directory nor a regular file gets SYSTEM.
uint32_t attributesOf(const char* name, const struct stat& st) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= VL_FA_DIRECTORY;
  else if (S_ISREG(st.st_mode)) {
    if (readOnlyMode(st.st_mode)) a |= VL_FA_READONLY;
  } else {
    a |= VL_FA_SYSTEM;
  }
  if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) a |= VL_FA_HIDDEN;
  return a ? a : VL_FA_NORMAL;
}

// A name longer than the entry's buffer is cut by snprintf. Date and time come from the
// modification time in local time.
void fillEntry(VlFsFind* f, const char* name, const struct stat& st) {
  std::snprintf(f->name, sizeof f->name, "%s", name);
  f->attr = attributesOf(name, st);
  // Directories report size 0 whatever the file system says.
  f->size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  struct tm tmv;
  time_t t = st.st_mtime;
  if (localtime_r(&t, &tmv)) {
    f->date = vl_dateEncode(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    // The modulo keeps each field at two digits; 61 allows a leap second.
    std::snprintf(f->time, sizeof f->time, "%02u:%02u:%02u", static_cast<unsigned>(tmv.tm_hour) % 24u,
                  static_cast<unsigned>(tmv.tm_min) % 60u, static_cast<unsigned>(tmv.tm_sec) % 61u);
  } else {
    // A time localtime_r cannot convert reports date 0 and midnight.
    f->date = 0;
    std::strcpy(f->time, "00:00:00");
  }
}

// stat follows links; when the target is missing, lstat still finds the link itself.
bool statEntry(const std::string& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

// The first matching entry of a search is also taken when it is a directory, whatever the filter;
// once an entry is refused, the search goes on with acceptFirstFurther, which drops that rule.
bool acceptFirst(uint32_t a, uint32_t filter) {
  return filter == 0 || a == 0 || (a & VL_FA_NORMAL) || (a & filter) || (a & VL_FA_DIRECTORY);
}
bool acceptFirstFurther(uint32_t a, uint32_t filter) {
  return filter == 0 || a == 0 || (a & VL_FA_NORMAL) || (a & filter);
}
// Later entries also pass when hidden or system, or when a plain directory. A read-only regular
// file passes only when the filter names its attribute.
bool acceptNext(uint32_t a, uint32_t filter) {
  return filter == 0 || a == 0 || (a & VL_FA_NORMAL) || (a & (VL_FA_HIDDEN | VL_FA_SYSTEM)) ||
         a == VL_FA_DIRECTORY || (a & filter);
}

// The next directory entry matching the pattern and accepted by `accept`.
bool nextEntry(VlFsFind* f, bool (*accept)(uint32_t, uint32_t), bool first) {
  FindState* s = static_cast<FindState*>(f->state);
  // Without wildcards the one resolved entry is checked once; whether accepted or not, the search
  // then ends.
  if (s->single) {
    if (s->singleDone) return false;
    s->singleDone = true;
    struct stat st;
    std::string full = s->dirPath + s->pattern;
    if (!statEntry(full, st)) return false;
    fillEntry(f, s->pattern.c_str(), st);
    return accept(f->attr, s->filter);
  }
  while (struct dirent* e = readdir(s->dir)) {
    // Names that do not match are skipped, and so are entries that vanish between readdir and
    // stat.
    if (!matchName(s->pattern.c_str(), e->d_name)) continue;
    struct stat st;
    if (!statEntry(s->dirPath + e->d_name, st)) continue;
    fillEntry(f, e->d_name, st);
    if (accept(f->attr, s->filter)) return true;
    if (first) accept = acceptFirstFurther;
  }
  return false;
}

// No separator is added after '/', '\' or ':'; an empty dir returns the name alone.
std::string joinName(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '\\' || last == '/' || last == ':') return dir + name;
  return dir + "/" + name;
}

bool hasDirectory(const char* name) {
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':' || *p == separator()) return true;
  return false;
}

// The buffer vl_fsCurDir returns, overwritten by each call.
char s_curDir[VL_FS_PATH_MAX];

}  // namespace

// ---- the public operations ----

VlFHandle vl_fsOpen(const char* name, uint32_t mode) {
  // The fault test comes first, so an armed fault fails whatever the name.
  if (fault(VL_FSF_OPEN)) return VL_FS_ERROR;
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return VL_FS_ERROR;
  // A name empty after trimming is reported as path not found.
  if (!*conv) {
    setNotFound(true);
    return VL_FS_ERROR;
  }
  return openConverted(conv, mode);
}

VlFHandle vl_fsCreate(const char* name, uint32_t attr) {
  if (fault(VL_FSF_OPEN)) return VL_FS_ERROR;
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return VL_FS_ERROR;
  if (!*conv) {
    setNotFound(true);
    return VL_FS_ERROR;
  }
  // Always with the exclusive share mode.
  return createConverted(conv, attr, VL_FO_EXCLUSIVE, false);
}

VlFHandle vl_fsCreateNew(const char* name, uint32_t attr, uint32_t mode) {
  if (fault(VL_FSF_OPEN)) return VL_FS_ERROR;
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return VL_FS_ERROR;
  if (!*conv) {
    setNotFound(true);
    return VL_FS_ERROR;
  }
  return createConverted(conv, attr, mode, true);
}

VlFHandle vl_fsCreateEx(const char* name, uint32_t attr, uint32_t mode) {
  if (fault(VL_FSF_OPEN)) return VL_FS_ERROR;
  char conv[VL_FS_PATH_MAX];
  // The name is not trimmed here, unlike vl_fsCreate and vl_fsCreateNew.
  if (!convert(name, conv, false)) return VL_FS_ERROR;
  if (!*conv) {
    setNotFound(true);
    return VL_FS_ERROR;
  }
  return createConverted(conv, attr, mode, false);
}

bool vl_fsClose(VlFHandle h) {
  FileRec* r = validHandle(h);
  if (!r) return false;
  // The standard handles are never closed through this layer.
  if (h <= 2) {
    s_errno = EPERM;
    setWin(VL_FERR_ACCESS);
    return false;
  }
  // The record is marked closed before close runs, so it is closed even if the call fails. Closing
  // the description drops its share bytes and byte-range locks.
  r->open = false;
  r->locks.clear();
  r->locks.shrink_to_fit();
  // EINTR from close is reported as success; the record is already closed either way.
  if (::close(h) != 0 && errno != EINTR) {
    setErrno(errno);
    return false;
  }
  setOk();
  return true;
}

uint32_t vl_fsReadLarge(VlFHandle h, void* buffer, uint32_t count) {
  FileRec* r = validHandle(h);
  if (!r) return 0;
  // Access is checked here because the descriptor is usually read-write.
  if (!canRead(r)) {
    s_errno = EBADF;
    setWin(VL_FERR_ACCESS);
    return 0;
  }
  if (fault(VL_FSF_READ)) return 0;
  if (!buffer && count) {
    setWin(VL_FERR_INVALID_PARAM);
    return 0;
  }
  char* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    // At most 1 GiB per read call, so the count fits the return type of read.
    ssize_t n = ::read(h, p + total, std::min<uint32_t>(count - total, 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // The bytes read before the error are still returned; EIO is reported as a read fault.
      setErrno(e);
      if (e == EIO) setWin(VL_FERR_READ_FAULT);
      return total;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    // A pipe or terminal returns after its first read, which gives what it has.
    if (!r->regular) break;  // pipes and terminals give what they have
  }
  // A short read at end of file still counts as success.
  setOk();
  return total;
}

uint32_t vl_fsWriteLarge(VlFHandle h, const void* buffer, uint32_t count) {
  FileRec* r = validHandle(h);
  if (!r) return 0;
  if (!canWrite(r)) {
    s_errno = EBADF;
    setWin(VL_FERR_ACCESS);
    return 0;
  }
  if (fault(VL_FSF_WRITE)) return 0;
  // A count of 0 cuts the file at the current position: at position 100 of a 500-byte file, the
  // file becomes 100 bytes.
  if (count == 0) {
    off_t pos = lseek(h, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(h, pos) != 0) {
      setErrno(errno);
      return 0;
    }
    setOk();
    return 0;
  }
  if (!buffer) {
    setWin(VL_FERR_INVALID_PARAM);
    return 0;
  }
  // Example: budget 10, count 16 gives allowed 10; 10 bytes are written, the budget drops to 0,
  // and the call reports disk full with ENOSPC.
  uint32_t allowed = count;
  if (s_faultArmed && s_writeBudget < count) {
    allowed = static_cast<uint32_t>(s_writeBudget);
    s_faultFired[VL_FSF_WRITE] = true;
  }
  const char* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < allowed) {
    ssize_t n = ::write(h, p + total, std::min<uint32_t>(allowed - total, 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      setErrno(e);
      if (e == EIO) setWin(VL_FERR_WRITE_FAULT);
      break;
    }
    total += static_cast<uint32_t>(n);
  }
  // Only bytes actually written reduce the budget.
  if (s_faultArmed && s_writeBudget != UINT64_MAX) s_writeBudget -= total;
  // A short write caused by a system error keeps that error; only the budget's cut reports disk
  // full.
  if (total == count) {
    setOk();
  } else if (allowed < count && total == allowed) {
    s_errno = ENOSPC;
    setWin(VL_FERR_DISK_FULL);
  }
  return total;
}

uint32_t vl_fsReadAt(VlFHandle h, void* buffer, uint32_t count, uint64_t offset) {
  FileRec* r = validHandle(h);
  if (!r) return 0;
  if (!canRead(r)) {
    s_errno = EBADF;
    setWin(VL_FERR_ACCESS);
    return 0;
  }
  if (fault(VL_FSF_READ)) return 0;
  // The bound keeps the position, cast to off_t, from going negative.
  if ((!buffer && count) || offset > static_cast<uint64_t>(INT64_MAX)) {
    setWin(VL_FERR_INVALID_PARAM);
    return 0;
  }
  char* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    // pread leaves the file position unchanged, so this may be mixed with vl_fsReadLarge on the
    // same handle.
    ssize_t n = ::pread(h, p + total, std::min<uint32_t>(count - total, 1u << 30), static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      setErrno(e);
      if (e == EIO) setWin(VL_FERR_READ_FAULT);
      return total;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  setOk();
  return total;
}

namespace {

// A view's copy runs inside a window the SIGBUS handler knows: a fault there means the file was
// cut short under the mapping by someone else. The handler maps zeros over the missing page, so
// that the copy can finish, and marks the window; any other fault goes to the handler that was
// there before.
thread_local const uint8_t* t_windowStart;
thread_local const uint8_t* t_windowEnd;
// Written by the handler and read after the copy; volatile sig_atomic_t keeps the two sides seeing
// the same value.
thread_local volatile sig_atomic_t t_windowFault;
struct sigaction s_oldBus;
bool s_busInstalled;
// Read once when the handler is installed; used to round a fault address to its page.
uintptr_t s_pageSize;

void onBus(int sig, siginfo_t* info, void* context) {
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  // Only faults inside this thread's window are handled; the window is per thread, so a copy in
  // another thread is unaffected.
  if (at >= t_windowStart && at < t_windowEnd) {
    int saved = errno;
    // Rounded down to its page: with 4096-byte pages, an address ending in 1234 hex becomes the
    // one ending in 1000.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~(s_pageSize - 1));
    // MAP_FIXED replaces the missing file page with an anonymous zero page; the faulting copy
    // restarts and reads zeros. errno is saved because the handler may interrupt code between a
    // call and its errno check.
    bool patched = mmap(page, s_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    errno = saved;
    if (patched) {
      t_windowFault = 1;
      return;
    }
  }
  // A fault outside the window goes on to the handler that was installed before.
  if (s_oldBus.sa_flags & SA_SIGINFO) {
    s_oldBus.sa_sigaction(sig, info, context);
  } else if (s_oldBus.sa_handler != SIG_DFL && s_oldBus.sa_handler != SIG_IGN) {
    s_oldBus.sa_handler(sig);
  } else {
    // The default action: the faulting instruction meets it when it runs again.
    signal(SIGBUS, SIG_DFL);
  }
}

// Installed once, on the first view; the previous handler is kept in s_oldBus for chaining.
void installBusHandler() {
  if (s_busInstalled) return;
  s_busInstalled = true;
  s_pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa{};
  sa.sa_sigaction = onBus;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGBUS, &sa, &s_oldBus);
}

}  // namespace

// A read-only shared mapping of the first size bytes of the file; the caller gives the size. Pages
// beyond the file's end fault when read, and vl_fsViewRead copes with that.
bool vl_fsViewOpen(VlFHandle h, uint64_t size, VlFsView* view) {
  view->base = nullptr;
  view->size = 0;
  FileRec* r = recordOf(h);
  // No view for a handle that is not a regular file, lacks read access, or for a size of 0 or one
  // too large for the address space.
  if (!r || !r->regular || !canRead(r) || size == 0 || size > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
  installBusHandler();
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, h, 0);
  // A failed mapping leaves the view empty; the last error is not set.
  if (p == MAP_FAILED) return false;
  view->base = static_cast<const uint8_t*>(p);
  view->size = size;
  return true;
}

// A view already closed (base null) is only reset.
void vl_fsViewClose(VlFsView* view) {
  if (view->base) munmap(const_cast<uint8_t*>(view->base), static_cast<size_t>(view->size));
  view->base = nullptr;
  view->size = 0;
}

bool vl_fsViewRead(VlFsView* view, void* buffer, uint32_t count, uint64_t offset) {
  // The bounds test cannot overflow: size 100, offset 90, count 20 fails since 20 > 100 - 90. Any
  // armed fault also refuses the view, so callers take a read path where injection applies.
  if (!view->base || offset > view->size || count > view->size - offset || s_faultArmed) return false;
  t_windowStart = view->base;
  t_windowEnd = view->base + view->size;
  // The fences keep the copy from being moved outside the window by the compiler.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(buffer, view->base + offset, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_windowStart = t_windowEnd = nullptr;
  if (!t_windowFault) return true;
  t_windowFault = 0;
  // After a fault the view holds zero pages in place of file data, so it is closed; the caller
  // must open a new one.
  vl_fsViewClose(view);
  return false;
}

uint32_t vl_fsWriteAt(VlFHandle h, const void* buffer, uint32_t count, uint64_t offset) {
  FileRec* r = validHandle(h);
  if (!r) return 0;
  if (!canWrite(r)) {
    s_errno = EBADF;
    setWin(VL_FERR_ACCESS);
    return 0;
  }
  if (fault(VL_FSF_WRITE)) return 0;
  if ((!buffer && count) || offset > static_cast<uint64_t>(INT64_MAX)) {
    setWin(VL_FERR_INVALID_PARAM);
    return 0;
  }
  // Same budget rules as vl_fsWriteLarge. A count of 0 writes nothing here and does not cut the
  // file.
  uint32_t allowed = count;
  if (s_faultArmed && s_writeBudget < count) {
    allowed = static_cast<uint32_t>(s_writeBudget);
    s_faultFired[VL_FSF_WRITE] = true;
  }
  const char* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < allowed) {
    // pwrite leaves the file position unchanged.
    ssize_t n = ::pwrite(h, p + total, std::min<uint32_t>(allowed - total, 1u << 30), static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      setErrno(e);
      if (e == EIO) setWin(VL_FERR_WRITE_FAULT);
      break;
    }
    total += static_cast<uint32_t>(n);
  }
  if (s_faultArmed && s_writeBudget != UINT64_MAX) s_writeBudget -= total;
  if (total == count) {
    setOk();
  } else if (allowed < count && total == allowed) {
    s_errno = ENOSPC;
    setWin(VL_FERR_DISK_FULL);
  }
  return total;
}

int64_t vl_fsSeekLarge(VlFHandle h, int64_t offset, uint16_t origin) {
  FileRec* r = validHandle(h);
  if (!r) return 0;
  // Origins 0, 1 and 2 map directly; any other value goes by bits: origin 3 (bit 2 set) gives
  // SEEK_END, origin 5 gives SEEK_CUR, origin 4 gives SEEK_SET.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END
             : (origin & 2) ? SEEK_END : (origin & 1) ? SEEK_CUR : SEEK_SET;
  // The current position is kept so a failed seek returns it (or 0 when it cannot be read) instead
  // of moving.
  off_t cur = lseek(h, 0, SEEK_CUR);
  // A negative absolute offset is refused before any lseek call.
  if (whence == SEEK_SET && offset < 0) {
    s_errno = EINVAL;
    setWin(VL_FERR_SEEK);
    return cur < 0 ? 0 : cur;
  }
  off_t pos = lseek(h, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    int e = errno;
    setErrno(e);
    // EINVAL from lseek means the resulting position would be negative; it is reported as a
    // negative seek.
    if (e == EINVAL) setWin(VL_FERR_NEGATIVE_SEEK);
    return cur < 0 ? 0 : cur;
  }
  setOk();
  return pos;
}

int64_t vl_fsTell(VlFHandle h) {
  if (!validHandle(h)) return 0;
  off_t pos = lseek(h, 0, SEEK_CUR);
  if (pos < 0) {
    setErrno(errno);
    return 0;
  }
  setOk();
  return pos;
}

int64_t vl_fsSize(VlFHandle h) {
  // -1 on failure, so an empty file's 0 stays distinct.
  if (!validHandle(h)) return -1;
  struct stat st;
  if (fstat(h, &st) != 0) {
    setErrno(errno);
    return -1;
  }
  setOk();
  return st.st_size;
}

bool vl_fsTruncate(VlFHandle h, uint64_t size) {
  FileRec* r = validHandle(h);
  if (!r) return false;
  if (!canWrite(r)) {
    s_errno = EBADF;
    setWin(VL_FERR_ACCESS);
    return false;
  }
  if (fault(VL_FSF_WRITE)) return false;
  // The bound check keeps the cast to off_t positive; the file may grow as well as shrink.
  if (size > static_cast<uint64_t>(INT64_MAX) || ftruncate(h, static_cast<off_t>(size)) != 0) {
    setErrno(size > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno);
    return false;
  }
  setOk();
  return true;
}

// No error is recorded here and the last error is left as it was.
void vl_fsStartWriteback(VlFHandle h, uint64_t offset, uint64_t count) {
  if (!validHandle(h) || count == 0) return;
  // Only starts the writing; a commit still waits for it. Errors show at that commit.
  (void)sync_file_range(h, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
}

bool vl_fsCommit(VlFHandle h) {
  if (!validHandle(h)) return false;
  if (fault(VL_FSF_COMMIT)) return false;
  // A pipe or terminal cannot be synced; EINVAL counts as success.
  if (fsync(h) != 0 && errno != EINVAL) {  // EINVAL: a pipe or terminal, nothing to force
    int e = errno;
    setErrno(e);
    if (e == EIO) setWin(VL_FERR_WRITE_FAULT);
    return false;
  }
  setOk();
  return true;
}

bool vl_fsIsDevice(VlFHandle h) {
  if (!validHandle(h)) return false;
  struct stat st;
  if (fstat(h, &st) != 0) {
    setErrno(errno);
    return false;
  }
  setOk();
  // True for character devices, such as terminals.
  return S_ISCHR(st.st_mode);
}

bool vl_fsLockLarge(VlFHandle h, uint64_t start, uint64_t length, uint32_t mode) {
  FileRec* r = validHandle(h);
  if (!r) return false;
  uint32_t action = mode & 0xFF;
  // Ranges must lie wholly below VL_FS_RESERVED_BASE, so the share bytes are never touched;
  // comparing length with base minus start avoids overflow of start plus length.
  if (action > VL_FL_UNLOCK || length == 0 || start >= VL_FS_RESERVED_BASE ||
      length > VL_FS_RESERVED_BASE - start) {
    s_errno = EINVAL;
    setWin(VL_FERR_INVALID_PARAM);
    return false;
  }
  if (fault(VL_FSF_LOCK)) return false;
  const uint64_t end = start + length;
  std::vector<LockRec>& locks = r->locks;
  // An unlock must match an entry's exact start and end; the first such entry is removed. Each
  // lock call adds an entry, so each needs its own unlock.
  if (action == VL_FL_UNLOCK) {
    size_t i = 0;
    while (i < locks.size() && !(locks[i].start == start && locks[i].end == end)) ++i;
    if (i == locks.size()) {
      s_errno = 0;
      setWin(VL_FERR_NOT_LOCKED);
      return false;
    }
    LockRec gone = locks[i];
    locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
    // The entries still overlapping the removed one decide what stays: of two shared [0,10)
    // entries, unlocking one leaves the bytes shared in the kernel.
    std::vector<LockRec> others;
    for (const LockRec& l : locks)
      if (l.start < end && start < l.end) others.push_back(l);
    applyChange(h, others, gone, false, false);  // dropping or downgrading never waits
    setOk();
    return true;
  }
  // The low byte is the action; VL_FL_SHARED and VL_FL_WAIT come from the higher bits.
  LockRec rec{start, end, (mode & VL_FL_SHARED) != 0};
  std::vector<LockRec> others;
  for (const LockRec& l : locks) {
    // A shared lock may overlap this handle's own entries; the kernel then holds the combined
    // state of all of them.
    if (l.start < end && start < l.end) {
      if (!rec.shared) {
        // An exclusive lock may not overlap anything, not even this handle's own locks.
        s_errno = EDEADLK;
        setWin(VL_FERR_LOCK);
        return false;
      }
      others.push_back(l);
    }
  }
  // Waits only where a piece goes from unlocked to locked and VL_FL_WAIT was given.
  int rc = applyChange(h, others, rec, true, (mode & VL_FL_WAIT) != 0);
  if (rc != 0) {
    setErrno(rc);
    // Contention codes become VL_FERR_LOCK; other errnos keep their mapped code.
    if (rc == EAGAIN || rc == EACCES || rc == EDEADLK) setWin(VL_FERR_LOCK);
    return false;
  }
  // The entry is recorded only after the kernel granted every piece.
  locks.push_back(rec);
  setOk();
  return true;
}

bool vl_fsDelete(const char* name) {
  if (fault(VL_FSF_DELETE)) return false;
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return false;
  std::string path;
  bool dirMissing = false;
  // An empty name is reported as path not found.
  if (!*conv || !resolve(conv, path, &dirMissing)) {
    setNotFound(dirMissing || !*conv);
    return false;
  }
  struct stat st;
  // lstat, so a symbolic link is itself the entry deleted, not its target.
  if (lstat(path.c_str(), &st) != 0) {
    setNameErrno(errno, path.c_str());
    return false;
  }
  // Directories and read-only files are refused as access errors.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && readOnlyMode(st.st_mode))) {
    s_errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    setWin(VL_FERR_ACCESS);
    return false;
  }
  // Any handle of this layer with the file open, in this process or another, blocks the delete.
  if (S_ISREG(st.st_mode) && openElsewhere(path.c_str())) {
    s_errno = EBUSY;
    setWin(VL_FERR_SHARING);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    setNameErrno(errno, path.c_str());
    return false;
  }
  setOk();
  return true;
}

bool vl_fsRenameEx(const char* oldName, const char* newName, uint32_t flags) {
  if (fault(VL_FSF_RENAME)) return false;
  char oldConv[VL_FS_PATH_MAX];
  char newConv[VL_FS_PATH_MAX];
  if (!convert(oldName, oldConv, true) || !convert(newName, newConv, true)) return false;
  std::string from, to;
  bool dirMissing = false;
  if (!*oldConv || !resolve(oldConv, from, &dirMissing)) {
    setNotFound(dirMissing || !*oldConv);
    return false;
  }
  if (!*newConv) {
    setNotFound(true);
    return false;
  }
  struct stat stFrom;
  if (lstat(from.c_str(), &stFrom) != 0) {
    setNameErrno(errno, from.c_str());
    return false;
  }
  std::string existing;
  // An existing new name is allowed only when it resolves to this very file at the same path, that
  // is a change of case: renaming "cust.dbf" to "CUST.DBF" finds "cust.dbf", and to becomes
  // "CUST.DBF" in the same directory.
  if (resolve(newConv, existing, &dirMissing)) {
    struct stat stTo;
    bool same = lstat(existing.c_str(), &stTo) == 0 && stTo.st_ino == stFrom.st_ino && stTo.st_dev == stFrom.st_dev;
    // Another link to the same file, under a different path, also counts as an existing name.
    if (!same || existing != from) {
      s_errno = EEXIST;
      setWin(VL_FERR_ALREADY_EXISTS);
      return false;
    }
    // The new name is the file itself in another case: a change of case (or nothing).
    size_t slash = from.find_last_of('/');
    const char* last = std::strrchr(newConv, '/');
    to = (slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) + (last ? last + 1 : newConv);
  } else {
    if (dirMissing) {
      setNotFound(true);
      return false;
    }
    // The failed resolve leaves the directories as found on disk followed by the new last part as
    // converted.
    to = existing;  // the directories as found, the new name as converted
  }
  // A file that any handle of this layer has open is not renamed.
  if (S_ISREG(stFrom.st_mode) && openElsewhere(from.c_str())) {
    s_errno = EBUSY;
    setWin(VL_FERR_SHARING);
    return false;
  }
  // When to equals from the names already agree and nothing is renamed.
  if (to != from) {
    // RENAME_NOREPLACE makes the check and the rename one step, so an entry created meanwhile is
    // never replaced.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      int e = errno;
      // EINVAL, ENOSYS and ENOTSUP mean the file system lacks the flag; any other error is final.
      if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
        setNameErrno(e, to.c_str());
        return false;
      }
      // The file system cannot refuse to replace by itself: look first.
      struct stat st;
      if (lstat(to.c_str(), &st) == 0 && !(st.st_ino == stFrom.st_ino && st.st_dev == stFrom.st_dev)) {
        s_errno = EEXIST;
        setWin(VL_FERR_ALREADY_EXISTS);
        return false;
      }
      if (rename(from.c_str(), to.c_str()) != 0) {
        setNameErrno(errno, to.c_str());
        return false;
      }
    }
  }
  // A durable rename syncs the new directory and, when it differs, the old one as well.
  if (flags & VL_FR_DURABLE) {
    if (!syncDirOf(to)) return false;
    if (parentDir(to) != parentDir(from) && !syncDirOf(from)) return false;
  }
  setOk();
  return true;
}

bool vl_fsRename(const char* oldName, const char* newName) { return vl_fsRenameEx(oldName, newName, 0); }

// The directory synced is the parent of the name. The resolve result is not checked: the best
// match is used as it stands.
bool vl_fsSyncDir(const char* name) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return false;
  std::string path;
  resolve(conv, path);
  if (!syncDirOf(path)) return false;
  setOk();
  return true;
}

// An existing entry of any kind, found without regard to case, is refused; a missing parent makes
// mkdir fail with ENOENT, reported as path not found. The umask applies to 0777.
bool vl_fsMkDir(const char* name) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return false;
  std::string path;
  bool dirMissing = false;
  if (!*conv) {
    setNotFound(true);
    return false;
  }
  if (resolve(conv, path, &dirMissing)) {
    s_errno = EEXIST;
    setWin(VL_FERR_ALREADY_EXISTS);
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    setNameErrno(errno, path.c_str());
    return false;
  }
  setOk();
  return true;
}

// A path that names a file reports path not found.
bool vl_fsChDir(const char* name) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return false;
  std::string path;
  bool dirMissing = false;
  if (!*conv || !resolve(conv, path, &dirMissing)) {
    setNotFound(dirMissing);
    return false;
  }
  if (chdir(path.c_str()) != 0) {
    setNameErrno(errno, path.c_str());
    if (errno == ENOTDIR) setWin(VL_FERR_PATH_NOT_FOUND);
    return false;
  }
  setOk();
  return true;
}

// Like vl_fsChDir: a path naming a file reports path not found; a directory that still has entries
// fails with the mapped errno.
bool vl_fsRmDir(const char* name) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) return false;
  std::string path;
  bool dirMissing = false;
  if (!*conv || !resolve(conv, path, &dirMissing)) {
    setNotFound(dirMissing);
    return false;
  }
  if (rmdir(path.c_str()) != 0) {
    int e = errno;
    setNameErrno(e, path.c_str());
    if (e == ENOTDIR) setWin(VL_FERR_PATH_NOT_FOUND);
    return false;
  }
  setOk();
  return true;
}

// The argument is not used. Leading and trailing slashes are removed: "/home/user" gives
// "home/user" and "/" gives "". The returned buffer is shared and overwritten by each call.
const char* vl_fsCurDir(int) {
  if (!getcwd(s_curDir, sizeof s_curDir)) {
    setErrno(errno);
    s_curDir[0] = '\0';
    return s_curDir;
  }
  size_t skip = 0;
  while (s_curDir[skip] == '/') ++skip;
  size_t len = std::strlen(s_curDir + skip);
  std::memmove(s_curDir, s_curDir + skip, len + 1);
  while (len && s_curDir[len - 1] == '/') s_curDir[--len] = '\0';
  setOk();
  return s_curDir;
}

// The names are converted but not resolved by case, and stat follows links; false when either is
// missing.
bool vl_fsSameFile(const char* a, const char* b) {
  char ca[VL_FS_PATH_MAX], cb[VL_FS_PATH_MAX];
  if (!a || !b || !convert(a, ca, true) || !convert(b, cb, true)) return false;
  struct stat sa{}, sb{};
  return ::stat(ca, &sa) == 0 && ::stat(cb, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A name ending in a separator is never a file. The last error is cleared whatever the result,
// even when the name could not be converted.
bool vl_fsFile(const char* name) {
  char conv[VL_FS_PATH_MAX];
  bool found = false;
  if (convert(name, conv, true) && *conv && !isSep(conv[std::strlen(conv) - 1])) {
    const char* filePart = conv;
    for (const char* p = conv; *p; ++p)
      if (isSep(*p)) filePart = p + 1;
    if (hasWildcards(filePart)) {
      // Filter 0 accepts every entry; the loop stops at the first one that is not a directory.
      if (VlFsFind* f = vl_fsFindFirst(conv, 0)) {
        do {
          if (!(f->attr & VL_FA_DIRECTORY)) found = true;
        } while (!found && vl_fsFindNext(f));
        vl_fsFindClose(f);
      }
    } else {
      std::string path;
      struct stat st;
      found = resolve(conv, path) && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
  }
  setOk();
  return found;
}

// The name is not trimmed. The last error is cleared whatever the result.
bool vl_fsIsDirectory(const char* name) {
  char conv[VL_FS_PATH_MAX];
  bool dir = false;
  if (convert(name, conv, false) && *conv) {
    std::string path;
    struct stat st;
    dir = resolve(conv, path) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  setOk();
  return dir;
}

// out must hold VL_FS_PATH_MAX bytes; it is empty after a failure.
bool vl_fsNameConvert(const char* name, char* out, bool trim) {
  if (!convert(name, out, trim)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// True whenever the name converts, whether or not it exists; out then holds the best match from
// resolve.
bool vl_fsResolveName(const char* name, char* out) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(name, conv, true)) {
    out[0] = '\0';
    return false;
  }
  std::string path;
  resolve(conv, path);
  std::snprintf(out, VL_FS_PATH_MAX, "%s", path.c_str());
  return true;
}

VlFsFind* vl_fsFindFirst(const char* pattern, uint32_t attrFilter) {
  char conv[VL_FS_PATH_MAX];
  if (!convert(pattern, conv, true)) return nullptr;
  size_t len = std::strlen(conv);
  if (len == 0) {
    setNotFound(false);
    return nullptr;
  }
  std::string full(conv);
  // A name ending in a separator lists the whole directory, as "*.*".
  if (isSep(full.back())) full += "*.*";
  size_t cut = std::string::npos;
  for (size_t i = 0; i < full.size(); ++i)
    if (isSep(full[i])) cut = i;
  // dirPart keeps its trailing separator; an empty one means the current directory.
  std::string dirPart = cut == std::string::npos ? "" : full.substr(0, cut + 1);
  std::string filePart = cut == std::string::npos ? full : full.substr(cut + 1);
  std::string dirPath;
  if (!dirPart.empty()) {
    // The directory is found without regard to case; when it is missing the search reports path
    // not found.
    if (!resolve(dirPart.c_str(), dirPath)) {
      setNotFound(true);
      return nullptr;
    }
    if (dirPath.back() != '/') dirPath += '/';
  }
  FindState* s = new FindState{nullptr, dirPath, filePart, attrFilter, false, false};
  // Without wildcards the name is resolved and the entry reports its stored name: "CUST.DBF" finds
  // and reports "cust.dbf".
  if (!hasWildcards(filePart.c_str())) {
    std::string path;
    if (!resolve((dirPath + filePart).c_str(), path)) {
      delete s;
      setNotFound(false);
      return nullptr;
    }
    s->single = true;
    size_t slash = path.find_last_of('/');
    s->pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  } else {
    s->dir = opendir(dirPath.empty() ? "." : dirPath.c_str());
    if (!s->dir) {
      int e = errno;
      delete s;
      setErrno(e);
      if (e == ENOENT || e == ENOTDIR) setWin(VL_FERR_PATH_NOT_FOUND);
      return nullptr;
    }
  }
  // Allocated with vl_xgrab and zeroed; vl_fsFindClose frees it and its state.
  VlFsFind* f = static_cast<VlFsFind*>(vl_xgrab(sizeof(VlFsFind)));
  std::memset(f, 0, sizeof *f);
  f->state = s;
  // The first entry is fetched now; when there is none the search is freed, null is returned and
  // file not found is set.
  if (!nextEntry(f, acceptFirst, true)) {
    vl_fsFindClose(f);
    setNotFound(false);
    return nullptr;
  }
  setOk();
  return f;
}

// The end of the entries reports no more files, with ENOENT.
bool vl_fsFindNext(VlFsFind* find) {
  if (!find) return false;
  if (!nextEntry(find, acceptNext, false)) {
    s_errno = ENOENT;
    setWin(VL_FERR_NO_MORE_FILES);
    return false;
  }
  setOk();
  return true;
}

// A null search is ignored; the directory stream is closed when one was opened.
void vl_fsFindClose(VlFsFind* find) {
  if (!find) return;
  FindState* s = static_cast<FindState*>(find->state);
  if (s) {
    if (s->dir) closedir(s->dir);
    delete s;
  }
  vl_xfree(find);
}

// Names are "tmq" and six characters from 36. Only a collision (s_osError VL_FERR_ALREADY_EXISTS)
// retries, at most 998 times; any other error ends the call.
VlFHandle vl_fsCreateTemp(const char* dir, uint32_t attr, uint32_t mode, char* outName) {
  std::string base = dir && *dir ? dir : "";
  if (base.empty()) {
    const char* t = std::getenv("TMPDIR");
    base = t && *t ? t : "/tmp";
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per process from the time and process id.
  static uint64_t s_seed = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 20);
  for (int attempt = 0; attempt < 998; ++attempt) {
    if (fault(VL_FSF_OPEN)) return VL_FS_ERROR;
    char name[10] = "tmq";
    for (int i = 3; i < 9; ++i) {
      // Each character advances the generator one step and takes its bits from 33 upward, modulo
      // 36.
      s_seed = s_seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name[i] = kChars[(s_seed >> 33) % 36];
    }
    name[9] = '\0';
    std::string cand = joinName(base, name);
    char conv[VL_FS_PATH_MAX];
    // Not trimmed, so the directory is taken as given.
    if (!convert(cand.c_str(), conv, false)) return VL_FS_ERROR;
    // newOnly, so an existing file of the same name is never emptied.
    VlFHandle h = createConverted(conv, attr, mode, true);
    if (h != VL_FS_ERROR) {
      // outName receives the converted name and must hold VL_FS_PATH_MAX bytes.
      if (outName) std::snprintf(outName, VL_FS_PATH_MAX, "%s", conv);
      return h;
    }
    // s_osError, since s_error reports a collision as an access error.
    if (s_osError != VL_FERR_ALREADY_EXISTS) return VL_FS_ERROR;
  }
  return VL_FS_ERROR;
}

// A name with a directory part is checked as given. Otherwise the default directory is tried, then
// each ';'-separated path entry. When none has it, outName gets the default-directory form and the
// result is false.
bool vl_spFile(const char* name, char* outName) {
  if (!name) {
    if (outName) outName[0] = '\0';
    setOk();
    return false;
  }
  // outName may be null; then only the result tells.
  auto emit = [outName](const std::string& s) {
    if (outName) std::snprintf(outName, VL_FS_PATH_MAX, "%s", s.c_str());
  };
  if (hasDirectory(name)) {
    emit(name);
    return vl_fsFile(name);
  }
  const char* def = vl_set.defaultDir ? vl_set.defaultDir : "";
  std::string inDefault = joinName(def, name);
  if (vl_fsFile(inDefault.c_str())) {
    emit(inDefault);
    return true;
  }
  const char* path = vl_set.path ? vl_set.path : "";
  if (*path) {
    const char* p = path;
    for (;;) {
      // An empty entry (as in ";;") gives an empty dir, so joinName leaves the bare name, tried in
      // the current directory.
      const char* semi = std::strchr(p, ';');
      std::string dir(p, semi ? static_cast<size_t>(semi - p) : std::strlen(p));
      std::string cand = joinName(dir, name);
      if (vl_fsFile(cand.c_str())) {
        emit(cand);
        return true;
      }
      if (!semi) break;
      p = semi + 1;
    }
  }
  emit(inDefault);
  return false;
}

// A found name is opened as found; otherwise the name itself, so the error refers to it.
VlFHandle vl_spOpen(const char* name, uint32_t mode) {
  char found[VL_FS_PATH_MAX];
  if (!name) return vl_fsOpen(name, mode);
  if (vl_spFile(name, found)) return vl_fsOpen(found, mode);
  return vl_fsOpen(name, mode);
}

// No path search when creating: the default directory is prefixed only when the name has no
// directory part and a default is set.
VlFHandle vl_spCreate(const char* name, uint32_t attr) {
  if (!name || hasDirectory(name) || !vl_set.defaultDir || !*vl_set.defaultDir) return vl_fsCreate(name, attr);
  return vl_fsCreate(joinName(vl_set.defaultDir, name).c_str(), attr);
}

VlFHandle vl_spCreateEx(const char* name, uint32_t attr, uint32_t mode) {
  if (!name || hasDirectory(name) || !vl_set.defaultDir || !*vl_set.defaultDir) return vl_fsCreateEx(name, attr, mode);
  return vl_fsCreateEx(joinName(vl_set.defaultDir, name).c_str(), attr, mode);
}

uint32_t vl_fsError() { return s_error; }
// Sets both error words and clears the errno.
void vl_fsSetError(uint32_t error) {
  s_error = s_osError = error;
  s_errno = 0;
}
uint32_t vl_fsOsError() { return s_osError; }
int vl_fsErrno() { return s_errno; }

// n = 1 fails the very next call of that operation; n = 0 disarms it. An op out of range is
// ignored.
void vl_fsFaultFailNth(VlFsFaultOp op, uint32_t n, uint32_t error) {
  if (op < 0 || op >= VL_FSF_COUNT) return;
  s_faultCountdown[op] = n;
  s_faultError[op] = error;
  s_faultFired[op] = false;
  rearm();
}

// UINT64_MAX removes the limit; 0 makes every nonempty write put out nothing and report disk full.
void vl_fsFaultWriteLimit(uint64_t bytes) {
  s_writeBudget = bytes;
  s_faultFired[VL_FSF_WRITE] = false;
  rearm();
}

bool vl_fsFaultFired(VlFsFaultOp op) { return op >= 0 && op < VL_FSF_COUNT && s_faultFired[op]; }

// Disarms every operation and the write budget, and clears every fired flag.
void vl_fsFaultReset() {
  for (int i = 0; i < VL_FSF_COUNT; ++i) {
    s_faultCountdown[i] = s_faultError[i] = 0;
    s_faultFired[i] = false;
  }
  s_writeBudget = UINT64_MAX;
  rearm();
}
