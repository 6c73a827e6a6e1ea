// libFuzzer target: arbitrary bytes as an NTX index file beside a small table (NAME C10, 40
// records), opened through DBFNTX and walked: top to bottom and back, seeks, key counts and
// positions, then a key change and an append that maintain the tree. Whatever the bytes, the
// driver must end with a clean error or sane positions, never a crash, a hang or a sanitizer
// report. Seeds: any .ntx file (tests/prg/ntx_orders.prg writes several).
// Built only with the fuzz preset (clang): cmake --preset fuzz && cmake --build --preset fuzz
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/filesys.h"
#include "rdd/rddapi.h"
#include "vm/arrays.h"
#include "vm/cmdarg.h"
#include "vm/errapi.h"
#include "vm/extend.h"
#include "vm/vm.h"
#include "vm/stack.h"
#include "vm/vmcall.h"

namespace {

void nilResult() { vl_ret(); }
VlSymbol s_standIns[] = {
    {"__ERRORBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
    {"__BREAKBLOCK", VL_FS_PUBLIC, {nilResult}, VL_SYM_DEFINED},
};
struct Register {
  Register() { vl_vmProcessSymbols(s_standIns, 2, "ntx_fuzz.cpp", VL_PCODE_VERSION); }
} s_register;

VlItem* answer(VlErrorHandler* h) {
  VlItem* canDefault = vl_objSendMsg(h->error, "CANDEFAULT", 0);
  if (vl_itemGetL(canDefault)) {
    VlItem* no = vl_itemNew(nullptr);
    vl_itemPutL(no, false);
    return no;
  }
  vl_vmRequestRestore(VL_REQ_BREAK);
  return nullptr;
}

VlErrorHandler s_handler{answer, nullptr, nullptr, nullptr, nullptr};
std::string s_table, s_index, s_pristine;

VlItem* callFn(const char* name, std::initializer_list<const VlItem*> args) {
  vl_vmPushSymbol(vl_dynsymFind(name)->symbol);
  vl_vmPushNil();
  for (const VlItem* a : args) {
    if (a) vl_vmPush(a);
    else vl_vmPushNil();
  }
  vl_vmDo(static_cast<uint16_t>(args.size()));
  vl_vmRequestReset();
  return vl_stackReturnItem();
}

std::string readAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void writeAll(const std::string& path, const void* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

VlItem text(const char* s) {
  VlItem v;
  v.type = VL_IT_NIL;
  vl_itemPutC(&v, s);
  return v;
}

void init() {
  static char prog[] = "ntx_fuzz";
  static char* argv[] = {prog, nullptr};
  vl_cmdargInit(1, argv);
  vl_vmInit(false);
  vl_errorHandler(&s_handler);
  std::string base = "/tmp/vl_ntx_fuzz_" + std::to_string(getpid());
  s_table = base + ".dbf";
  s_index = base + ".ntx";
  // The table: DBCREATE, then 40 records through the driver.
  VlItem file = text(s_table.c_str()), rows, row, v;
  rows.type = row.type = v.type = VL_IT_NIL;
  vl_arrayNew(&rows, 1);
  vl_arrayNew(&row, 4);
  vl_itemPutC(&v, "NAME");
  vl_arraySet(&row, 1, &v);
  vl_itemPutC(&v, "C");
  vl_arraySet(&row, 2, &v);
  vl_itemPutNI(&v, 10);
  vl_arraySet(&row, 3, &v);
  vl_itemPutNI(&v, 0);
  vl_arraySet(&row, 4, &v);
  vl_arraySet(&rows, 1, &row);
  callFn("DBCREATE", {&file, &rows});
  VlItem yes, no, drv = text("DBFNTX");
  yes.type = no.type = VL_IT_NIL;
  vl_itemPutL(&yes, true);
  vl_itemPutL(&no, false);
  callFn("DBUSEAREA", {&yes, &drv, &file, nullptr, &no, &no});
  if (VlArea* area = vl_rddGetCurrentWorkAreaPointer()) {
    for (int i = 0; i < 40; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "N%04d", (i * 17) % 40);
      VL_SELF(area, append, true);
      vl_itemPutC(&v, name);
      VL_SELF(area, putValue, 1, &v);
    }
    callFn("DBCLOSEAREA", {});
  }
  s_pristine = readAll(s_table);
  vl_itemClear(&file);
  vl_itemClear(&rows);
  vl_itemClear(&row);
  vl_itemClear(&v);
  vl_itemClear(&drv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (init(), true);
  (void)ready;
  writeAll(s_table, s_pristine.data(), s_pristine.size());
  writeAll(s_index, data, size);
  VlItem yes, no, drv = text("DBFNTX"), file = text(s_table.c_str()), bag = text(s_index.c_str());
  yes.type = no.type = VL_IT_NIL;
  vl_itemPutL(&yes, true);
  vl_itemPutL(&no, false);
  callFn("DBUSEAREA", {&yes, &drv, &file, nullptr, &no, &no});
  if (VlArea* area = vl_rddGetCurrentWorkAreaPointer()) {
    callFn("ORDLISTADD", {&bag});
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) VL_SELF(area, goTop);
      else VL_SELF(area, goBottom);
      for (int guard = 0; guard < 200; ++guard) {
        bool end = true;
        if ((pass == 0 ? VL_SELF(area, eof, &end) : VL_SELF(area, bof, &end)) != VL_SUCCESS || end) break;
        callFn("ORDKEYNO", {});
        if (VL_SELF(area, skip, pass == 0 ? 1 : -1) != VL_SUCCESS) break;
      }
    }
    callFn("ORDKEYCOUNT", {});
    for (const char* k : {"N0010", "N", "Z", ""}) {
      VlItem key = text(k);
      callFn("DBSEEK", {&key, &yes});
      vl_itemClear(&key);
    }
    VlItem top = text("N0005"), bottom = text("N0030"), zero, one;
    zero.type = one.type = VL_IT_NIL;
    vl_itemPutNI(&zero, 0);
    vl_itemPutNI(&one, 1);
    callFn("ORDSCOPE", {&zero, &top});
    callFn("ORDSCOPE", {&one, &bottom});
    VL_SELF(area, goTop);
    VL_SELF(area, skip, 3);
    // Maintenance on whatever tree the file holds.
    VlItem v = text("A0000");
    VL_SELF(area, putValue, 1, &v);
    VL_SELF(area, append, true);
    VL_SELF(area, putValue, 1, &v);
    VL_SELF(area, goTop);
    vl_vmRequestReset();
    vl_itemClear(&v);
    vl_itemClear(&top);
    vl_itemClear(&bottom);
    callFn("DBCLOSEAREA", {});
  }
  vl_itemClear(&drv);
  vl_itemClear(&file);
  vl_itemClear(&bag);
  return 0;
}
