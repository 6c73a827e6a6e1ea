// The console driver: screen copy, change tracking, display batches, cursor, scrolling, and the
// translation of console input records into key codes.
//
// Invariants:
//  1. Every drawing operation changes only the screen copy and widens the dirty rectangle; the
//     console is written by flush(), at most once, with the smallest rectangle covering the
//     changes, and never while a display batch is open.
//  2. The dirty rectangle is empty exactly when top == height (then left == width and
//     bottom == right == 0).
//  3. Without a console (s.con null) there is no screen copy: drawing does nothing and the
//     sizes are 0.
//  4. The break flag is the only state touched outside the main thread (by the control
//     handler, in signal context); the key reader turns it into the key 256.
#include "gtwin.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../../platform/filesys.h"
#include "../../platform/syscon.h"
#include "../../vm/xmem.h"

namespace {

// Columns of the key tables.
enum : int { COL_PLAIN, COL_ALT, COL_CTRL, COL_SHIFT, COL_RALT };
using KeyRow = int16_t[5];

// Special keys, by virtual key code.
struct SpecialKey {
  // Keeps a copy of the console screen as cells, changes only that copy when drawing, and writes
  // the changed rectangle, cursor style and cursor position in flush() once no display batch is
  // open. readScreen takes sizes, contents and cursor from the console at start and after each
  // mode change. Input is read in batches of up to 32 console records. Key records become key
  // codes through kSpecial and the character and control tables, mouse records become codes from
  // 1001 up, and a break or close event becomes 256. Output to standard handles goes through the
  // file layer, with the console told before and after.
  uint16_t vk;
  KeyRow codes;
};
// Each row's codes are, in order: plain, left Alt, Ctrl, Shift and right Alt. A 0 entry makes
// translateKey fall back to the plain code.
const SpecialKey kSpecial[] = {
    {112, {28, -30, -20, -10, -30}},       // F1
    {113, {-1, -31, -21, -11, -31}},       // F2
    {114, {-2, -32, -22, -12, -32}},
    {115, {-3, -33, -23, -13, -33}},
    {116, {-4, -34, -24, -14, -34}},
    {117, {-5, -35, -25, -15, -35}},
    {118, {-6, -36, -26, -16, -36}},
    {119, {-7, -37, -27, -17, -37}},
    {120, {-8, -38, -28, -18, -38}},
    {121, {-9, -39, -29, -19, -39}},       // F10
    {122, {-40, -46, -44, -42, -46}},      // F11
    {123, {-41, -47, -45, -43, -47}},      // F12
    {38, {5, 408, 397, 425, 408}},         // Up
    {40, {24, 416, 401, 427, 416}},        // Down
    {37, {19, 411, 26, 424, 411}},         // Left
    {39, {4, 413, 2, 426, 413}},           // Right
    {45, {22, 418, 402, 428, 418}},        // Ins
    {46, {7, 419, 403, 429, 419}},         // Del
    {36, {1, 407, 29, 430, 407}},          // Home
    {35, {6, 415, 23, 431, 415}},          // End
    {33, {18, 409, 31, 432, 409}},         // PgUp
    {34, {3, 417, 30, 433, 417}},          // PgDn
    {8, {8, 270, 127, 0, 270}},            // Backspace
    {9, {9, 421, 404, 271, 421}},          // Tab
    {27, {27, 257, 27, 0, 421}},           // Esc
    {13, {13, 284, 10, 434, 284}},         // Enter
    {106, {42, 311, 406, 0, 311}},         // keypad *
    {107, {43, 334, 400, 0, 334}},         // keypad +
    {109, {45, 330, 398, 0, 330}},         // keypad -
    {111, {47, 420, 405, 0, 420}},         // keypad /
};
// Must match the position of the {111, ...} row; reordering kSpecial changes which row the keypad
// slash gets.
constexpr int KEYPAD_SLASH = 29;  // index of keypad / in kSpecial

// Rows 32-127 of the character table, rows 1-31 of the control table; built once.
KeyRow s_charTable[128];
KeyRow s_ctrlTable[32];
// Set by the first buildTables call, so later calls leave the tables as they are.
bool s_tablesBuilt;

// Each printable character's plain code is itself. Letters of both cases get Ctrl codes 1-26 in
// alphabet order and the Alt codes of kAltLetters, digits get kAltDigits and kCtrlDigits, and some
// punctuation marks get their own Alt and Ctrl codes. Rows 0-31 stay zero.
void buildTables() {
  if (s_tablesBuilt) return;
  s_tablesBuilt = true;
  std::memset(s_charTable, 0, sizeof s_charTable);
  for (int c = 32; c < 128; ++c) s_charTable[c][COL_PLAIN] = static_cast<int16_t>(c);
  static const int16_t kAltLetters[26] = {286, 304, 302, 288, 274, 289, 290, 291, 279, 292, 293, 294, 306,
                                          305, 280, 281, 272, 275, 287, 276, 278, 303, 273, 301, 277, 300};
  for (int i = 0; i < 26; ++i) {
    for (int c : {'A' + i, 'a' + i}) {
      s_charTable[c][COL_CTRL] = static_cast<int16_t>(i + 1);
      s_charTable[c][COL_ALT] = s_charTable[c][COL_RALT] = kAltLetters[i];
    }
  }
  static const int16_t kAltDigits[10] = {385, 376, 377, 378, 379, 380, 381, 382, 383, 384};
  static const int16_t kCtrlDigits[10] = {0, 0, 259, 27, 28, 29, 30, 31, 127, 0};
  for (int i = 0; i < 10; ++i) {
    s_charTable['0' + i][COL_ALT] = s_charTable['0' + i][COL_RALT] = kAltDigits[i];
    s_charTable['0' + i][COL_CTRL] = kCtrlDigits[i];
  }
  static const struct {
    char c;
    int16_t alt;
  } kAltOther[] = {{'\'', 296}, {',', 307}, {'-', 386}, {'.', 308}, {'/', 309}, {';', 295}, {'=', 387}, {'[', 282},
                   {'\\', 299}, {']', 283}, {'^', 381}, {'`', 297}, {'{', 282}, {'|', 299}, {'}', 283}, {'~', 297}};
  // Only the left Alt column is filled for these, so right Alt with them gives the plain code.
  for (const auto& a : kAltOther) s_charTable[static_cast<int>(a.c)][COL_ALT] = a.alt;
  s_charTable[127][COL_ALT] = s_charTable[127][COL_RALT] = 270;
  static const struct {
    char c;
    int16_t ctrl;
  } kCtrlOther[] = {{'\'', 7}, {'-', 398}, {'?', 309}, {'{', 27}, {'|', 28}, {'}', 29}, {'~', 297}};
  for (const auto& a : kCtrlOther) s_charTable[static_cast<int>(a.c)][COL_CTRL] = a.ctrl;
  s_charTable[127][COL_CTRL] = 127;

  std::memset(s_ctrlTable, 0, sizeof s_ctrlTable);
  // The row for control code n copies the row of the key that produces it and sets its plain code
  // to 96 + n: n = 1 takes the row of 'a' with plain 97, and n = 27 the row of '{' with plain 123.
  for (int n = 1; n < 32; ++n) {
    int c = n <= 26 ? 'a' + n - 1 : (n == 27 ? '{' : n == 28 ? '|' : n == 29 ? '}' : n == 30 ? '~' : 127);
    std::memcpy(s_ctrlTable[n], s_charTable[c], sizeof(KeyRow));
    s_ctrlTable[n][COL_PLAIN] = static_cast<int16_t>(96 + n);
  }
}

// row/col and style are what callers asked for; shownRow/shownCol/shownStyle are what flush last
// sent, and flush sends the difference.
struct Driver {
  int hStdIn = 0, hStdOut = 1, hStdErr = 2;
  VlSysCon* con = nullptr;
  // height * width cells, row-major, indexed by cellAt; null whenever either size is 0.
  VlConCell* copy = nullptr;
  int16_t width = 0, height = 0;
  VlConRect dirty{};
  // Display batch depth; the console is written only at 0.
  int batch = 0;
  int16_t row = 0, col = 0;
  int16_t shownRow = 0, shownCol = 0;
  int style = 1, shownStyle = 1;
  // outTable maps a program character to the cell character stored in copy, and inTable maps it
  // back for vl_gt_GetText.
  uint8_t outTable[256], inTable[256];
  // Console input records read but not yet returned; eventIndex is the next one.
  VlConInput events[32];
  int eventCount = 0, eventIndex = 0;
  int repeat = 0;  // outstanding repetitions of the record at eventIndex
  bool inputValid = false;
  bool mouseEnabled = true;
  int mouseCol = 0, mouseRow = 0;
  int lastButton = 0;
  uint32_t mouseButtons = 0;
  // Set while Alt is held down for a character composed on the keypad.
  bool altComposing = false;
  // Console state at init, restored by vl_gt_Exit when haveSaved is set.
  VlConInfo saved{};
  bool haveSaved = false;
} s;

// Written by ctrlHandler outside the normal flow, hence volatile sig_atomic_t.
volatile sig_atomic_t s_break;

// Break and close both set the break flag and return true; other events return false.
bool ctrlHandler(int event) {
  if (event == VL_CON_CTRL_BREAK || event == VL_CON_CLOSE) {
    s_break = 1;
    return true;
  }
  return false;
}

bool dirtyEmpty() { return s.dirty.top >= s.height; }

// The empty rectangle has top and left past the screen and bottom/right at 0, so the first mark
// replaces every edge. On 25x80, mark(3, 5, 3, 10) gives exactly 3,5 to 3,10.
void clearDirty() { s.dirty = VlConRect{s.height, s.width, 0, 0}; }

// Only bottom and right are clipped; callers pass top and left already inside the screen. The
// rectangle grows to cover both areas, so two far-apart changes make flush rewrite everything
// between them.
void mark(int top, int left, int bottom, int right) {
  bottom = std::min<int>(bottom, s.height - 1);
  right = std::min<int>(right, s.width - 1);
  if (top > bottom || left > right) return;
  s.dirty.top = static_cast<int16_t>(std::min<int>(s.dirty.top, top));
  s.dirty.left = static_cast<int16_t>(std::min<int>(s.dirty.left, left));
  s.dirty.bottom = static_cast<int16_t>(std::max<int>(s.dirty.bottom, bottom));
  s.dirty.right = static_cast<int16_t>(std::max<int>(s.dirty.right, right));
}

// Style 0 hides the cursor. Styles 1 to 4 show it with the kSizes size, and any other style uses
// the size of style 1.
void applyCursorStyle(int style) {
  static const int kSizes[] = {0, 13, 50, 99, 66};
  if (style == 0) s.con->setCursorInfo(false, 1);
  else s.con->setCursorInfo(true, style > 0 && style <= 4 ? kSizes[style] : 13);
}

// Writes the dirty rectangle, then the cursor style, then the position. Hiding (style 0) applies
// even inside a batch, so the cursor vanishes at once; other styles and moves wait for depth 0.
// The position is not sent while the cursor is hidden. Because the style is sent first, a cursor
// made visible again is moved in the same call.
void flush() {
  if (!s.copy) return;
  if (s.batch == 0 && !dirtyEmpty()) {
    VlConRect region = s.dirty;
    s.con->writeOutput(s.copy, s.height, s.width, &region);
    clearDirty();
  }
  if (s.style != s.shownStyle && (s.batch == 0 || s.style == 0)) {
    applyCursorStyle(s.style);
    s.shownStyle = s.style;
  }
  if (s.style != 0 && s.batch == 0 && (s.row != s.shownRow || s.col != s.shownCol)) {
    s.con->setCursorPos(s.row, s.col);
    s.shownRow = s.row;
    s.shownCol = s.col;
  }
}

// No bounds check; every caller clips first.
VlConCell& cellAt(int row, int col) { return s.copy[static_cast<size_t>(row) * s.width + col]; }

bool inside(int row, int col) { return row >= 0 && col >= 0 && row < s.height && col < s.width; }

// Clips a rectangle to the screen; false when nothing is left.
bool clipRect(int* top, int* left, int* bottom, int* right) {
  *top = std::max(*top, 0);
  *left = std::max(*left, 0);
  *bottom = std::min<int>(*bottom, s.height - 1);
  *right = std::min<int>(*right, s.width - 1);
  return *top <= *bottom && *left <= *right;
}

// Writes `count` cells from (row, col) on, continuing on the next rows: from text, or one
// repeated byte when text is null.
void putCells(int row, int col, int attr, const char* text, uint8_t repeated, size_t count) {
  // Continues across row ends, up to the last cell. On an 80-column screen, five cells from (0,
  // 78) cover indexes 78-82 and end on row 1, so rows 0-1 are marked across the full width; a run
  // that ends on its own row marks only its span.
  if (!s.copy || !inside(row, col) || count == 0) return;
  size_t start = static_cast<size_t>(row) * s.width + col;
  size_t left = static_cast<size_t>(s.width) * s.height - start;
  count = std::min(count, left);
  auto a = static_cast<uint16_t>(attr & 0xFF);
  for (size_t i = 0; i < count; ++i) {
    uint8_t ch = text ? static_cast<uint8_t>(text[i]) : repeated;
    s.copy[start + i] = VlConCell{s.outTable[ch], a};
  }
  size_t endIndex = start + count - 1;
  int endRow = static_cast<int>(endIndex / s.width);
  if (endRow == row) mark(row, col, row, static_cast<int>(endIndex % s.width));
  else mark(row, 0, endRow, s.width - 1);
  flush();
}

// Replaces the screen copy with the console's current contents at its current size; cells the
// console does not fill stay blanks with 0x07. The wanted and shown cursor both take the console's
// position, and the dirty rectangle is emptied because copy and console now agree.
void readScreen() {
  VlConInfo info{};
  s.con->info(&info);
  s.width = std::max<int16_t>(info.width, 0);
  s.height = std::max<int16_t>(info.height, 0);
  if (s.copy) vl_xfree(s.copy);
  s.copy = nullptr;
  if (s.width > 0 && s.height > 0) {
    size_t n = static_cast<size_t>(s.width) * s.height;
    s.copy = static_cast<VlConCell*>(vl_xgrab(n * sizeof(VlConCell)));
    for (size_t i = 0; i < n; ++i) s.copy[i] = VlConCell{' ', 0x07};
    VlConRect all{0, 0, static_cast<int16_t>(s.height - 1), static_cast<int16_t>(s.width - 1)};
    s.con->readOutput(s.copy, s.height, s.width, &all);
  }
  s.row = s.shownRow = info.cursorRow;
  s.col = s.shownCol = info.cursorCol;
  clearDirty();
}

}  // namespace

