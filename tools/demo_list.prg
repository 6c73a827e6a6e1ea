// Lists every table of the current directory as the run-time reads it, for `make demo`: the
// record count, then each record with its deletion flag and every field. Memo texts are printed
// whole, with bytes outside printable ASCII written as \xHH, so that two listings can be compared
// byte for byte. Tables are opened read-only: listing changes nothing.
PROCEDURE Main
   LOCAL aFiles, i, aNames := {}
   SET(105, "LOWER")
   aFiles := DIRECTORY("*.dbf")
   FOR i := 1 TO LEN(aFiles)
      AADD(aNames, aFiles[i][1])
   NEXT
   ASORT(aNames)
   FOR i := 1 TO LEN(aNames)
      ListTable(aNames[i])
   NEXT
   RETURN

STATIC PROCEDURE ListTable(cFile)
   LOCAL cLine, n, nDeleted := 0, aStruct
   DBUSEAREA(.T., NIL, cFile, NIL, .T., .T.)
   aStruct := DBSTRUCTURE()
   Say("== " + cFile + ": " + LTRIM(STR(LASTREC())) + " records")
   DO WHILE !EOF()
      cLine := "   " + STR(RECNO(), 3) + IF(DELETED(), " DELETED ", "         ")
      IF DELETED()
         nDeleted++
      ENDIF
      FOR n := 1 TO FCOUNT()
         cLine += " " + FIELDNAME(n) + "=" + Shown(FIELDVALUE(n), aStruct[n][2])
      NEXT
      Say(cLine)
      DBSKIP()
   ENDDO
   Say("   (" + LTRIM(STR(nDeleted)) + " marked deleted)")
   DBCLOSEAREA()
   RETURN

// Straight to standard output: the console would wrap long lines at the screen width.
STATIC PROCEDURE Say(cLine)
   OUTSTD(cLine + CHR(10))
   RETURN

// Character fields without their padding; memo texts whole.
STATIC FUNCTION Shown(xValue, cType)
   LOCAL cOut, i, c
   DO CASE
   CASE VALTYPE(xValue) == "N"
      RETURN LTRIM(STR(xValue))
   CASE VALTYPE(xValue) == "L"
      RETURN IF(xValue, "T", "F")
   CASE VALTYPE(xValue) == "D"
      RETURN IF(EMPTY(xValue), "(blank)", DTOS(xValue))
   ENDCASE
   cOut := ""
   IF cType == "C"
      xValue := RTRIM(xValue)
   ENDIF
   FOR i := 1 TO LEN(xValue)
      c := SUBSTR(xValue, i, 1)
      IF ASC(c) < 32 .OR. ASC(c) > 126 .OR. c == "\" .OR. c == '"'
         cOut += "\x" + PADL(VL_NUMTOHEX(ASC(c)), 2, "0")
      ELSE
         cOut += c
      ENDIF
   NEXT
   RETURN '"' + cOut + '"'
