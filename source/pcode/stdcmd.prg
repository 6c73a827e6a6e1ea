// The run-time side of the standard commands (the rules of the built-in "std.ch"): what a command
// needs beyond the functions that exist for it. Each is called by the command's expansion and
// takes the command's clauses as arguments (a missing clause is NIL).

STATIC s_aAverages := {}  // the results of the last AVERAGE, not yet taken by __DBAVGNEXT
STATIC s_aText := {}      // what each open TEXT changed, for its ENDTEXT

// SET CENTURY ON | OFF: the date format's year becomes four (two) digits. Answers the old state.
FUNCTION __SETCENTURY(xOn)
   LOCAL cFormat := SET(4), lOld, nAt, nLen := 0, lOn
   nAt := AT("Y", UPPER(cFormat))
   IF nAt > 0
      DO WHILE nAt + nLen <= LEN(cFormat) .AND. UPPER(SUBSTR(cFormat, nAt + nLen, 1)) == "Y"
         nLen++
      ENDDO
   ENDIF
   lOld := nLen > 3
   IF VALTYPE(xOn) == "C"
      lOn := UPPER(ALLTRIM(xOn)) == "ON"
   ELSEIF VALTYPE(xOn) == "L"
      lOn := xOn
   ELSE
      RETURN lOld
   ENDIF
   IF nAt > 0 .AND. lOn != lOld
      SET(4, LEFT(cFormat, nAt - 1) + IF(lOn, "yyyy", "yy") + SUBSTR(cFormat, nAt + nLen))
   ENDIF
   RETURN lOld

// SET DATE <country>: the country's date format, keeping the century setting.
FUNCTION __VLSETDATE(cName)
   LOCAL cFormat, lCentury := __SETCENTURY()
   cName := UPPER(ALLTRIM(cName))
   DO CASE
   CASE cName == "AMERICAN"
      cFormat := "mm/dd/yy"
   CASE cName == "ANSI"
      cFormat := "yy.mm.dd"
   CASE cName == "BRITISH" .OR. cName == "FRENCH"
      cFormat := "dd/mm/yy"
   CASE cName == "GERMAN"
      cFormat := "dd.mm.yy"
   CASE cName == "ITALIAN"
      cFormat := "dd-mm-yy"
   CASE cName == "JAPANESE"
      cFormat := "yy/mm/dd"
   CASE cName == "USA"
      cFormat := "mm-dd-yy"
   OTHERWISE
      RETURN SET(4)
   ENDCASE
   IF lCentury
      cFormat := STRTRAN(cFormat, "yy", "yyyy")
   ENDIF
   RETURN SET(4, cFormat)

// SELECT <area>: a work area number (also written as digits), an alias, or 0 for the first free.
FUNCTION __VLSELECT(xArea)
   IF VALTYPE(xArea) == "C" .AND. !EMPTY(xArea) .AND. ISDIGIT(ALLTRIM(xArea)) .AND. ;
         LTRIM(STR(VAL(xArea))) == ALLTRIM(xArea)
      xArea := VAL(xArea)
   ENDIF
   IF VALTYPE(xArea) == "N"
      RETURN DBSELECT(IF(xArea == 0, 65536, xArea))
   ENDIF
   RETURN DBSELECT(xArea)

// @ ... SAY ... PICTURE
FUNCTION DEVOUTPICT(xValue, cPicture, cColor)
   DEVOUT(TRANSFORM(xValue, cPicture), cColor)
   RETURN NIL

// ACCEPT: a line typed at the keyboard, without its Enter.
FUNCTION __ACCEPT(cPrompt)
   LOCAL cLine := "", nKey
   IF cPrompt != NIL
      QOUT(cPrompt)
   ENDIF
   DO WHILE .T.
      nKey := INKEY(0)
      DO CASE
      CASE nKey == 13
         EXIT
      CASE nKey == 8
         IF LEN(cLine) > 0
            cLine := LEFT(cLine, LEN(cLine) - 1)
            QQOUT(CHR(8) + " " + CHR(8))
         ENDIF
      CASE nKey >= 32 .AND. nKey <= 255
         cLine += CHR(nKey)
         QQOUT(CHR(nKey))
      ENDCASE
   ENDDO
   RETURN cLine