// ---- start and stop ----

void vl_gt_SetMouse(bool enabled) { s.mouseEnabled = enabled; }

// Builds the key tables, resets input and batch state and sets identity translation before opening
// the console. The window is moved to the top-left of the buffer and cut to the buffer's size
// before the buffer size is set again and the copy read; a 120-column buffer with a window right
// edge of 150 gives 119.
void vl_gt_Init(int hStdIn, int hStdOut, int hStdErr) {
  buildTables();
  s.hStdIn = hStdIn;
  s.hStdOut = hStdOut;
  s.hStdErr = hStdErr;
  s_break = 0;
  s.eventCount = s.eventIndex = s.repeat = 0;
  s.altComposing = false;
  s.batch = 0;
  s.style = s.shownStyle = 1;
  for (int i = 0; i < 256; ++i) s.outTable[i] = s.inTable[i] = static_cast<uint8_t>(i);
  vl_sysconSetCtrlHandler(ctrlHandler);

  // An invalid standard input descriptor turns off all console input, including the mouse mode
  // below.
  s.inputValid = ::fcntl(hStdIn, F_GETFD) != -1;
  s.con = vl_sysconOpen(hStdIn, hStdOut);
  s.haveSaved = s.con->info(&s.saved);
  VlConRect window = s.saved.window;
  window.left = window.top = 0;
  window.right = std::min<int16_t>(window.right, static_cast<int16_t>(s.saved.width - 1));
  window.bottom = std::min<int16_t>(window.bottom, static_cast<int16_t>(s.saved.height - 1));
  s.con->setWindow(window);
  s.con->setBufferSize(s.saved.height, s.saved.width);
  readScreen();

  if (s.inputValid) {
    if (s.mouseEnabled) {
      // Enabling sets the mode to the mouse flag alone; disabling clears just that flag from the
      // current mode.
      s.con->setMode(VL_CON_MOUSE_INPUT);
      s.mouseCol = s.mouseRow = 0;
    } else {
      s.con->setMode(s.con->getMode() & ~VL_CON_MOUSE_INPUT);
    }
  }
}

