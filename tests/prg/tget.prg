// The Get class driven directly, as a reader would drive it: each case focuses a GET on a value
// with a picture, applies a list of actions (a text is typed character by character with
// OverStrike, "+x" inserts x, other entries are method names) and compares the buffer, the
// cursor position, the value read back and the flags with what is expected. Results go to
// standard output with OUTSTD, since the GET itself draws on the screen (the screen follows at
// the end of the output).
PROCEDURE Main
   LOCAL aCase, o, x, cFlags, cGot, cWant, aArr
   PRIVATE cMem

   SET(4, "mm/dd/yyyy")
   // { value, picture, actions, buffer, position, value read back, flags (C changed, R rejected,
   //   T type out, B bad date) }
   FOR EACH aCase IN { ;
         { "hello     ", "@!", { "j" }, "JELLO     ", 2, "JELLO     ", "C" }, ;
         { "abc", "AAA", { "1" }, "abc", 1, "abc", "R" }, ;
         { "abc", "AAA", { "x1" }, "xbc", 2, "xbc", "CR" }, ;
         { "abc", "@! NNN", { "z9" }, "Z9C", 3, "Z9C", "C" }, ;
         { "ab   ", "", { "End" }, "ab   ", 3, "ab   ", "" }, ;
         { "ab   ", "", { "End", "End" }, "ab   ", 5, "ab   ", "" }, ;
         { "abc", "", { "Left" }, "abc", 1, "abc", "T" }, ;
         { "abc", "", { "xyz" }, "xyz", 3, "xyz", "CT" }, ;
         { "abc", "", { "xyzw" }, "xyz", 3, "xyz", "CRT" }, ;
         { "abcde", "", { "+x" }, "xabcd", 2, "xabcd", "C" }, ;
         { "abcde", "", { "Delete" }, "bcde ", 1, "bcde ", "C" }, ;
         { "abcde", "", { "Right", "Right", "BackSpace" }, "acde ", 2, "acde ", "C" }, ;
         { "abcde", "", { "Right", "DelEnd" }, "a    ", 2, "a    ", "C" }, ;
         { "ab cd ef", "", { "WordRight" }, "ab cd ef", 4, "ab cd ef", "" }, ;
         { "ab cd ef", "", { "WordRight", "WordRight" }, "ab cd ef", 7, "ab cd ef", "" }, ;
         { "ab cd ef", "", { "End", "WordLeft", "WordLeft" }, "ab cd ef", 4, "ab cd ef", "" }, ;
         { "ab cd ef", "", { "WordRight", "DelWordRight" }, "ab ef   ", 4, "ab ef   ", "C" }, ;
         { "ab cd ef", "", { "End", "DelWordLeft" }, "ab cd   ", 7, "ab cd   ", "C" }, ;
         { "1234", "@R 99-99", { }, "12-34", 1, "1234", "" }, ;
         { "1234", "@R 99-99", { "+9" }, "91-34", 2, "9134", "C" }, ;
         { "1234", "@R 99-99", { "56" }, "56-34", 4, "5634", "C" }, ;
         { "abc", "", { "x", "Undo" }, "abc", 1, "abc", "" }, ;
         { "abc", "@K", { "x" }, "x  ", 2, "x  ", "C" }, ;
         { "abc", "@K", { "Right", "x" }, "axc", 3, "axc", "C" }, ;
         { "abc", "@K", { "+x" }, "x  ", 2, "x  ", "C" }, ;
         ;
         { 0, "999.99", { "1", ".", "5" }, "  1.50", 6, 1.5, "C" }, ;
         { 12.5, "999.99", { }, " 12.50", 1, 12.5, "" }, ;
         { 12.5, "999.99", { "ToDecPos" }, "   .  ", 5, 0, "" }, ;
         { 12.5, "999.99", { "x" }, " 12.50", 1, 12.5, "R" }, ;
         { 0, "999", { "-5" }, "-5 ", 3, -5, "C" }, ;
         { 0, "999", { "1234" }, "123", 3, 123, "CRT" }, ;
         { -5, "999", { }, " -5", 1, -5, "" }, ;
         { 1234.5, "@E 9,999.99", { }, "1.234,50", 1, 1234.5, "" }, ;
         { 0, "@E 9,999.99", { "5", ",", "2" }, "    5,20", 8, 5.2, "C" }, ;
         { 1234.5, "9,999.99", { }, "1,234.50", 1, 1234.5, "" }, ;
         { -12, "@( 999", { }, "(12)", 1, -12, "" }, ;
         { 5, "@C 999", { }, "  5 CR", 1, 5, "" }, ;
         { -5, "@X 999", { }, "  5 DB", 1, -5, "" }, ;
         { 5, "@X 999", { }, "  5   ", 1, 5, "" }, ;
         ;
         { CTOD(""), "", { "x" }, "  /  /    ", 1, "        ", "R" }, ;
         { CTOD(""), "", { "12" }, "12/  /    ", 4, "        ", "CB" }, ;
         { CTOD(""), "", { "12252024" }, "12/25/2024", 10, "20241225", "CT" }, ;
         { STOD("20240115"), "@E", { }, "15/01/2024", 1, "20240115", "" }, ;
         { STOD("20240115"), "@E", { "2" }, "25/01/2024", 2, "20240125", "C" }, ;
         { STOD("20240115"), "", { "1331" }, "13/31/2024", 7, "        ", "CB" }, ;
         ;
         { .F., "", { }, "F", 1, .F., "" }, ;
         { .F., "", { "y" }, "Y", 1, .T., "CT" }, ;
         { .F., "", { "t" }, "T", 1, .T., "CT" }, ;
         { .T., "", { "n" }, "N", 1, .F., "CT" }, ;
         { .T., "", { "f" }, "F", 1, .F., "CT" }, ;
         { .T., "", { "x" }, "T", 1, .T., "R" }, ;
         { .F., "Y", { "t" }, "N", 1, .F., "R" }, ;
         { .F., "Y", { "y" }, "Y", 1, .T., "CT" }, ;
         { .F., "", { "y", "n" }, "Y", 1, .T., "CRT" }, ;
         { .F., "", { "y", "Left", "n" }, "N", 1, .F., "CT" } }
      x := aCase[1]
      o := Get():New(0, 0, {|v| IF(v == NIL, x, x := v) }, "x", aCase[2])
      o:SetFocus()
      Apply(o, aCase[3])
      cFlags := IF(o:Changed, "C", "") + IF(o:Rejected, "R", "") + IF(o:TypeOut, "T", "") + IF(o:BadDate, "B", "")
      cGot := o:Buffer + "|" + LTRIM(STR(o:Pos)) + "|" + Shown(o:UnTransform()) + "|" + cFlags
      cWant := aCase[4] + "|" + LTRIM(STR(aCase[5])) + "|" + Shown(aCase[6]) + "|" + aCase[7]
      OUTSTD(IF(cGot == cWant, "ok ", "BAD"), VALTYPE(aCase[1]), '"' + aCase[2] + '"', "[" + cGot + "]", CHR(10))
      IF !(cGot == cWant)
         OUTSTD("    expected [" + cWant + "]", CHR(10))
      ENDIF
      o:KillFocus()
   NEXT

   // KillFocus writes the edited value to the variable; without edits it leaves it alone.
   x := "abc"
   o := Get():New(0, 0, {|v| IF(v == NIL, x, x := v) }, "x")
   o:SetFocus()
   o:OverStrike("z")
   OUTSTD("focus", o:HasFocus, CHR(10))
   o:KillFocus()
   OUTSTD("killfocus", x, o:HasFocus, o:Buffer == NIL, o:Pos == NIL, CHR(10))
   x := 7
   o := Get():New(0, 0, {|v| IF(v == NIL, x, x := v) }, "x", "999")
   o:SetFocus()
   o:KillFocus()
   OUTSTD("untouched", x, CHR(10))

   // The default block reads and writes the memory variable of the name.
   cMem := "xy"
   o := Get():New(1, 0, NIL, "cMem")
   o:SetFocus()
   o:OverStrike("z")
   o:KillFocus()
   OUTSTD("memvar", cMem, VALTYPE(MEMVARBLOCK("cMem")), VALTYPE(MEMVARBLOCK("noSuchVar")), CHR(10))

   // Subscripts: the element of the block's array is edited.
   aArr := { 1, { "ab", "cd" } }
   o := Get():New(2, 0, {|| aArr }, "aArr")
   o:SubScript := { 2, 2 }
   o:SetFocus()
   OUTSTD("subscript", o:Type, o:Buffer, CHR(10))
   o:OverStrike("x")
   o:KillFocus()
   OUTSTD("subscript", aArr[2][2], aArr[2][1], CHR(10))

   // A scrolling window: @S5 shows five characters of twenty; @S0 shows the field whole.
   x := "abcdefghijklmnopqrst"
   o := Get():New(3, 10, {|v| IF(v == NIL, x, x := v) }, "x", "@S5")
   OUTSTD("scroll", o:HitTest(3, 14), o:HitTest(3, 15), o:HitTest(4, 12), CHR(10))
   o:SetFocus()
   o:End()
   o:End()
   OUTSTD("scroll end", o:Pos, ROW(), COL(), CHR(10))
   o:KillFocus()
   o := Get():New(4, 10, {|v| IF(v == NIL, x, x := v) }, "x", "@S0")
   o:Display()
   OUTSTD("no window", o:HitTest(4, 29), o:HitTest(4, 30), CHR(10))

   // RANGECHECK: an unchanged value passes whatever it is; a changed one must lie in the range,
   // else the range is shown on the scoreboard line (it stays on the screen below).
   x := 20
   o := Get():New(6, 0, {|v| IF(v == NIL, x, x := v) }, "x", "99")
   OUTSTD("rangecheck unchanged", RANGECHECK(o, NIL, 1, 10), CHR(10))
   o:SetFocus()
   o:OverStrike("3")
   o:OverStrike("0")
   o:Assign()
   OUTSTD("rangecheck 30", RANGECHECK(o, NIL, 1, 10), x, CHR(10))
   o:Home()
   o:OverStrike("0")
   o:OverStrike("5")
   o:Assign()
   OUTSTD("rangecheck 5", RANGECHECK(o, NIL, 1, 10), x, CHR(10))
   o:KillFocus()

   // Colour specs: one, two, three and four colours, and the current colours.
   FOR EACH aCase IN { { "r/b", "R/B,R/B,R/B,R/B" }, { "r/b,g/n", "R/B,G/N,R/B,R/B" }, ;
                       { "r/b,g/n,w/r", "R/B,G/N,W/R,R/B" }, { "a,b,c,d,e", "A,B,C,D" }, ;
                       { NIL, "N/W,N/W,W/N,N/N" } }
      o := Get():New(5, 0, {|| "x" }, "x", NIL, aCase[1])
      OUTSTD(IF(o:ColorSpec == aCase[2], "ok ", "BAD"), "colour", o:ColorSpec, CHR(10))
   NEXT
   o:ColorSpec := "gr+/b"
   o:Picture := "@!"
   OUTSTD("assigned", o:ColorSpec, o:Picture, CHR(10))
   RETURN

STATIC PROCEDURE Apply(o, aActions)
   LOCAL cAction, i

   FOR EACH cAction IN aActions
      IF LEFT(cAction, 1) == "+"
         o:Insert(SUBSTR(cAction, 2, 1))
      ELSEIF LEN(cAction) > 2 .AND. ISALPHA(cAction) .AND. LEFT(cAction, 1) == UPPER(LEFT(cAction, 1))
         __OBJSENDMSG(o, cAction)
      ELSE
         FOR i := 1 TO LEN(cAction)
            o:OverStrike(SUBSTR(cAction, i, 1))
         NEXT
      ENDIF
   NEXT
   RETURN

STATIC FUNCTION Shown(x)
   DO CASE
   CASE VALTYPE(x) == "D"
      RETURN DTOS(x)
   CASE VALTYPE(x) == "N"
      RETURN LTRIM(STR(x, 12, 2))
   CASE VALTYPE(x) == "L"
      RETURN IF(x, ".T.", ".F.")
   ENDCASE
   RETURN x
