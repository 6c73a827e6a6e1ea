// The terminal layer: logical cursor, cursor style, colour table, display batches, console and
// plain writes, boxes, scrolling and screen save/restore, and the language's screen functions.
//
// Invariants:
//  1. The logical position may lie outside the screen; while it does, the driver's cursor is
//     switched to style 0 (hiddenByPos) and the user's style is kept to be put back later.
//  2. The colour table always has at least the five slots of the default colour string.
//  3. Inside a vl_gtPreExt bracket the driver's batch depth is 0 and the real depth is kept in
//     extSaved.
#include "gt.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <unistd.h>

#include "../vm/cmdarg.h"
#include "../vm/extend.h"
#include "../vm/xmem.h"
#include "../platform/filesys.h"
#include "../platform/syscon.h"
#include "../vm/errapi.h"
#include "gtwin/gtwin.h"
#include "set.h"

// Keeps the program's view of the terminal over the vl_gt_ driver: the logical cursor and its
// style, and the colour table with its selected slot. The VL_FUNC screen functions at the end
// expose it to the language. Drawing calls turn logical coordinates and the selected colour into
// driver calls, mostly inside a display batch so the driver writes the console once per operation.
// Console writes act on bell, backspace, line feed and carriage return, wrap at the right edge and
// scroll at the bottom, while plain writes stop at the edge. External output is bracketed by
// vl_gtPreExt/vl_gtPostExt, and vl_gtInit must come before everything else.
const char vl_gtFrameSingle[] = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
const char vl_gtFrameDouble[] = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA";

namespace {

// All module state. row/col hold the logical position, which differs from the driver's while
// hiddenByPos is set. colors has colorCount slots, and selected indexes the one attr() uses.
struct GtState {
  int16_t height = 0, width = 0;
  int16_t row = 0, col = 0;
  bool hiddenByPos = false;
  // The user's cursor style, 0-4, kept while hiddenByPos forces the driver's style to 0.
  int style = 1;
  uint32_t* colors = nullptr;
  int colorCount = 0;
  int selected = 0;
  // extNesting counts open vl_gtPreExt brackets, and extSaved holds the batch depth the driver
  // will get back when the outermost bracket closes.
  int extSaved = 0, extNesting = 0;
  uint8_t clearChar = ' ';
  // Handed to the driver at vl_gtInit; the NOMOUSE argument clears it.
  bool mouse = true;
  // Only reported and stored by MSETCURSOR.
  bool mouseVisible = false;
} s;

// Only the low byte of the selected slot reaches the driver, so the 0x800/0x8000 underline bits
// kept in the table are not drawn. Without a table the attribute is 0x07.
int attr() { return s.colors ? static_cast<int>(s.colors[s.selected] & 0xFF) : 0x07; }

// Saturates instead of wrapping, so a column of 40000 becomes 32767 and stays off-screen rather
// than turning negative.
int16_t clamp16(long v) { return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767)); }

bool onScreen(int row, int col) { return row >= 0 && col >= 0 && row < s.height && col < s.width; }

void readSize() {
  s.height = vl_gt_GetScreenHeight();
  s.width = vl_gt_GetScreenWidth();
}

// Only grows the table. New slots are zeroed and existing ones keep their values; a count at or
// below colorCount does nothing.
void ensureColors(int count) {
  if (count <= s.colorCount) return;
  size_t bytes = sizeof(uint32_t) * static_cast<size_t>(count);
  s.colors = static_cast<uint32_t*>(s.colors ? vl_xrealloc(s.colors, bytes) : vl_xgrab(bytes));
  for (int i = s.colorCount; i < count; ++i) s.colors[i] = 0;
  s.colorCount = count;
}

}  // namespace

// ---- start and stop ----

void vl_gtSetMouse(bool on) { s.mouse = on; }

void vl_gtInit(int hStdIn, int hStdOut, int hStdErr) {
  // Resetting the count makes ensureColors zero the first five slots again, even when a table is
  // left over from an earlier run.
  s.colorCount = 0;
  ensureColors(5);
  s.colors[0] = 0x07;
  s.colors[1] = 0x70;
  s.colors[4] = 0x70;
  s.selected = 0;
  s.extSaved = s.extNesting = 0;
  s.hiddenByPos = false;
  if (vl_cmdargCheck("NOMOUSE")) s.mouse = false;
  vl_gt_SetMouse(s.mouse);
  vl_gt_Init(hStdIn, hStdOut, hStdErr);
  // Parsing vl_set.color may overwrite the defaults set just above.
  vl_gtSetColorStr(vl_set.color);
  readSize();
  // The logical position starts where the driver found the console cursor.
  s.row = vl_gt_Row();
  s.col = vl_gt_Col();
  s.style = 1;
  // hiddenByPos is false here, so style 1 goes straight to the driver.
  vl_gtSetCursor(1);
  if (vl_cmdargCheck("INFO")) {
    const char* v = vl_gt_Version(true);
    vl_gt_OutErr(v, std::strlen(v));
    vl_gt_OutErr("\n", 1);
  }
}