// Open batches are dropped and flushed so the last drawing reaches the console. The saved buffer
// size is restored, and the saved window is moved to the origin with its size kept, so rows 10-34
// become 0-24.
void vl_gt_Exit() {
  if (!s.con) return;
  if (s.batch > 0) {
    s.batch = 0;
    flush();
  }
  if (s.copy) vl_xfree(s.copy);
  s.copy = nullptr;
  if (s.haveSaved) {
    s.con->setBufferSize(s.saved.height, s.saved.width);
    VlConRect w = s.saved.window;
    w.bottom = static_cast<int16_t>(w.bottom - w.top);
    w.right = static_cast<int16_t>(w.right - w.left);
    w.top = w.left = 0;
    s.con->setWindow(w);
  }
  vl_sysconClose(s.con);
  s.con = nullptr;
  s.width = s.height = 0;
  vl_sysconSetCtrlHandler(nullptr);
}

// ---- sizes and cursor ----

int16_t vl_gt_GetScreenWidth() { return s.width; }
int16_t vl_gt_GetScreenHeight() { return s.height; }
int16_t vl_gt_Row() { return s.row; }
int16_t vl_gt_Col() { return s.col; }

// Not clipped here; the position is sent at the next flush where the cursor is visible and no
// batch is open.
void vl_gt_SetPos(int16_t row, int16_t col) {
  s.row = row;
  s.col = col;
  flush();
}

