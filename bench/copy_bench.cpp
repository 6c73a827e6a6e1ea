// __DBCOPY on the optimised build, as the table-rebuild program runs it, against `cp` of the
// same files on a warm cache: a table of 1,000,000 records of 100 bytes without memos, and one
// of 100,000 records with a memo field holding about 1 KiB a record.
// Usage: vl_bench_copy [records] [memo records] [directory]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "rdd/rddapi.h"
#include "vm/arrays.h"
#include "vm/cmdarg.h"
#include "vm/extend.h"
#include "vm/vm.h"
#include "vm/vmcall.h"

#include "bench_tables.h"

namespace {

// The memo table: ID N8, TITLE C30, BODY M10; texts of 512..1536 bytes (1 KiB on average).
void writeMemo(const std::string& path, const std::string& memoPath, long records) {
  // This record is 1 + 8 + 30 + 10 = 49 bytes. Passing true to header sets the first byte to 0x83
  // instead of 0x03.
  static const Field f[] = {{"ID", 'N', 8, 0}, {"TITLE", 'C', 30, 0}, {"BODY", 'M', 10, 0}};
  uint16_t len = 0;
  std::ofstream out(path, std::ios::binary), memo(memoPath, std::ios::binary);
  out << header(f, 3, static_cast<uint32_t>(records), true, &len);
  // The memo file begins with a 512-byte block of zeros; its first four bytes are overwritten at
  // the end.
  std::string head(512, '\0');
  memo << head;
  // Block 0 is the header block, so the first text goes into block 1.
  uint32_t next = 1;
  std::string rec(len, ' '), text;
  for (long i = 1; i <= records; ++i) {
    // (i × 7919) % 1025 lies in 0..1024, so n lies in 512..1536. For i = 1, 7919 % 1025 = 744
    // gives n = 1256.
    size_t n = 512 + static_cast<size_t>((i * 7919) % 1025);
    text.assign(n, 'a');
    for (size_t k = 0; k < n; ++k) text[k] = static_cast<char>('a' + (i + static_cast<long>(k)) % 26);
    // The text is padded with 0x1A up to the next multiple of 512: 1256 becomes 1536, which is
    // three blocks. When n is already a multiple of 512, a whole extra block is added.
    text.append(512 - n % 512, '\x1A');
    memo << text;
    // rec was filled with spaces and byte 0 is never written, so every record keeps a space in its
    // first byte.
    char* p = rec.data();
    fixed(p + 1, 8, std::to_string(i), true);
    fixed(p + 9, 30, "Title " + std::to_string(i), false);
    // BODY gets the starting block of this text, right-aligned in 10 characters, before next moves
    // past the text's blocks.
    fixed(p + 39, 10, std::to_string(next), true);
    next += static_cast<uint32_t>(text.size() / 512);
    out.write(rec.data(), len);
  }
  out.put(0x1A);
  // After every text has been written, the next free block number goes into the header's first
  // four bytes, low byte first through put32.
  memo.seekp(0);
  std::string nextBytes(4, '\0');
  put32(nextBytes, 0, next);
  memo << nextBytes;
}

// This returns the fastest of the runs in seconds; 1e9 only seeds the minimum.
double bestOf(int runs, const std::function<void()>& body) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    best = std::min(best, seconds(t0));
  }
  return best;
}

// cp of the files and __DBCOPY of the table, each the best of three on a warm cache.
bool measure(const std::string& dir, const std::string& table, bool memo, const char* what, long records) {
  // The paths are quoted for the shell, and the .dbt file is copied only for the memo table.
  std::string files = "'" + dir + "/" + table + ".dbf'" + (memo ? " '" + dir + "/" + table + ".dbt'" : "");
  std::string cp = "cp " + files + " '" + dir + "/cpcopy/'";
  std::filesystem::create_directories(dir + "/cpcopy");
  // This first, untimed cp fills the cache and also sets ok.
  bool ok = std::system(cp.c_str()) == 0;  // warms the cache
  // Because of the &&, once a cp fails the later timed runs skip the command.
  double cpTime = bestOf(3, [&] { ok = ok && std::system(cp.c_str()) == 0; });

  // Each item's type is set to NIL before the put calls, so none of them starts from an
  // indeterminate type.
  VlItem file, yes, no, target, fields, all;
  file.type = yes.type = no.type = target.type = fields.type = all.type = VL_IT_NIL;
  vl_itemPutC(&file, (dir + "/" + table).c_str());
  vl_itemPutL(&yes, true);
  vl_itemPutL(&no, false);
  // The target is the first seven characters of the table name plus "_", for example "plain"
  // becomes "plain_".
  vl_itemPutC(&target, (dir + "/" + table.substr(0, 7) + "_").c_str());
  vl_arrayNew(&fields, 0);
  // Each timed run opens the source, copies it and closes it, so all three runs start the same
  // way.
  double copyTime = bestOf(3, [&] {
    callFn("DBUSEAREA", {&no, nullptr, &file, nullptr, nullptr, &no});
    callFn("__DBCOPY", {&target, &fields, nullptr, nullptr, nullptr, nullptr, &no, nullptr});
    callFn("DBCLOSEAREA", {});
  });
  std::string copied = dir + "/" + table.substr(0, 7) + "_.dbf";
  // The copy is opened to read its record count. If no work area results, count stays 0 and the
  // check below fails.
  callFn("DBUSEAREA", {&yes, nullptr, &target});
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  uint32_t count = 0;
  if (area) VL_SELF(area, recCount, &count);
  callFn("DBCLOSEAREA", {});
  vl_itemClear(&file);
  vl_itemClear(&target);
  vl_itemClear(&fields);
  // Any failed cp or a wrong record count makes this table fail, and nothing is printed for it.
  if (!ok || count != static_cast<uint32_t>(records)) {
    std::fprintf(stderr, "%s: cp failed or the copy holds %u records\n", what, count);
    return false;
  }
  // The size reported is that of the source files, with the .dbt included for the memo table.
  uintmax_t bytes = std::filesystem::file_size(dir + "/" + table + ".dbf") +
                    (memo ? std::filesystem::file_size(dir + "/" + table + ".dbt") : 0);
  std::printf("__DBCOPY %s (%.0f MB): %.3f s; cp of the files: %.4f s; ratio %.1fx\n", what, bytes / 1e6, copyTime,
              cpTime, copyTime / cpTime);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // std::atol returns 0 for text that is not a number, and in that case the tables get no records.
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  long memoRecords = argc > 2 ? std::atol(argv[2]) : 100000;
  // The default directory is named by the process id and is removed at the end; a directory given
  // as an argument is kept.
  std::string dir = argc > 3 ? argv[3] : "/tmp/vl_copy_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);

  char prog[] = "vl_bench_copy";
  char* args[] = {prog, nullptr};
  vl_cmdargInit(1, args);
  vl_vmInit(false);

  writePlain(dir + "/plain.dbf", records);
  writeMemo(dir + "/memos.dbf", dir + "/memos.dbt", memoRecords);
  // Because of the &&, the memo table is measured only if the plain table passed.
  bool ok = measure(dir, "plain", false, (std::to_string(records) + " records of 100 bytes").c_str(), records) &&
            measure(dir, "memos", true, (std::to_string(memoRecords) + " records with a 1 KiB memo").c_str(),
                    memoRecords);
  // The VM is shut down before the directory is removed.
  vl_vmQuit();
  if (argc <= 3) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