// Every open driver batch is closed first, so pending drawing reaches the console before the
// driver shuts down.
void vl_gtExit() {
  while (vl_gt_DispCount() > 0) vl_gt_DispEnd();
  vl_gt_Exit();
  if (s.colors) vl_xfree(s.colors);
  s.colors = nullptr;
  s.colorCount = 0;
  s.height = s.width = 0;
}

// ---- position and cursor ----

void vl_gtGetPos(int16_t* row, int16_t* col) {
  // While the position is off-screen the driver still holds an older on-screen position, so the
  // logical one is reported. Otherwise the driver's position is taken, which picks up moves caused
  // by driver output.
  if (!s.hiddenByPos) {
    s.row = vl_gt_Row();
    s.col = vl_gt_Col();
  }
  *row = s.row;
  *col = s.col;
}

// With no screen (width 0) every position is passed through. An off-screen position is recorded
// but only hides the driver cursor, and the first on-screen position after it restores the user's
// style.
void vl_gtSetPos(int16_t row, int16_t col) {
  s.row = row;
  s.col = col;
  if (s.width > 0 && !onScreen(row, col)) {
    vl_gt_SetCursorStyle(0);
    s.hiddenByPos = true;
    return;
  }
  vl_gt_SetPos(row, col);
  if (s.hiddenByPos) {
    vl_gt_SetCursorStyle(s.style);
    s.hiddenByPos = false;
  }
}

// Negative columns wrap back one row per screen width. Values past the screen stop one past the
// last row or column, which vl_gtSetPos treats as off-screen. On an 80-column screen, (5, -85)
// becomes (4, -5) and then (3, 75).
void vl_gtSetPosRules(long row, long col) {
  if (s.height > 0 && s.width > 0) {
    if (row < 0) row = 0;
    while (col < 0) {
      col += s.width;
      if (row > 0) --row;
    }
    row = std::min<long>(row, vl_gtMaxRow() + 1);
    col = std::min<long>(col, vl_gtMaxCol() + 1);
  }
  vl_gtSetPos(clamp16(row), clamp16(col));
}

int vl_gtGetCursor() { return s.style; }

// Returns 1 and changes nothing for styles outside 0-4. While the cursor is hidden by position,
// only the remembered style changes.
int vl_gtSetCursor(int style) {
  if (style < 0 || style > 4) return 1;
  if (!s.hiddenByPos) vl_gt_SetCursorStyle(style);
  s.style = style;
  return 0;
}

int16_t vl_gtMaxRow() { return static_cast<int16_t>(s.height - 1); }
int16_t vl_gtMaxCol() { return static_cast<int16_t>(s.width - 1); }

// The cached size is refreshed only when the driver accepts the mode; the logical position is left
// as it was.
int vl_gtSetMode(int16_t rows, int16_t cols) {
  if (!vl_gt_SetMode(rows, cols)) return 1;
  readSize();
  return 0;
}

// ---- writing ----

void vl_gtWriteAt(int16_t row, int16_t col, const char* text, size_t len) {
  // Text is cut at the right edge, but the position advances by the full length, so a long write
  // leaves the cursor off-screen and hidden. On an 80-column screen, 10 bytes at column 75 draw 5
  // cells and put the position at column 85. An off-screen start draws nothing and leaves the
  // position alone.
  if (s.width > 0 && !onScreen(row, col)) return;
  vl_gt_DispBegin();
  size_t room = static_cast<size_t>(vl_gtMaxCol() - col + 1);
  vl_gt_Puts(row, col, attr(), text, std::min(len, room));
  vl_gtSetPos(row, clamp16(static_cast<long>(col) + static_cast<long>(std::min<size_t>(len, 65535))));
  vl_gt_DispEnd();
}

void vl_gtWrite(const char* text, size_t len) {
  int16_t row, col;
  vl_gtGetPos(&row, &col);
  vl_gtWriteAt(row, col, text, len);
}

