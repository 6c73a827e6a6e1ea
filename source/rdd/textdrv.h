// The text table drivers SDF (fixed-width lines) and DELIM (delimited lines) share one work-area
// record and every slot but the two that read and write a line: textdrv.cpp holds the shared
// part, sdf1.cpp and delim1.cpp the formats. The formats are described in README.md ("Text
// tables").
//
// A text file has no header, so a text table takes its fields from outside: from the structure
// set with VL_TEXTSTRUCT, else from the fields given to the area (createFields) before `open` or
// `create` (the record transfer gives the calling table's). Fields map to text columns:
//   C n    -> n characters            N n,d  -> n characters, right-aligned, d decimals
//   D      -> 8 characters YYYYMMDD   L      -> 1 character T or F
//   I n    -> a number of 4/6/8/11/20 characters (n = 1/2/3/4/8), no decimals
//   B ,d   -> a number of 20 characters with d decimals (at most 18)
//   M      -> no column: memo texts are left out (read as the empty text)
// The current record is kept as the concatenation of its columns in that form (the "image"),
// which is an SDF line as it stands and which the DBF field codecs read and write, so that a
// value reads and stores exactly as in a DBF field of the same width.
//
// Reading is sequential: `goTop` rewinds, `skip` reads on, `goTo` rewinds when it must go back.
// Writing only appends at the end of the file; a record read from the file cannot be changed.
// Every write of the file layer is checked; the first failure raises "Write error" and fails the
// append or close that met it, and nothing more is written to the file afterwards.
#pragma once

#include <cstdint>

#include "../platform/filesys.h"
#include "rddapi.h"

struct VlTextArea;

// How one field lies in the text.
struct VlTextColumn {
  VlType type;  // VL_IT_STRING, VL_IT_LONG, VL_IT_DATE, VL_IT_LOGICAL; VL_IT_NIL: not in the text
  uint16_t width;
  uint16_t dec;
  uint32_t offset;  // in the image
};

// The two operations that make a format.
struct VlTextFormat {
  const char* name;  // the driver's name, also the subsystem of its errors
  // Reads the next record into the image (and the area's wide numbers); 1 read, 0 no more
  // records, -1 a read error (raised).
  int (*readRecord)(VlTextArea* t);
  // Writes the image as one record; false after a write error (raised).
  bool (*writeRecord)(VlTextArea* t);
  bool endMark;  // the file ends with 0x1A after the last record written
};

struct VlTextArea {
  VlArea area;  // the common record comes first
  const VlTextFormat* format;
  VlFHandle file;
  char* fileName;
  bool readOnly;
  VlTextColumn* columns;  // one per field
  uint8_t* image;
  uint32_t imageLen;
  VlItem** wide;  // per field: a number read that its column cannot hold, or null
  uint16_t wideCount;  // how many of them are set
  char delimiter;  // DELIM: 0 for none
  char separator;
  // Reading: inBuf holds the file's bytes from inStart; inPos is the next one.
  uint8_t* inBuf;
  uint32_t inLen;
  uint32_t inPos;
  uint64_t inStart;
  bool inEnd;      // the file has no bytes after inBuf
  bool dataEnd;    // the end of the data (file end or its end mark) has been met
  uint32_t recNo;  // the current record; at the end position the last record + 1
  uint32_t knownCount;  // the record count once the end has been met (countKnown)
  bool countKnown;
  // Writing.
  uint8_t* outBuf;
  uint32_t outLen;
  uint32_t outCap;    // bytes outBuf holds; more than the usual size only for a longer line
  uint64_t writeAt;   // file offset of outBuf[0]
  bool writeReady;    // writeAt is set: the end of the data has been found
  bool appended;      // the image holds an appended record not yet written
  bool wroteRecords;  // records were appended since the file was opened
  bool writeFailed;
  // A growing buffer for one field's text (DELIM).
  char* token;
  uint32_t tokenLen;
  uint32_t tokenCap;
};

inline VlTextArea* vl_textArea(VlArea* area) { return reinterpret_cast<VlTextArea*>(area); }

// The slots both drivers share; each driver's own newArea calls vl_textNewArea with its format.
void vl_textFillTable(VlRddFuncs* table);
VlStatus vl_textNewArea(VlArea* area, const VlTextFormat* format);
// ---- for the formats ----
// Refills the read buffer; false at the end of the file (a read error is raised once and reads
// as the end).
bool vl_textFill(VlTextArea* t);
// The next byte of the file, or -1 at its end. Inline: the readers call them once a byte.
inline int vl_textGet(VlTextArea* t) {
  if (t->inPos >= t->inLen && !vl_textFill(t)) return -1;
  return t->inBuf[t->inPos++];
}
inline int vl_textPeek(VlTextArea* t) {
  if (t->inPos >= t->inLen && !vl_textFill(t)) return -1;
  return t->inBuf[t->inPos];
}
// Queues bytes for the file; false after a write error (raised).
bool vl_textWrite(VlTextArea* t, const void* bytes, uint32_t count);
// Room for up to `most` bytes at the end of the output buffer, for a writer that builds a whole
// line in place: the buffer is written out first when it has less, and grows for a line longer
// than it. Null when a write failed (raised). vl_textOutUsed takes what was written.
uint8_t* vl_textOutSpace(VlTextArea* t, uint64_t most);
void vl_textOutUsed(VlTextArea* t, uint32_t count);
// Sets the column of field i (0-based) from a field's text as a delimited file holds it.
void vl_textPutColumnText(VlTextArea* t, uint16_t i, const char* text, uint32_t len);
// ---- for the record transfer ----
// Whether the area is a text table whose values are read from its image by these slots.
bool vl_textIsArea(const VlArea* area);
// The column of field index (1..n) in the image; false when the field has none.
bool vl_textFieldColumn(const VlArea* area, uint16_t index, VlTextColumn* out);
// The current record's image. A column holds the bytes its value reads from, except a number
// too wide for it (kept aside in `wide`): that column holds asterisks, never a canonical value.
const uint8_t* vl_textRecordBytes(VlArea* area);
// The image of the record just appended, for values written into its columns in a DBF field's
// form as putValue writes them; null when the area takes no values now.
uint8_t* vl_textImageForFields(VlArea* area);
