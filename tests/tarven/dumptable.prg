// Prints a table as our run-time reads it, for the end-to-end tests of tarven:
//    vellum dumptable.prg TABLE [COUNT]
// One line per field ("FIELD name type len dec"), one line per record in file order
// ("REC n DEL=0|1" and every value: texts and memos in hex so that every byte shows), then
// "RECORDS n". With COUNT only the field and record-count lines are printed.
// The table is opened shared and read-only: reading it changes nothing.
PROCEDURE MAIN(cTable, cMode)
   LOCAL aStru, i, nRecs := 0, cLine, v, lAll := (cMode == NIL)

   DBUSEAREA(.T., NIL, cTable, "T", .T., .T.)
   IF NETERR() .OR. FCOUNT() == 0
      OUTERR("cannot open " + cTable + CHR(10))
      ERRORLEVEL(3)
      RETURN
   ENDIF
   aStru := DBSTRUCTURE()
   FOR i := 1 TO LEN(aStru)
      OUTSTD("FIELD " + aStru[i][1] + " " + aStru[i][2] + " " + LTRIM(STR(aStru[i][3])) + " " + ;
             LTRIM(STR(aStru[i][4])) + CHR(10))
   NEXT
   DBGOTOP()
   DO WHILE !EOF()
      nRecs := nRecs + 1
      IF lAll
         cLine := "REC " + LTRIM(STR(RECNO())) + " DEL=" + IF(DELETED(), "1", "0")
         FOR i := 1 TO LEN(aStru)
            cLine := cLine + " " + Value(FIELDVALUE(i))
         NEXT
         OUTSTD(cLine + CHR(10))
      ENDIF
      DBSKIP(1)
   ENDDO
   OUTSTD("RECORDS " + LTRIM(STR(nRecs)) + CHR(10))
   DBCLOSEAREA()
   RETURN

STATIC FUNCTION Value(v)
   LOCAL cType := VALTYPE(v), cOut, i
   IF cType == "C" .OR. cType == "M"
      cOut := "x"
      FOR i := 1 TO LEN(v)
         cOut := cOut + PADL(VL_NUMTOHEX(ASC(SUBSTR(v, i, 1))), 2, "0")
      NEXT
      RETURN cOut
   ELSEIF cType == "N"
      RETURN LTRIM(STR(v, 30, 6))
   ELSEIF cType == "D"
      RETURN "d" + IF(EMPTY(v), "-", DTOS(v))
   ELSEIF cType == "L"
      RETURN IF(v, "T", "F")
   ENDIF
   RETURN "?" + cType