// Characters are gathered in buf and written as runs that start at (startRow, startCol). Each
// control character, wrap or full buffer flushes the run. When row has passed maxRow, the whole
// screen scrolls up by the excess and writing continues at the start of the last row. The batch
// makes the console receive all of it at once.
void vl_gtWriteCon(const char* text, size_t len) {
  int maxRow = vl_gtMaxRow(), maxCol = vl_gtMaxCol();
  int16_t r16, c16;
  vl_gtGetPos(&r16, &c16);
  int row = r16, col = c16;
  // Output that starts below the screen continues on the last row.
  if (row > maxRow) {
    row = maxRow;
    vl_gtSetPos(clamp16(row), clamp16(col));
  }
  vl_gtDispBegin();
  char buf[512];
  size_t n = 0;
  int startRow = row, startCol = col;
  auto flush = [&]() {
    if (n) {
      vl_gtSetPos(clamp16(startRow), clamp16(startCol));
      vl_gtWrite(buf, n);
      n = 0;
    }
    if (row > maxRow) {
      vl_gtScroll(0, 0, clamp16(maxRow), clamp16(maxCol), row - maxRow, 0);
      row = maxRow;
      col = 0;
    }
    vl_gtSetPos(clamp16(row), clamp16(col));
    startRow = row;
    startCol = col;
  };
  for (size_t i = 0; i < len; ++i) {
    auto ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      // Bell makes no sound here; it only ends the current run.
      case 7:
        flush();
        break;
      // At column 0, backspace moves to the last column of the previous row; at (0, 0) it stays
      // put.
      case 8:
        if (col > 0) --col;
        else if (row > 0 && maxCol > 0) {
          --row;
          col = maxCol;
        }
        flush();
        break;
      case 10:
        ++row;
        col = 0;
        flush();
        break;
      case 13:
        col = 0;
        // A CR immediately followed by LF counts as a single line break.
        if (i + 1 < len && text[i + 1] == '\n') {
          ++i;
          ++row;
        }
        flush();
        break;
      default:
        // With maxCol 79, a character written at column 79 sends the position to column 0 of the
        // next row.
        buf[n++] = static_cast<char>(ch);
        if (col++ >= maxCol) {  // written in the last column or beyond: the line wraps
          ++row;
          col = 0;
          flush();
        } else if (n == sizeof buf) {
          flush();
        }
    }
  }
  // Writes whatever run is left and sets the final position.
  flush();
  vl_gtDispEnd();
}

// The start is clamped onto the screen, and the run continues across rows but never past the last
// cell. On a 25x80 screen, starting at (24, 70) writes at most 0*80 + 79 - 70 + 1 = 10 cells.
void vl_gtRepChar(int16_t row, int16_t col, uint8_t ch, long count) {
  if (s.height <= 0 || s.width <= 0 || count <= 0) return;
  int r = std::clamp<int>(row, 0, vl_gtMaxRow());
  int c = std::clamp<int>(col, 0, vl_gtMaxCol());
  long cells = static_cast<long>(vl_gtMaxRow() - r) * s.width + vl_gtMaxCol() - c + 1;
  vl_gt_Replicate(static_cast<int16_t>(r), static_cast<int16_t>(c), attr(), ch, static_cast<size_t>(std::min(count, cells)));
}

