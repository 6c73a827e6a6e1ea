// ALERT without a terminal: the box is written into the output below the text before it, the
// keys come from standard input (alert.in), and once that has ended every ALERT answers with its
// current option at once instead of waiting.
PROCEDURE Main
   LOCAL aCase, nAnswer

   ? "-- messages, keys from standard input"
   FOR EACH aCase IN { ;
         { "A;B",                               NIL,             "Enter" }, ;
         { 123,                                 NIL,             "Enter" }, ;
         { .T.,                                 NIL,             "Space" }, ;
         { NIL,                                 NIL,             "Enter" }, ;
         { STOD("20240115"),                    NIL,             "Enter" }, ;
         { REPLICATE("x", 70),                  NIL,             "Enter: 58 + 12" }, ;
         { REPLICATE("ab ", 25),                NIL,             "Enter: broken at a blank" }, ;
         { { "line one", 5, "line two;not split" }, NIL,         "Enter: array lines" }, ;
         { "x",                                 { "Yes", "No" }, "n" }, ;
         { "x",                                 { "yes", "No" }, "Y (either case)" }, ;
         { "x",                                 { "Yes", "No" }, "Tab Enter" }, ;
         { "x",                                 { "Yes", "No" }, "Tab Tab Enter: wraps" }, ;
         { "x",                                 { "A", "", 7 },  "Enter: only A" }, ;
         { "x",                                 { "Yes", "No" }, "q (no option), then n" } }
      nAnswer := ALERT(aCase[1], aCase[2])
      ? aCase[3], "->", nAnswer
   NEXT
   ? "no parameters ->", ALERT()

   ? "-- colours"
   FOR EACH aCase IN { ;
         { "1/7",          "B/W",   "W/B" }, ;
         { "X/Y",          "W+/R",  "R/W" }, ;
         { "GR+/B,15/4",   "GR+/B", "W+/R" }, ;
         { "W/N,X",        "W/N",   "W+/B" }, ;
         { "14",           "GR+/R", "R/GR" }, ;
         { "N/W*,W+/B*+",  "N/W*",  "W+/B" }, ;
         { "",             "W+/R",  "W+/B" }, ;
         { " w + / b ",    "W+/B",  "B/W" } }
      ALERT("colour", , aCase[1])
      ? aCase[1], "->", CHECKCOLOURS(aCase[2], aCase[3])
   NEXT

   ? "-- a delay, Esc, then the end of the keys"
   nAnswer := ALERT("x", { "A", "B" }, , 1)
   ? "delay 1, Tab Enter ->", nAnswer
   ? "Esc ->", ALERT("x", { "Yes", "No" })
   ? "no more keys ->", ALERT("x", { "Yes", "No" })
   ? "no more keys, delay 0 ->", ALERT("again", { "Yes", "No" }, , 0)
   RETURN

// The box of a one-line ALERT fills the five rows above the cursor's: its corner cell has the
// normal colour and the blank before the current option, two rows above the cursor, the
// highlight. Each is compared with a cell written in the colour expected.
STATIC FUNCTION CHECKCOLOURS(cNormal, cHigh)
   LOCAL nTop := ROW() - 5, nOptions := ROW() - 2, nCorner, nOption

   nCorner := AT(CHR(218), ROWTEXT(nTop)) - 1
   nOption := AT(" Ok ", ROWTEXT(nOptions)) - 1
   RETURN IF(ATTR(nTop, nCorner) == REFATTR(cNormal), "normal ok", "normal WRONG") + ", " + ;
          IF(ATTR(nOptions, nOption) == REFATTR(cHigh), "highlight ok", "highlight WRONG") + ", " + ;
          IF(REFATTR(cNormal) == REFATTR(cHigh), "same", "differ")

STATIC FUNCTION ROWTEXT(nRow)
   LOCAL cCells := SAVESCREEN(nRow, 0, nRow, MAXCOL()), nSize := LEN(SAVESCREEN(0, 0, 0, 0))
   LOCAL cText := "", n

   FOR n := 1 TO LEN(cCells) STEP nSize
      cText += SUBSTR(cCells, n, 1)
   NEXT
   RETURN cText

// Everything of a cell but its character.
STATIC FUNCTION ATTR(nRow, nCol)
   RETURN SUBSTR(SAVESCREEN(nRow, nCol, nRow, nCol), 2)

STATIC FUNCTION REFATTR(cColour)
   LOCAL cSaved := SAVESCREEN(MAXROW(), MAXCOL(), MAXROW(), MAXCOL()), cAttr

   DISPOUTAT(MAXROW(), MAXCOL(), "#", cColour)
   cAttr := ATTR(MAXROW(), MAXCOL())
   RESTSCREEN(MAXROW(), MAXCOL(), MAXROW(), MAXCOL(), cSaved)
   RETURN cAttr
