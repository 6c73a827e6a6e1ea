// What reading a damaged table healed: the log each DBF work area keeps of the damage it met
// (dbf1.h lists the kinds), and the language-level functions that give it to a program:
//   VL_DBFDAMAGE()        the damage met so far in the current work area
//   VL_DBFCHECK(cTable)   the damage of a table, found by reading all of it, without changing it
// Both answer an array with one row per kind of damage:
//   { cKind, nCount, aRecords, nFrom, nTo, lKeep, nRecords }
// cKind names the kind ("HEADERLEN", "COUNT", "AFTEREOF", "PARTIAL", "GARBAGE", "FLAG", "NUMBER",
// "DATE", "LOGICAL", "MEMO"); nCount is how many values (records for FLAG, bytes for AFTEREOF and
// PARTIAL, records' worth of bytes for GARBAGE); aRecords the first record numbers concerned (up
// to five); nFrom and nTo the old and the new header length or record count; lKeep is true when
// a copy of the table would not hold everything the table's bytes held, so the original must be
// kept beside the copy; nRecords is how many records hold the damaged values. Only a wrong record count in the header and bytes after the end-of-file
// byte are healed without losing anything.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../vm/arrays.h"
#include "../vm/extend.h"
#include "../vm/errapi.h"
#include "dbf1.h"
#include "dbfformat.h"

struct VlDbfHealLog {
  // Damaged values (and records) of each kind, as (record << 16 | field), sorted and distinct.
  std::vector<uint64_t> values[VL_HEAL_KINDS];
  // Table-level facts: whether each was noted, and its two numbers.
  bool noted[VL_HEAL_KINDS] = {};
  uint64_t from[VL_HEAL_KINDS] = {};
  uint64_t to[VL_HEAL_KINDS] = {};
};

namespace {

constexpr size_t FIRST_RECORDS = 5;

const char* const KIND_NAMES[VL_HEAL_KINDS] = {"HEADERLEN", "COUNT", "AFTEREOF", "PARTIAL", "GARBAGE",
                                               "FLAG",      "NUMBER", "DATE",    "LOGICAL", "MEMO"};

VlDbfHealLog* logOf(VlDbfArea* a) {
  if (!a->heal) a->heal = new VlDbfHealLog;
  return a->heal;
}

bool isFact(VlDbfHeal kind) { return kind <= VL_HEAL_GARBAGE; }

// Whether the kind of healing loses something the table's bytes held.
bool losesData(VlDbfHeal kind) { return kind != VL_HEAL_COUNT && kind != VL_HEAL_AFTEREOF; }

void putNumber(VlItem* array, uint32_t index, uint64_t n) {
  vl_itemPutNLL(vl_arrayGetItemPtr(array, index), static_cast<int64_t>(n));
}

// The rows of the log (an empty array when there is none).
void rowsOf(const VlDbfHealLog* log, VlItem* out) {
  vl_arrayNew(out, 0);
  if (!log) return;
  for (int k = 0; k < VL_HEAL_KINDS; ++k) {
    auto kind = static_cast<VlDbfHeal>(k);
    const std::vector<uint64_t>& keys = log->values[k];
    if (isFact(kind) ? !log->noted[k] : keys.empty()) continue;
    VlItem row, records;
    row.type = records.type = VL_IT_NIL;
    vl_arrayNew(&row, 7);
    vl_arrayNew(&records, 0);
    vl_itemPutC(vl_arrayGetItemPtr(&row, 1), KIND_NAMES[k]);
    if (isFact(kind)) {
      // A count for the kinds that measure bytes or records; the header's numbers are one fact.
      uint64_t count = kind == VL_HEAL_HEADERLEN || kind == VL_HEAL_COUNT ? 1 : log->from[k];
      putNumber(&row, 2, count);
      putNumber(&row, 4, log->from[k]);
      putNumber(&row, 5, log->to[k]);
      putNumber(&row, 7, 0);
    } else {
      putNumber(&row, 2, keys.size());
      uint64_t last = 0, distinct = 0;
      for (uint64_t key : keys) {
        uint64_t rec = key >> 16;
        if (rec == last) continue;
        last = rec;
        if (++distinct > FIRST_RECORDS) continue;
        VlItem n;
        n.type = VL_IT_NIL;
        vl_itemPutNLL(&n, static_cast<int64_t>(rec));
        vl_arrayAdd(&records, &n);
      }
      putNumber(&row, 4, 0);
      putNumber(&row, 5, 0);
      putNumber(&row, 7, distinct);
    }
    vl_arraySetForward(&row, 3, &records);
    vl_itemPutL(vl_arrayGetItemPtr(&row, 6), losesData(kind));
    vl_arrayAddForward(out, &row);
  }
}

// The DBF work area `area` is, or null for a driver of another kind (a text table).
VlDbfArea* dbfAreaOf(VlArea* area) {
  if (!area) return nullptr;
  VlItem answer;
  answer.type = VL_IT_NIL;
  bool isDbf = VL_SELF(area, info, VL_DBI_ISDBF, &answer) == VL_SUCCESS && VL_IS_LOGICAL(&answer) && vl_itemGetL(&answer);
  vl_itemClear(&answer);
  return isDbf ? vl_dbfArea(area) : nullptr;
}

// Reads every field of every record (deleted ones included) so that the log holds everything.
void readAll(VlArea* area) {
  uint32_t count = 0;
  uint16_t fields = 0;
  if (VL_SELF(area, recCount, &count) != VL_SUCCESS || VL_SELF(area, fieldCount, &fields) != VL_SUCCESS) return;
  VlItem value;
  value.type = VL_IT_NIL;
  for (uint32_t rec = 1; rec <= count; ++rec) {
    bool deleted = false;
    if (VL_SELF(area, goTo, rec) != VL_SUCCESS || VL_SELF(area, deleted, &deleted) != VL_SUCCESS) break;
    for (uint16_t i = 1; i <= fields; ++i) VL_SELF(area, getValue, i, &value);
  }
  vl_itemClear(&value);
}

}  // namespace