// Frames shorter than eight characters are padded with their last character, or with spaces when
// empty; a ninth character fills the inside. A negative bottom or right means one past the screen
// edge, so that side is off-screen and not drawn. A clipped box one column wide becomes a vertical
// line of frame[3]; one row high, a horizontal line of frame[1]. The cursor ends just inside the
// top-left corner.
void vl_gtBox(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* frame) {
  char f[9];
  size_t len = std::min<size_t>(std::strlen(frame), 9);
  std::memcpy(f, frame, len);
  for (size_t i = len; i < 8; ++i) f[i] = len ? frame[len - 1] : ' ';
  bool hasFill = len == 9;
  auto F = [&f](int i) { return static_cast<uint8_t>(f[i]); };

  int maxRow = vl_gtMaxRow(), maxCol = vl_gtMaxCol();
  int t = top, l = left, b = bottom, r = right;
  if (b < 0) b = maxRow + 1;
  if (r < 0) r = maxCol + 1;
  int ct = std::max(t, 0), cl = std::max(l, 0), cb = std::min(b, maxRow), cr = std::min(r, maxCol);
  // Nothing is drawn when the box lies wholly off-screen.
  if (ct > cb || cl > cr) return;
  int a = attr();
  auto put = [&](int y, int x, uint8_t ch) {
    if (onScreen(y, x)) vl_gt_Replicate(static_cast<int16_t>(y), static_cast<int16_t>(x), a, ch, 1);
  };
  auto hline = [&](int y, int x1, int x2, uint8_t ch) {
    x1 = std::max(x1, 0);
    x2 = std::min(x2, maxCol);
    if (y >= 0 && y <= maxRow && x1 <= x2) vl_gt_HorizLine(static_cast<int16_t>(y), static_cast<int16_t>(x1), static_cast<int16_t>(x2), ch, a);
  };
  auto vline = [&](int x, int y1, int y2, uint8_t ch) {
    y1 = std::max(y1, 0);
    y2 = std::min(y2, maxRow);
    if (x >= 0 && x <= maxCol && y1 <= y2) vl_gt_VertLine(static_cast<int16_t>(x), static_cast<int16_t>(y1), static_cast<int16_t>(y2), ch, a);
  };

  vl_gtDispBegin();
  if (cb > ct && cr > cl) {
    put(t, l, F(0));
    hline(t, l + 1, r - 1, F(1));
    put(t, r, F(2));
    vline(r, t + 1, b - 1, F(3));
    put(b, r, F(4));
    hline(b, l + 1, r - 1, F(5));
    put(b, l, F(6));
    vline(l, t + 1, b - 1, F(7));
    if (hasFill)
      for (int y = std::max(t + 1, 0); y <= std::min(b - 1, maxRow); ++y) hline(y, l + 1, r - 1, F(8));
  } else if (cl == cr) {
    vline(cl, ct, cb, F(3));
  } else {
    hline(ct, cl, cr, F(1));
  }
  vl_gtSetPos(clamp16(std::max(t + 1, 0)), clamp16(std::max(l + 1, 0)));
  vl_gtDispEnd();
}

void vl_gtBoxS(int16_t top, int16_t left, int16_t bottom, int16_t right) { vl_gtBox(top, left, bottom, right, vl_gtFrameSingle); }
void vl_gtBoxD(int16_t top, int16_t left, int16_t bottom, int16_t right) { vl_gtBox(top, left, bottom, right, vl_gtFrameDouble); }

void vl_gtScroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int rows, int cols) {
  vl_gt_Scroll(top, left, bottom, right, attr(), rows, cols);
}

// Two bytes per cell (character and attribute), matching what vl_gt_GetText writes. Rows 0-1 by
// columns 0-9 give 40; empty or inverted rectangles give 0.
size_t vl_gtRectSize(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  long rows = static_cast<long>(bottom) - top + 1, cols = static_cast<long>(right) - left + 1;
  return (rows > 0 && cols > 0) ? static_cast<size_t>(rows * cols * 2) : 0;
}

void vl_gtSave(int16_t top, int16_t left, int16_t bottom, int16_t right, char* buffer) {
  vl_gt_GetText(top, left, bottom, right, buffer);
}

void vl_gtRest(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* buffer, size_t len) {
  vl_gt_PutText(top, left, bottom, right, buffer, len);
}

// ---- batches and external output ----

void vl_gtDispBegin() {
  // Inside an external-output bracket the driver must stay at depth 0, so batches are only counted
  // in extSaved, and vl_gtPostExt reopens them.
  if (s.extNesting > 0) ++s.extSaved;
  else vl_gt_DispBegin();
}

void vl_gtDispEnd() {
  // extSaved never drops below 0; outside a bracket the driver guards its own depth.
  if (s.extNesting > 0) {
    if (s.extSaved > 0) --s.extSaved;
  } else {
    vl_gt_DispEnd();
  }
}

// Inside a bracket this reports the depth that will be restored, not the driver's 0.
int vl_gtDispCount() { return s.extNesting > 0 ? s.extSaved : vl_gt_DispCount(); }

void vl_gtPreExt() {
  // Only the outermost call acts: it records the driver's depth and closes every batch, which
  // flushes pending drawing before the external output appears.
  if (s.extNesting++ > 0) return;
  s.extSaved = vl_gt_DispCount();
  while (vl_gt_DispCount() > 0) vl_gt_DispEnd();
  vl_gt_PreExt();
}

