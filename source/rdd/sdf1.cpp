// The SDF driver: a text table of fixed-width lines. A line is the record's columns one after
// another (textdrv.h), ended by CR LF; the file ends with 0x1A after the last line. Reading
// takes LF alone as a line end too, reads a short line as if blanks filled it, ignores what a
// long line has past the columns, skips empty lines and stops at a 0x1A that begins a line or
// ends the file.
#include <cstring>

#include "../vm/extend.h"
#include "dbfformat.h"
#include "textdrv.h"

namespace {

VlRddFuncs s_super;

int sdfRead(VlTextArea* t) {
  int c;
  // Empty lines hold no record.
  for (;;) {
    c = vl_textGet(t);
    if (c == '\r' && vl_textPeek(t) == '\n') continue;
    if (c != '\n') break;
  }
  if (c < 0) return 0;
  if (c == VL_DBF_EOF) return 0;
  std::memset(t->image, ' ', t->imageLen);
  uint32_t n = 0;
  for (;; c = vl_textGet(t)) {
    if (c < 0 || c == '\n') break;
    if (c == '\r' && vl_textPeek(t) == '\n') continue;
    if (c == VL_DBF_EOF && vl_textPeek(t) < 0) break;
    if (n < t->imageLen) t->image[n] = static_cast<uint8_t>(c);
    ++n;
  }
  return 1;
}

bool sdfWrite(VlTextArea* t) {
  return vl_textWrite(t, t->image, t->imageLen) && vl_textWrite(t, "\r\n", 2);
}

const VlTextFormat s_format = {"SDF", sdfRead, sdfWrite, true};

VlStatus sdfNewArea(VlArea* area) { return vl_textNewArea(area, &s_format); }

VlRddFuncs makeTable() {
  VlRddFuncs t{};
  vl_textFillTable(&t);
  t.newArea = sdfNewArea;
  return t;
}

const VlRddFuncs s_sdfTable = makeTable();

}  // namespace

// SDF_GETFUNCTABLE(pCount, pTable, pSuper): the base work area's table with the text slots.
VL_FUNC(SDF_GETFUNCTABLE) {
  auto* count = static_cast<uint16_t*>(vl_parptr(1));
  auto* table = static_cast<VlRddFuncs*>(vl_parptr(2));
  if (count) *count = VL_RDD_SLOT_COUNT;
  if (!table) {
    vl_retni(VL_FAILURE);
    return;
  }
  vl_retni(vl_rddInherit(table, &s_sdfTable, &s_super, nullptr));
}

VL_NATIVE_MODULE(sdf1, VL_FUNCENTRY(SDF_GETFUNCTABLE));
