// Text export and import on the optimised build: __DBCOPY of 1,000,000 records of 100 bytes to a
// DELIM (CSV) file and __DBAPP of that file into an empty table, against python3's csv module
// writing the same rows to a file and reading them back, in one run each. Goal: 5x python3 or
// better for both directions.
// Usage: vl_bench_text [records] [directory]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "rdd/rddapi.h"
#include "vm/arrays.h"
#include "vm/cmdarg.h"
#include "vm/extend.h"
#include "vm/vm.h"
#include "vm/vmcall.h"

namespace {

// Start-up asks for the error system's block procedures, which live in a library module that
// is not linked here.
void nilResult() { vl_ret(); }
VlSymbol s_standIns[] = {
    {"__ERRORBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
    {"__BREAKBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
};
struct Register {
  Register() { vl_vmProcessSymbols(s_standIns, 2, "text_bench.cpp", VL_PCODE_VERSION); }
} s_register;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void callFn(const char* name, std::initializer_list<const VlItem*> args) {
  vl_vmPushSymbol(vl_dynsymFind(name)->symbol);
  vl_vmPushNil();
  for (const VlItem* a : args) {
    if (a) vl_vmPush(a);
    else vl_vmPushNil();
  }
  vl_vmDo(static_cast<uint16_t>(args.size()));
}

void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

struct Field {
  const char* name;
  char type;
  int len, dec;
};

// Header and descriptors of a table with these fields.
std::string header(const Field* fields, int count, uint32_t records, bool memo, uint16_t* recLen) {
  std::string h(32 + 32 * count + 2, '\0');
  h[0] = static_cast<char>(memo ? 0x83 : 0x03);
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  put32(h, 4, records);
  uint16_t len = 1;
  for (int i = 0; i < count; ++i) {
    size_t d = 32 + 32 * static_cast<size_t>(i);
    std::memcpy(&h[d], fields[i].name, std::strlen(fields[i].name));
    h[d + 11] = fields[i].type;
    h[d + 16] = static_cast<char>(fields[i].len);
    h[d + 17] = static_cast<char>(fields[i].dec);
    len = static_cast<uint16_t>(len + fields[i].len);
  }
  h[32 + 32 * count] = 0x0D;
  put16(h, 8, static_cast<uint32_t>(h.size()));
  put16(h, 10, len);
  *recLen = len;
  return h;
}

void fixed(char* p, int width, const std::string& text, bool right) {
  std::memset(p, ' ', static_cast<size_t>(width));
  size_t n = text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width);
  std::memcpy(p + (right ? width - static_cast<int>(n) : 0), text.data(), n);
}

// The table without memos: 1 + 8 + 30 + 20 + 12 + 1 + 8 + 6 + 14 = 100 bytes a record.
void writePlain(const std::string& path, long records) {
  static const Field f[] = {{"ID", 'N', 8, 0},     {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},
                            {"AMOUNT", 'N', 12, 2}, {"ACTIVE", 'L', 1, 0}, {"SINCE", 'D', 8, 0},
                            {"QTY", 'N', 6, 0},     {"NOTE", 'C', 14, 0}};
  static const char* const cities[] = {"Boston", "Chicago", "Denver", "El Paso", "Koeln", "Warszawa"};
  uint16_t len = 0;
  std::ofstream out(path, std::ios::binary);
  out << header(f, 8, static_cast<uint32_t>(records), false, &len);
  std::string rec(len, ' ');
  char num[32];
  for (long i = 1; i <= records; ++i) {
    char* p = rec.data();
    p[0] = ' ';
    fixed(p + 1, 8, std::to_string(i), true);
    fixed(p + 9, 30, "Customer " + std::to_string(i), false);
    fixed(p + 39, 20, cities[i % 6], false);
    std::snprintf(num, sizeof num, "%.2f", static_cast<double>(i) * 1.25);
    fixed(p + 59, 12, num, true);
    p[71] = i % 2 ? 'F' : 'T';
    std::snprintf(num, sizeof num, "%04ld%02ld%02ld", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
    std::memcpy(p + 72, num, 8);
    fixed(p + 80, 6, std::to_string(i % 1000), true);
    fixed(p + 86, 14, "some note", false);
    out.write(rec.data(), len);
  }
  out.put(0x1A);
}

// python3's csv module: the same rows written (from values made in the loop, as the table's
// records hold them) and read back field by field; its own timings, in seconds, on one line.
const char* kPython = R"(
import csv, sys, time
n = int(sys.argv[1]); path = sys.argv[2]
cities = ["Boston", "Chicago", "Denver", "El Paso", "Koeln", "Warszawa"]
t0 = time.perf_counter()
with open(path, "w", newline="") as f:
    w = csv.writer(f)
    for i in range(1, n + 1):
        w.writerow([i, "Customer %d" % i, cities[i % 6], "%.2f" % (i * 1.25), "F" if i % 2 else "T",
                    "%04d%02d%02d" % (1990 + i % 30, 1 + i % 12, 1 + i % 28), i % 1000, "some note"])
t1 = time.perf_counter()
count = 0
with open(path, newline="") as f:
    for row in csv.reader(f):
        vals = (int(row[0]), row[1], row[2], float(row[3]), row[4] == "T", row[5], int(row[6]), row[7])
        count += 1
t2 = time.perf_counter()
print("%.3f %.3f %d" % (t1 - t0, t2 - t1, count))
)";

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp/vl_text_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);