void vl_gtPostExt() {
  // A call without a matching vl_gtPreExt is ignored. The outermost call reopens the driver
  // batches open at vl_gtPreExt, plus those begun inside the bracket, minus those ended there.
  if (s.extNesting == 0 || --s.extNesting > 0) return;
  vl_gt_PostExt();
  for (int i = 0; i < s.extSaved; ++i) vl_gt_DispBegin();
  s.extSaved = 0;
}

namespace {
void outExternal(void (*write)(const char*, size_t), int handle, const char* text, size_t len) {
  vl_gtPreExt();
  write(text, len);
  vl_gtPostExt();
  // On a terminal the written text has moved the console cursor, so the logical position is
  // refreshed from the driver, unless it is off-screen and kept as set.
  if (vl_sysconIsCharDevice(handle) && !s.hiddenByPos) {
    s.row = vl_gt_Row();
    s.col = vl_gt_Col();
  }
}
}  // namespace

void vl_gtOutStd(const char* text, size_t len) { outExternal(vl_gt_OutStd, vl_gt_Info(VL_GTI_STDOUT), text, len); }
void vl_gtOutErr(const char* text, size_t len) { outExternal(vl_gt_OutErr, vl_gt_StdErrHandle(), text, len); }

// ---- colours ----

void vl_gtSetColorStr(const char* str) {
  // Parses comma-separated elements into slots 0, 1, 2 and onward; an element with nothing
  // recognised keeps its slot's old value but still advances. Within an element, the part before
  // '/' is the foreground, kept in the low nibble, and the part after it the background, shifted
  // into the high nibble. For 'W+/B': fg becomes 7, at 0x08, then at becomes 0x0F at '/', then fg
  // 1, and (1 << 4) | 0x0F = 0x1F is stored. The selected slot always returns to 0.
  if (!s.colors) ensureColors(5);
  // An empty string restores the five defaults and is then parsed as one empty element.
  if (!*str) {
    static const uint32_t kDefaults[5] = {0x07, 0x70, 0, 0, 0x70};
    for (int i = 0; i < 5; ++i) s.colors[i] = kDefaults[i];
  }
  int element = 0;
  uint32_t fg = 0, at = 0;
  bool slash = false, inverse = false, underline = false, blank = false, any = false;
  for (size_t i = 0;; ++i) {
    char c = str[i];
    if (c >= '0' && c <= '9') {
      uint32_t number = 0;
      int collected = 0;
      while (str[i] >= '0' && str[i] <= '9') {
        // Digits past the sixth are skipped so the number cannot overflow; only number % 16 is
        // kept.
        if (collected++ < 6) number = number * 10 + static_cast<uint32_t>(str[i] - '0');
        ++i;
      }
      // Steps back so the loop's ++i lands on the first non-digit.
      --i;
      fg = number % 16;
      any = true;
      continue;
    }
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'B': fg |= 1; any = true; break;
      case 'G': fg |= 2; any = true; break;
      case 'R': fg |= 4; any = true; break;
      case 'W': fg = 7; any = true; break;
      case 'N': fg = 0; any = true; break;
      case 'I': inverse = true; any = true; break;
      case 'U': underline = true; any = true; break;
      case 'X': blank = true; any = true; break;
      case '+': at |= 0x08; any = true; break;
      case '*': at |= 0x80; any = true; break;
      case '/':
        if (underline) {
          underline = false;
          at |= 0x800;
        } else if (blank) {
          fg = 0;
          blank = false;
        } else if (inverse) {
          fg = 7;
          inverse = false;
        }
        at |= fg;
        fg = 0;
        slash = true;
        any = true;
        break;
      case ',':
      case '\0':
        if (any) {
          if (blank) at &= 0x88F8;
          if (underline) fg |= 0x800;
          if (inverse) {
            if (slash) {
              fg = (fg & 0x88F) | 7;
              at &= 0x88F8;
            } else {
              fg = (fg & 0x8F8) | 0x70;
              at &= 0x888F;
            }
          }
          if ((at & 0x8800) && !((at | fg) & 0x77)) at |= 1;  // underline alone shows as blue
          ensureColors(element + 1);
          s.colors[element] = slash ? ((fg << 4) | at) : (fg | at);
        }
        ++element;
        fg = at = 0;
        slash = inverse = underline = blank = any = false;
        break;
      default:
        break;  // anything else, blanks included, is skipped
    }
    if (c == '\0') break;
  }
  // With two or three elements, slot 4 takes the value of slot 1.
  if (element == 2 || element == 3) s.colors[4] = s.colors[1];
  s.selected = 0;
}

