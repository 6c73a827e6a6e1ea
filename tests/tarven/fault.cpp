// Linked only into tarven_fault, the test build of tarven: it lets the end-to-end tests make one
// file operation fail, or end the process in the middle of a rebuild, through the environment.
//
//   VL_TARVEN_FAULT="op:n[:error]"   the nth call (1 = the first) of a kind of file operation
//                                     fails. op is open, read, write, commit, rename, delete or
//                                     lock; error is the file error the call reports (default:
//                                     112 disk full for write, 29 write fault for commit, 33 for
//                                     lock, 5 access denied for the others).
//                                     "write-limit:bytes" instead lets writes succeed for that
//                                     many bytes in total and then fail as a full disk does.
//   VL_TARVEN_CRASH="rename:n[:after]" ends the process with _exit(VL_TARVEN_CRASH_EXIT) right
//                                     before (or right after, whatever its result) the nth
//                                     rename system call, as a power cut or a kill would:
//                                     nothing is closed or flushed.
//
// The crash hook wraps renameat2 and rename (the linker's --wrap, for this executable only); a
// rename the file layer retries with rename() after renameat2 refused the flag counts once.
// Several entries may be given in one variable, separated by commas. At exit a run with
// VL_TARVEN_FAULT writes "tarven_fault: struck" or "tarven_fault: not reached" to standard error,
// so that a test stepping n up knows when the operation is no longer reached.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/filesys.h"

// The exit code of a run ended by VL_TARVEN_CRASH; tests tell a crash from a failure by it.
#define VL_TARVEN_CRASH_EXIT 86

extern "C" int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
extern "C" int __real_rename(const char* oldpath, const char* newpath);

namespace {

int s_crashAt = 0;         // the rename call to crash at; 0 = never
bool s_crashAfter = false;  // after the call returned (successfully) instead of before it
int s_renames = 0;
int s_fallbackOf = 0;  // renameat2 refused the flag: the rename() that follows is this call
bool s_armed[VL_FSF_COUNT];

void die(const char* what) {
  std::fprintf(stderr, "tarven_fault: %s\n", what);
  _exit(2);
}

bool parseOp(const std::string& name, VlFsFaultOp* op, uint32_t* error) {
  static const struct {
    const char* name;
    VlFsFaultOp op;
    uint32_t error;
  } kOps[] = {{"open", VL_FSF_OPEN, VL_FERR_ACCESS},       {"read", VL_FSF_READ, VL_FERR_READ_FAULT},
              {"write", VL_FSF_WRITE, VL_FERR_DISK_FULL},  {"commit", VL_FSF_COMMIT, VL_FERR_WRITE_FAULT},
              {"rename", VL_FSF_RENAME, VL_FERR_ACCESS},   {"delete", VL_FSF_DELETE, VL_FERR_ACCESS},
              {"lock", VL_FSF_LOCK, VL_FERR_LOCK}};
  for (const auto& o : kOps)
    if (name == o.name) {
      *op = o.op;
      *error = o.error;
      return true;
    }
  return false;
}

// Splits "a:b:c" at the colons.
void split(const std::string& text, std::string part[3]) {
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t colon = text.find(':', start);
    part[i] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

unsigned long number(const std::string& text, const char* what) {
  char* end = nullptr;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end) die(what);
  return n;
}

void armFaults(const char* spec) {
  std::string all(spec);
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    std::string part[3];
    split(entry, part);
    if (part[0] == "write-limit") {
      vl_fsFaultWriteLimit(number(part[1], "VL_TARVEN_FAULT: write-limit needs a byte count"));
      s_armed[VL_FSF_WRITE] = true;
      continue;
    }
    VlFsFaultOp op;
    uint32_t error;
    if (!parseOp(part[0], &op, &error)) die("VL_TARVEN_FAULT: unknown operation");
    uint32_t n = static_cast<uint32_t>(number(part[1], "VL_TARVEN_FAULT: op:n needs a count"));
    if (!part[2].empty()) error = static_cast<uint32_t>(number(part[2], "VL_TARVEN_FAULT: bad error code"));
    vl_fsFaultFailNth(op, n, error);
    s_armed[op] = true;
  }
}

void reportFaults() {
  bool struck = false;
  for (int op = 0; op < VL_FSF_COUNT; ++op) struck = struck || (s_armed[op] && vl_fsFaultFired(static_cast<VlFsFaultOp>(op)));
  std::fputs(struck ? "tarven_fault: struck\n" : "tarven_fault: not reached\n", stderr);
}

void armCrash(const char* spec) {
  std::string part[3];
  split(spec, part);
  if (part[0] != "rename") die("VL_TARVEN_CRASH: only rename:n[:after] is known");
  s_crashAt = static_cast<int>(number(part[1], "VL_TARVEN_CRASH: rename:n needs a count"));
  if (part[2] == "after") s_crashAfter = true;
  else if (!part[2].empty() && part[2] != "before") die("VL_TARVEN_CRASH: before or after");
}

// Runs before main: the file layer's fault state is plain zero-initialised data, ready by then.
struct Arm {
  Arm() {
    if (const char* f = std::getenv("VL_TARVEN_FAULT")) {
      armFaults(f);
      std::atexit(reportFaults);
    }
    if (const char* c = std::getenv("VL_TARVEN_CRASH")) armCrash(c);
  }
} s_arm;

void crash() { _exit(VL_TARVEN_CRASH_EXIT); }

bool refusedFlag(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP; }

}  // namespace

extern "C" int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  int call = ++s_renames;
  if (call == s_crashAt && !s_crashAfter) crash();
  int rc = __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  int saved = errno;
  if (rc != 0 && refusedFlag(saved)) {
    s_fallbackOf = call;
  } else if (call == s_crashAt && s_crashAfter) {
    crash();
  }
  errno = saved;
  return rc;
}

extern "C" int __wrap_rename(const char* oldpath, const char* newpath) {
  int call = s_fallbackOf ? s_fallbackOf : ++s_renames;
  bool fallback = s_fallbackOf != 0;
  s_fallbackOf = 0;
  if (!fallback && call == s_crashAt && !s_crashAfter) crash();
  int rc = __real_rename(oldpath, newpath);
  if (call == s_crashAt && s_crashAfter) crash();
  return rc;
}