int vl_gt_GetCursorStyle() { return s.style; }

// Styles outside 0-4 are ignored.
void vl_gt_SetCursorStyle(int style) {
  if (style < 0 || style > 4) return;
  s.style = style;
  flush();
}

// ---- drawing ----

void vl_gt_Puts(int16_t row, int16_t col, int attr, const char* text, size_t len) {
  putCells(row, col, attr, text, 0, len);
}

void vl_gt_Replicate(int16_t row, int16_t col, int attr, uint8_t ch, size_t count) {
  putCells(row, col, attr, nullptr, ch, count);
}

// Writes two bytes per clipped cell: the character through inTable, then the attribute's low byte.
// The buffer must hold 2 * rows * columns of the clipped rectangle.
void vl_gt_GetText(int16_t top, int16_t left, int16_t bottom, int16_t right, char* buffer) {
  int t = top, l = left, b = bottom, r = right;
  if (!s.copy || !clipRect(&t, &l, &b, &r)) return;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) {
      const VlConCell& c = cellAt(y, x);
      *buffer++ = static_cast<char>(s.inTable[c.ch & 0xFF]);
      *buffer++ = static_cast<char>(c.attr & 0xFF);
    }
}

// Reads character/attribute pairs row by row over the clipped rectangle and stops when fewer than
// two bytes remain, so a short buffer fills only the first rows. The marked area ends at the last
// row written.
void vl_gt_PutText(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* buffer, size_t len) {
  int t = top, l = left, b = bottom, r = right;
  if (!s.copy || !clipRect(&t, &l, &b, &r)) return;
  size_t pos = 0;
  int lastRow = -1;
  for (int y = t; y <= b && pos + 2 <= len; ++y) {
    for (int x = l; x <= r && pos + 2 <= len; ++x) {
      cellAt(y, x) = VlConCell{s.outTable[static_cast<uint8_t>(buffer[pos])], static_cast<uint8_t>(buffer[pos + 1])};
      pos += 2;
      lastRow = y;
    }
  }
  if (lastRow >= 0) mark(t, l, lastRow, r);
  flush();
}

