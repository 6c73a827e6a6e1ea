// __DBCOPY with FOR blocks: the constant {|| .T.} copies every record, and any other block runs
// once for each record, side effects included. Copies of a whole table follow its order, its
// filter and SET DELETED, whichever way the records travel.
PROCEDURE Main()
   LOCAL n := 0, i, cName
   DBCREATE("copyfor", {{"A", "N", 3, 0}, {"B", "C", 4, 0}})
   DBUSEAREA(.T., NIL, "copyfor", NIL, .F.)
   FOR i := 1 TO 5
      DBAPPEND()
      FIELD->A := i
      FIELD->B := REPLICATE(CHR(64 + i), i % 5)
   NEXT
   __DBCOPY("cf_all", {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
   __DBCOPY("cf_odd", {}, {|| n++, FIELD->A % 2 == 1}, NIL, NIL, NIL, .F., NIL)
   __DBCOPY("cf_none", {}, {|| .F.}, NIL, NIL, NIL, .F., NIL)
   ? "FOR block ran", n, "times"
   // A deleted record and a number written left-aligned by another program (converted on the way).
   DBGOTO(2)
   DBDELETE()
   DBCOMMIT()
   DBCLOSEAREA()
   Poke("copyfor.dbf", 3, "4  ")
   DBUSEAREA(.T., NIL, "copyfor", NIL, .F.)
   __DBCOPY("cf_raw", {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
   ORDCREATE("cf_desc", NIL, "STR(999 - A)")
   __DBCOPY("cf_order", {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
   ORDLISTCLEAR()
   DBSETFILTER({|| FIELD->A % 2 == 0}, "A % 2 == 0")
   __DBCOPY("cf_filter", {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
   DBCLEARFILTER()
   SET(11, .T.)  // deleted records hidden
   __DBCOPY("cf_nodel", {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
   SET(11, .F.)
   DBCLOSEAREA()
   FOR EACH cName IN {"cf_all", "cf_odd", "cf_none", "cf_raw", "cf_order", "cf_filter", "cf_nodel"}
      DBUSEAREA(.T., NIL, cName, NIL, .T.)
      ? cName, LASTREC()
      DO WHILE !EOF()
         ?? " " + LTRIM(STR(FIELD->A)) + "[" + FIELD->B + "]" + IIF(DELETED(), "*", "")
         DBSKIP()
      ENDDO
      DBCLOSEAREA()
   NEXT
RETURN

// Writes text over the bytes of record nRec, from the first byte of its first field.
STATIC PROCEDURE Poke(cFile, nRec, cText)
   LOCAL h := FOPEN(cFile, 2), cHead := SPACE(12)
   FREAD(h, @cHead, 12)
   FSEEK(h, Word(cHead, 9) + (nRec - 1) * Word(cHead, 11) + 1, 0)
   FWRITE(h, cText)
   FCLOSE(h)
RETURN

STATIC FUNCTION Word(c, n)
RETURN ASC(SUBSTR(c, n, 1)) + 256 * ASC(SUBSTR(c, n + 1, 1))
