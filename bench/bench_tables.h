// What the table benchmarks share: start-up stand-ins for the error system's block procedures,
// a timer, a call of a run-time function by name, and a writer of the 100-byte-record table they
// measure (made from bytes, so that the writer being measured does not make its own input).
// Each benchmark program includes it once.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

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
  Register() { vl_vmProcessSymbols(s_standIns, 2, "bench_tables.h", VL_PCODE_VERSION); }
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

}  // namespace
