// The slots the text drivers SDF and DELIM share (see textdrv.h), and the two settings of text
// tables: VL_TEXTSTRUCT (the structure text tables take) and VL_TEXTDELIM (the DELIM driver's
// delimiter and separator).
#include "textdrv.h"

#include <cstdio>
#include <cstring>

#include "../vm/arrays.h"
#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "dbfformat.h"

namespace {

constexpr uint32_t IN_BUF = 64 * 1024;
constexpr uint32_t OUT_BUF = 64 * 1024;

VlItem* s_structure;  // set by VL_TEXTSTRUCT: free-standing, so the collector sees it
char s_delimiter = '"';
char s_separator = ',';

VlTextArea* T(VlArea* area) { return vl_textArea(area); }
const VlRddFuncs& base() { return *vl_waBaseTable(); }

unsigned raise(VlTextArea* t, int subCode, const char* fileName, int osCode, unsigned flags,
               const char* description = nullptr) {
  return vl_rddRaise(&t->area, vl_rddGenCodeOfSubCode(subCode), subCode, fileName, osCode, flags, description);
}

bool hasExtension(const char* name) {
  VlFName* parts = vl_fsFNameSplit(name);
  bool has = parts->ext != nullptr;
  vl_xfree(parts);
  return has;
}

void withExtension(char* out, const char* name) {
  std::snprintf(out, VL_FS_PATH_MAX, "%s%s", name, hasExtension(name) ? "" : ".txt");
}

// ---- columns ----
VlTextColumn columnOf(const VlField& f) {
  VlTextColumn c{};
  switch (f.type) {
    case VL_IT_STRING: c.type = VL_IT_STRING; c.width = f.len; break;
    case VL_IT_LONG: c.type = VL_IT_LONG; c.width = f.len; c.dec = f.dec; break;
    case VL_IT_DATE: c.type = VL_IT_DATE; c.width = 8; break;
    case VL_IT_LOGICAL: c.type = VL_IT_LOGICAL; c.width = 1; break;
    case VL_IT_INTEGER:
      c.type = VL_IT_LONG;
      c.width = f.len == 1 ? 4 : f.len == 2 ? 6 : f.len == 3 ? 8 : f.len == 4 ? 11 : 20;
      break;
    case VL_IT_DOUBLE:
      c.type = VL_IT_LONG;
      c.width = 20;
      c.dec = f.dec > 18 ? 18 : f.dec;
      break;
    default: c.type = VL_IT_NIL; break;  // memo
  }
  return c;
}

void freeLayout(VlTextArea* t) {
  if (t->wide) {
    for (uint16_t i = 0; i < t->area.fieldCount; ++i)
      if (t->wide[i]) vl_itemRelease(t->wide[i]);
    vl_xfree(t->wide);
  }
  t->wideCount = 0;
  if (t->columns) vl_xfree(t->columns);
  if (t->image) vl_xfree(t->image);
  t->wide = nullptr;
  t->columns = nullptr;
  t->image = nullptr;
  t->imageLen = 0;
}

// Columns and image from the area's fields; false when the fields leave no column at all.
bool buildLayout(VlTextArea* t) {
  freeLayout(t);
  uint16_t n = t->area.fieldCount;
  if (n == 0) return false;
  t->columns = static_cast<VlTextColumn*>(vl_xgrab(n * sizeof(VlTextColumn)));
  t->wide = static_cast<VlItem**>(vl_xgrab(n * sizeof(VlItem*)));
  uint32_t offset = 0;
  for (uint16_t i = 0; i < n; ++i) {
    t->columns[i] = columnOf(t->area.fields[i]);
    t->columns[i].offset = offset;
    offset += t->columns[i].width;
    t->wide[i] = nullptr;
  }
  t->imageLen = offset;
  t->image = static_cast<uint8_t*>(vl_xgrab(offset ? offset : 1));
  return true;
}

void clearWide(VlTextArea* t) {
  if (t->wideCount == 0) return;
  t->wideCount = 0;
  for (uint16_t i = 0; i < t->area.fieldCount; ++i) {
    if (t->wide[i]) {
      vl_itemRelease(t->wide[i]);
      t->wide[i] = nullptr;
    }
  }
}

void blankImage(VlTextArea* t) {
  std::memset(t->image, ' ', t->imageLen);
  clearWide(t);
}

// ---- writing ----
bool flushOut(VlTextArea* t) {
  if (t->outLen == 0) return true;
  if (t->writeFailed) return false;
  uint32_t written = vl_fsWriteAt(t->file, t->outBuf, t->outLen, t->writeAt);
  if (written != t->outLen) {
    // What stays in the buffer is lost with the file's end: nothing more is written, so the
    // file never holds a record after a gap.
    t->writeFailed = true;
    raise(t, 1011, t->fileName, static_cast<int>(vl_fsError()), 0);
    return false;
  }
  t->writeAt += t->outLen;
  t->outLen = 0;
  return true;
}

// Writes the appended record, if there is one, through the format.
bool writePending(VlTextArea* t) {
  if (!t->appended) return true;
  t->appended = false;
  if (t->writeFailed) return false;
  return t->format->writeRecord(t);
}

// ---- reading ----
bool fill(VlTextArea* t) {
  if (t->inEnd) return false;
  // Appended records that are still buffered become part of what is read.
  if ((t->appended || t->outLen) && !(writePending(t) && flushOut(t))) {
    t->inEnd = true;
    return false;
  }
  t->inStart += t->inLen;
  t->inPos = 0;
  t->inLen = vl_fsReadAt(t->file, t->inBuf, IN_BUF, t->inStart);
  if (t->inLen == 0) {
    t->inEnd = true;
    uint32_t error = vl_fsError();
    if (error != 0) raise(t, 1010, t->fileName, static_cast<int>(error), 0);
    return false;
  }
  return true;
}

void rewind(VlTextArea* t) {
  t->inStart = 0;
  t->inLen = 0;
  t->inPos = 0;
  t->inEnd = false;
  t->dataEnd = false;
  t->recNo = 0;
}

// The next record into the image; false at the end of the data (the image is then blank).
bool readNext(VlTextArea* t) {
  if (!t->dataEnd) {
    clearWide(t);
    int got = t->format->readRecord(t);
    if (got == 1) {
      ++t->recNo;
      return true;
    }
    t->dataEnd = true;
    if (got == 0 && !t->countKnown) {
      t->knownCount = t->recNo;
      t->countKnown = true;
    }
  }
  blankImage(t);
  return false;
}

void atEnd(VlTextArea* t) {
  t->area.eof = true;
  t->recNo = (t->countKnown ? t->knownCount : t->recNo) + 1;
}

// ---- slots ----
VlStatus textGoTop(VlArea* area) {
  VlTextArea* t = T(area);
  if (!writePending(t) || !flushOut(t)) return VL_FAILURE;
  rewind(t);
  area->top = true;
  area->bottom = false;
  area->found = false;
  bool got = readNext(t);
  area->bof = area->eof = !got;
  if (!got) atEnd(t);
  return VL_SELF(area, skipFilter, 1);
}

VlStatus textGoTo(VlArea* area, uint32_t rec) {
  VlTextArea* t = T(area);
  if (!writePending(t) || !flushOut(t)) return VL_FAILURE;
  area->top = area->bottom = area->found = area->bof = false;
  if (rec == 0 || (t->countKnown && rec > t->knownCount)) {
    // The end position: everything is read, so that the count is known.
    if (!area->eof)
      while (readNext(t)) {
      }
    blankImage(t);
    area->eof = true;
    atEnd(t);
    return VL_SUCCESS;
  }
  if (area->eof || rec < t->recNo) rewind(t);
  area->eof = false;
  while (t->recNo < rec) {
    if (!readNext(t)) {
      area->eof = true;
      atEnd(t);
      break;
    }
  }
  return VL_SUCCESS;
}

VlStatus textGoToId(VlArea* area, VlItem* id) {
  if (!id || !VL_IS_NUMERIC(id)) return vl_waUnsupported(area);
  long n = vl_itemGetNL(id);
  return textGoTo(area, n > 0 ? static_cast<uint32_t>(n) : 0);
}

VlStatus textGoBottom(VlArea* area) {
  VlTextArea* t = T(area);
  if (textGoTo(area, 0) != VL_SUCCESS) return VL_FAILURE;  // reads to the end: the count is known
  if (t->knownCount == 0) {
    area->bof = true;
    return VL_SUCCESS;
  }
  if (textGoTo(area, t->knownCount) != VL_SUCCESS) return VL_FAILURE;
  area->bottom = true;
  return VL_SELF(area, skipFilter, -1);
}

VlStatus textSkipRaw(VlArea* area, long n) {
  VlTextArea* t = T(area);
  if (n == 0) return VL_SUCCESS;
  if (n > 0) {
    area->bof = false;
    if (area->eof) return VL_SUCCESS;
    if (!writePending(t) || !flushOut(t)) return VL_FAILURE;
    for (long k = 0; k < n; ++k) {
      if (!readNext(t)) {
        area->eof = true;
        atEnd(t);
        break;
      }
    }
    return VL_SUCCESS;
  }
  // Backwards means reading again from the start.
  long target = static_cast<long>(area->eof && t->countKnown ? t->knownCount + 1 : t->recNo) + n;
  if (target < 1) {
    VlStatus status = textGoTop(area);
    area->bof = true;
    return status;
  }
  return textGoTo(area, static_cast<uint32_t>(target));
}

VlStatus textRecCount(VlArea* area, uint32_t* out) {
  VlTextArea* t = T(area);
  if (!t->countKnown) {
    uint32_t at = area->eof ? 0 : t->recNo;
    bool bof = area->bof;
    if (textGoTo(area, 0) != VL_SUCCESS) return VL_FAILURE;
    if (at && textGoTo(area, at) != VL_SUCCESS) return VL_FAILURE;
    area->bof = bof;
  }
  *out = t->knownCount;
  return VL_SUCCESS;
}

VlStatus textRecNo(VlArea* area, uint32_t* out) {
  *out = T(area)->recNo;
  return VL_SUCCESS;
}

VlStatus textRecInfo(VlArea* area, VlItem*, uint16_t code, VlItem* out) {
  VlTextArea* t = T(area);
  switch (code) {
    case VL_DBRI_DELETED:
    case VL_DBRI_LOCKED: vl_itemPutL(out, false); return VL_SUCCESS;
    case VL_DBRI_RECNO: vl_itemPutNInt(out, t->recNo); return VL_SUCCESS;
    case VL_DBRI_RECSIZE: vl_itemPutNInt(out, t->imageLen); return VL_SUCCESS;
    default: return vl_waUnsupported(area);
  }
}

// A text record carries no deletion flag: nothing reads as deleted, and deleting or recalling
// an appended record changes nothing (the transfer copies deleted records as plain lines).
VlStatus textDeleted(VlArea*, bool* out) {
  *out = false;
  return VL_SUCCESS;
}
VlStatus textNoFlag(VlArea*) { return VL_SUCCESS; }

VlStatus textGetValue(VlArea* area, uint16_t index, VlItem* out) {
  VlTextArea* t = T(area);
  if (index == 0 || index > area->fieldCount) return VL_FAILURE;
  const VlTextColumn& c = t->columns[index - 1];
  if (c.type == VL_IT_NIL) {
    vl_itemPutC(out, "");
    return VL_SUCCESS;
  }
  if (t->wide[index - 1]) {
    vl_itemCopy(out, t->wide[index - 1]);
    return VL_SUCCESS;
  }
  vl_dbfGetValue(c.type, c.width, c.dec, t->image + c.offset, out);
  return VL_SUCCESS;
}

VlStatus textGetVarLen(VlArea* area, uint16_t index, uint32_t* out) {
  if (index == 0 || index > area->fieldCount) return VL_FAILURE;
  *out = T(area)->columns[index - 1].width;
  return VL_SUCCESS;
}

VlStatus textPutValue(VlArea* area, uint16_t index, VlItem* value) {
  VlTextArea* t = T(area);
  if (index == 0 || index > area->fieldCount) return VL_FAILURE;
  if (t->readOnly) {
    raise(t, 1025, nullptr, 0, 0);
    return VL_FAILURE;
  }
  // Records of the file are never rewritten: only a record just appended takes values.
  if (!t->appended) return vl_waUnsupported(area);
  const VlTextColumn& c = t->columns[index - 1];
  if (c.type == VL_IT_NIL) return VL_SUCCESS;  // memo texts are left out of the text
  int subCode = vl_dbfPutValue(c.type, c.width, c.dec, t->image + c.offset, value);
  if (subCode != VL_DBF_PUT_OK) raise(t, subCode, nullptr, 0, VL_ERR_FLAG_DEFAULT);
  return VL_SUCCESS;
}

// Finds where appended records go: the end of the file, on the final 0x1A if there is one,
// after a line end that a final line without one gets first.
bool prepareWrite(VlTextArea* t) {
  if (t->writeReady) return true;
  int64_t size = vl_fsSize(t->file);
  if (size < 0) {
    raise(t, 1010, t->fileName, static_cast<int>(vl_fsError()), 0);
    return false;
  }
  uint64_t end = static_cast<uint64_t>(size);
  uint8_t last[2] = {0, 0};
  uint32_t got = end >= 2 ? vl_fsReadAt(t->file, last, 2, end - 2) : end == 1 ? vl_fsReadAt(t->file, last + 1, 1, 0) : 0;
  if (got < (end >= 2 ? 2u : static_cast<uint32_t>(end))) {
    raise(t, 1010, t->fileName, static_cast<int>(vl_fsError()), 0);
    return false;
  }
  if (end > 0 && last[1] == VL_DBF_EOF) {
    --end;
    last[1] = last[0];
  }
  t->writeAt = end;
  t->writeReady = true;
  if (end > 0 && last[1] != '\n') return vl_textWrite(t, "\r\n", 2);
  return true;
}

VlStatus textAppend(VlArea* area, bool) {
  VlTextArea* t = T(area);
  if (t->readOnly) {
    raise(t, 1025, nullptr, 0, 0);
    return VL_FAILURE;
  }
  if (t->writeFailed || !writePending(t)) return VL_FAILURE;
  if (!t->countKnown) {
    uint32_t count = 0;
    if (textRecCount(area, &count) != VL_SUCCESS) return VL_FAILURE;
  }
  if (!prepareWrite(t)) return VL_FAILURE;
  blankImage(t);
  // Reading on from here reaches the end after the new record, as in any table.
  t->dataEnd = true;
  t->inEnd = true;
  t->recNo = ++t->knownCount;
  t->appended = true;
  t->wroteRecords = true;
  area->bof = area->eof = area->found = false;
  return VL_SUCCESS;
}

VlStatus textFlush(VlArea* area) {
  VlTextArea* t = T(area);
  if (t->file == VL_FS_ERROR || t->readOnly) return VL_SUCCESS;
  return writePending(t) && flushOut(t) ? VL_SUCCESS : VL_FAILURE;
}

VlStatus textGoCold(VlArea*) { return VL_SUCCESS; }

VlStatus textClose(VlArea* area) {
  VlTextArea* t = T(area);
  VlStatus status = VL_SUCCESS;
  if (t->file != VL_FS_ERROR) {
    if (!t->readOnly && !t->writeFailed) {
      bool ok = writePending(t);
      if (ok && t->wroteRecords && t->format->endMark) {
        uint8_t mark = VL_DBF_EOF;
        ok = vl_textWrite(t, &mark, 1);
      }
      if (!(ok && flushOut(t))) status = VL_FAILURE;
    }
    vl_fsClose(t->file);
    t->file = VL_FS_ERROR;
  }
  if (t->fileName) vl_xfree(t->fileName);
  t->fileName = nullptr;
  if (t->inBuf) vl_xfree(t->inBuf);
  if (t->outBuf) vl_xfree(t->outBuf);
  t->inBuf = t->outBuf = nullptr;
  t->appended = false;
  if (base().close(area) != VL_SUCCESS) status = VL_FAILURE;
  return status;
}

VlStatus textRelease(VlArea* area) {
  VlTextArea* t = T(area);
  // Normally close has done this; an area released without a close must not keep its file.
  if (t->file != VL_FS_ERROR) vl_fsClose(t->file);
  if (t->fileName) vl_xfree(t->fileName);
  if (t->inBuf) vl_xfree(t->inBuf);
  if (t->outBuf) vl_xfree(t->outBuf);
  freeLayout(t);
  if (t->token) vl_xfree(t->token);
  t->token = nullptr;
  return base().release(area);
}

VlStatus textStructSize(VlArea*, uint16_t* size) {
  *size = sizeof(VlTextArea);
  return VL_SUCCESS;
}

VlStatus textSysName(VlArea* area, char* buffer) {
  const VlTextArea* t = T(area);
  std::snprintf(buffer, VL_RDD_NAME_LEN + 1, "%s", t->format ? t->format->name : "");
  return VL_SUCCESS;
}

VlStatus textInfo(VlArea* area, uint16_t code, VlItem* item) {
  VlTextArea* t = T(area);
  switch (code) {
    case VL_DBI_TABLEEXT: vl_itemPutC(item, ".txt"); return VL_SUCCESS;
    case VL_DBI_FULLPATH: vl_itemPutC(item, t->fileName ? t->fileName : ""); return VL_SUCCESS;
    case VL_DBI_GETDELIMITER: {
      char text[2] = {t->delimiter, '\0'};
      vl_itemPutC(item, text);
      return VL_SUCCESS;
    }
    case VL_DBI_GETRECSIZE: vl_itemPutNInt(item, t->imageLen); return VL_SUCCESS;
    case VL_DBI_FILEHANDLE: vl_itemPutNInt(item, t->file); return VL_SUCCESS;
    case VL_DBI_SHARED: vl_itemPutL(item, false); return VL_SUCCESS;
    case VL_DBI_ISREADONLY: vl_itemPutL(item, t->readOnly); return VL_SUCCESS;
    case VL_DBI_MEMOEXT: vl_itemPutC(item, ""); return VL_SUCCESS;
    default: return base().info(area, code, item);
  }
}

// The structure set with VL_TEXTSTRUCT replaces whatever fields the area was given.
bool takeStructure(VlTextArea* t) {
  if (s_structure && vl_arrayLen(s_structure) > 0) {
    if (VL_SELF(&t->area, createFields, s_structure) != VL_SUCCESS) return false;
  }
  return buildLayout(t);
}

void startBuffers(VlTextArea* t) {
  t->inBuf = static_cast<uint8_t*>(vl_xgrab(IN_BUF));
  t->outBuf = static_cast<uint8_t*>(vl_xgrab(OUT_BUF));
  t->outCap = OUT_BUF;
  rewind(t);
}

VlStatus textOpen(VlArea* area, VlOpenInfo* info) {
  VlTextArea* t = T(area);
  if (vl_rddSetAlias(area, info->alias ? info->alias : "") != VL_SUCCESS) return VL_FAILURE;
  char name[VL_FS_PATH_MAX];
  withExtension(name, info->fileName ? info->fileName : "");
  if (!takeStructure(t)) {
    raise(t, 1001, name, 0, VL_ERR_FLAG_DEFAULT, "Text table has no structure");
    return VL_FAILURE;
  }
  char path[VL_FS_PATH_MAX];
  if (!vl_spFile(name, path)) std::snprintf(path, sizeof path, "%s", name);
  t->readOnly = info->readOnly;
  uint32_t mode = (t->readOnly ? VL_FO_READ : VL_FO_READWRITE) | (info->shared ? VL_FO_DENYNONE : VL_FO_EXCLUSIVE);
  for (;;) {
    t->file = vl_fsOpen(path, mode);
    if (t->file != VL_FS_ERROR) break;
    uint32_t error = vl_fsError();
    if (error == 0) return VL_FAILURE;
    if (raise(t, 1001, path, static_cast<int>(error), VL_ERR_FLAG_RETRY | VL_ERR_FLAG_DEFAULT) != VL_ERR_RESULT_RETRY)
      return VL_FAILURE;
  }
  t->fileName = vl_strdup(path);
  startBuffers(t);
  return VL_SELF(area, goTop);
}

VlStatus textCreate(VlArea* area, VlOpenInfo* info) {
  VlTextArea* t = T(area);
  char name[VL_FS_PATH_MAX];
  withExtension(name, info->fileName ? info->fileName : "");
  if (!takeStructure(t)) return VL_FAILURE;
  for (;;) {
    t->file = vl_spCreate(name, VL_FC_NORMAL);
    if (t->file != VL_FS_ERROR) break;
    if (raise(t, 1004, name, static_cast<int>(vl_fsError()), VL_ERR_FLAG_RETRY | VL_ERR_FLAG_DEFAULT) !=
        VL_ERR_RESULT_RETRY)
      return VL_FAILURE;
  }
  t->fileName = vl_strdup(name);
  t->readOnly = false;
  startBuffers(t);
  // A new file: the end is known and records go from its start.
  t->countKnown = true;
  t->knownCount = 0;
  t->dataEnd = t->inEnd = true;
  t->writeReady = true;
  t->writeAt = 0;
  blankImage(t);
  area->bof = area->eof = true;
  t->recNo = 1;
  return VL_SUCCESS;
}

VlStatus textExists(VlRddNode*, VlItem* table, VlItem*) {
  if (!table || !VL_IS_STRING(table) || vl_itemGetCLen(table) == 0) return VL_FAILURE;
  char name[VL_FS_PATH_MAX];
  withExtension(name, vl_itemGetCPtr(table));
  return vl_fsFile(name) ? VL_SUCCESS : VL_FAILURE;
}

VlStatus textDrop(VlRddNode*, VlItem* table) {
  if (!table || !VL_IS_STRING(table) || vl_itemGetCLen(table) == 0) return VL_FAILURE;
  char name[VL_FS_PATH_MAX];
  withExtension(name, vl_itemGetCPtr(table));
  return vl_fsDelete(name) ? VL_SUCCESS : VL_FAILURE;
}

// At shutdown: the structure set with VL_TEXTSTRUCT goes with the drivers.
VlStatus textExit(VlRddNode*) {
  if (s_structure) vl_itemRelease(s_structure);
  s_structure = nullptr;
  return VL_SUCCESS;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "-12.50" for two decimals, "7" for none: what the field's own formatting writes, in few
// enough digits that a double holds them exactly.
bool canonicalNumber(const char* text, uint32_t len, uint16_t dec) {
  if (len == 0 || len > 16) return false;
  bool negative = text[0] == '-';
  uint32_t k = negative ? 1 : 0;
  uint32_t start = k;
  bool nonZero = false;
  while (k < len && isDigit(text[k])) nonZero |= text[k++] != '0';
  uint32_t intDigits = k - start;
  if (intDigits == 0 || (intDigits > 1 && text[start] == '0')) return false;
  if (dec > 0) {
    if (k >= len || text[k] != '.' || len - k - 1 != dec) return false;
    for (++k; k < len; ++k) {
      if (!isDigit(text[k])) return false;
      nonZero |= text[k] != '0';
    }
  }
  return k == len && (nonZero || !negative);
}

}  // namespace

void vl_textFillTable(VlRddFuncs* t) {
  t->goTop = textGoTop;
  t->goTo = textGoTo;
  t->goToId = textGoToId;
  t->goBottom = textGoBottom;
  t->skipRaw = textSkipRaw;
  t->recCount = textRecCount;
  t->recNo = textRecNo;
  t->recInfo = textRecInfo;
  t->deleted = textDeleted;
  t->deleteRec = textNoFlag;
  t->recall = textNoFlag;
  t->getValue = textGetValue;
  t->getVarLen = textGetVarLen;
  t->putValue = textPutValue;
  t->append = textAppend;
  t->flush = textFlush;
  t->goCold = textGoCold;
  t->goHot = textGoCold;
  t->close = textClose;
  t->release = textRelease;
  t->structSize = textStructSize;
  t->sysName = textSysName;
  t->info = textInfo;
  t->open = textOpen;
  t->create = textCreate;
  t->exists = textExists;
  t->drop = textDrop;
  t->exit = textExit;
}

VlStatus vl_textNewArea(VlArea* area, const VlTextFormat* format) {
  VlTextArea* t = T(area);
  t->format = format;
  t->file = VL_FS_ERROR;
  t->delimiter = s_delimiter;
  t->separator = s_separator;
  return base().newArea(area);
}

bool vl_textFill(VlTextArea* t) { return fill(t); }

bool vl_textIsArea(const VlArea* area) { return area->funcs->getValue == textGetValue; }

bool vl_textFieldColumn(const VlArea* area, uint16_t index, VlTextColumn* out) {
  if (!vl_textIsArea(area) || index == 0 || index > area->fieldCount) return false;
  const VlTextArea* t = reinterpret_cast<const VlTextArea*>(area);
  if (!t->columns || t->columns[index - 1].type == VL_IT_NIL) return false;
  *out = t->columns[index - 1];
  return true;
}

const uint8_t* vl_textRecordBytes(VlArea* area) { return T(area)->image; }

uint8_t* vl_textImageForFields(VlArea* area) {
  VlTextArea* t = T(area);
  return !t->readOnly && t->appended ? t->image : nullptr;
}

bool vl_textWrite(VlTextArea* t, const void* bytes, uint32_t count) {
  if (t->writeFailed) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (t->outLen == t->outCap && !flushOut(t)) return false;
    uint32_t n = t->outCap - t->outLen < count ? t->outCap - t->outLen : count;
    std::memcpy(t->outBuf + t->outLen, p, n);
    t->outLen += n;
    p += n;
    count -= n;
  }
  return true;
}