// Renders each slot back as foreground, '+', '/', background and '*', using U for an underline
// bit, so 0x1F becomes 'W+/B'. A new element is started only while fewer than 56 characters have
// been written.
void vl_gtGetColorStr(char* buffer) {
  size_t pos = 0;
  auto part = [&](uint32_t bits, bool under) {
    if (under) buffer[pos++] = 'U';
    else if (bits == 7) buffer[pos++] = 'W';
    else if (bits == 0) buffer[pos++] = 'N';
    else {
      if (bits & 1) buffer[pos++] = 'B';
      if (bits & 2) buffer[pos++] = 'G';
      if (bits & 4) buffer[pos++] = 'R';
    }
  };
  for (int i = 0; i < s.colorCount && pos < 56; ++i) {
    uint32_t v = s.colors[i];
    if (i) buffer[pos++] = ',';
    part(v & 0x07, v & 0x800);
    if (v & 0x08) buffer[pos++] = '+';
    buffer[pos++] = '/';
    part((v >> 4) & 0x07, v & 0x8000);
    if (v & 0x80) buffer[pos++] = '*';
  }
  buffer[pos] = '\0';
}

// A slot out of range reads as 0.
uint32_t vl_gtColor(int slot) { return (slot >= 0 && slot < s.colorCount) ? s.colors[slot] : 0; }
int vl_gtColorCount() { return s.colorCount; }

// ---- language functions ----

namespace {

// Turns a size into a last index, treating 0 or a negative size as 0.
int16_t lastOf(int size) { return static_cast<int16_t>(size > 0 ? size - 1 : 0); }

// The colour string argument n is put in force for the duration of a scope.
struct ColorScope {
  bool active = false;
  char saved[64];
  // Only a string argument takes effect. The rendered colours are saved first and parsed again on
  // destruction, which also resets the selected slot to 0.
  explicit ColorScope(int n) {
    if (const char* c = vl_parc(n); c && vl_param(n, VL_IT_STRING)) {
      vl_gtGetColorStr(saved);
      vl_gtSetColorStr(c);
      active = true;
    }
  }
  ~ColorScope() {
    if (active) vl_gtSetColorStr(saved);
  }
};

// Normalises one dimension of SAVESCREEN/RESTSCREEN: defaults, clamping, order.
void normalise(int a, int b, int max, int16_t* from, int16_t* to) {
  // A missing start becomes 0 and a missing end becomes max. Both are clamped into 0..max and
  // swapped if reversed, so (10, 3) with max 24 gives 3..10.
  int first = vl_param(a, VL_IT_NUMERIC) ? vl_parni(a) : 0;
  int second = vl_param(b, VL_IT_NUMERIC) ? vl_parni(b) : max;
  first = std::clamp(first, 0, std::max(max, 0));
  second = std::clamp(second, 0, std::max(max, 0));
  *from = static_cast<int16_t>(std::min(first, second));
  *to = static_cast<int16_t>(std::max(first, second));
}

}  // namespace

// SETCOLOR([cColors]) -> the colours in force before the call, as rendered from the table.
VL_FUNC(SETCOLOR) {
  char current[64];
  vl_gtGetColorStr(current);
  // The rendered colours in force before the call are copied into vl_set.color before the new
  // string is parsed.
  std::memcpy(vl_set.color, current, sizeof current);
  vl_retc(current);
  if (vl_param(1, VL_IT_STRING)) vl_gtSetColorStr(vl_parc(1));
}

VL_FUNC(SETPOS) {
  if (vl_param(1, VL_IT_NUMERIC) && vl_param(2, VL_IT_NUMERIC)) vl_gtSetPosRules(vl_parnl(1), vl_parnl(2));
}

VL_FUNC(ROW) {
  int16_t r, c;
  vl_gtGetPos(&r, &c);
  vl_retni(r);
}

VL_FUNC(COL) {
  int16_t r, c;
  vl_gtGetPos(&r, &c);
  vl_retni(c);
}

VL_FUNC(SETPOSBS) {
  int16_t r, c;
  vl_gtGetPos(&r, &c);
  // Moves one column right without wrapping; past the last column the cursor becomes hidden.
  vl_gtSetPos(r, clamp16(static_cast<long>(c) + 1));
}

VL_FUNC(SETCURSOR) {
  // Returns the style in force before the call; vl_gtSetCursor rejects styles outside 0-4.
  vl_retni(vl_gtGetCursor());
  if (vl_param(1, VL_IT_NUMERIC)) vl_gtSetCursor(vl_parni(1));
}