// Changes only the attributes in the clipped rectangle; characters stay as they are.
void vl_gt_SetAttribute(int16_t top, int16_t left, int16_t bottom, int16_t right, int attr) {
  int t = top, l = left, b = bottom, r = right;
  if (!s.copy || !clipRect(&t, &l, &b, &r)) return;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) cellAt(y, x).attr = static_cast<uint16_t>(attr & 0xFF);
  mark(t, l, b, r);
  flush();
}

// Positive rows move content up and positive cols move it left; vacated cells become blanks with
// attr. Rows are visited top-down for upward moves and bottom-up otherwise, so each source row is
// read before it is overwritten, and line holds it while the destination is blanked. Zero rows and
// cols clear the rectangle. For columns 0-9 with cols 3, cells 3-9 move to 0-6 and 7-9 become
// blank.
void vl_gt_Scroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int attr, int rows, int cols) {
  int t = top, l = left, b = bottom, r = right;
  if (!s.copy || !clipRect(&t, &l, &b, &r)) return;
  // The raised depth keeps the console from being written until the flush at the end.
  ++s.batch;
  // Rows that leave the top of the whole screen are the console's to keep.
  if (t == 0 && l == 0 && b == s.height - 1 && r == s.width - 1 && rows > 0 && cols == 0)
    s.con->scrolledOff(s.copy, static_cast<int16_t>(std::min<int>(rows, s.height)), s.width);

  int width = r - l + 1;
  VlConCell blank{s.outTable[' '], static_cast<uint16_t>(attr & 0xFF)};
  int shift = cols < 0 ? -cols : cols;
  int copied = std::max(width - shift, 0);
  int src = cols > 0 ? l + cols : l;
  int dst = cols < 0 ? l - cols : l;
  VlConCell* line = static_cast<VlConCell*>(vl_xgrab(sizeof(VlConCell) * static_cast<size_t>(width)));
  int count = b - t + 1;
  for (int k = 0; k < count; ++k) {
    int i = rows >= 0 ? t + k : b - k;
    int from = i + rows;
    // A source row outside the rectangle, or a shift of the full width or more, leaves the row
    // blank.
    bool move = (rows != 0 || cols != 0) && from >= t && from <= b && copied > 0;
    if (move) std::memcpy(line, &cellAt(from, src), sizeof(VlConCell) * static_cast<size_t>(copied));
    for (int x = l; x <= r; ++x) cellAt(i, x) = blank;
    if (move) std::memcpy(&cellAt(i, dst), line, sizeof(VlConCell) * static_cast<size_t>(copied));
  }
  vl_xfree(line);
  mark(t, l, b, r);
  --s.batch;
  flush();
}

void vl_gt_HorizLine(int16_t row, int16_t left, int16_t right, uint8_t ch, int attr) {
  // The ends may come in either order and are clipped to the row.
  int l = std::min(left, right), r = std::max(left, right);
  if (!s.copy || row < 0 || row >= s.height) return;
  l = std::max(l, 0);
  r = std::min<int>(r, s.width - 1);
  if (l > r) return;
  putCells(row, l, attr, nullptr, ch, static_cast<size_t>(r - l + 1));
}

void vl_gt_VertLine(int16_t col, int16_t top, int16_t bottom, uint8_t ch, int attr) {
  int t = std::min(top, bottom), b = std::max(top, bottom);
  if (!s.copy || col < 0 || col >= s.width) return;
  t = std::max(t, 0);
  b = std::min<int>(b, s.height - 1);
  if (t > b) return;
  for (int y = t; y <= b; ++y) cellAt(y, col) = VlConCell{s.outTable[ch], static_cast<uint16_t>(attr & 0xFF)};
  mark(t, col, b, col);
  flush();
}

