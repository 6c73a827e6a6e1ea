// The file layer: errors, reading and writing, 64-bit offsets, share modes and byte-range locks
// between processes, names resolved without regard to case, searches, the search path,
// temporary files, file-name parts and fault injection.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fs_fixture.h"

namespace {

using Fs = FsTest;

// Read and write access with no share restriction, so several handles and processes can open the
// file at once; every lock test opens this way.
constexpr uint32_t kShared = VL_FO_READWRITE | VL_FO_DENYNONE;

// Opens `path` in a child process with `mode` and reports 0 or the file error.
int openInChild(const std::string& path, uint32_t mode) {
  // The lambda runs in a child process. Returning the error number rather than a flag lets the
  // caller tell a refusal from any other failure.
  return inChild([&] {
    VlFHandle g = vl_fsOpen(path.c_str(), mode);
    return g == VL_FS_ERROR ? static_cast<int>(vl_fsError()) : 0;
  });
}

// Opens `path` shared in a child process, tries the lock and reports 0 or the file error.
int lockInChild(const std::string& path, uint64_t start, uint64_t length, uint32_t mode) {
  return inChild([&] {
    VlFHandle g = vl_fsOpen(path.c_str(), kShared);
    // 100 marks a failed open and stays apart from the lock's error numbers.
    if (g == VL_FS_ERROR) return 100;
    return vl_fsLockLarge(g, start, length, mode) ? 0 : static_cast<int>(vl_fsError());
  });
}

std::set<std::string> searchNames(const std::string& pattern, uint32_t filter = 0) {
  std::set<std::string> names;
  // A null result means nothing matched: the set stays empty and there is nothing to close. Names
  // go into a set, so order and repeats do not matter.
  if (VlFsFind* f = vl_fsFindFirst(pattern.c_str(), filter)) {
    do names.insert(f->name);
    while (vl_fsFindNext(f));
    vl_fsFindClose(f);
  }
  return names;
}

TEST_F(Fs, OpenAndCreateReportTheWindowsErrors) {
  put("plain.txt", "abc");
  put("ro.txt", "xyz");
  makeReadOnly("ro.txt");
  std::filesystem::create_directory(at("sub"));
  // "plain.txt/x" uses a file as a directory and gets a path error. A single 300-character
  // component is too long even though the whole path is not.
  struct Case {
    std::string name;
    uint32_t mode;
    uint32_t error;
  } cases[] = {
      {at("missing.txt"), VL_FO_READ, VL_FERR_NOT_FOUND},
      {at("nodir/x.txt"), VL_FO_READ, VL_FERR_PATH_NOT_FOUND},
      {at("plain.txt/x"), VL_FO_READ, VL_FERR_PATH_NOT_FOUND},
      {at("sub"), VL_FO_READ, VL_FERR_ACCESS},
      {at("ro.txt"), VL_FO_READWRITE, VL_FERR_ACCESS},
      {at("ro.txt"), VL_FO_WRITE, VL_FERR_ACCESS},
      {"", VL_FO_READ, VL_FERR_PATH_NOT_FOUND},
      {std::string(5000, 'a'), VL_FO_READ, VL_FERR_NAME_TOO_LONG},
      {dir + "/" + std::string(300, 'n'), VL_FO_READ, VL_FERR_NAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    // Clearing the code first makes each check see the error of its own open, not one left over
    // from the previous case.
    vl_fsSetError(0);
    EXPECT_EQ(vl_fsOpen(c.name.c_str(), c.mode), VL_FS_ERROR) << c.name.substr(0, 80);
    EXPECT_EQ(vl_fsError(), c.error) << c.name.substr(0, 80);
  }
  // A null name fails without a handle.
  EXPECT_EQ(vl_fsOpen(nullptr, VL_FO_READ), VL_FS_ERROR);

  // A read-only file opens for reading; the handle refuses writes.
  VlFHandle h = vl_fsOpen(at("ro.txt").c_str(), VL_FO_READ);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsError(), 0u);
  // The buffer is zeroed so the three bytes read end as a C string.
  char buf[8] = {};
  EXPECT_EQ(vl_fsRead(h, buf, 3), 3u);
  EXPECT_STREQ(buf, "xyz");
  // Writing through a read handle returns 0, sets the access error and leaves the file as it was.
  EXPECT_EQ(vl_fsWrite(h, "q", 1), 0u);
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_TRUE(vl_fsClose(h));

  // A write-only handle refuses reads.
  h = vl_fsOpen(at("plain.txt").c_str(), VL_FO_WRITE);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsRead(h, buf, 1), 0u);
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_TRUE(vl_fsClose(h));