uint8_t* vl_textOutSpace(VlTextArea* t, uint64_t most) {
  if (t->writeFailed) return nullptr;
  if (t->outCap - t->outLen < most && !flushOut(t)) return nullptr;
  if (most > t->outCap) {
    // Written out just now: nothing in the buffer is lost.
    vl_xfree(t->outBuf);
    t->outBuf = static_cast<uint8_t*>(vl_xgrab(static_cast<size_t>(most)));
    t->outCap = static_cast<uint32_t>(most);
  }
  return t->outBuf + t->outLen;
}

void vl_textOutUsed(VlTextArea* t, uint32_t count) { t->outLen += count; }

void vl_textPutColumnText(VlTextArea* t, uint16_t i, const char* text, uint32_t len) {
  const VlTextColumn& c = t->columns[i];
  uint8_t* p = t->image + c.offset;
  if (t->wide[i]) {
    // A column stored again (a line the reader starts over) drops the number kept aside.
    vl_itemRelease(t->wide[i]);
    t->wide[i] = nullptr;
    --t->wideCount;
  }
  switch (c.type) {
    case VL_IT_STRING: {
      uint32_t n = len < c.width ? len : c.width;
      if (n) std::memcpy(p, text, n);
      std::memset(p + n, ' ', c.width - n);
      return;
    }
    case VL_IT_NIL: return;
    default: break;
  }
  // The other kinds ignore blanks around the value.
  while (len > 0 && (*text == ' ' || *text == '\t')) {
    ++text;
    --len;
  }
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
  switch (c.type) {
    case VL_IT_LONG: {
      // The common case, a number already in the field's form (sign, digits, exactly its
      // decimals), is placed as it stands; anything else goes through the number's value.
      if (len <= c.width && canonicalNumber(text, len, c.dec)) {
        std::memset(p, ' ', c.width - len);
        std::memcpy(p + (c.width - len), text, len);
        return;
      }
      std::memset(p, ' ', c.width);
      if (len == 0) return;
      int64_t i64;
      double d;
      bool isDouble;
      vl_dbfParseNumber(reinterpret_cast<const uint8_t*>(text), len, &i64, &d, &isDouble);
      VlItem number;
      number.type = VL_IT_NIL;
      if (isDouble) vl_itemPutND(&number, d);
      else vl_itemPutNInt(&number, i64);
      if (!vl_dbfFormatNumber(reinterpret_cast<char*>(p), c.width, c.dec, &number)) {
        // Kept as read, so that storing it raises the data-width error of the receiving field;
        // the asterisks keep the record transfer from taking the column's bytes instead.
        std::memset(p, '*', c.width);
        t->wide[i] = vl_itemNew(&number);
        ++t->wideCount;
      }
      vl_itemClear(&number);
      return;
    }
    case VL_IT_DATE: {
      // YYYYMMDD, or YYYY-MM-DD as spreadsheets write it; anything else is the empty date.
      char digits[8];
      if (len == 8) {
        std::memcpy(digits, text, 8);
      } else if (len == 10 && text[4] == '-' && text[7] == '-') {
        std::memcpy(digits, text, 4);
        std::memcpy(digits + 4, text + 5, 2);
        std::memcpy(digits + 6, text + 8, 2);
      } else {
        std::memset(p, ' ', 8);
        return;
      }
      for (char d : digits) {
        if (!isDigit(d)) {
          std::memset(p, ' ', 8);
          return;
        }
      }
      std::memcpy(p, digits, 8);
      return;
    }
    case VL_IT_LOGICAL: p[0] = len ? static_cast<uint8_t>(text[0]) : ' '; return;
    default: std::memset(p, ' ', c.width); return;
  }
}

