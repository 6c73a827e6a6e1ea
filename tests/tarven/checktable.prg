// Prints what VL_DBFCHECK finds in a table, one line per kind of damage, for the healing tests
// of tarven:
//    vellum checktable.prg TABLE
// Each line: kind, count, [first records], from, to, T or F (whether a copy would lose bytes
// the table holds). Nothing is printed for a sound table; "CANNOT OPEN" when it cannot be read.
PROCEDURE MAIN(cTable)
   LOCAL aRows, i, j, aRow, cRecs, xFail

   TRY
      aRows := VL_DBFCHECK(cTable)
   CATCH xFail
      aRows := NIL
   END
   IF aRows == NIL
      OUTSTD("CANNOT OPEN" + CHR(10))
      RETURN
   ENDIF
   FOR i := 1 TO LEN(aRows)
      aRow := aRows[i]
      cRecs := ""
      FOR j := 1 TO LEN(aRow[3])
         cRecs += IF(j > 1, ",", "") + LTRIM(STR(aRow[3][j]))
      NEXT
      OUTSTD(aRow[1] + " " + LTRIM(STR(aRow[2])) + " [" + cRecs + "] " + LTRIM(STR(aRow[4])) + " " + ;
             LTRIM(STR(aRow[5])) + " " + IF(aRow[6], "T", "F") + CHR(10))
   NEXT
   RETURN