// INPUT: the typed line compiled and evaluated as an expression (NIL for an empty line).
FUNCTION __VLINPUT(cPrompt)
   LOCAL cLine := __ACCEPT(cPrompt)
   IF EMPTY(cLine)
      RETURN NIL
   ENDIF
   RETURN &(cLine)

// WAIT: one key; answers it as a character.
FUNCTION __WAIT(cPrompt)
   LOCAL nKey
   QOUT(IF(cPrompt == NIL, "Press any key to continue...", cPrompt))
   nKey := INKEY(0)
   RETURN IF(nKey >= 0 .AND. nKey <= 255, CHR(nKey), "")

// COPY STRUCTURE TO: an empty table with the current table's fields (those named, in their order).
FUNCTION __DBCOPYSTRUCT(cFile, aFields)
   LOCAL aStruct := DBSTRUCTURE(), aOut := {}, i, n
   IF aFields == NIL .OR. EMPTY(aFields)
      aOut := aStruct
   ELSE
      FOR i := 1 TO LEN(aFields)
         n := ASCAN(aStruct, {|a| a[1] == UPPER(ALLTRIM(aFields[i]))})
         IF n > 0
            AADD(aOut, aStruct[n])
         ENDIF
      NEXT
   ENDIF
   DBCREATE(cFile, aOut)
   RETURN NIL

// AVERAGE: the means of the values over the records in scope (0 when no record is), in one pass;
// __DBAVGNEXT then answers them one by one for the command's variables.
FUNCTION __DBAVERAGE(aValues, bFor, bWhile, nNext, nRecord, lRest)
   LOCAL aSums := {}, nCount := 0, i
   FOR i := 1 TO LEN(aValues)
      AADD(aSums, 0)
   NEXT
   DBEVAL({|| nCount++, AEVAL(aValues, {|b, n| aSums[n] += EVAL(b)})}, bFor, bWhile, nNext, nRecord, lRest)
   s_aAverages := {}
   FOR i := 1 TO LEN(aSums)
      AADD(s_aAverages, IF(nCount == 0, 0, aSums[i] / nCount))
   NEXT
   RETURN NIL

FUNCTION __DBAVGNEXT()
   LOCAL nValue := 0
   IF LEN(s_aAverages) > 0
      nValue := s_aAverages[1]
      ADEL(s_aAverages, 1)
      ASIZE(s_aAverages, LEN(s_aAverages) - 1)
   ENDIF
   RETURN nValue

// LIST and DISPLAY: one line per record with the record number (unless OFF) and the values of
// the expressions, every field when none is given. DISPLAY without scope shows the current record.
FUNCTION __DBLIST(lOff, aBlocks, lAll, bFor, bWhile, nNext, nRecord, lRest)
   LOCAL bLine, i
   IF aBlocks == NIL .OR. EMPTY(aBlocks)
      aBlocks := {}
      FOR i := 1 TO FCOUNT()
         AADD(aBlocks, FIELDBLOCKOF(i))
      NEXT
   ENDIF
   bLine := {|| QOUT(IF(lOff == .T., "", STR(RECNO(), 7))), ;
                AEVAL(aBlocks, {|b, n| IF(n > 1 .OR. lOff != .T., QQOUT(" "), NIL), QQOUT(EVAL(b))})}
   IF lAll != .T. .AND. bFor == NIL .AND. bWhile == NIL .AND. nNext == NIL .AND. nRecord == NIL .AND. lRest != .T.
      IF !EOF()
         EVAL(bLine)
      ENDIF
      RETURN NIL
   ENDIF
   DBEVAL(bLine, bFor, bWhile, nNext, nRecord, lRest)
   RETURN NIL