// VL_TEXTSTRUCT([aStruct]): the structure text tables are read and written with; an array sets
// it (an empty one clears it, so that text tables take the fields they are given again).
VL_FUNC(VL_TEXTSTRUCT) {
  if (s_structure) vl_itemReturn(s_structure);
  else vl_ret();
  if (VlItem* p = vl_param(1, VL_IT_ARRAY)) {
    if (s_structure) vl_itemRelease(s_structure);
    s_structure = vl_arrayLen(p) > 0 ? vl_itemNew(p) : nullptr;
  }
}

// VL_TEXTDELIM([cDelimiter], [cSeparator]): {delimiter, separator} of the DELIM driver before the
// call. A delimiter of "" or " " means none (fields are not enclosed); the separator is one
// character. Areas opened or created afterwards use the new ones.
VL_FUNC(VL_TEXTDELIM) {
  VlItem pair;
  pair.type = VL_IT_NIL;
  vl_arrayNew(&pair, 2);
  char d[2] = {s_delimiter, '\0'};
  char s[2] = {s_separator, '\0'};
  vl_itemPutC(vl_arrayGetItemPtr(&pair, 1), d);
  vl_itemPutC(vl_arrayGetItemPtr(&pair, 2), s);
  if (const VlItem* p = vl_param(1, VL_IT_STRING)) {
    const char* text = vl_itemGetCPtr(p);
    s_delimiter = text[0] == ' ' ? '\0' : text[0];
  }
  if (const VlItem* p = vl_param(2, VL_IT_STRING)) {
    if (vl_itemGetCLen(p) == 1) s_separator = vl_itemGetCPtr(p)[0];
    else vl_errRT_BASE(VL_EG_ARG, 2020, nullptr, "VL_TEXTDELIM", VL_ERR_ARGS_BASEPARAMS);
  }
  vl_itemReturnForward(&pair);
}

VL_NATIVE_MODULE(textdrv, VL_FUNCENTRY(VL_TEXTSTRUCT), VL_FUNCENTRY(VL_TEXTDELIM));