  char prog[] = "vl_bench_text";
  char* args[] = {prog, nullptr};
  vl_cmdargInit(1, args);
  vl_vmInit(false);
  // The start module that registers the text drivers is p-code, which is not linked here.
  vl_rddRegister("DELIM", VL_RDD_TYPE_TRANSFER);

  writePlain(dir + "/plain.dbf", records);
  VlItem file, yes, no, csvName, driver, never, empty;
  file.type = yes.type = no.type = csvName.type = driver.type = never.type = empty.type = VL_IT_NIL;
  vl_itemPutC(&file, (dir + "/plain").c_str());
  vl_itemPutL(&yes, true);
  vl_itemPutL(&no, false);
  vl_itemPutC(&csvName, (dir + "/plain.csv").c_str());
  vl_itemPutC(&driver, "DELIM");
  vl_itemPutC(&empty, (dir + "/back").c_str());

  callFn("DBUSEAREA", {&no, nullptr, &file});
  auto t0 = std::chrono::steady_clock::now();
  callFn("__DBCOPY", {&csvName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &driver});
  double exportTime = seconds(t0);
  // An empty table of the same structure: a copy whose WHILE stops at once.
  callFn("DBGOBOTTOM", {});
  callFn("DBSKIP", {});
  callFn("__DBCOPY", {&empty, nullptr, nullptr, nullptr, nullptr, nullptr, &yes, nullptr});
  callFn("DBCLOSEAREA", {});
  callFn("DBUSEAREA", {&no, nullptr, &empty});
  t0 = std::chrono::steady_clock::now();
  callFn("__DBAPP", {&csvName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &driver});
  double importTime = seconds(t0);
  uint32_t count = 0;
  if (VlArea* area = vl_rddGetCurrentWorkAreaPointer()) VL_SELF(area, recCount, &count);
  callFn("DBCLOSEAREA", {});
  vl_itemClear(&file);
  vl_itemClear(&csvName);
  vl_itemClear(&driver);
  vl_itemClear(&empty);
  bool ok = count == static_cast<uint32_t>(records);
  if (!ok) std::fprintf(stderr, "the import holds %u records of %ld\n", count, records);

  std::string script = dir + "/bench.py";
  std::ofstream(script) << kPython;
  std::string command = "python3 '" + script + "' " + std::to_string(records) + " '" + dir + "/py.csv'";
  double pyWrite = 0, pyRead = 0;
  long pyCount = 0;
  if (FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf %ld", &pyWrite, &pyRead, &pyCount) != 3) pyWrite = pyRead = 0;
    pclose(p);
  }
  std::printf("DELIM export of %ld records of 100 bytes: %.3f s", records, exportTime);
  if (pyWrite > 0) std::printf("; python3 csv writing: %.3f s; %.1fx faster", pyWrite, pyWrite / exportTime);
  std::printf("\nDELIM import of them: %.3f s", importTime);
  if (pyRead > 0) std::printf("; python3 csv reading: %.3f s; %.1fx faster", pyRead, pyRead / importTime);
  std::printf("\n");
  if (pyWrite == 0) std::printf("(python3 not available: no comparison)\n");
  vl_vmQuit();
  if (argc <= 2) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