VL_FUNC(SCROLL) {
  int maxRow = vl_gtMaxRow(), maxCol = vl_gtMaxCol();
  // Top and left are clamped onto the screen. An omitted bottom or right means the screen edge,
  // and one given above top or left of left makes the call do nothing.
  int top = std::clamp(vl_parni(1), 0, std::max(maxRow, 0));
  int left = std::clamp(vl_parni(2), 0, std::max(maxCol, 0));
  int bottom = maxRow, right = maxCol;
  if (vl_param(3, VL_IT_NUMERIC)) {
    bottom = vl_parni(3);
    if (bottom < top) return;
    bottom = std::min(bottom, maxRow);
  }
  if (vl_param(4, VL_IT_NUMERIC)) {
    right = vl_parni(4);
    if (right < left) return;
    right = std::min(right, maxCol);
  }
  vl_gtScroll(static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
              static_cast<int16_t>(right), vl_parni(5), vl_parni(6));
}

VL_FUNC(SAVESCREEN) {
  int16_t top, bottom, left, right;
  normalise(1, 3, vl_gtMaxRow(), &top, &bottom);
  normalise(2, 4, vl_gtMaxCol(), &left, &right);
  // Without a screen the result is an empty string; the buffer gets one byte more than the data.
  size_t size = s.width > 0 && s.height > 0 ? vl_gtRectSize(top, left, bottom, right) : 0;
  char* buffer = static_cast<char*>(vl_xgrab(size + 1));
  if (size) vl_gtSave(top, left, bottom, right, buffer);
  vl_retc_buffer(buffer, size);
}

VL_FUNC(RESTSCREEN) {
  // The fifth argument must be a string; vl_gt_PutText stops when it runs out of data.
  if (!vl_param(5, VL_IT_STRING)) return;
  int16_t top, bottom, left, right;
  normalise(1, 3, vl_gtMaxRow(), &top, &bottom);
  normalise(2, 4, vl_gtMaxCol(), &left, &right);
  vl_gtRest(top, left, bottom, right, vl_parc(5), vl_parclen(5));
}

VL_FUNC(DISPBOX) {
  // All four coordinates are required. A string frame is drawn as given, and an empty one stands
  // for nine blanks, giving a blank filled box. The number 2 picks the double frame and anything
  // else the single one. The colour argument is in force only while the box is drawn.
  for (int i = 1; i <= 4; ++i)
    if (!vl_param(i, VL_IT_NUMERIC)) return;
  ColorScope colors(6);
  int16_t t = clamp16(vl_parnl(1)), l = clamp16(vl_parnl(2)), b = clamp16(vl_parnl(3)), r = clamp16(vl_parnl(4));
  if (vl_param(5, VL_IT_STRING)) {
    const char* frame = vl_parclen(5) ? vl_parc(5) : "         ";
    vl_gtBox(t, l, b, r, frame);
  } else if (vl_param(5, VL_IT_NUMERIC) && vl_parni(5) == 2) {
    vl_gtBoxD(t, l, b, r);
  } else {
    vl_gtBoxS(t, l, b, r);
  }
}

VL_FUNC(DISPBEGIN) { vl_gtDispBegin(); }
VL_FUNC(DISPEND) { vl_gtDispEnd(); }
// Reads the driver's depth directly, which is 0 inside an external-output bracket, unlike
// vl_gtDispCount.
VL_FUNC(DISPCOUNT) { vl_retni(vl_gt_DispCount()); }

namespace {
// The selector comes from the first argument, with true counting as 1. Selector 1 asks the driver
// for its current size, 2 the visible window, and 3 the largest desktop size; anything else uses
// the size cached in this module.
int16_t screenLast(bool rows) {
  VlItem* p = vl_param(1, VL_IT_ANY);
  int selector = 0;
  if (p && VL_IS_LOGICAL(p)) selector = vl_itemGetL(p) ? 1 : 0;
  else if (p && VL_IS_NUMERIC(p)) selector = vl_itemGetNI(p);
  switch (selector) {
    case 1: return lastOf(rows ? vl_gt_GetScreenHeight() : vl_gt_GetScreenWidth());
    case 2: return static_cast<int16_t>(std::max(vl_gt_Info(rows ? VL_GTI_VIEWMAXROW : VL_GTI_VIEWMAXCOL), 0));
    case 3: return static_cast<int16_t>(std::max(vl_gt_Info(rows ? VL_GTI_DESKTOPMAXROW : VL_GTI_DESKTOPMAXCOL), 0));
    default: return lastOf(rows ? s.height : s.width);
  }
}
}  // namespace

