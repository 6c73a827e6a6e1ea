// DBF2TEXT(WHILE, FOR, fields, delimiter, handle, separator, count): writes records of the
// current table, from the current one on, as delimited lines to an open file handle.
//
// A character value loses its trailing blanks, tabs, CR and LF, stops at a NUL byte, gets a
// backslash before every character equal to the delimiter's first one and is enclosed in the
// delimiter; numbers are their default text without leading blanks, dates eight digits (eight
// blanks when empty), logicals T or F; memo fields write nothing. Each line ends with CR LF and
// the output with 0x1A. Every write is checked: the first one that the file layer does not
// complete raises "Write error" (DBCMD, with the file layer's error as the OS code) and ends the
// export, so that a full disk is never reported as a finished export.
#include <cstring>
#include <string>
#include <vector>

#include "../platform/filesys.h"
#include "../vm/arrays.h"
#include "../vm/errapi.h"
#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "dbfformat.h"
#include "rddapi.h"

namespace {

// The field's text as DBF2TEXT writes it; false when the field writes nothing.
bool fieldText(const VlItem* value, const char* delim, size_t delimLen, std::string& out) {
  out.clear();
  if (VL_IS_MEMO(value)) return false;
  if (VL_IS_NUMERIC(value)) {
    char* s = vl_itemStr(value, nullptr, nullptr);
    const char* p = s;
    while (*p == ' ') ++p;
    out = p;
    vl_xfree(s);
  } else if (VL_IS_DATE(value)) {
    if (vl_itemGetDL(value) == 0) {
      out.assign(8, ' ');
    } else {
      char digits[9];
      vl_itemGetDS(value, digits);
      out.assign(digits, 8);
    }
  } else if (VL_IS_LOGICAL(value)) {
    out = vl_itemGetL(value) ? "T" : "F";
  } else if (VL_IS_STRING(value)) {
    const char* p = vl_itemGetCPtr(value);
    size_t len = vl_itemGetCLen(value);
    if (const void* nul = std::memchr(p, 0, len)) len = static_cast<size_t>(static_cast<const char*>(nul) - p);
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\r' || p[len - 1] == '\n')) --len;
    out.assign(delim, delimLen);
    for (size_t i = 0; i < len; ++i) {
      if (delimLen > 0 && p[i] == delim[0]) out += '\\';
      out += p[i];
    }
    out.append(delim, delimLen);
  } else {
    return false;
  }
  return true;
}

// Writes all of the bytes or raises the write error; false after the error.
bool writeChecked(VlFHandle handle, const std::string& bytes) {
  if (vl_fsWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size()) return true;
  int osCode = static_cast<int>(vl_fsError());
  VlItem* error = vl_errRT_New(VL_ERR_SEVERITY_ERROR, "DBCMD", VL_EG_WRITE, 1011, nullptr, "DBF2TEXT", osCode, 0);
  vl_errLaunch(error);
  vl_itemRelease(error);
  return false;
}

// The field numbers to write: every field, or the listed names that are fields, in list order.
std::string upperTrimmed(const char* text, size_t len) {
  while (len > 0 && *text == ' ') {
    ++text;
    --len;
  }
  while (len > 0 && text[len - 1] == ' ') --len;
  std::string out(text, len);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

VL_FUNC(DBF2TEXT) {
  vl_ret();
  VlItem* whileBlock = vl_param(1, VL_IT_BLOCK);
  VlItem* forBlock = vl_param(2, VL_IT_BLOCK);
  VlItem* fields = vl_param(3, VL_IT_ARRAY);
  const VlItem* delimItem = vl_param(4, VL_IT_STRING);
  const VlItem* handleItem = vl_param(5, VL_IT_NUMERIC);
  const VlItem* sepItem = vl_param(6, VL_IT_STRING);
  const VlItem* countItem = vl_param(7, VL_IT_NUMERIC);
  VlFHandle handle = handleItem ? static_cast<VlFHandle>(vl_itemGetNInt(handleItem)) : 0;
  if (handle == 0) {
    vl_errRT_DBCMD(VL_EG_ARG, 2019, nullptr, "DBF2TEXT");
    return;
  }
  VlArea* area = vl_rddGetCurrentWorkAreaPointer();
  if (!area) return;
  std::string delim = delimItem ? std::string(vl_itemGetCPtr(delimItem), vl_itemGetCLen(delimItem)) : "\"";
  std::string sep = sepItem ? std::string(vl_itemGetCPtr(sepItem), vl_itemGetCLen(sepItem)) : ",";
  long count = countItem ? vl_itemGetNL(countItem) : -1;

  std::vector<uint16_t> order;
  if (fields) {
    for (uint32_t k = 1; k <= vl_arrayLen(fields); ++k) {
      const VlItem* entry = vl_arrayGetItemPtr(fields, k);
      if (!entry || !VL_IS_STRING(entry)) continue;
      std::string name = upperTrimmed(vl_itemGetCPtr(entry), vl_itemGetCLen(entry));
      if (uint16_t i = vl_rddFieldIndexByName(area, name.c_str())) order.push_back(i);
    }
  } else {
    for (uint16_t i = 1; i <= area->fieldCount; ++i) order.push_back(i);
  }

  VlItem value;
  value.type = VL_IT_NIL;
  std::string line, text;
  for (;;) {
    if (whileBlock) {
      if (VL_SELF(area, evalBlock, whileBlock) != VL_SUCCESS || !vl_itemGetL(area->result)) break;
    }
    if (count != -1 && count < 1) break;
    bool eof = true, bof = true;
    if (VL_SELF(area, eof, &eof) != VL_SUCCESS || VL_SELF(area, bof, &bof) != VL_SUCCESS || eof || bof) break;
    bool chosen = true;
    if (forBlock) {
      if (VL_SELF(area, evalBlock, forBlock) != VL_SUCCESS) break;
      chosen = vl_itemGetL(area->result);
    }
    if (chosen) {
      line.clear();
      bool wrote = false;
      for (uint16_t i : order) {
        if (VL_SELF(area, getValue, i, &value) != VL_SUCCESS) continue;
        if (!fieldText(&value, delim.data(), delim.size(), text)) continue;
        // Between fields that write something only: a memo field leaves no empty column.
        if (wrote) line += sep;
        line += text;
        wrote = true;
      }
      line += "\r\n";
      if (!writeChecked(handle, line)) {
        vl_itemClear(&value);
        return;
      }
    }
    if (count != -1) --count;
    if (VL_SELF(area, skip, 1) != VL_SUCCESS) break;
  }
  vl_itemClear(&value);
  writeChecked(handle, std::string(1, static_cast<char>(VL_DBF_EOF)));
}

VL_NATIVE_MODULE(dbf2text, VL_FUNCENTRY(DBF2TEXT));