STATIC FUNCTION FIELDBLOCKOF(n)
   RETURN {|| FIELDVALUE(n)}

// ALIAS([nArea]): the usual name of CURRENTALIAS. A function rather than a rule of the standard
// header, because the word ALIAS is also a clause of USE (USE file ALIAS (cName)).
FUNCTION ALIAS(nArea)
   RETURN CURRENTALIAS(nArea)

// DBSELECTAREA(xArea): the usual name of what SELECT does (the other usual names of database
// functions are further names of ours, in usualnames.cpp).
FUNCTION DBSELECTAREA(xArea)
   RETURN __VLSELECT(xArea)

// @ ... GET: a Get object for the variable at the cursor, shown at once, with its VALID and WHEN
// blocks; the command adds it to GetList, which READ then edits.
FUNCTION __GET(bSetGet, cName, cPicture, bValid, bWhen)
   LOCAL oGet := Get():New(ROW(), COL(), bSetGet, cName, cPicture)
   oGet:PostBlock := bValid
   oGet:PreBlock := bWhen
   oGet:Display()
   RETURN oGet

// SORT TO file ON key [/A | /D | /C] ...: a new table of the current table's structure holding the
// records in scope in the order of the keys (/D descending, /C case-insensitive; records with equal
// keys keep their order). The keys and record numbers are sorted in memory, then the records go
// through the record transfer in that order; the source table keeps its records and position.
FUNCTION __DBSORT(cFile, aKeys, bFor, bWhile, nNext, nRecord, lRest)
   LOCAL aSortKeys := {}, aRows := {}, aOrder, nRecNo, i, cKey, cOption, nAt, nField, lMade
   IF !AREAUSED()
      RETURN __DBCOPYORDER(cFile, {}, "SORT")  // raises "Workarea not in use"
   ENDIF
   IF aKeys == NIL .OR. EMPTY(aKeys)
      RETURN DBCMDERROR("SORT", "No key field given")
   ENDIF
   FOR i := 1 TO LEN(aKeys)
      cKey := UPPER(STRTRAN(aKeys[i], " ", ""))
      cOption := ""
      IF (nAt := AT("/", cKey)) > 0
         cOption := SUBSTR(cKey, nAt + 1)
         cKey := LEFT(cKey, nAt - 1)
      ENDIF
      DO WHILE (nAt := AT("->", cKey)) > 0
         cKey := SUBSTR(cKey, nAt + 2)
      ENDDO
      nField := FIELDNUMBER(cKey)
      IF nField == 0 .OR. !EMPTY(STRTRAN(STRTRAN(STRTRAN(cOption, "A"), "D"), "C"))
         RETURN DBCMDERROR("SORT", IF(nField == 0, "Field not found: ", "Unknown sort option: ") + ;
            ALLTRIM(aKeys[i]))
      ENDIF
      AADD(aSortKeys, {nField, "D" $ cOption, "C" $ cOption})
   NEXT
   nRecNo := RECNO()
   DBEVAL({|| AADD(aRows, SORTROW(aSortKeys, LEN(aRows) + 1))}, bFor, bWhile, nNext, nRecord, lRest)
   ASORT(aRows, NIL, NIL, {|a, b| SORTBEFORE(a, b, aSortKeys)})
   aOrder := ARRAY(LEN(aRows))
   AEVAL(aRows, {|a, n| aOrder[n] := a[1]})
   lMade := __DBCOPYORDER(cFile, aOrder, "SORT")
   DBGOTO(nRecNo)
   RETURN lMade

// {record number, position in scope, key values...}; logical keys sort false first.
STATIC FUNCTION SORTROW(aSortKeys, nPos)
   LOCAL aRow := {RECNO(), nPos}, i, xValue
   FOR i := 1 TO LEN(aSortKeys)
      xValue := FIELDVALUE(aSortKeys[i][1])
      IF VALTYPE(xValue) $ "CM" .AND. aSortKeys[i][3]
         xValue := UPPER(xValue)
      ELSEIF VALTYPE(xValue) == "L"
         xValue := IF(xValue, 1, 0)
      ENDIF
      AADD(aRow, xValue)
   NEXT
   RETURN aRow