// Needs at least eight frame characters. Corners are always drawn, and sides only when at least
// one cell lies between the corners. The inner calls each flush, but the raised depth holds the
// console write back to the single flush at the end.
void vl_gt_Box(int16_t top, int16_t left, int16_t bottom, int16_t right, const char* frame, int attr) {
  if (!s.copy || !frame || std::strlen(frame) < 8) return;
  auto f = [frame](int i) { return static_cast<uint8_t>(frame[i]); };
  ++s.batch;
  vl_gt_Replicate(top, left, attr, f(0), 1);
  if (right - left > 1) vl_gt_HorizLine(top, static_cast<int16_t>(left + 1), static_cast<int16_t>(right - 1), f(1), attr);
  vl_gt_Replicate(top, right, attr, f(2), 1);
  if (bottom - top > 1) vl_gt_VertLine(right, static_cast<int16_t>(top + 1), static_cast<int16_t>(bottom - 1), f(3), attr);
  vl_gt_Replicate(bottom, right, attr, f(4), 1);
  if (right - left > 1)
    vl_gt_HorizLine(bottom, static_cast<int16_t>(left + 1), static_cast<int16_t>(right - 1), f(5), attr);
  vl_gt_Replicate(bottom, left, attr, f(6), 1);
  if (bottom - top > 1) vl_gt_VertLine(left, static_cast<int16_t>(top + 1), static_cast<int16_t>(bottom - 1), f(7), attr);
  --s.batch;
  flush();
}

// ---- batches and modes ----

void vl_gt_DispBegin() { ++s.batch; }

// The depth never drops below 0. Each call flushes, which writes only once the depth has reached
// 0.
void vl_gt_DispEnd() {
  if (s.batch > 0) --s.batch;
  flush();
}

int vl_gt_DispCount() { return s.batch; }

// Rejects non-positive sizes and clamps to the console's maximum. Open batches are suspended and
// pending drawing flushed first; the depth is restored afterwards, even on failure.
bool vl_gt_SetMode(int16_t rows, int16_t cols) {
  if (!s.con || rows <= 0 || cols <= 0) return false;
  int openBatches = s.batch;
  s.batch = 0;
  flush();
  VlConInfo info{};
  s.con->info(&info);
  rows = std::min(rows, info.maxRows);
  cols = std::min(cols, info.maxCols);
  bool ok = true;
  // One dimension smaller and the other larger: pass through the size that has both larger.
  if ((rows < s.height && cols > s.width) || (rows > s.height && cols < s.width)) {
    // From 25x80 to 50x60, this first sets 50x80, and the step below then reaches 50x60.
    if (cols > s.width) ok = vl_gt_SetMode(s.height, cols);
    else ok = vl_gt_SetMode(rows, s.width);
  }
  if (ok) {
    VlConRect w{0, 0, static_cast<int16_t>(rows - 1), static_cast<int16_t>(cols - 1)};
    // A growing area sets the buffer before the window, and a shrinking one the window before the
    // buffer, so the window stays inside the buffer throughout; a failed step stops the rest.
    if (static_cast<int>(rows) * cols >= static_cast<int>(s.height) * s.width)
      ok = s.con->setBufferSize(rows, cols) && s.con->setWindow(w);
    else
      ok = s.con->setWindow(w) && s.con->setBufferSize(rows, cols);
  }
  if (ok) readScreen();
  s.batch = openBatches;
  return ok;
}

// ---- keys ----