VL_FUNC(MAXROW) { vl_retni(screenLast(true)); }
VL_FUNC(MAXCOL) { vl_retni(screenLast(false)); }

// VL_GTTERMINAL() -> whether the screen is shown on a terminal; false for the headless screen
// (standard output is a pipe or a file), where nobody sees a dialog in the middle of it.
VL_FUNC(VL_GTTERMINAL) { vl_retl(::isatty(vl_gt_Info(VL_GTI_STDOUT)) != 0); }

// VL_COLORINDEX(cColors, n) -> element n (0-based) of the colour string, blanks trimmed.
VL_FUNC(VL_COLORINDEX) {
  if (!vl_param(1, VL_IT_STRING) || !vl_param(2, VL_IT_NUMERIC)) {
    vl_retc("");
    return;
  }
  const char* text = vl_parc(1);
  size_t len = vl_parclen(1);
  long want = vl_parnl(2);
  size_t start = 0;
  // Skips past want commas, and fewer commas than that gives an empty string. For 'W/N, BG/R ,X'
  // and 1, the element ' BG/R ' is trimmed to 'BG/R'.
  for (long index = 0; index < want; ++index) {
    const void* comma = std::memchr(text + start, ',', len - start);
    if (!comma) {
      vl_retc("");
      return;
    }
    start = static_cast<size_t>(static_cast<const char*>(comma) - text) + 1;
  }
  // A negative index skips the loop above and is rejected here.
  if (want < 0) {
    vl_retc("");
    return;
  }
  const void* comma = std::memchr(text + start, ',', len - start);
  size_t end = comma ? static_cast<size_t>(static_cast<const char*>(comma) - text) : len;
  while (start < end && text[start] == ' ') ++start;
  while (end > start && text[end - 1] == ' ') --end;
  vl_retclen(text + start, end - start);
}

// Mouse position of the last mouse event, and the visibility flag of the mouse cursor.
VL_FUNC(MROW) { vl_retni(vl_mouse_Row()); }
VL_FUNC(MCOL) { vl_retni(vl_mouse_Col()); }
// Returns the old flag and stores a logical argument; the driver is not told.
VL_FUNC(MSETCURSOR) {
  vl_retl(s.mouseVisible);
  if (VlItem* p = vl_param(1, VL_IT_LOGICAL)) s.mouseVisible = vl_itemGetL(p);
}

// RUN command / ! command: __RUN(cCommand) runs the command line through the system shell with
// the terminal given back to it for the time, and answers the shell's exit status (-1 when it
// could not be started).
VL_FUNC(__RUN) {
  const char* command = vl_parc(1);
  // A missing command raises argument error 3012 and returns no value.
  if (!command) {
    vl_errRT_BASE(VL_EG_ARG, 3012, nullptr, "RUN", VL_ERR_ARGS_BASEPARAMS);
    return;
  }
  // Batches are closed and the console suspended while the command runs, then restored in reverse
  // order.
  vl_gtPreExt();
  vl_gt_Suspend();
  int status = vl_fsRunCommand(command);
  vl_gt_Resume();
  vl_gtPostExt();
  vl_retni(status);
}

VL_NATIVE_MODULE(gt, VL_FUNCENTRY(__RUN), VL_FUNCENTRY(SETCOLOR), VL_FUNCENTRY(SETPOS), VL_FUNCENTRY(ROW), VL_FUNCENTRY(COL),
                 VL_FUNCENTRY(SETPOSBS), VL_FUNCENTRY(SETCURSOR), VL_FUNCENTRY(SCROLL), VL_FUNCENTRY(SAVESCREEN),
                 VL_FUNCENTRY(RESTSCREEN), VL_FUNCENTRY(DISPBOX), VL_FUNCENTRY(DISPBEGIN), VL_FUNCENTRY(DISPEND),
                 VL_FUNCENTRY(DISPCOUNT), VL_FUNCENTRY(MAXROW), VL_FUNCENTRY(MAXCOL), VL_FUNCENTRY(VL_GTTERMINAL), VL_FUNCENTRY(VL_COLORINDEX),
                 VL_FUNCENTRY(MROW), VL_FUNCENTRY(MCOL), VL_FUNCENTRY(MSETCURSOR));
