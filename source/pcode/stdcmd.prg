// The run-time side of the standard commands (the rules of the built-in "std.ch"): what a command
// needs beyond the functions that exist for it. Each is called by the command's expansion and
// takes the command's clauses as arguments (a missing clause is NIL).

STATIC s_aAverages := {}  // the results of the last AVERAGE, not yet taken by __DBAVGNEXT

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