  // Creating over a read-only file or a directory is refused and leaves them alone.
  EXPECT_EQ(vl_fsCreate(at("ro.txt").c_str(), VL_FC_NORMAL), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_EQ(get("ro.txt"), "xyz");
  EXPECT_EQ(vl_fsCreate(at("sub").c_str(), VL_FC_NORMAL), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_EQ(vl_fsCreate(at("nodir/new.txt").c_str(), VL_FC_NORMAL), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);

  // Creating empties an existing file.
  h = vl_fsCreate(at("plain.txt").c_str(), VL_FC_NORMAL);
  ASSERT_GE(h, 3);
  EXPECT_EQ(get("plain.txt"), "");
  EXPECT_EQ(vl_fsWrite(h, "new", 3), 3u);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_EQ(get("plain.txt"), "new");

  // The read-only attribute: the new handle writes, the file is read-only afterwards.
  h = vl_fsCreate(at("made_ro.txt").c_str(), VL_FC_READONLY);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsWrite(h, "data", 4), 4u);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_EQ(get("made_ro.txt"), "data");
  EXPECT_EQ(vl_fsOpen(at("made_ro.txt").c_str(), VL_FO_READWRITE), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
}

TEST_F(Fs, ReadWriteSeekAndTruncate) {
  VlFHandle h = vl_fsCreate(at("f.bin").c_str(), VL_FC_NORMAL);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsWrite(h, "hello world", 11), 11u);
  // A relative seek of 0 reports the current position, which is 11 after the write.
  EXPECT_EQ(vl_fsSeek(h, 0, VL_FS_RELATIVE), 11);
  // A negative offset from the start is refused and the position stays.
  EXPECT_EQ(vl_fsSeek(h, -1, VL_FS_SET), 11);
  EXPECT_EQ(vl_fsError(), VL_FERR_SEEK);
  // Seeking 20 back from the end of an 11-byte file would reach -9. It is refused with a code that
  // differs from the one for a negative offset from the start.
  EXPECT_EQ(vl_fsSeek(h, -20, VL_FS_END), 11);
  EXPECT_EQ(vl_fsError(), VL_FERR_NEGATIVE_SEEK);
  EXPECT_EQ(vl_fsTell(h), 11);
  // Other origins: bit 1 means the end, else bit 0 the current position, else the start.
  EXPECT_EQ(vl_fsSeek(h, -5, 7), 6);
  EXPECT_EQ(vl_fsSeek(h, 1, 5), 7);
  EXPECT_EQ(vl_fsSeek(h, 2, 4), 2);

  char buf[16] = {};
  EXPECT_EQ(vl_fsSeek(h, 6, VL_FS_SET), 6);
  // From 6 in "hello world" only 5 bytes are left, so 5 of the 10 asked for come back, and the
  // next read returns 0.
  EXPECT_EQ(vl_fsRead(h, buf, 10), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(vl_fsRead(h, buf, 10), 0u);
  EXPECT_EQ(vl_fsError(), 0u) << "end of file is not an error";

  // Positioned transfers leave the position alone.
  EXPECT_EQ(vl_fsSeek(h, 3, VL_FS_SET), 3);
  // Writes "W" at offset 6 while the position stays at 3, turning "world" into "World".
  EXPECT_EQ(vl_fsWriteAt(h, "W", 1, 6), 1u);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(vl_fsReadAt(h, buf, 5, 6), 5u);
  EXPECT_STREQ(buf, "World");
  EXPECT_EQ(vl_fsTell(h), 3);

  // A write of 0 bytes cuts the file at the position.
  EXPECT_EQ(vl_fsSeek(h, 5, VL_FS_SET), 5);
  // At position 5 of 11 bytes, the empty write cuts the file to "hello".
  EXPECT_EQ(vl_fsWrite(h, "", 0), 0u);
  EXPECT_EQ(vl_fsError(), 0u);
  EXPECT_EQ(vl_fsSize(h), 5);
  // Growing the file to 8 bytes fills it with zero bytes and leaves the position at 5.
  EXPECT_TRUE(vl_fsTruncate(h, 8));
  EXPECT_EQ(vl_fsSize(h), 8);
  EXPECT_EQ(vl_fsTell(h), 5);
  EXPECT_TRUE(vl_fsCommit(h));
  EXPECT_FALSE(vl_fsIsDevice(h));
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_EQ(get("f.bin"), std::string("hello\0\0\0", 8));
}

TEST_F(Fs, BadHandlesFailCleanly) {
  // The descriptor is opened directly, outside the layer. Passed as a handle, it must be refused
  // like -1, -7, 99999 and a closed handle.
  int foreign = ::open(at("foreign").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(foreign, 0);
  VlFHandle closed = vl_fsCreate(at("closed").c_str(), VL_FC_NORMAL);
  ASSERT_TRUE(vl_fsClose(closed));
  char buf[4];
  // The error is cleared once per handle; for every one of them, reads, writes and seeks return 0,
  // and locks, commits and closes fail.
  for (VlFHandle h : {-1, -7, 99999, foreign, closed}) {
    vl_fsSetError(0);
    EXPECT_EQ(vl_fsRead(h, buf, 4), 0u);
    EXPECT_EQ(vl_fsError(), VL_FERR_INVALID_HANDLE) << h;
    EXPECT_EQ(vl_fsWrite(h, "abcd", 4), 0u);
    EXPECT_EQ(vl_fsError(), VL_FERR_INVALID_HANDLE) << h;
    EXPECT_EQ(vl_fsSeek(h, 1, VL_FS_SET), 0);
    EXPECT_EQ(vl_fsError(), VL_FERR_INVALID_HANDLE) << h;
    EXPECT_FALSE(vl_fsLock(h, 1, 1, VL_FL_LOCK));
    EXPECT_FALSE(vl_fsCommit(h));
    EXPECT_FALSE(vl_fsClose(h));
    EXPECT_EQ(vl_fsError(), VL_FERR_INVALID_HANDLE) << h;
  }
  ::close(foreign);
  // A size of 0 shows the 4-byte write never reached the descriptor's file.
  EXPECT_EQ(std::filesystem::file_size(at("foreign")), 0u) << "a descriptor the layer does not own is left alone";
  // The standard handles are not closed through the layer.
  EXPECT_FALSE(vl_fsClose(1));
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
}

TEST_F(Fs, OffsetsBeyondFourGigabytes) {
  VlFHandle h = vl_fsCreateEx(at("big.dbf").c_str(), VL_FC_NORMAL, VL_FO_DENYNONE);
  ASSERT_GE(h, 3);
  // far = 5 << 30 = 5368709120 bytes, beyond what 32 bits hold.
  const int64_t far = 5LL << 30;
  EXPECT_EQ(vl_fsSeekLarge(h, far, VL_FS_SET), far);
  EXPECT_EQ(vl_fsWrite(h, "tail", 4), 4u);
  EXPECT_EQ(vl_fsSize(h), far + 4);
  // The file is far + 4 bytes long, so 6 from the end is far - 2. The read returns the two zero
  // bytes before "tail".
  EXPECT_EQ(vl_fsSeekLarge(h, -6, VL_FS_END), far - 2);
  char buf[6];
  EXPECT_EQ(vl_fsRead(h, buf, 6), 6u);
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0tail", 6));
  // The lock ranges of the table drivers' schemes 4 and 5 lie far out too.
  EXPECT_TRUE(vl_fsLockLarge(h, 4000000000ULL + 7, 1, VL_FL_LOCK));
  EXPECT_TRUE(vl_fsLockLarge(h, 0x7FFFFFFF00000001ULL + 1, 0x7FFFFFFEULL, VL_FL_LOCK));
  // The child's first range is the byte this handle holds, so it is refused. 0x7FFFFFFF00000001 +
  // 9 lies inside the second lock, which starts at + 2 and is also refused. The byte at + 0 lies
  // just before that lock and is granted.
  EXPECT_EQ(lockInChild(at("big.dbf"), 4000000000ULL + 7, 1, VL_FL_LOCK), 33);
  EXPECT_EQ(lockInChild(at("big.dbf"), 0x7FFFFFFF00000001ULL + 9, 1, VL_FL_LOCK), 33);
  EXPECT_EQ(lockInChild(at("big.dbf"), 0x7FFFFFFF00000001ULL, 1, VL_FL_LOCK), 0);
  EXPECT_TRUE(vl_fsClose(h));
}

// first is opened here. second is then tried in a child and again in this process, and allowed
// says whether that second open succeeds.
struct ShareCase {
  uint32_t first, second;
  bool allowed;
};

TEST_F(Fs, ShareModesHoldBetweenProcessesAndHandles) {
  put("t.dbf", "data");
  const std::string path = at("t.dbf");
  const ShareCase cases[] = {
      {VL_FO_READWRITE | VL_FO_EXCLUSIVE, VL_FO_READ | VL_FO_DENYNONE, false},
      {VL_FO_READWRITE | VL_FO_EXCLUSIVE, VL_FO_READWRITE | VL_FO_EXCLUSIVE, false},
      {VL_FO_READWRITE | VL_FO_EXCLUSIVE, VL_FO_NOACCESS | VL_FO_DENYNONE, true},
      {VL_FO_READ | VL_FO_DENYWRITE, VL_FO_READ | VL_FO_DENYNONE, true},
      {VL_FO_READ | VL_FO_DENYWRITE, VL_FO_READWRITE | VL_FO_DENYNONE, false},
      {VL_FO_READ | VL_FO_DENYWRITE, VL_FO_WRITE | VL_FO_DENYNONE, false},
      {VL_FO_READ | VL_FO_DENYWRITE, VL_FO_READ | VL_FO_DENYWRITE, true},
      {VL_FO_WRITE | VL_FO_DENYREAD, VL_FO_READ | VL_FO_DENYNONE, false},
      {VL_FO_WRITE | VL_FO_DENYREAD, VL_FO_WRITE | VL_FO_DENYNONE, true},
      {VL_FO_READWRITE | VL_FO_DENYNONE, VL_FO_READWRITE | VL_FO_DENYNONE, true},
      {VL_FO_READWRITE | VL_FO_DENYNONE, VL_FO_READ | VL_FO_EXCLUSIVE, false},
      {VL_FO_READWRITE | VL_FO_DENYNONE, VL_FO_READ | VL_FO_DENYWRITE, false},
      {VL_FO_READ | VL_FO_DENYNONE, VL_FO_READ | VL_FO_DENYWRITE, true},
      {VL_FO_READ | VL_FO_DENYNONE, VL_FO_READ | VL_FO_DENYREAD, false},
      {VL_FO_READWRITE | VL_FO_COMPAT, VL_FO_READWRITE | VL_FO_COMPAT, true},
      {VL_FO_READWRITE | 0x70, VL_FO_READWRITE | VL_FO_DENYNONE, true},
  };
  // Each case opens and closes its own first handle, so no case affects the next.
  for (const ShareCase& c : cases) {
    VlFHandle h = vl_fsOpen(path.c_str(), c.first);
    ASSERT_GE(h, 3) << std::hex << c.first;
    // A refused open in the child is reported as 32 and a granted one as 0.
    EXPECT_EQ(openInChild(path, c.second), c.allowed ? 0 : 32) << std::hex << c.first << " then " << c.second;
    VlFHandle g = vl_fsOpen(path.c_str(), c.second);
    // The same rules hold between two handles of one process; a refusal there sets
    // VL_FERR_SHARING.
    EXPECT_EQ(g != VL_FS_ERROR, c.allowed) << "same process: " << std::hex << c.first << " then " << c.second;
    if (g != VL_FS_ERROR) EXPECT_TRUE(vl_fsClose(g));
    else EXPECT_EQ(vl_fsError(), VL_FERR_SHARING);
    EXPECT_TRUE(vl_fsClose(h));
  }
  // Once the exclusive handle is closed, others may open again.
  VlFHandle h = vl_fsOpen(path.c_str(), VL_FO_READWRITE | VL_FO_EXCLUSIVE);
  ASSERT_GE(h, 3);
  // A second open is refused while the exclusive handle exists and allowed once it is closed.
  EXPECT_EQ(openInChild(path, VL_FO_READ), 32);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_EQ(openInChild(path, VL_FO_READ), 0);
}

TEST_F(Fs, AFileOpenElsewhereIsNeitherEmptiedNorErasedNorRenamed) {
  put("t.dbf", "data");
  VlFHandle h = vl_fsOpen(at("t.dbf").c_str(), VL_FO_READ | VL_FO_DENYNONE);
  ASSERT_GE(h, 3);
  // A create in the child would empty the file. It is refused, and so are erase and rename, each
  // with error 32.
  EXPECT_EQ(inChild([&] {
              VlFHandle g = vl_fsCreate(at("t.dbf").c_str(), VL_FC_NORMAL);
              return g == VL_FS_ERROR ? static_cast<int>(vl_fsError()) : 0;
            }),
            32);
  EXPECT_EQ(inChild([&] { return vl_fsDelete(at("t.dbf").c_str()) ? 0 : static_cast<int>(vl_fsError()); }), 32);
  EXPECT_EQ(inChild([&] {
              return vl_fsRename(at("t.dbf").c_str(), at("u.dbf").c_str()) ? 0 : static_cast<int>(vl_fsError());
            }),
            32);
  EXPECT_EQ(get("t.dbf"), "data");
  // After the refused delete, closing the handle lets rename and delete both succeed.
  EXPECT_FALSE(vl_fsDelete(at("t.dbf").c_str())) << "this process's own handle counts too";
  EXPECT_EQ(vl_fsError(), VL_FERR_SHARING);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_TRUE(vl_fsRename(at("t.dbf").c_str(), at("u.dbf").c_str()));
  EXPECT_TRUE(vl_fsDelete(at("u.dbf").c_str()));
  EXPECT_FALSE(exists("u.dbf"));
}

TEST_F(Fs, LocksOfAnotherProcessFailAtOnceAndGoWithUnlockOrClose) {
  put("t.dbf", "data");
  const std::string path = at("t.dbf");
  VlFHandle h = vl_fsOpen(path.c_str(), kShared);
  ASSERT_GE(h, 3);
  // The locked byte lies far beyond the four-byte file; lock ranges need not lie inside it.
  ASSERT_TRUE(vl_fsLockLarge(h, 1000000001, 1, VL_FL_LOCK));
  // Another process is refused at once rather than made to wait. This holds for an exclusive or a
  // shared lock on the same byte, and for the range 1000000000 to 1000000009, which covers it. The
  // next byte, 1000000002, is free.
  EXPECT_EQ(lockInChild(path, 1000000001, 1, VL_FL_LOCK), 33);
  EXPECT_EQ(lockInChild(path, 1000000001, 1, VL_FL_LOCK | VL_FL_SHARED), 33);
  EXPECT_EQ(lockInChild(path, 1000000000, 10, VL_FL_LOCK), 33);
  EXPECT_EQ(lockInChild(path, 1000000002, 1, VL_FL_LOCK), 0);

  // A shared lock lets others share the byte but not lock it exclusively.
  ASSERT_TRUE(vl_fsLockLarge(h, 500, 1, VL_FL_LOCK | VL_FL_SHARED));
  EXPECT_EQ(lockInChild(path, 500, 1, VL_FL_LOCK | VL_FL_SHARED), 0);
  EXPECT_EQ(lockInChild(path, 500, 1, VL_FL_LOCK), 33);

  // After the unlock, the child can lock the byte. The shared lock at 500 is released by the
  // close.
  ASSERT_TRUE(vl_fsLockLarge(h, 1000000001, 1, VL_FL_UNLOCK));
  EXPECT_EQ(lockInChild(path, 1000000001, 1, VL_FL_LOCK), 0);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_EQ(lockInChild(path, 500, 1, VL_FL_LOCK), 0) << "closing released the shared lock";

  // A handle opened for reading can still lock exclusively.
  h = vl_fsOpen(path.c_str(), VL_FO_READ | VL_FO_DENYNONE);
  ASSERT_GE(h, 3);
  // Locking exclusively does not depend on the handle's write access.
  EXPECT_TRUE(vl_fsLockLarge(h, 42, 1, VL_FL_LOCK));
  EXPECT_EQ(lockInChild(path, 42, 1, VL_FL_LOCK), 33);
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  put("t.dbf", "data");
  const std::string path = at("t.dbf");
  VlFHandle h = vl_fsOpen(path.c_str(), kShared);
  ASSERT_GE(h, 3);
  ASSERT_TRUE(vl_fsLockLarge(h, 10, 1, VL_FL_LOCK));
  // The pipe orders the two processes. The child writes 'w' after opening, then blocks in the
  // waiting lock, and writes 'y' or 'n' once that call returns.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    VlFHandle g = vl_fsOpen(path.c_str(), kShared);
    // _exit ends the child without running the test framework's teardown; status 2 marks a failed
    // pipe write.
    if (write(fds[1], "w", 1) != 1) _exit(2);
    bool ok = g != VL_FS_ERROR && vl_fsLockLarge(g, 10, 1, VL_FL_LOCK | VL_FL_WAIT);
    if (write(fds[1], ok ? "y" : "n", 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'w');
  struct pollfd p = {fds[0], POLLIN, 0};
  // No byte within 300 ms shows that the child is still blocked in the lock call.
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the child must still be waiting";
  // A wait on a range this handle holds itself fails at once instead of hanging.
  EXPECT_FALSE(vl_fsLockLarge(h, 10, 1, VL_FL_LOCK | VL_FL_WAIT));
  EXPECT_EQ(vl_fsError(), VL_FERR_LOCK);
  EXPECT_TRUE(vl_fsLockLarge(h, 10, 1, VL_FL_UNLOCK));
  // The unlock should wake the child; the 20-second limit only bounds the wait if it does not.
  EXPECT_EQ(poll(&p, 1, 20000), 1);
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  int status = 0;
  // Reaps the child and checks that it ended normally with status 0.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, ClosingOneHandleKeepsTheLocksOfAnother) {
  put("t.dbf", "data");
  const std::string path = at("t.dbf");
  VlFHandle h1 = vl_fsOpen(path.c_str(), kShared);
  VlFHandle h2 = vl_fsOpen(path.c_str(), kShared);
  ASSERT_GE(h1, 3);
  ASSERT_GE(h2, 3);
  ASSERT_TRUE(vl_fsLockLarge(h1, 77, 1, VL_FL_LOCK));
  // Locks conflict between handles, not only between processes: h2 is refused the byte h1 holds.
  EXPECT_FALSE(vl_fsLockLarge(h2, 77, 1, VL_FL_LOCK)) << "the other handle of this process is kept out too";
  EXPECT_EQ(vl_fsError(), VL_FERR_LOCK);
  // Closing h2, which held nothing, leaves h1's lock in force against other processes.
  EXPECT_TRUE(vl_fsClose(h2));
  EXPECT_EQ(lockInChild(path, 77, 1, VL_FL_LOCK), 33);
  // Nor does any other close of the file by this process (a probe of the erase check, say).
  EXPECT_FALSE(vl_fsDelete(path.c_str()));
  EXPECT_EQ(lockInChild(path, 77, 1, VL_FL_LOCK), 33);
  EXPECT_TRUE(vl_fsClose(h1));
  // Only closing h1 frees the byte.
  EXPECT_EQ(lockInChild(path, 77, 1, VL_FL_LOCK), 0);
}

TEST_F(Fs, LocksOfOneHandleNeverMerge) {
  put("t.dbf", "data");
  const std::string path = at("t.dbf");
  VlFHandle h = vl_fsOpen(path.c_str(), kShared);
  ASSERT_GE(h, 3);
  // Exclusive lock on bytes 100 to 109.
  EXPECT_TRUE(vl_fsLockLarge(h, 100, 10, VL_FL_LOCK));
  EXPECT_FALSE(vl_fsLockLarge(h, 105, 1, VL_FL_LOCK)) << "exclusive over its own lock";
  EXPECT_EQ(vl_fsError(), VL_FERR_LOCK);
  // A shared lock on a byte this handle already holds exclusively is granted and kept as a
  // separate lock.
  EXPECT_TRUE(vl_fsLockLarge(h, 105, 1, VL_FL_LOCK | VL_FL_SHARED)) << "shared over its own exclusive";
  // Unlocking 100 + 5 does not match the 100 + 10 lock, and nothing is released.
  EXPECT_FALSE(vl_fsLockLarge(h, 100, 5, VL_FL_UNLOCK)) << "only the exact range unlocks";
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_LOCKED);
  EXPECT_TRUE(vl_fsLockLarge(h, 100, 10, VL_FL_UNLOCK));
  // After the exclusive range goes, byte 105 is still under the separate shared lock. A child may
  // share it but not lock it exclusively, and bytes 100 to 104 are free.
  EXPECT_EQ(lockInChild(path, 105, 1, VL_FL_LOCK | VL_FL_SHARED), 0) << "the shared byte stays shared";
  EXPECT_EQ(lockInChild(path, 105, 1, VL_FL_LOCK), 33);
  EXPECT_EQ(lockInChild(path, 100, 5, VL_FL_LOCK), 0) << "the rest of the exclusive range is free";

  // Two shared locks of one range need two unlocks.
  EXPECT_TRUE(vl_fsLockLarge(h, 200, 1, VL_FL_LOCK | VL_FL_SHARED));
  EXPECT_TRUE(vl_fsLockLarge(h, 200, 1, VL_FL_LOCK | VL_FL_SHARED));
  EXPECT_TRUE(vl_fsLockLarge(h, 200, 1, VL_FL_UNLOCK));
  EXPECT_EQ(lockInChild(path, 200, 1, VL_FL_LOCK), 33);
  EXPECT_TRUE(vl_fsLockLarge(h, 200, 1, VL_FL_UNLOCK));
  EXPECT_EQ(lockInChild(path, 200, 1, VL_FL_LOCK), 0);
  EXPECT_FALSE(vl_fsLockLarge(h, 200, 1, VL_FL_UNLOCK));
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_LOCKED);

  // Ranges and modes the layer refuses without touching the file.
  const struct {
    uint64_t start, length;
    uint32_t mode;
  } bad[] = {
      {0, 0, VL_FL_LOCK},
      {VL_FS_RESERVED_BASE - 1, 2, VL_FL_LOCK},
      {VL_FS_RESERVED_BASE, 1, VL_FL_LOCK},
      {UINT64_MAX - 1, 1, VL_FL_LOCK},
      {1, 1, 2},
      {1, 1, 0x1FF},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(vl_fsLockLarge(h, b.start, b.length, b.mode)) << b.start << "+" << b.length;
    EXPECT_EQ(vl_fsError(), VL_FERR_INVALID_PARAM);
  }
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, EraseAndRenameResults) {
  put("a.dbf", "A");
  put("b.dbf", "B");
  put("ro.txt", "R");
  makeReadOnly("ro.txt");
  std::filesystem::create_directory(at("sub"));
  const struct {
    std::string name;
    uint32_t error;
  } erase[] = {
      {at("missing.txt"), VL_FERR_NOT_FOUND},
      {at("nodir/x.txt"), VL_FERR_PATH_NOT_FOUND},
      {at("sub"), VL_FERR_ACCESS},
      {at("ro.txt"), VL_FERR_ACCESS},
      {"", VL_FERR_PATH_NOT_FOUND},
  };
  // Each failed erase leaves its own code, and ro.txt and sub survive.
  for (const auto& c : erase) {
    EXPECT_FALSE(vl_fsDelete(c.name.c_str())) << c.name;
    EXPECT_EQ(vl_fsError(), c.error) << c.name;
  }
  EXPECT_TRUE(exists("ro.txt"));
  EXPECT_TRUE(exists("sub"));

  // A rename never replaces an existing file.
  EXPECT_FALSE(vl_fsRename(at("a.dbf").c_str(), at("b.dbf").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_EQ(vl_fsOsError(), VL_FERR_ALREADY_EXISTS);
  EXPECT_EQ(get("a.dbf"), "A");
  EXPECT_EQ(get("b.dbf"), "B");
  EXPECT_FALSE(vl_fsRename(at("missing").c_str(), at("x").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_FOUND);
  EXPECT_FALSE(vl_fsRename(at("a.dbf").c_str(), at("nodir/a.dbf").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);

  // The result and the content match a plain rename's.
  EXPECT_TRUE(vl_fsRenameEx(at("a.dbf").c_str(), at("c.dbf").c_str(), VL_FR_DURABLE));
  EXPECT_EQ(vl_fsError(), 0u);
  EXPECT_FALSE(exists("a.dbf"));
  EXPECT_EQ(get("c.dbf"), "A");
  // A rename can move a file into another directory, and directories themselves can be renamed.
  EXPECT_TRUE(vl_fsRename(at("c.dbf").c_str(), at("sub/c.dbf").c_str()));
  EXPECT_EQ(get("sub/c.dbf"), "A");
  EXPECT_TRUE(vl_fsRename(at("sub").c_str(), at("sub2").c_str())) << "directories can be renamed";
  EXPECT_TRUE(exists("sub2/c.dbf"));
  EXPECT_TRUE(vl_fsDelete(at("b.dbf").c_str()));
  EXPECT_FALSE(exists("b.dbf"));
  // vl_fsSyncDir is given a file's path here and succeeds.
  EXPECT_TRUE(vl_fsSyncDir(at("sub2/c.dbf").c_str()));
}

TEST_F(Fs, NamesResolveWithoutRegardToCase) {
  put("CUSTOMER.DBF", "upper");
  // With both cases set to lower, names are converted as given, but lookup still matches the
  // upper-case names on disk.
  vl_set.fileCase = VL_CASE_LOWER;
  vl_set.dirCase = VL_CASE_LOWER;
  EXPECT_TRUE(vl_fsFile(at("customer.dbf").c_str()));
  EXPECT_TRUE(vl_fsFile(at("Customer.Dbf").c_str()));
  char buf[8] = {};
  VlFHandle h = vl_fsOpen(at("customer.dbf").c_str(), VL_FO_READ);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsRead(h, buf, 5), 5u);
  EXPECT_STREQ(buf, "upper");
  EXPECT_TRUE(vl_fsClose(h));
  char stored[VL_FS_PATH_MAX];
  // vl_fsResolveName writes the name as stored on disk into stored.
  EXPECT_TRUE(vl_fsResolveName(at("CUSTOMER.dbf").c_str(), stored));
  EXPECT_EQ(std::string(stored), at("CUSTOMER.DBF"));

  // Creating under the lower-case name empties the existing file in place: no second file.
  h = vl_fsCreate(at("customer.dbf").c_str(), VL_FC_NORMAL);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsWrite(h, "again", 5), 5u);
  EXPECT_TRUE(vl_fsClose(h));
  // Only ".", ".." and CUSTOMER.DBF remain: the create reused the existing entry instead of making
  // customer.dbf.
  EXPECT_EQ(searchNames(at("*.*")), (std::set<std::string>{".", "..", "CUSTOMER.DBF"}));
  EXPECT_EQ(get("CUSTOMER.DBF"), "again");

  // Renaming takes the new name as converted; the old entry is found without regard to case.
  EXPECT_TRUE(vl_fsRename(at("CUSTOMER.DBF").c_str(), at("CUSTOMER.OLD").c_str()));
  EXPECT_TRUE(exists("customer.old"));
  EXPECT_FALSE(exists("CUSTOMER.DBF"));
  // A change of case only is a rename of the file to itself.
  vl_set.fileCase = VL_CASE_MIXED;
  // With fileCase mixed, "Customer.Old" is kept as typed. The source resolves to the same file, so
  // only the spelling changes.
  EXPECT_TRUE(vl_fsRename(at("customer.old").c_str(), at("Customer.Old").c_str()));
  EXPECT_EQ(searchNames(at("*.old")), (std::set<std::string>{"Customer.Old"}));
  // A new name that matches another file without regard to case counts as existing.
  put("other.old", "o");
  // "CUSTOMER.OLD" matches Customer.Old without regard to case, so the rename is refused as one
  // onto an existing file.
  EXPECT_FALSE(vl_fsRename(at("other.old").c_str(), at("CUSTOMER.OLD").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_TRUE(vl_fsDelete(at("CUSTOMER.old").c_str()));
  EXPECT_FALSE(exists("Customer.Old"));

  // The exact name wins; two matches and no exact one are "not found".
  put("Orders.dbf", "mixed");
  put("orders.dbf", "lower");
  // Orders.dbf and orders.dbf both exist, and "orders.dbf" matches one of them exactly, so that
  // one is opened.
  h = vl_fsOpen(at("orders.dbf").c_str(), VL_FO_READ);
  ASSERT_GE(h, 3);
  EXPECT_EQ(vl_fsRead(h, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "lower");
  EXPECT_TRUE(vl_fsClose(h));
  // "ORDERS.DBF" matches both without regard to case and neither exactly, so it is not found.
  EXPECT_EQ(vl_fsOpen(at("ORDERS.DBF").c_str(), VL_FO_READ), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_FOUND);
  EXPECT_FALSE(vl_fsFile(at("ORDERS.DBF").c_str()));

  // Directories are resolved too, and backslashes become the separator.
  std::filesystem::create_directory(at("Data"));
  put("Data/Table.DBF", "t");
  vl_set.fileCase = VL_CASE_LOWER;
  // "DATA" resolves to the Data directory. "Table.DBF", lowered to table.dbf, resolves to
  // Table.DBF.
  h = vl_fsOpen((dir + "\\DATA\\Table.DBF").c_str(), VL_FO_READ);
  ASSERT_GE(h, 3);
  EXPECT_TRUE(vl_fsClose(h));
  // A directory that cannot be resolved gives the path error, not not-found.
  EXPECT_EQ(vl_fsOpen((dir + "\\NODATA\\Table.DBF").c_str(), VL_FO_READ), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);
}

TEST_F(Fs, NameConversionFollowsTheSettings) {
  // fileCase applies to the last part of the name and dirCase to the directories, and backslashes
  // become dirSeparator. Trimming happens only when both the setting and the call's argument ask
  // for it. In the first case, "DATA\\Table.DBF" with mixed directories and a lower file becomes
  // "DATA/table.dbf".
  const struct {
    int fileCase, dirCase;
    bool trimSetting, trimCall;
    char separator;
    const char* in;
    const char* out;
  } cases[] = {
      {VL_CASE_LOWER, VL_CASE_MIXED, false, true, '/', "DATA\\Table.DBF", "DATA/table.dbf"},
      {VL_CASE_LOWER, VL_CASE_UPPER, false, true, '/', "data\\Table.DBF", "DATA/table.dbf"},
      {VL_CASE_UPPER, VL_CASE_LOWER, false, true, '/', "Dir/Sub/a.dbf", "dir/sub/A.DBF"},
      {VL_CASE_MIXED, VL_CASE_MIXED, true, true, '/', "  a.txt  ", "a.txt"},
      {VL_CASE_MIXED, VL_CASE_MIXED, true, false, '/', "  a.txt  ", "  a.txt  "},
      {VL_CASE_MIXED, VL_CASE_MIXED, false, true, '/', "  a.txt  ", "  a.txt  "},
      {VL_CASE_LOWER, VL_CASE_MIXED, false, true, '\\', "A\\B.TXT", "A\\b.txt"},
  };
  char out[VL_FS_PATH_MAX];
  for (const auto& c : cases) {
    vl_set.fileCase = c.fileCase;
    vl_set.dirCase = c.dirCase;
    vl_set.trimFileName = c.trimSetting;
    vl_set.dirSeparator = c.separator;
    EXPECT_TRUE(vl_fsNameConvert(c.in, out, c.trimCall)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Restores the separator and mixed case so the rest of the test sees names as given.
  vl_set.dirSeparator = '/';
  vl_set.fileCase = vl_set.dirCase = VL_CASE_MIXED;
  // A name of VL_FS_PATH_MAX characters is refused.
  EXPECT_FALSE(vl_fsNameConvert(std::string(VL_FS_PATH_MAX, 'x').c_str(), out, true));

  // Trimming applies to opens.
  put("a.txt", "x");
  vl_set.trimFileName = true;
  // With trimFileName on, the spaces around the path are dropped before the open.
  VlFHandle h = vl_fsOpen(("  " + at("a.txt") + "  ").c_str(), VL_FO_READ);
  EXPECT_GE(h, 3);
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, SearchesMatchWildcardsWithoutRegardToCase) {
  put("a.dbf", "12345");
  put("B.DBF", "");
  put("c.txt", "");
  put("noext", "");
  put(".hidden.dbf", "");
  makeReadOnly("c.txt");
  std::filesystem::create_directory(at("Sub.dbf"));
  // At this level a search with filter 0 also returns hidden files and directories, so .hidden.dbf
  // and Sub.dbf match "*.DBF".
  EXPECT_EQ(searchNames(at("*.DBF")), (std::set<std::string>{"a.dbf", "B.DBF", ".hidden.dbf", "Sub.dbf"}));
  // "?" matches exactly one character, leaving only a.dbf and B.DBF.
  EXPECT_EQ(searchNames(at("?.dbf")), (std::set<std::string>{"a.dbf", "B.DBF"}));
  EXPECT_EQ(searchNames(at("*.*")),
            (std::set<std::string>{".", "..", "a.dbf", "B.DBF", "c.txt", "noext", ".hidden.dbf", "Sub.dbf"}));
  EXPECT_EQ(searchNames(at("noext.*")), (std::set<std::string>{"noext"}));
  // "*." matches names with no extension: noext, ".", and "..".
  EXPECT_EQ(searchNames(at("*.")), (std::set<std::string>{".", "..", "noext"}));
  EXPECT_EQ(searchNames(at("A.DBF")), (std::set<std::string>{"a.dbf"})) << "a plain name is resolved";
  // dir + "/" ends in the separator, so it lists the same as "*.*".
  EXPECT_EQ(searchNames(dir + "/"), searchNames(at("*.*"))) << "a trailing separator means *.*";

  std::map<std::string, VlFsFind> seen;
  if (VlFsFind* f = vl_fsFindFirst(at("*").c_str(), 0)) {
    // Each entry is copied into the map by value before the next step of the search.
    do seen[f->name] = *f;
    while (vl_fsFindNext(f));
    vl_fsFindClose(f);
  }
  // Eight entries: ".", "..", the five files and Sub.dbf.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen["a.dbf"].attr, VL_FA_NORMAL);
  EXPECT_EQ(seen["a.dbf"].size, 5);
  EXPECT_NE(seen["a.dbf"].date, 0);
  EXPECT_EQ(std::strlen(seen["a.dbf"].time), 8u);
  EXPECT_EQ(seen["c.txt"].attr, VL_FA_READONLY);
  EXPECT_EQ(seen[".hidden.dbf"].attr, VL_FA_HIDDEN);
  EXPECT_EQ(seen["Sub.dbf"].attr, VL_FA_DIRECTORY);
  EXPECT_EQ(seen["Sub.dbf"].size, 0);
  EXPECT_EQ(seen["."].attr, VL_FA_DIRECTORY);

  // A missing directory in the pattern gives a path error, while a pattern that matches nothing
  // gives not-found.
  EXPECT_EQ(vl_fsFindFirst(at("nodir/*.*").c_str(), 0), nullptr);
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);
  EXPECT_EQ(vl_fsFindFirst(at("*.zzz").c_str(), 0), nullptr);
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_FOUND);
}

TEST_F(Fs, ExistenceTest) {
  put("x.dbf", "");
  std::filesystem::create_directory(at("d"));
  std::filesystem::create_directory(at("only.q"));
  // Error 5 is set beforehand. vl_fsFile clears it, and it still reads 0 after the later false
  // results.
  vl_fsSetError(5);
  EXPECT_TRUE(vl_fsFile(at("*.DBF").c_str()));
  EXPECT_EQ(vl_fsError(), 0u);
  EXPECT_TRUE(vl_fsFile(at("X.DBF").c_str()));
  EXPECT_FALSE(vl_fsFile(at("d").c_str())) << "a directory is not a file";
  // only.q is a directory, so "*.q" finds no file.
  EXPECT_FALSE(vl_fsFile(at("*.q").c_str())) << "a pattern matching only directories";
  EXPECT_FALSE(vl_fsFile(at("*.zzz").c_str()));
  // A trailing separator after a file name makes the name absent.
  EXPECT_FALSE(vl_fsFile(at("x.dbf/").c_str()));
  EXPECT_FALSE(vl_fsFile(""));
  EXPECT_FALSE(vl_fsFile(nullptr));
  EXPECT_EQ(vl_fsError(), 0u);
  // vl_fsIsDirectory resolves "D" to d without regard to case.
  EXPECT_TRUE(vl_fsIsDirectory(at("D").c_str()));
  EXPECT_FALSE(vl_fsIsDirectory(at("x.dbf").c_str()));
}

TEST_F(Fs, DirectoriesAndTheCurrentDirectory) {
  EXPECT_TRUE(vl_fsMkDir(at("New").c_str()));
  // As with rename, the access code comes with an already-exists OS code.
  EXPECT_FALSE(vl_fsMkDir(at("New").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_ACCESS);
  EXPECT_EQ(vl_fsOsError(), VL_FERR_ALREADY_EXISTS);
  EXPECT_FALSE(vl_fsMkDir(at("NEW").c_str())) << "exists without regard to case";
  EXPECT_TRUE(vl_fsChDir(at("new").c_str()));
  // vl_fsCurDir(0) gives the path without its leading separator and with the name as stored, New.
  EXPECT_EQ(std::string(vl_fsCurDir(0)), dir.substr(1) + "/New");
  put("New/f", "");
  // Removing a directory that is not empty fails with its own code.
  EXPECT_FALSE(vl_fsRmDir(at("New").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_DIR_NOT_EMPTY);
  EXPECT_FALSE(vl_fsChDir(at("none").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_NOT_FOUND);
  EXPECT_FALSE(vl_fsRmDir(at("none/deeper").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);
  std::filesystem::remove(at("New/f"));
  // Moves back out of New before removing it under the name "NEW".
  EXPECT_TRUE(vl_fsChDir(dir.c_str()));
  EXPECT_TRUE(vl_fsRmDir(at("NEW").c_str()));
  EXPECT_FALSE(exists("New"));
}

TEST_F(Fs, SearchPathFindsTheDefaultDirectoryThenThePath) {
  for (const char* d : {"def", "p1", "p2"}) std::filesystem::create_directory(at(d));
  put("p2/t.dbf", "path");
  put("def/u.dbf", "default");
  // The default directory is searched first, then each directory of the ';'-separated path in
  // turn.
  setStringSetting(vl_set.defaultDir, at("def"));
  setStringSetting(vl_set.path, at("p1") + ";" + at("p2"));
  char out[VL_FS_PATH_MAX];
  // t.dbf is only in p2, so p1 is passed over.
  EXPECT_TRUE(vl_spFile("t.dbf", out));
  EXPECT_EQ(std::string(out), at("p2") + "/t.dbf");
  EXPECT_TRUE(vl_spFile("u.dbf", out));
  EXPECT_EQ(std::string(out), at("def") + "/u.dbf");
  EXPECT_TRUE(vl_spFile("*.dbf", out)) << "patterns search the path as well";
  // When nothing matches, the call returns false and out holds the name joined to the default
  // directory.
  EXPECT_FALSE(vl_spFile("none.dbf", out));
  EXPECT_EQ(std::string(out), at("def") + "/none.dbf");
  // p1/t.dbf does not exist, and because the name has a directory, the path is not searched.
  EXPECT_FALSE(vl_spFile(at("p1/t.dbf").c_str(), out)) << "a name with a directory is tested alone";

  // vl_spOpen searches the same way and opens p2/t.dbf.
  VlFHandle h = vl_spOpen("t.dbf", VL_FO_READ);
  ASSERT_GE(h, 3);
  char buf[5] = {};
  EXPECT_EQ(vl_fsRead(h, buf, 4), 4u);
  EXPECT_STREQ(buf, "path");
  EXPECT_TRUE(vl_fsClose(h));
  // vl_spCreate places a new file in the default directory.
  h = vl_spCreate("new.dbf", VL_FC_NORMAL);
  ASSERT_GE(h, 3);
  EXPECT_TRUE(vl_fsClose(h));
  EXPECT_TRUE(exists("def/new.dbf"));
}

TEST_F(Fs, TemporaryFilesAreNewAndExclusive) {
  char name1[VL_FS_PATH_MAX], name2[VL_FS_PATH_MAX];
  VlFHandle h1 = vl_fsCreateTemp(dir.c_str(), VL_FC_NORMAL, VL_FO_EXCLUSIVE, name1);
  VlFHandle h2 = vl_fsCreateTemp(dir.c_str(), VL_FC_NORMAL, VL_FO_EXCLUSIVE, name2);
  ASSERT_GE(h1, 3);
  ASSERT_GE(h2, 3);
  // Each name starts with the directory followed by "/tmq", and the two calls give different
  // names.
  EXPECT_EQ(std::string(name1).rfind(dir + "/tmq", 0), 0u) << name1;
  EXPECT_STRNE(name1, name2);
  EXPECT_TRUE(std::filesystem::exists(name1));
  // The VL_FO_EXCLUSIVE temporary file cannot be opened by another process.
  EXPECT_EQ(openInChild(name1, VL_FO_READ), 32);
  EXPECT_EQ(vl_fsWrite(h1, "abc", 3), 3u);
  EXPECT_TRUE(vl_fsClose(h1));
  EXPECT_TRUE(vl_fsClose(h2));
  char name3[VL_FS_PATH_MAX];
  // An empty directory is accepted. The file it makes is found again through name3 and deleted.
  VlFHandle h3 = vl_fsCreateTemp("", VL_FC_NORMAL, VL_FO_EXCLUSIVE, name3);
  ASSERT_GE(h3, 3);
  EXPECT_TRUE(vl_fsClose(h3));
  EXPECT_TRUE(vl_fsDelete(name3));
  // A missing directory gives no file and a path error.
  EXPECT_EQ(vl_fsCreateTemp(at("nodir").c_str(), VL_FC_NORMAL, VL_FO_EXCLUSIVE, name3), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_PATH_NOT_FOUND);
}

TEST_F(Fs, FaultsFailTheChosenCall) {
  VlFHandle h = vl_fsCreate(at("f").c_str(), VL_FC_NORMAL);
  ASSERT_GE(h, 3);
  // The second write fails with the given code; after that the fault does not fire again.
  vl_fsFaultFailNth(VL_FSF_WRITE, 2, VL_FERR_WRITE_FAULT);
  EXPECT_EQ(vl_fsWrite(h, "a", 1), 1u);
  EXPECT_EQ(vl_fsWrite(h, "b", 1), 0u);
  EXPECT_EQ(vl_fsError(), VL_FERR_WRITE_FAULT);
  EXPECT_EQ(vl_fsWrite(h, "c", 1), 1u) << "a fault fires once";

  // A full disk: writes stop after the budget.
  vl_fsFaultWriteLimit(5);
  EXPECT_EQ(vl_fsWrite(h, "0123456789", 10), 5u);
  EXPECT_EQ(vl_fsError(), VL_FERR_DISK_FULL);
  EXPECT_EQ(vl_fsWriteAt(h, "x", 1, 0), 0u);
  EXPECT_EQ(vl_fsError(), VL_FERR_DISK_FULL);
  vl_fsFaultReset();
  EXPECT_EQ(vl_fsWrite(h, "x", 1), 1u);
  EXPECT_TRUE(vl_fsClose(h));
  // "a", "c", "01234" and "x" were written; "b" and the "x" at offset 0 were not.
  EXPECT_EQ(get("f"), "ac01234x");

  // The read fault is armed before the open. The first read fails and the second reads normally.
  vl_fsFaultFailNth(VL_FSF_READ, 1, VL_FERR_READ_FAULT);
  h = vl_fsOpen(at("f").c_str(), VL_FO_READ);
  char buf[4];
  EXPECT_EQ(vl_fsRead(h, buf, 4), 0u);
  EXPECT_EQ(vl_fsError(), VL_FERR_READ_FAULT);
  EXPECT_EQ(vl_fsRead(h, buf, 4), 4u);
  // The commit and lock faults make those calls fail once each.
  vl_fsFaultFailNth(VL_FSF_COMMIT, 1, VL_FERR_WRITE_FAULT);
  EXPECT_FALSE(vl_fsCommit(h));
  vl_fsFaultFailNth(VL_FSF_LOCK, 1, VL_FERR_LOCK);
  EXPECT_FALSE(vl_fsLock(h, 1, 1, VL_FL_LOCK));
  EXPECT_TRUE(vl_fsClose(h));

  // The failed rename and the failed delete both leave f where it is.
  vl_fsFaultFailNth(VL_FSF_RENAME, 1, VL_FERR_ACCESS);
  EXPECT_FALSE(vl_fsRename(at("f").c_str(), at("g").c_str()));
  EXPECT_TRUE(exists("f"));
  EXPECT_FALSE(exists("g"));
  vl_fsFaultFailNth(VL_FSF_DELETE, 1, VL_FERR_SHARING);
  EXPECT_FALSE(vl_fsDelete(at("f").c_str()));
  EXPECT_EQ(vl_fsError(), VL_FERR_SHARING);
  EXPECT_TRUE(exists("f"));
  // The first open after arming succeeds and the second fails with the sharing code.
  vl_fsFaultFailNth(VL_FSF_OPEN, 2, VL_FERR_SHARING);
  h = vl_fsOpen(at("f").c_str(), VL_FO_READ);
  EXPECT_GE(h, 3);
  EXPECT_EQ(vl_fsOpen(at("f").c_str(), VL_FO_READ), VL_FS_ERROR);
  EXPECT_EQ(vl_fsError(), VL_FERR_SHARING);
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, ViewsShowTheFileAsItIsAndSurviveItBeingCut) {
  std::string page(4096, 'a');
  // Three 4096-byte pages of 'a', 'b' and 'c', 12288 bytes in all.
  put("v.bin", page + std::string(4096, 'b') + std::string(4096, 'c'));
  VlFHandle h = vl_fsOpen(at("v.bin").c_str(), VL_FO_READWRITE | VL_FO_EXCLUSIVE);
  ASSERT_GE(h, 3);
  VlFsView view;
  ASSERT_TRUE(vl_fsViewOpen(h, 32768, &view));  // more than the file: room to grow
  char buf[8] = {};
  // Offset 4094 reads the last two 'a's and the first two 'b's.
  ASSERT_TRUE(vl_fsViewRead(&view, buf, 4, 4094));
  EXPECT_EQ(std::string(buf, 4), "aabb");
  // Writes through the handle are seen at once, also past the file's end at mapping time.
  EXPECT_EQ(vl_fsWriteAt(h, "XY", 2, 4095), 2u);
  EXPECT_EQ(vl_fsWriteAt(h, "grown", 5, 20000), 5u);
  ASSERT_TRUE(vl_fsViewRead(&view, buf, 4, 4094));
  EXPECT_EQ(std::string(buf, 4), "aXYb");
  ASSERT_TRUE(vl_fsViewRead(&view, buf, 5, 20000));
  EXPECT_EQ(std::string(buf, 5), "grown");
  // Outside the view, or with a read fault armed: the caller reads from the file.
  EXPECT_FALSE(vl_fsViewRead(&view, buf, 4, 32766));
  EXPECT_FALSE(vl_fsViewRead(&view, buf, 1, UINT64_MAX));
  vl_fsFaultFailNth(VL_FSF_READ, 1, VL_FERR_READ_FAULT);
  // With a read fault armed, the view read returns false without using up the fault, so the
  // following vl_fsReadAt meets it.
  EXPECT_FALSE(vl_fsViewRead(&view, buf, 4, 0));
  EXPECT_EQ(vl_fsReadAt(h, buf, 4, 0), 0u) << "the armed fault is left for the file read";
  vl_fsFaultReset();
  EXPECT_NE(view.base, nullptr);
  // Another process cuts the file: its last page reads zeros past the end, the pages after it
  // are gone. The copy is caught, the view closed, and the program goes on.
  ASSERT_EQ(inChild([&] { return truncate(at("v.bin").c_str(), 4098); }), 0);
  // Offset 4096 is still within that page, so the read gives 'Y', 'b' and then zeros past the new
  // end.
  ASSERT_TRUE(vl_fsViewRead(&view, buf, 4, 4096));
  EXPECT_EQ(std::string(buf, 4), std::string("Yb\0\0", 4));
  // 8190 + 4 reaches the third page, which is gone. The read fails and the view is closed with
  // base null, so later reads return false.
  EXPECT_FALSE(vl_fsViewRead(&view, buf, 4, 8190));
  EXPECT_EQ(view.base, nullptr);
  EXPECT_FALSE(vl_fsViewRead(&view, buf, 4, 0));
  vl_fsViewClose(&view);  // closing a closed view does nothing
  EXPECT_TRUE(vl_fsClose(h));

  // Handles that are none or cannot read get no view.
  EXPECT_FALSE(vl_fsViewOpen(12345, 4096, &view));
  h = vl_fsOpen(at("v.bin").c_str(), VL_FO_WRITE);
  EXPECT_FALSE(vl_fsViewOpen(h, 4096, &view));
  EXPECT_EQ(view.base, nullptr);
  EXPECT_TRUE(vl_fsClose(h));
}

TEST_F(Fs, AFaultOutsideAViewReadStillEndsTheProgram) {
  put("w.bin", std::string(8192, 'w'));
  // EXPECT_EXIT runs the block in a separate process. Statuses 3 and 4 mark a failed setup, while
  // 5 and 6 mean the read went on.
  EXPECT_EXIT(
      {
        VlFHandle h = vl_fsOpen(at("w.bin").c_str(), VL_FO_READ);
        VlFsView view;
        if (!vl_fsViewOpen(h, 8192, &view)) std::_Exit(3);  // the handler is in place from here
        if (truncate(at("w.bin").c_str(), 0) != 0) std::_Exit(4);
        volatile const uint8_t* p = view.base + 5000;
        std::_Exit(*p == 'w' ? 5 : 6);  // read without a view read around it: no one catches it
      },
      // Killed by the signal, or ended by a sanitizer's report of it; never going on.
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1); }, "");
}

TEST_F(Fs, ArbitraryNamesFailCleanly) {
  // Random bytes as names and patterns (kept inside the test directory: no separators) and as
  // file names to split; nothing may crash and nothing outside the directory may change.
  put("keep.dbf", "keep");
  // The fixed seed makes every run use the same names.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Each value is taken from the upper bits of the state.
    return static_cast<unsigned>(seed >> 33);
  };
  for (int round = 0; round < 300; ++round) {
    std::string name;
    size_t len = 1 + next() % 40;
    for (size_t i = 0; i < len; ++i) {
      // Bytes run from 1 to 255 and are never zero, so c_str() passes the whole name. Separators
      // become '*', which keeps the name inside dir.
      char c = static_cast<char>(1 + next() % 255);
      if (c == '/' || c == '\\') c = '*';
      name += c;
    }
    std::string full = dir + "/" + name;
    // fileCase takes the value 0, 1 or 2, and the open mode takes random bits under the mask 0x73.
    vl_set.fileCase = static_cast<int>(next() % 3);
    vl_set.trimFileName = next() % 2 != 0;
    VlFHandle h = vl_fsOpen(full.c_str(), next() & 0x73);
    if (h != VL_FS_ERROR) vl_fsClose(h);
    vl_fsFile(full.c_str());
    if (VlFsFind* f = vl_fsFindFirst(full.c_str(), next() & 0xFFFF)) {
      while (vl_fsFindNext(f)) {
      }
      vl_fsFindClose(f);
    }
    // Erase and rename only plain names: never "." or ".." (trimmed), which name directories.
    bool plain = name.find_first_of("*?") == std::string::npos && name.find_first_not_of(". ") != std::string::npos &&
                 name != "keep.dbf";
    // Erase and rename get only names without wildcards, with something other than dots and
    // spaces, and other than keep.dbf.
    if (plain) {
      vl_fsDelete(full.c_str());
      vl_fsRename(full.c_str(), (full + "x").c_str());
    }
    char merged[VL_FS_PATH_MAX];
    std::string bytes;
    // A fresh random string, separate from name, for the split and merge check.
    for (size_t i = 0; i < len; ++i) bytes += static_cast<char>(1 + next() % 255);
    VlFName* parts = vl_fsFNameSplit(bytes.c_str());
    // Splitting and then merging must give back the same bytes.
    EXPECT_STREQ(vl_fsFNameMerge(merged, parts), bytes.c_str());
    vl_xfree(parts);
  }
  // keep.dbf is unchanged after all rounds.
  EXPECT_EQ(get("keep.dbf"), "keep");
}

TEST(FsNames, SplitAndMerge) {
  const struct {
    const char* in;
    const char *path, *name, *ext, *drive;
  } cases[] = {
      {"C:\\DIR\\FILE.EXT", "C:\\DIR\\", "FILE", ".EXT", "C:"},
      {".profile", nullptr, ".profile", nullptr, nullptr},
      {"a.b.c", nullptr, "a.b", ".c", nullptr},
      {"dir/sub/", "dir/sub/", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, nullptr},
      {"name.", nullptr, "name", ".", nullptr},
      {"x:y", "x:", "y", nullptr, "x:"},
      {"/abs/t.dbf", "/abs/", "t", ".dbf", nullptr},
  };
  // Two parts count as the same when both are null or both hold equal strings.
  auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
  for (const auto& c : cases) {
    // A part missing from the name is null, not empty. The extension starts at the last dot, so
    // "a.b.c" gives "a.b" and ".c", while ".profile" is all name. "x:y" gives "x:" as both drive
    // and path.
    VlFName* f = vl_fsFNameSplit(c.in);
    EXPECT_TRUE(same(f->path, c.path)) << c.in;
    EXPECT_TRUE(same(f->name, c.name)) << c.in;
    EXPECT_TRUE(same(f->ext, c.ext)) << c.in;
    EXPECT_TRUE(same(f->drive, c.drive)) << c.in;
    char merged[VL_FS_PATH_MAX];
    EXPECT_STREQ(vl_fsFNameMerge(merged, f), c.in) << "merging the parts gives the name back";
    vl_xfree(f);
  }
  VlFName parts{};
  char out[VL_FS_PATH_MAX];
  // Merging adds what the parts lack: a separator after "C:\\DIR" and a dot before "EXT".
  parts.path = "C:\\DIR";
  parts.name = "FILE";
  parts.ext = "EXT";
  EXPECT_STREQ(vl_fsFNameMerge(out, &parts), "C:\\DIR\\FILE.EXT");
  parts.path = "dir/";
  // The name's leading backslash is dropped, since "dir/" already ends in a separator.
  parts.name = "\\x";
  parts.ext = ".y";
  EXPECT_STREQ(vl_fsFNameMerge(out, &parts), "dir/x.y");
  parts.name = nullptr;
  parts.ext = nullptr;
  EXPECT_STREQ(vl_fsFNameMerge(out, &parts), "dir/");
  // With no name or extension, the merge returns the path alone, "p", without adding a separator.
  parts.path = "p";
  EXPECT_STREQ(vl_fsFNameMerge(out, &parts), "p");
}

}  // namespace
