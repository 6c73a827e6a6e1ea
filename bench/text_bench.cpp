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

#include "bench_tables.h"

namespace {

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