namespace {

// The key code of a key-down record.
int translateKey(const VlConKey& k) {
  // First picks a row: the kSpecial row for special virtual keys, else the character's row for
  // codes 32-127, else the control row for codes 1-31 typed with Ctrl; any other character is
  // returned unchanged. Then the modifier picks the column, checked in this order: left Alt, right
  // Alt, Ctrl with Shift (plain code, or 423 for Tab), Ctrl, Shift, plain. A 0 in that column
  // falls back to plain.
  int ch = k.ch;
  const KeyRow* row = nullptr;
  int special = -1;
  for (int i = 0; i < static_cast<int>(sizeof kSpecial / sizeof kSpecial[0]); ++i)
    if (kSpecial[i].vk == k.vk) {
      special = i;
      break;
    }
  if (k.vk == VL_VK_DELETE && ch == '.') special = -1;  // the keypad's decimal point
  // The keypad slash arrives as this key with the enhanced flag; a '?' character from it returns
  // the code of '/'.
  if (k.vk == VL_VK_OEM_2 && (k.state & VL_CON_ENHANCED)) {
    if (ch == '?') return 47;
    special = KEYPAD_SLASH;
  }
  if (special >= 0) row = &kSpecial[special].codes;
  else if (ch >= 32 && ch <= 127) row = &s_charTable[ch];
  else if (ch >= 1 && ch <= 31 && (k.state & (VL_CON_LEFT_CTRL | VL_CON_RIGHT_CTRL))) row = &s_ctrlTable[ch];
  else return ch;

  const KeyRow& r = *row;
  bool ctrl = k.state & (VL_CON_LEFT_CTRL | VL_CON_RIGHT_CTRL);
  bool shift = k.state & VL_CON_SHIFT;
  int column;
  if (k.state & VL_CON_LEFT_ALT) column = COL_ALT;
  else if (k.state & VL_CON_RIGHT_ALT) column = COL_RALT;
  else if (ctrl && shift) return (special >= 0 && kSpecial[special].vk == VL_VK_TAB) ? 423 : r[COL_PLAIN];
  else if (ctrl) column = COL_CTRL;
  else if (shift) column = COL_SHIFT;
  else column = COL_PLAIN;
  return r[column] != 0 ? r[column] : r[COL_PLAIN];
}

// Scan codes accepted as keypad digits while Alt is composing; the enhanced-flag check at the
// caller keeps out the separate cursor keys.
bool isKeypadScan(uint16_t scan) {
  return (scan >= 71 && scan <= 73) || (scan >= 75 && scan <= 77) || (scan >= 79 && scan <= 82);
}

constexpr uint16_t SCAN_ALT = 56;

// Always records the position and buttons. Bits of mask select what is reported: 1 movement, 2
// left press, 8 right press, and 4 or 16 the release of the left or right button. A release is a
// record with no buttons and no flags after that button's press. Double-clicks report 1006 or
// 1007, and other records give 0.
int mouseKey(const VlConMouse& m, int mask) {
  s.mouseCol = m.col;
  s.mouseRow = m.row;
  s.mouseButtons = m.buttons;
  if ((mask & 1) && (m.flags & VL_CON_MOUSE_MOVED)) return 1001;
  bool dbl = m.flags & VL_CON_DOUBLE_CLICK;
  if ((mask & 2) && (m.buttons & VL_CON_LEFT_BUTTON)) {
    s.lastButton = 1002;
    return dbl ? 1006 : 1002;
  }
  if ((mask & 8) && (m.buttons & VL_CON_RIGHT_BUTTON)) {
    s.lastButton = 1004;
    return dbl ? 1007 : 1004;
  }
  if (m.buttons == 0 && m.flags == 0) {
    if ((mask & 4) && s.lastButton == 1002) return 1003;
    if ((mask & 16) && s.lastButton == 1004) return 1005;
  }
  return 0;
}

}  // namespace

// A pending break comes first, as 256. The record buffer is refilled only when it is exhausted
// with no repeats outstanding, and only when pendingInput reports records; otherwise 0 is
// returned. Key-up, unrecognised and filtered mouse records are consumed and give 0.
int vl_gt_ReadKey(int eventMask) {
  if (s_break) {
    s_break = 0;
    return 256;
  }
  if (!s.con || !s.inputValid) return 0;
  if (s.eventIndex >= s.eventCount && s.repeat == 0) {
    s.eventCount = s.eventIndex = 0;
    if (s.con->pendingInput() > 0) s.eventCount = s.con->readInput(s.events, 32);
  }
  if (s.eventIndex >= s.eventCount) return 0;

  const VlConInput& rec = s.events[s.eventIndex];
  int key = 0;
  bool advance = true;
  if (rec.type == VL_CON_MOUSE_EVENT) {
    if (s.mouseEnabled && (eventMask & 0x1F)) key = mouseKey(rec.mouse, eventMask);
  } else if (rec.type == VL_CON_KEY_EVENT) {
    const VlConKey& k = rec.key;
    // Alt down starts a composition. The keypad digits that follow are swallowed, and the
    // character arrives with the Alt release, translated without its Alt bits.
    if (k.down && k.scan == SCAN_ALT) {
      s.altComposing = true;
    } else if (s.altComposing && k.down && isKeypadScan(k.scan) && !(k.state & VL_CON_ENHANCED)) {
      // A digit of a character typed as Alt + keypad number: the console composes it.
    } else if (s.altComposing && !k.down && k.scan == SCAN_ALT) {
      s.altComposing = false;
      VlConKey composed = k;
      composed.down = true;
      composed.state &= ~static_cast<uint32_t>(VL_CON_LEFT_ALT | VL_CON_RIGHT_ALT);
      key = composed.ch ? translateKey(composed) : 0;
    } else if (k.down) {
      s.altComposing = false;
      key = translateKey(k);
      // A record with repeat count 3 is returned on three calls: the count is set to 3 and lowered
      // to 2, then to 1, then to 0, and only the last call advances.
      if (s.repeat == 0 && k.repeat > 1) s.repeat = k.repeat;
      if (s.repeat > 0 && --s.repeat > 0) advance = false;
    }
  }
  if (advance) ++s.eventIndex;
  return key;
}