void vl_dbfHealValue(VlDbfArea* a, VlDbfHeal kind, uint32_t rec, uint16_t field) {
  std::vector<uint64_t>& keys = logOf(a)->values[kind];
  uint64_t key = static_cast<uint64_t>(rec) << 16 | field;
  // A table is mostly read in order: a new key then goes at the end.
  if (keys.empty() || key > keys.back()) {
    keys.push_back(key);
    return;
  }
  auto at = std::lower_bound(keys.begin(), keys.end(), key);
  if (*at != key) keys.insert(at, key);
}

void vl_dbfHealFact(VlDbfArea* a, VlDbfHeal kind, uint64_t from, uint64_t to) {
  VlDbfHealLog* log = logOf(a);
  log->noted[kind] = true;
  log->from[kind] = from;
  log->to[kind] = to;
}

void vl_dbfHealFree(VlDbfArea* a) {
  delete a->heal;
  a->heal = nullptr;
}

VlDbfHeal vl_dbfHealKindOf(VlType type) {
  switch (type) {
    case VL_IT_DATE: return VL_HEAL_DATE;
    case VL_IT_LOGICAL: return VL_HEAL_LOGICAL;
    case VL_IT_MEMO: return VL_HEAL_MEMO;
    default: return VL_HEAL_NUMBER;
  }
}

// VL_DBFDAMAGE() -> the damage met so far in the current work area ({} when none, NIL when the
// area holds no DBF table).
VL_FUNC(VL_DBFDAMAGE) {
  VlDbfArea* a = dbfAreaOf(vl_rddGetCurrentWorkAreaPointer());
  if (!a) {
    vl_ret();
    return;
  }
  VlItem rows;
  rows.type = VL_IT_NIL;
  rowsOf(a->heal, &rows);
  vl_itemReturnForward(&rows);
}

// VL_DBFCHECK(cTable [, cDriver]) -> the damage of the table, read whole, shared and read-only,
// in a work area of its own; NIL when it cannot be opened (the driver's error is raised first).
VL_FUNC(VL_DBFCHECK) {
  vl_ret();
  const char* file = vl_parc(1);
  if (!file || !*file) {
    vl_errRT_BASE(VL_EG_ARG, 2021, nullptr, "VL_DBFCHECK", VL_ERR_ARGS_BASEPARAMS);
    return;
  }
  const char* driver = vl_parc(2);
  char name[VL_RDD_NAME_LEN + 1];
  std::snprintf(name, sizeof name, "%s", driver && *driver ? driver : vl_rddDefaultDriver());
  for (char* c = name; *c; ++c) *c = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);

  char alias[16];
  if (vl_rddTempAlias(alias) != VL_SUCCESS) return;
  uint16_t caller = vl_rddGetCurrentWorkAreaNumber();
  vl_rddSelectWorkAreaNumber(0);
  if (vl_rddInsertArea(name) != VL_SUCCESS) {
    vl_rddSelectWorkAreaNumber(caller);
    vl_errRT_BASE(VL_EG_ARG, 2021, nullptr, "VL_DBFCHECK", VL_ERR_ARGS_BASEPARAMS);
    return;
  }
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  VlOpenInfo info{};
  info.area = area->areaNum;
  info.fileName = file;
  info.alias = alias;
  info.shared = true;
  info.readOnly = true;
  if (VL_SELF(area, open, &info) == VL_SUCCESS) {
    if (VlDbfArea* a = dbfAreaOf(area)) {
      readAll(area);
      VlItem rows;
      rows.type = VL_IT_NIL;
      rowsOf(a->heal, &rows);
      vl_itemReturnForward(&rows);
    }
  }
  vl_rddReleaseCurrentArea();
  vl_rddSelectWorkAreaNumber(caller);
}

VL_NATIVE_MODULE(dbfheal, VL_FUNCENTRY(VL_DBFDAMAGE), VL_FUNCENTRY(VL_DBFCHECK));