STATIC FUNCTION SORTBEFORE(a, b, aSortKeys)
   LOCAL i, x, y
   FOR i := 1 TO LEN(aSortKeys)
      x := a[i + 2]
      y := b[i + 2]
      IF !(x == y)
         RETURN IF(aSortKeys[i][2], x > y, x < y)
      ENDIF
   NEXT
   RETURN a[2] < b[2]

// TOTAL ON key TO file [FIELDS numeric fields]: a new table of the current table's structure with
// one record per run of records in scope with equal keys (the table is taken to be in key order):
// the named fields hold the run's sums, the others the values of the run's first record. A sum
// too wide for its field raises the field's data-width error.
FUNCTION __DBTOTAL(cFile, bKey, aFields, bFor, bWhile, nNext, nRecord, lRest)
   LOCAL nSource := SELECT(), nTarget, aSum := {}, aSums := {}, aRun := {.F., NIL}, nRecNo, i, n, aStruct, oError
   IF !AREAUSED()
      RETURN __DBCOPYORDER(cFile, {}, "TOTAL")  // raises "Workarea not in use"
   ENDIF
   aStruct := DBSTRUCTURE()
   FOR i := 1 TO IF(aFields == NIL, 0, LEN(aFields))
      n := FIELDNUMBER(UPPER(ALLTRIM(aFields[i])))
      IF n == 0 .OR. !(aStruct[n][2] $ "NFIB")
         RETURN DBCMDERROR("TOTAL", IF(n == 0, "Field not found: ", "Not a numeric field: ") + ALLTRIM(aFields[i]))
      ENDIF
      AADD(aSum, n)
   NEXT
   nRecNo := RECNO()
   IF !__DBCOPYORDER(cFile, {}, "TOTAL")
      RETURN .F.
   ENDIF
   DBUSEAREA(.T., RDDNAME(), cFile, "__VLTOTAL" + LTRIM(STR(nSource)), .F.)
   nTarget := SELECT()
   DBSELECT(nSource)
   IF nTarget == nSource .OR. NETERR()
      RETURN .F.
   ENDIF
   // An error that breaks out (a sum too wide, say) still closes the target.
   BEGIN SEQUENCE
      DBEVAL({|| TOTALONE(nTarget, bKey, aSum, aSums, aRun)}, bFor, bWhile, nNext, nRecord, lRest)
      IF aRun[1]
         TOTALPUT(nTarget, aSum, aSums)
      ENDIF
   RECOVER USING oError
      (nTarget)->(DBCLOSEAREA())
      DBSELECT(nSource)
      DBGOTO(nRecNo)
      BREAK(oError)
   END SEQUENCE
   (nTarget)->(DBCLOSEAREA())
   DBSELECT(nSource)
   DBGOTO(nRecNo)
   RETURN .T.

// aRun: {a run is open, its key}.
STATIC PROCEDURE TOTALONE(nTarget, bKey, aSum, aSums, aRun)
   LOCAL xThis := EVAL(bKey), i, nCount := FCOUNT(), aValues := ARRAY(nCount)
   IF aRun[1] .AND. VALTYPE(xThis) == VALTYPE(aRun[2]) .AND. xThis == aRun[2]
      AEVAL(aSum, {|n, k| aSums[k] += FIELDVALUE(n)})
      RETURN
   ENDIF
   IF aRun[1]
      TOTALPUT(nTarget, aSum, aSums)
   ENDIF
   FOR i := 1 TO nCount
      aValues[i] := FIELDVALUE(i)
   NEXT
   ASIZE(aSums, LEN(aSum))
   AEVAL(aSum, {|n, k| aSums[k] := aValues[n]})
   (nTarget)->(DBAPPEND())
   FOR i := 1 TO nCount
      IF ASCAN(aSum, i) == 0
         (nTarget)->(FIELDASSIGN(i, aValues[i]))
      ENDIF
   NEXT
   aRun[1] := .T.
   aRun[2] := xThis
   RETURN

