// __DBCOPY with FOR blocks: the constant {|| .T.} copies every record, and any other block runs
// once for each record, side effects included.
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
   FOR EACH cName IN {"cf_all", "cf_odd", "cf_none"}
      DBUSEAREA(.T., NIL, cName, NIL, .T.)
      ? cName, LASTREC()
      DO WHILE !EOF()
         ?? " " + LTRIM(STR(FIELD->A)) + "[" + FIELD->B + "]"
         DBSKIP()
      ENDDO
      DBCLOSEAREA()
   NEXT
RETURN
