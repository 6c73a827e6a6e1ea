// Record transfer: __DBCOPY copies records of the current table into a new table, __DBAPP
// appends records of another table to the current one, __DBCOPYORDER copies listed records in a
// given order (SORT). All open the other table in a scratch work area and move each record field
// by field, by field name, through the drivers' getValue and putValue, so that the target holds
// every value in its own driver's canonical form.
//
// The source is only ever read. A transfer stops at the first record that cannot be appended
// (a write error, a lock that cannot be had): putting values after a failed append would write
// them over the target's previous record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/filesys.h"
#include "../vm/arrays.h"
#include "../vm/codeblock.h"
#include "../vm/extend.h"
#include "../vm/pcodes.h"
#include "../vm/vm.h"
#include "../vm/xmem.h"
#include "dbf1.h"
#include "dbfformat.h"
#include "rddapi.h"
#include "textdrv.h"

bool vl_transferBytes = true;

namespace {

constexpr int RESULT_OK = 0;
constexpr int RESULT_ARGS = 1;
constexpr int RESULT_NOTABLE = 35;

struct Request {
  const char* sourceFile;  // exactly one of the two names is given
  const char* targetFile;
  VlItem* fields;  // array of texts, or null
  VlItem* forBlock;
  VlItem* whileBlock;
  long next;
  long record;
  bool rest;
  char driver[VL_RDD_NAME_LEN + 1];
  const std::vector<uint32_t>* order;  // the records to copy, in this order, instead of a scope
  const char* operation;               // for the errors of a copy onto an open table
};

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A field-list entry without its alias prefix (everything up to and including the last "->").
const char* withoutAlias(const char* entry) {
  const char* rest = entry;
  for (const char* p = entry; (p = std::strstr(p, "->")) != nullptr; p += 2) rest = p + 2;
  return rest;
}

bool hasExtension(const char* name) {
  VlFName* parts = vl_fsFNameSplit(name);
  bool has = parts->ext != nullptr;
  vl_xfree(parts);
  return has;
}

// {name, type letter, length, decimals} for field i of the area, appended to rows.
void addRow(VlArea* area, uint16_t i, VlItem* rows) {
  VlItem row;
  row.type = VL_IT_NIL;
  vl_arrayNew(&row, 4);
  for (uint16_t code = VL_DBS_NAME; code <= VL_DBS_DEC; ++code)
    VL_SELF(area, fieldInfo, i, code, vl_arrayGetItemPtr(&row, code));
  vl_arrayAdd(rows, &row);
  vl_itemClear(&row);
}

// The structure of the calling area, limited to the field list when there is one.
void buildStructure(VlArea* area, const VlItem* fields, VlItem* rows) {
  vl_arrayNew(rows, 0);
  if (!fields) {
    for (uint16_t i = 1; i <= area->fieldCount; ++i) addRow(area, i, rows);
    return;
  }
  for (uint32_t k = 1; k <= vl_arrayLen(fields); ++k) {
    const VlItem* entry = vl_arrayGetItemPtr(fields, k);
    if (!entry || !VL_IS_STRING(entry)) continue;
    const char* text = withoutAlias(vl_itemGetCPtr(entry));
    char name[VL_RDD_FIELDNAME_BUF];
    size_t len = std::strlen(text);
    size_t max = area->maxFieldNameLen ? area->maxFieldNameLen : VL_SYMBOL_NAME_LEN;
    if (max > VL_SYMBOL_NAME_LEN) max = VL_SYMBOL_NAME_LEN;
    if (len > max) len = max;
    size_t start = 0;
    while (start < len && text[start] == ' ') ++start;
    size_t n = 0;
    for (size_t i = start; i < len; ++i) name[n++] = upperAscii(text[i]);
    while (n > 0 && name[n - 1] == ' ') --n;
    name[n] = '\0';
    if (n == 0) continue;
    uint16_t i = vl_rddFieldIndexByName(area, name);
    if (i) addRow(area, i, rows);
  }
}

// A transfer driver's file (a text table) has no structure of its own: it is read or written
// with the calling table's fields, limited to the field list as a copy's new table would be.
// True unless the fields were refused (the driver has raised its error).
bool giveStructure(const Request& r, VlArea* callingArea, VlArea* area) {
  VlRddNode* node = vl_rddFindNode(r.driver, nullptr);
  if (!node || node->type != VL_RDD_TYPE_TRANSFER) return true;
  VlItem rows;
  rows.type = VL_IT_NIL;
  buildStructure(callingArea, r.fields, &rows);
  bool ok = vl_arrayLen(&rows) == 0 || VL_SELF(area, createFields, &rows) == VL_SUCCESS;
  vl_itemClear(&rows);
  return ok;
}

// A copy first drops a table of the target's name: one open in a work area (the source itself,
// say) would be lost under it, so that is refused before anything is touched. True after raising
// the error.
bool targetIsOpen(const Request& r, const char* file) {
  for (uint16_t pos = 1; pos <= vl_rddAreaCount(); ++pos) {
    VlArea* area = vl_rddAreaAtPosition(pos);
    if (!area) continue;
    VlItem path;
    path.type = VL_IT_NIL;
    bool same = VL_SELF(area, info, VL_DBI_FULLPATH, &path) == VL_SUCCESS && VL_IS_STRING(&path) &&
                vl_itemGetCLen(&path) > 0 && vl_fsSameFile(vl_itemGetCPtr(&path), file);
    vl_itemClear(&path);
    if (same) {
      std::string text = std::string("Target table is open in a work area: ") + file;
      vl_errRT_DBCMD(VL_EG_CREATE, 1015, text.c_str(), r.operation ? r.operation : "DBCOPY");
      return true;
    }
  }
  return false;
}

// Opens (or creates and opens) the other table in a new work area; its number, 0 when it is
// not available (the errors of the failure are raised here). `refused` is set when the target
// is a table open in a work area (that error alone is raised).
uint16_t openOther(const Request& r, bool create, bool* refused) {
  char scratch[16];
  if (vl_rddTempAlias(scratch) != VL_SUCCESS) {
    vl_errRT_DBCMD(VL_EG_DUPALIAS, 1011, nullptr, "DBAPP");
    return 0;
  }
  uint16_t caller = vl_rddGetCurrentWorkAreaNumber();
  VlArea* callingArea = vl_rddGetCurrentWorkAreaPointer();
  vl_rddSelectWorkAreaNumber(0);
  if (vl_rddInsertArea(r.driver) != VL_SUCCESS) {
    vl_rddSelectWorkAreaNumber(caller);
    vl_errRT_DBCMD(VL_EG_ARG, 2019, nullptr, "DBAPP");
    return 0;
  }
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  auto giveUp = [&]() {
    vl_rddReleaseCurrentArea();
    vl_rddSelectWorkAreaNumber(caller);
    return static_cast<uint16_t>(0);
  };

  char file[VL_FS_PATH_MAX];
  std::snprintf(file, sizeof file, "%.*s", VL_RDD_MAX_FILENAME, create ? r.targetFile : r.sourceFile);
  if (!hasExtension(file)) {
    // The other table's own driver names its extension: a text file named after the calling
    // table's would take (and drop first) a table file of that name.
    VlItem ext;
    ext.type = VL_IT_NIL;
    if (VL_SELF(area, info, VL_DBI_TABLEEXT, &ext) != VL_SUCCESS) VL_SELF(callingArea, info, VL_DBI_TABLEEXT, &ext);
    size_t len = std::strlen(file);
    std::snprintf(file + len, sizeof file - len, "%s", vl_itemGetCPtr(&ext));
    file[VL_RDD_MAX_FILENAME] = '\0';
    vl_itemClear(&ext);
  }
  VlOpenInfo info{};
  info.fileName = file;
  info.alias = scratch;
  info.shared = info.readOnly = !create;
  info.codePage = nullptr;

  if (create) {
    if (targetIsOpen(r, file)) {
      *refused = true;
      return giveUp();
    }
    VlItem rows;
    rows.type = VL_IT_NIL;
    buildStructure(callingArea, r.fields, &rows);
    if (vl_arrayLen(&rows) == 0) {
      vl_itemClear(&rows);
      giveUp();
      vl_errRT_DBCMD(VL_EG_ARG, 1015, nullptr, "DBCREATE");
      return 0;
    }
    uint16_t id = 0;
    VlRddNode* node = vl_rddFindNode(r.driver, &id);
    if (node && node->table.exists && node->table.drop) {
      VlItem name;
      name.type = VL_IT_NIL;
      vl_itemPutC(&name, file);
      if (node->table.exists(node, &name, nullptr) == VL_SUCCESS) node->table.drop(node, &name);
      vl_itemClear(&name);
    }
    if (vl_rddSetAlias(area, scratch) != VL_SUCCESS) {
      vl_itemClear(&rows);
      return giveUp();
    }
    info.area = area->areaNum;
    bool made = VL_SELF(area, createFields, &rows) == VL_SUCCESS && VL_SELF(area, create, &info) == VL_SUCCESS;
    vl_itemClear(&rows);
    if (!made) {
      giveUp();
      vl_errRT_DBCMD(VL_EG_ARG, 1015, nullptr, "DBAPP");
      return 0;
    }
    vl_rddReleaseCurrentArea();
    vl_rddSelectWorkAreaNumber(0);
    if (vl_rddInsertArea(r.driver) != VL_SUCCESS) {
      vl_rddSelectWorkAreaNumber(caller);
      vl_errRT_DBCMD(VL_EG_ARG, 2019, nullptr, "DBAPP");
      return 0;
    }
    area = vl_rddGetCurrentWorkAreaPointer();
    info.shared = info.readOnly = false;
  }
  info.area = area->areaNum;
  if (!giveStructure(r, callingArea, area) || VL_SELF(area, open, &info) != VL_SUCCESS) {
    giveUp();
    if (!vl_vmRequestQuery()) vl_errRT_DBCMD(VL_EG_OPEN, 0, nullptr, "DBAPP");
    return 0;
  }
  uint16_t other = area->areaNum;
  vl_rddSelectWorkAreaNumber(caller);
  return other;
}

// A block whose whole code answers .T. ({|| .T.}, what programs pass to mean every record): it
// has no effect to run, so the loop need not run it.
bool answersTrue(const VlItem* block) {
  if (!block || !VL_IS_BLOCK(block)) return false;
  const VlCodeblock* cb = block->u.blk.base;
  return cb && cb->pcode && cb->codeLength >= 2 && cb->pcode[0] == VL_P_PUTTRUE && cb->pcode[1] == VL_P_BLOCKEXIT;
}

// Target field -> source field, by name; with a field list only the target fields whose name
// begins with one of its entries.
std::vector<std::pair<uint16_t, uint16_t>> fieldMap(VlArea* source, VlArea* target, const VlItem* fields) {
  std::vector<std::pair<uint16_t, uint16_t>> map;
  for (uint16_t i = 1; i <= target->fieldCount; ++i) {
    char name[VL_RDD_FIELDNAME_BUF];
    if (VL_SELF(target, fieldName, i, name) != VL_SUCCESS) continue;
    if (fields) {
      bool listed = false;
      for (uint32_t k = 1; k <= vl_arrayLen(fields) && !listed; ++k) {
        const VlItem* entry = vl_arrayGetItemPtr(fields, k);
        if (!entry || !VL_IS_STRING(entry)) continue;
        const char* e = withoutAlias(vl_itemGetCPtr(entry));
        size_t n = 0;
        while (e[n] && name[n] && upperAscii(e[n]) == name[n]) ++n;
        listed = e[n] == '\0';
      }
      if (!listed) continue;
    }
    uint16_t s = vl_rddFieldIndexByName(source, name);
    if (s) map.emplace_back(i, s);
  }
  return map;
}

int transfer(Request& r) {
  uint16_t caller = vl_rddGetCurrentWorkAreaNumber();
  VlArea* current = vl_rddGetCurrentWorkAreaPointer();
  if (!current) {
    vl_errRT_DBCMD(VL_EG_NOTABLE, 2001, nullptr, "DBAPP");
    return RESULT_NOTABLE;
  }
  if ((r.sourceFile != nullptr) == (r.targetFile != nullptr)) {
    vl_errRT_DBCMD(VL_EG_ARG, 2019, nullptr, "DBAPP");
    return RESULT_ARGS;
  }
  if (r.fields && vl_arrayLen(r.fields) == 0) r.fields = nullptr;
  if (answersTrue(r.forBlock)) r.forBlock = nullptr;
  bool copy = r.targetFile != nullptr;
  bool refused = false;
  uint16_t other = openOther(r, copy, &refused);
  if (refused) return RESULT_ARGS;
  if (other && !copy && vl_vmRequestQuery()) other = 0;
  if (!other) {
    vl_errRT_DBCMD(VL_EG_NOTABLE, 2001, nullptr, "DBAPP");
    return RESULT_NOTABLE;
  }
  VlArea* otherArea = vl_rddGetWorkAreaPointer(other);
  VlArea* source = copy ? current : otherArea;
  VlArea* target = copy ? otherArea : current;
  auto map = fieldMap(source, target, r.fields);
  std::vector<VlItem> values(map.size());
  for (VlItem& v : values) v.type = VL_IT_NIL;
  // Between two tables of one structure most values are already in the form a conversion would
  // write: those are carried over as bytes, the rest through getValue and putValue. Fields that
  // lie side by side in both records travel as one run of bytes when all of them can.
  struct ByteField {
    bool usable;        // the pair of fields can travel as bytes at all
    bool asBytes;       // and does in this record
    bool checked;       // its bytes must be checked first (text needs no check)
    VlType type;
    uint16_t len, dec;
    uint32_t from, to;  // offsets in the source and the target record
  };
  struct Run {
    size_t first, last;  // map entries first..last, contiguous in both records
    uint32_t from, to, len;
  };
  // A text table's image holds its values as the DBF fields of its columns would (textdrv.h), so
  // values in that form travel as bytes from a text table to a DBF table and back as well.
  std::vector<ByteField> byteFields(map.size());
  std::vector<Run> runs;
  const bool textSource = vl_textIsArea(source);
  const bool textTarget = vl_textIsArea(target);
  for (size_t k = 0; k < map.size() && vl_transferBytes; ++k) {
    ByteField& b = byteFields[k];
    const uint16_t from = map[k].second, to = map[k].first;
    // The value's stored form in the source record: a text table's column or a DBF field.
    VlTextColumn c;
    if (textSource) {
      if (!vl_textFieldColumn(source, from, &c)) continue;
      b.type = c.type;
      b.len = c.width;
      b.dec = c.dec;
      b.from = c.offset;
    } else {
      if (!vl_dbfCanGiveBytes(source, from)) continue;
      const VlField& f = source->fields[from - 1];
      b.type = f.type;
      b.len = f.len;
      b.dec = f.dec;
      b.from = vl_dbfFieldOffset(source, from);
    }
    // The same form in the target: a DBF field, or a text table's column (from a DBF table).
    if (textTarget) {
      if (textSource || !vl_textFieldColumn(target, to, &c) || c.type != b.type || c.width != b.len || c.dec != b.dec)
        continue;
      b.to = c.offset;
    } else {
      if (!vl_dbfCanTakeBytes(target, to, b.type, b.len, b.dec)) continue;
      b.to = vl_dbfFieldOffset(target, to);
    }
    b.usable = true;
    b.checked = b.type != VL_IT_STRING;
    if (!runs.empty() && runs.back().last == k - 1 && runs.back().from + runs.back().len == b.from &&
        runs.back().to + runs.back().len == b.to) {
      runs.back().last = k;
      runs.back().len += b.len;
    } else {
      runs.push_back({k, k, b.from, b.to, b.len});
    }
  }
  const uint8_t* sourceRecord = nullptr;
  // When every byte of a record travels (one run over the whole record in both tables) and
  // nothing picks records, whole records go at once while their bytes need no conversion.
  std::vector<VlDbfByteCheck> checks;
  bool wholeRecords = !r.order && runs.size() == 1 && runs[0].from == 1 && runs[0].to == 1 && !r.forBlock &&
                      !r.whileBlock && r.next == 0 && r.record == 0 &&
                      vl_dbfCanCopyRecords(source, target, runs[0].len);
  if (wholeRecords) {
    for (const ByteField& b : byteFields)
      if (b.checked) checks.push_back({b.type, b.len, b.dec, b.from});
  }

  vl_rddSelectWorkAreaNumber(source->areaNum);
  bool go = true;
  size_t ordered = 0;  // records of r.order copied so far
  if (r.order) {
    go = !r.order->empty() && VL_SELF(source, goTo, (*r.order)[0]) == VL_SUCCESS;
  } else if (r.record) {
    go = VL_SELF(source, goTo, static_cast<uint32_t>(r.record)) == VL_SUCCESS;
  } else if (!r.whileBlock && !r.rest && r.next == 0) {
    go = VL_SELF(source, goTop) == VL_SUCCESS;
  }
  long next = r.next;
  while (go) {
    bool eof = true;
    if (VL_SELF(source, eof, &eof) != VL_SUCCESS || eof) break;
    if (wholeRecords) {
      bool failed = false;
      uint32_t copied = vl_dbfAppendWholeRecords(source, target, checks.data(), checks.size(), &failed);
      if (failed || vl_vmRequestQuery()) break;
      // Copied up to a record that needs converting (it goes the long way below) or the end.
      if (copied && (VL_SELF(source, eof, &eof) != VL_SUCCESS || eof)) break;
    }
    if (r.whileBlock) {
      if (VL_SELF(source, evalBlock, r.whileBlock) != VL_SUCCESS || !vl_itemGetL(source->result)) break;
    }
    bool chosen = true;
    if (r.forBlock) {
      if (VL_SELF(source, evalBlock, r.forBlock) != VL_SUCCESS) break;
      chosen = vl_itemGetL(source->result);
    }
    if (chosen) {
      bool deleted = false;
      if (VL_SELF(source, deleted, &deleted) != VL_SUCCESS) break;
      sourceRecord = runs.empty() ? nullptr : textSource ? vl_textRecordBytes(source) : vl_dbfRecordBytes(source);
      bool someBytes = false;
      for (size_t k = 0; k < map.size(); ++k) {
        ByteField& b = byteFields[k];
        b.asBytes = sourceRecord && b.usable &&
                    (!b.checked || vl_dbfValueIsCanonical(b.type, b.len, b.dec, sourceRecord + b.from));
        if (b.asBytes) {
          someBytes = true;
        } else if (VL_SELF(source, getValue, map[k].second, &values[k]) != VL_SUCCESS) {
          vl_itemClear(&values[k]);
        }
      }
      vl_rddSelectWorkAreaNumber(target->areaNum);
      if (VL_SELF(target, append, false) != VL_SUCCESS || vl_vmRequestQuery()) {
        vl_rddSelectWorkAreaNumber(source->areaNum);
        break;
      }
      if (deleted) VL_SELF(target, deleteRec);
      // The source record stays in its buffer while the target appends: nothing moves it.
      uint8_t* targetRecord = nullptr;
      if (someBytes) targetRecord = textTarget ? vl_textImageForFields(target) : vl_dbfRecordForFields(target);
      if (targetRecord) {
        for (const Run& run : runs) {
          bool whole = true;
          for (size_t k = run.first; k <= run.last && whole; ++k) whole = byteFields[k].asBytes;
          if (whole) {
            std::memcpy(targetRecord + run.to, sourceRecord + run.from, run.len);
            continue;
          }
          for (size_t k = run.first; k <= run.last; ++k) {
            const ByteField& b = byteFields[k];
            if (b.asBytes) std::memcpy(targetRecord + b.to, sourceRecord + b.from, b.len);
          }
        }
      }
      for (size_t k = 0; k < map.size(); ++k) {
        if (byteFields[k].asBytes || VL_IS_NIL(&values[k])) continue;
        VL_SELF(target, putValue, map[k].first, &values[k]);
        // An error the handler answered with a break or a quit ends the transfer.
        if (vl_vmRequestQuery()) go = false;
      }
      vl_rddSelectWorkAreaNumber(source->areaNum);
      if (!go) break;
    }
    if (r.order) {
      if (++ordered == r.order->size() || VL_SELF(source, goTo, (*r.order)[ordered]) != VL_SUCCESS) break;
      continue;
    }
    if (r.next > 0) {
      if (--next == 0) break;
    } else if (r.record) {
      break;
    }
    if (VL_SELF(source, skip, 1) != VL_SUCCESS) break;
  }
  for (VlItem& v : values) vl_itemClear(&v);
  vl_rddSelectWorkAreaNumber(other);
  vl_rddReleaseCurrentArea();
  vl_rddSelectWorkAreaNumber(caller);
  return RESULT_OK;
}

void transferCall(bool copy) {
  vl_ret();
  const VlItem* file = vl_param(1, VL_IT_ANY);
  if (!file || !VL_IS_STRING(file)) return;
  Request r{};
  (copy ? r.targetFile : r.sourceFile) = vl_itemGetCPtr(file);
  VlItem* fields = vl_param(2, VL_IT_ANY);
  r.fields = fields && VL_IS_ARRAY(fields) ? fields : nullptr;
  VlItem* forBlock = vl_param(3, VL_IT_ANY);
  r.forBlock = forBlock && VL_IS_BLOCK(forBlock) ? forBlock : nullptr;
  VlItem* whileBlock = vl_param(4, VL_IT_ANY);
  r.whileBlock = whileBlock && VL_IS_BLOCK(whileBlock) ? whileBlock : nullptr;
  r.next = vl_parnl(5);
  r.record = vl_parnl(6);
  r.rest = vl_parl(7);
  const char* driver = vl_parc(8);
  if (driver && *driver) {
    size_t n = 0;
    for (; driver[n] && n < VL_RDD_NAME_LEN; ++n) r.driver[n] = upperAscii(driver[n]);
    r.driver[n] = '\0';
  } else {
    std::snprintf(r.driver, sizeof r.driver, "%s", vl_rddDefaultDriver());
  }
  transfer(r);
}

}  // namespace