STATIC PROCEDURE TOTALPUT(nTarget, aSum, aSums)
   AEVAL(aSum, {|n, k| (nTarget)->(FIELDASSIGN(n, aSums[k]))})
   RETURN

// An error of a database command, raised through the error block.
STATIC FUNCTION DBCMDERROR(cOperation, cDescription)
   LOCAL oError := ERRORNEW("DBCMD", 1, 1001, cOperation, cDescription)
   oError:Severity := 2
   EVAL(ERRORBLOCK(), oError)
   RETURN .F.

// COPY TO / APPEND FROM ... DELIMITED WITH <delimiter | BLANK | TAB>: the DELIM driver with that
// delimiter (BLANK: fields not enclosed, separated by one blank; TAB: not enclosed, separated by
// a tab), the driver's previous delimiter and separator set back afterwards, after an error too.
FUNCTION __DBDELIMWITH(lCopy, cWith, cFile, aFields, bFor, bWhile, nNext, nRecord, lRest)
   LOCAL aOld, cName := UPPER(ALLTRIM(IF(VALTYPE(cWith) == "C", cWith, ""))), oError
   DO CASE
   CASE cName == "BLANK"
      aOld := VL_TEXTDELIM("", " ")
   CASE cName == "TAB"
      aOld := VL_TEXTDELIM("", CHR(9))
   OTHERWISE
      aOld := VL_TEXTDELIM(IF(EMPTY(cWith), "", LEFT(cWith, 1)))
   ENDCASE
   BEGIN SEQUENCE
      IF lCopy
         __DBCOPY(cFile, aFields, bFor, bWhile, nNext, nRecord, lRest, "DELIM")
      ELSE
         __DBAPP(cFile, aFields, bFor, bWhile, nNext, nRecord, lRest, "DELIM")
      ENDIF
   RECOVER USING oError
      VL_TEXTDELIM(aOld[1], aOld[2])
      BREAK(oError)
   END SEQUENCE
   VL_TEXTDELIM(aOld[1], aOld[2])
   RETURN NIL

// TEXT [TO FILE file | TO PRINTER] ... ENDTEXT: the lines go out as ? does; with TO FILE they also
// go to the file (as SET ALTERNATE TO file, SET ALTERNATE ON), with TO PRINTER also to the
// printer. ENDTEXT sets back what TEXT changed.
FUNCTION __TEXTSAVE(cTarget)
   LOCAL aSaved := {cTarget, SET(18), SET(19), SET(23)}
   AADD(s_aText, aSaved)
   IF VALTYPE(cTarget) == "C" .AND. UPPER(cTarget) == "PRINTER"
      SET(23, .T.)
   ELSEIF VALTYPE(cTarget) == "C" .AND. !EMPTY(cTarget)
      SET(19, cTarget)
      SET(18, .T.)
   ENDIF
   RETURN NIL

FUNCTION __TEXTRESTORE()
   LOCAL aSaved
   IF LEN(s_aText) == 0
      RETURN NIL
   ENDIF
   aSaved := ATAIL(s_aText)
   ASIZE(s_aText, LEN(s_aText) - 1)
   IF VALTYPE(aSaved[1]) == "C" .AND. UPPER(aSaved[1]) == "PRINTER"
      SET(23, aSaved[4])
   ELSEIF VALTYPE(aSaved[1]) == "C" .AND. !EMPTY(aSaved[1])
      SET(18, aSaved[2])
      IF EMPTY(aSaved[3])
         SET(19, "")
      ELSE
         SET(19, aSaved[3], .T.)
      ENDIF
   ENDIF
   RETURN NIL