bool vl_gt_InputEnded() {
  // True only when no break is pending, every buffered record and repetition has been returned,
  // and the console reports its input ended. Without usable input and with no break pending, it is
  // true.
  if (s_break) return false;  // the break key is still to come
  if (!s.con || !s.inputValid) return true;
  return s.eventIndex >= s.eventCount && s.repeat == 0 && s.con->inputEnded();
}

// ---- information and external output ----

int vl_gt_Info(int type) {
  // Handles are answered without a console. Size queries without one read a zeroed info, so they
  // give -1 for the desktop and 0 for the view.
  VlConInfo info{};
  if (s.con) s.con->info(&info);
  switch (type) {
    case VL_GTI_STDIN: return s.hStdIn;
    case VL_GTI_STDOUT: return s.hStdOut;
    case VL_GTI_DESKTOPMAXROW: return info.maxRows - 1;
    case VL_GTI_DESKTOPMAXCOL: return info.maxCols - 1;
    case VL_GTI_VIEWMAXROW: return info.window.bottom - info.window.top;
    case VL_GTI_VIEWMAXCOL: return info.window.right - info.window.left;
    default: return -1;
  }
}

int vl_gt_StdErrHandle() { return s.hStdErr; }

const char* vl_gt_Version(bool full) { return full ? "Vellum Terminal: Win32 buffered console" : "WIN"; }

namespace {
// Written with the file layer; a descriptor the layer does not know (a handle named by
// //STDERR:n that the process inherited) is written directly. Failures are not reported and
// leave the last file error alone.
void writeHandle(int handle, const char* text, size_t len) {
  if (s.con) s.con->preExternal(handle);
  uint32_t savedError = vl_fsError();
  size_t done = 0;
  // Writes in chunks of at most 2^30 bytes. A handle the file layer reports as invalid is written
  // with write() instead, retried on EINTR. The loop stops at the first chunk that makes no
  // progress, and postExternal gets only the bytes actually written.
  while (done < len) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(len - done, 1u << 30));
    uint32_t n = vl_fsWriteLarge(handle, text + done, chunk);
    if (n == 0 && vl_fsError() == VL_FERR_INVALID_HANDLE) {
      ssize_t w = ::write(handle, text + done, chunk);
      if (w < 0 && errno == EINTR) continue;
      n = w > 0 ? static_cast<uint32_t>(w) : 0;
    }
    if (n == 0) break;
    done += n;
  }
  vl_fsSetError(savedError);
  if (s.con) s.con->postExternal(handle, text, done);
}

// Takes the console cursor after terminal output and records it as shown, so the next flush does
// not move it back.
void readCursorAfter(int handle) {
  if (!s.con || !vl_sysconIsCharDevice(handle)) return;
  VlConInfo info{};
  if (!s.con->info(&info)) return;
  s.row = s.shownRow = info.cursorRow;
  s.col = s.shownCol = info.cursorCol;
}
}  // namespace

// After text written to a terminal the cursor is where the text left it.
void vl_gt_OutStd(const char* text, size_t len) {
  writeHandle(s.hStdOut, text, len);
  readCursorAfter(s.hStdOut);
}
void vl_gt_OutErr(const char* text, size_t len) {
  writeHandle(s.hStdErr, text, len);
  readCursorAfter(s.hStdErr);
}
// These report success and do nothing in this driver.
bool vl_gt_AdjustPos(const char*, size_t) { return true; }
bool vl_gt_PreExt() { return true; }
bool vl_gt_PostExt() { return true; }
void vl_gt_Suspend() {
  if (s.con) s.con->suspend();
}
void vl_gt_Resume() {
  if (s.con) s.con->resume();
}
// Blink always reads as on, and setting it has no effect.
bool vl_gt_GetBlink() { return true; }
void vl_gt_SetBlink(bool) {}

int vl_mouse_Col() { return s.mouseCol; }
int vl_mouse_Row() { return s.mouseRow; }
// Index 0 is the left button, 1 the right and 2 the middle; any other index is false. The state is
// that of the last mouse record seen.
bool vl_mouse_IsButtonPressed(int button) {
  static const uint32_t kBits[] = {VL_CON_LEFT_BUTTON, VL_CON_RIGHT_BUTTON, VL_CON_MIDDLE_BUTTON};
  return button >= 0 && button <= 2 && (s.mouseButtons & kBits[button]);
}
int vl_mouse_CountButton() { return 3; }

// inTable is built as the inverse of outTable. When two characters map to the same cell character,
// the higher one wins on the way back.
void vl_gt_SetTranslation(const uint8_t* outTable256) {
  for (int i = 0; i < 256; ++i) s.outTable[i] = outTable256[i];
  for (int i = 0; i < 256; ++i) s.inTable[s.outTable[i]] = static_cast<uint8_t>(i);
}