VL_FUNC(__DBCOPY) { transferCall(true); }

VL_FUNC(__DBAPP) { transferCall(false); }

// __DBCOPYORDER(file, aRecords, cOperation): a new table of the current table's structure (and
// driver) holding the listed records in the order listed (none: an empty table), through the
// same record transfer as a copy; true when the table was made. SORT and TOTAL make their target
// with it.
VL_FUNC(__DBCOPYORDER) {
  vl_ret();
  const VlItem* file = vl_param(1, VL_IT_STRING);
  const VlItem* records = vl_param(2, VL_IT_ARRAY);
  const char* operation = vl_parc(3);
  if (!file || !records) {
    vl_errRT_DBCMD(VL_EG_ARG, 2019, nullptr, operation && *operation ? operation : "DBCOPY");
    return;
  }
  std::vector<uint32_t> order;
  for (uint32_t k = 1; k <= vl_arrayLen(records); ++k) {
    const VlItem* e = vl_arrayGetItemPtr(records, k);
    if (e && VL_IS_NUMERIC(e) && vl_itemGetNL(e) > 0) order.push_back(static_cast<uint32_t>(vl_itemGetNL(e)));
  }
  Request r{};
  r.targetFile = vl_itemGetCPtr(file);
  r.order = &order;
  r.operation = operation && *operation ? operation : nullptr;
  VlArea* current = vl_rddGetCurrentWorkAreaPointer();
  VlRddNode* node = current ? vl_rddGetNode(current->rddId) : nullptr;
  std::snprintf(r.driver, sizeof r.driver, "%s", node ? node->name : vl_rddDefaultDriver());
  vl_retl(transfer(r) == RESULT_OK && !vl_vmRequestQuery());
}

VL_NATIVE_MODULE(dbtrans, VL_FUNCENTRY(__DBCOPY), VL_FUNCENTRY(__DBAPP), VL_FUNCENTRY(__DBCOPYORDER));
