// The Get class: one variable edited in a screen field through a picture. The value is formatted
// into an edit buffer with TRANSFORM, typed characters are filtered and placed by the picture,
// the cursor moves over the editable positions only, and the buffer is read back into a value of
// the variable's type.

CLASS Get
EXPORTED:
   VAR BadDate INIT .F.
   VAR Block
   VAR Buffer
   VAR Cargo
   VAR Changed INIT .F.
   VAR Clear INIT .F.
   VAR Col
   VAR DecPos INIT 0
   VAR ExitState INIT 0
   VAR HasFocus INIT .F.
   VAR Minus INIT .F.
   VAR Name
   VAR Original
   VAR Pos INIT 0
   VAR PostBlock
   VAR PreBlock
   VAR Reader
   VAR Rejected INIT .F.
   VAR Row
   VAR SubScript
   VAR Type
   VAR TypeOut INIT .F.
   VAR Control
   VAR Message
   VAR Caption INIT ""
   VAR nLastExitState INIT 0
   VAR CapRow INIT 0
   VAR CapCol INIT 0
PROTECTED:
   VAR cColorSpec
   VAR cPicture
HIDDEN:
   VAR cPicMask INIT ""
   VAR cPicFunc INIT ""
   VAR nMaxLen INIT 0
   VAR lEdit INIT .F.
   VAR lDecRev INIT .F.
   VAR lPicComplex INIT .F.
   VAR nDispLen INIT 0
   VAR nDispPos INIT 1
   VAR nOldPos INIT 0
   VAR lCleanZero INIT .F.
   VAR cDelimit
   VAR nMaxEdit INIT 0
   VAR lMinusPrinted INIT .F.
   VAR xVarGet
   VAR lDispLen INIT .F.
   VAR lPastEnd INIT .F.   // the last character typed filled the last position
EXPORTED:
   METHOD New(nRow, nCol, bBlock, cName, cPicture, cColor) CONSTRUCTOR
   METHOD Assign()
   ACCESS ColorSpec INLINE ::cColorSpec
   ASSIGN ColorSpec(cColor) INLINE ::SetColorSpec(cColor)
   ACCESS Picture INLINE ::cPicture
   ASSIGN Picture(cPicture) INLINE ::SetPicture(cPicture)
   METHOD Display()
   METHOD ColorDisp(cColor) INLINE ::SetColorSpec(cColor), ::Display()
   METHOD KillFocus()
   METHOD Reset()
   METHOD SetFocus()
   METHOD Undo()
   METHOD UnTransform()
   METHOD UpdateBuffer()
   METHOD VarGet()
   METHOD VarPut(xValue, lReFormat)
   METHOD End()
   METHOD Home()
   METHOD Left()
   METHOD Right()
   METHOD ToDecPos()
   METHOD WordLeft()
   METHOD WordRight()
   METHOD BackSpace()
   METHOD Delete()
   METHOD DelEnd()
   METHOD DelLeft()
   METHOD DelRight()
   METHOD DelWordLeft()
   METHOD DelWordRight()
   METHOD Insert(cChar) INLINE ::PutChar(cChar, .T.)
   METHOD OverStrike(cChar) INLINE ::PutChar(cChar, .F.)
   METHOD HitTest(nRow, nCol)
PROTECTED:
   METHOD SetColorSpec(cColor)
   METHOD SetPicture(cPicture)
HIDDEN:
   METHOD ParsePict(cPicture)
   METHOD DeleteAll()
   METHOD IsEditable(nPos)
   METHOD Input(cChar)
   METHOD PutMask(xValue, lEdit)
   METHOD FirstEditable()
   METHOD LastEditable()
   METHOD HasScroll() INLINE ::nDispLen != ::nMaxLen
   METHOD PutChar(cChar, lInsert)
   METHOD EditRunEnd(nPos)
   METHOD IsBadDate()
ENDCLASS

METHOD New(nRow, nCol, bBlock, cName, cPicture, cColor) CLASS Get
   IF !VL_ISNUMERIC(nRow)
      nRow := ROW()
   ENDIF
   IF !VL_ISNUMERIC(nCol)
      nCol := COL()
   ENDIF
   IF !VL_ISSTRING(cName)
      cName := ""
   ENDIF
   IF bBlock == NIL
      bBlock := MEMVARBLOCK(cName)
   ENDIF
   ::Row := nRow
   ::Col := nCol
   ::Block := bBlock
   ::Name := cName
   ::nDispPos := 1
   ::SetColorSpec(cColor)
   ::Type := VALTYPE(::VarGet())
   ::SetPicture(cPicture)
   ::cDelimit := IF(SET(33), SET(34), NIL)
   RETURN Self

// Four colours: unselected, selected, caption, caption accelerator.
METHOD SetColorSpec(cColor) CLASS Get
   LOCAL aColor, cCurrent

   IF VL_ISSTRING(cColor)
      aColor := VL_ATOKENS(UPPER(cColor), ",")
      DO CASE
      CASE LEN(aColor) == 0
         aColor := { "", "", "", "" }
      CASE LEN(aColor) == 1
         aColor := { aColor[1], aColor[1], aColor[1], aColor[1] }
      CASE LEN(aColor) == 2
         aColor := { aColor[1], aColor[2], aColor[1], aColor[1] }
      CASE LEN(aColor) == 3
         aColor := { aColor[1], aColor[2], aColor[3], aColor[1] }
      ENDCASE
   ELSE
      cCurrent := SETCOLOR()
      IF SET(31)
         aColor := { GETCLRPAIR(cCurrent, 5), GETCLRPAIR(cCurrent, 2), GETCLRPAIR(cCurrent, 1), GETCLRPAIR(cCurrent, 4) }
      ELSE
         aColor := { GETCLRPAIR(cCurrent, 1), GETCLRPAIR(cCurrent, 1), GETCLRPAIR(cCurrent, 1), GETCLRPAIR(cCurrent, 1) }
      ENDIF
   ENDIF
   ::cColorSpec := aColor[1] + "," + aColor[2] + "," + aColor[3] + "," + aColor[4]
   RETURN ::cColorSpec

METHOD SetPicture(cPicture) CLASS Get
   ::cPicture := IF(VL_ISSTRING(cPicture), cPicture, "")
   ::ParsePict(::cPicture)
   RETURN ::cPicture

// Splits the picture into the function part (cPicFunc, "@" and letters) and the mask, and builds
// a mask from the value when none is given.
METHOD ParsePict(cPicture) CLASS Get
   LOCAL nAt, nS, cDigits, cNum, cMask, i, c, cSep

   ::cPicFunc := ""
   ::cPicMask := ""
   ::lCleanZero := .F.
   ::lDispLen := .F.
   IF LEFT(cPicture, 1) == "@"
      nAt := AT(" ", cPicture)
      IF nAt == 0
         ::cPicFunc := UPPER(cPicture)
      ELSE
         ::cPicFunc := UPPER(LEFT(cPicture, nAt - 1))
         ::cPicMask := SUBSTR(cPicture, nAt + 1)
      ENDIF
      IF "D" $ ::cPicFunc
         ::cPicMask := DateMask()
      ENDIF
      IF (nS := AT("S", ::cPicFunc)) > 0
         cDigits := ""
         DO WHILE ISDIGIT(SUBSTR(::cPicFunc, nS + 1 + LEN(cDigits), 1))
            cDigits += SUBSTR(::cPicFunc, nS + 1 + LEN(cDigits), 1)
         ENDDO
         // A width of 0 would leave no window to edit in: the field then shows whole.
         IF VAL(cDigits) > 0
            ::nDispLen := VAL(cDigits)
            ::lDispLen := .T.
         ENDIF
         ::cPicFunc := STUFF(::cPicFunc, nS, LEN(cDigits) + 1, "")
      ENDIF
      IF "Z" $ ::cPicFunc
         ::lCleanZero := .T.
         ::cPicFunc := STRTRAN(::cPicFunc, "Z", "")
      ENDIF
      IF ::cPicFunc == "@"
         ::cPicFunc := ""
      ENDIF
   ELSE
      ::cPicMask := cPicture
   ENDIF
   IF ::Type == "D"
      ::cPicMask := ""
   ENDIF
   ::lDecRev := "," $ TRANSFORM(1.1, "9.9")

   IF EMPTY(::cPicMask)
      DO CASE
      CASE ::Type == "D"
         ::cPicMask := DateMask()
      CASE ::Type == "N"
         cNum := STR(::xVarGet)
         cSep := IF(::lDecRev, ",", ".")
         cMask := ""
         FOR i := 1 TO LEN(cNum)
            c := SUBSTR(cNum, i, 1)
            cMask += IF(c == ".", cSep, "9")
         NEXT
         ::cPicMask := cMask
      CASE ::Type == "C" .AND. ::cPicFunc == "@9"
         ::cPicMask := REPLICATE("9", LEN(::xVarGet))
         ::cPicFunc := ""
      ENDCASE
   ENDIF
   ::cPicMask := STRTRAN(STRTRAN(::cPicMask, "a", "A"), "n", "N")
   ::lPicComplex := .F.
   FOR i := 1 TO LEN(::cPicMask)
      IF !(SUBSTR(::cPicMask, i, 1) $ "!ANX9#")
         ::lPicComplex := .T.
         EXIT
      ENDIF
   NEXT
   IF ::Type == "N"
      cNum := TRANSFORM(1, IF(EMPTY(::cPicFunc), "", ::cPicFunc + " ") + ::cPicMask)
      cSep := IF(::lDecRev .OR. "E" $ ::cPicFunc, ",", ".")
      ::DecPos := AT(cSep, cNum)
      IF ::DecPos == 0
         ::DecPos := LEN(cNum) + 1
      ENDIF
   ELSEIF ::Type == "L"
      ::cPicMask := UPPER(::cPicMask)
   ENDIF
   RETURN NIL

STATIC FUNCTION DateMask()
   LOCAL cMask := SET(4), c

   FOR EACH c IN { "y", "Y", "m", "M", "d", "D" }
      cMask := STRTRAN(cMask, c, "9")
   NEXT
   RETURN cMask

// The buffer text of a value (the variable's by default).
METHOD PutMask(xValue, lEdit) CLASS Get
   LOCAL cFunc := ::cPicFunc, cMask := ::cPicMask, cBuffer, i, c, cPic

   IF PCOUNT() < 1
      xValue := ::VarGet()
   ENDIF
   IF lEdit == NIL
      lEdit := .F.
   ENDIF
   IF VALTYPE(xValue) $ "AB" .OR. xValue == NIL
      ::nMaxLen := 0
      ::nMaxEdit := 0
      RETURN NIL
   ENDIF
   IF ::HasFocus
      cFunc := STRTRAN(cFunc, "B", "")
      IF cFunc == "@"
         cFunc := ""
      ENDIF
   ENDIF
   IF lEdit .AND. ::Type == "N"
      cMask := STRTRAN(STRTRAN(cMask, "*", "9"), "$", "9")
   ENDIF
   IF ::lCleanZero .AND. !::HasFocus
      cFunc := IF(EMPTY(cFunc), "@Z", cFunc + "Z")
   ENDIF
   cPic := cFunc
   IF !EMPTY(cMask)
      cPic := IF(EMPTY(cFunc), cMask, cFunc + " " + cMask)
   ENDIF
   cBuffer := TRANSFORM(xValue, cPic)
   IF ::Type == "N" .AND. VL_ISNUMERIC(xValue)
      IF ("(" $ cFunc .OR. ")" $ cFunc) .AND. xValue >= 0
         cBuffer += " "
      ENDIF
      IF (("C" $ cFunc .AND. xValue < 0) .OR. ("X" $ cFunc .AND. xValue >= 0)) .AND. !("C" $ cFunc .AND. "X" $ cFunc)
         cBuffer += "   "
      ENDIF
   ENDIF
   ::nMaxLen := LEN(cBuffer)
   ::nMaxEdit := ::nMaxLen
   IF lEdit .AND. ::Type == "N" .AND. !EMPTY(cMask)
      IF "E" $ cFunc
         cMask := STRTRAN(STRTRAN(STRTRAN(cMask, ",", CHR(1)), ".", ","), CHR(1), ".")
      ENDIF
      FOR i := 1 TO MIN(LEN(cMask), ::nMaxLen)
         c := SUBSTR(cMask, i, 1)
         IF c $ ",." .AND. SUBSTR(cBuffer, i, 1) $ ",."
            cBuffer := STUFF(cBuffer, i, 1, c)
         ENDIF
      NEXT
      IF xValue == 0
         cBuffer := STRTRAN(cBuffer, "0", " ")
      ENDIF
      IF ::lDecRev
         cBuffer := STRTRAN(STRTRAN(STRTRAN(cBuffer, ",", CHR(1)), ".", ","), CHR(1), ".")
      ENDIF
   ENDIF
   IF ::Type == "N"
      IF "(" $ cFunc .OR. ")" $ cFunc
         ::nMaxEdit--
      ENDIF
      IF "C" $ cFunc .OR. "X" $ cFunc
         ::nMaxEdit -= 3
      ENDIF
   ENDIF
   IF ::Type == "D" .AND. ::BadDate .AND. VL_ISSTRING(::Buffer)
      cBuffer := ::Buffer
   ENDIF
   RETURN cBuffer

// The value the buffer holds, in the variable's type.
METHOD UnTransform() CLASS Get
   LOCAL cBuffer := ::Buffer, xValue, i, c, cText, lMinus, nFirst, nLast, cSep

   IF !VL_ISSTRING(cBuffer)
      RETURN NIL
   ENDIF
   DO CASE
   CASE ::Type == "C"
      IF "R" $ ::cPicFunc
         cText := ""
         FOR i := 1 TO LEN(cBuffer)
            IF ::IsEditable(i)
               cText += SUBSTR(cBuffer, i, 1)
            ENDIF
         NEXT
      ELSE
         cText := cBuffer
      ENDIF
      xValue := cText
      IF VL_ISSTRING(::Original)
         xValue += SUBSTR(::Original, LEN(cText) + 1)
      ENDIF
   CASE ::Type == "N"
      lMinus := "X" $ ::cPicFunc .AND. RIGHT(RTRIM(cBuffer), 2) == "DB"
      FOR i := 1 TO LEN(cBuffer)
         c := SUBSTR(cBuffer, i, 1)
         IF ISDIGIT(c)
            EXIT
         ENDIF
         IF c $ "-(" .AND. !(SUBSTR(::cPicMask, i, 1) == c)
            lMinus := .T.
         ENDIF
      NEXT
      cSep := IF("E" $ ::cPicFunc .OR. ::lDecRev, ",", ".")
      IF ::DecPos <= LEN(cBuffer) .AND. SUBSTR(cBuffer, ::DecPos, 1) == " "
         cBuffer := STUFF(cBuffer, ::DecPos, 1, cSep)
      ENDIF
      nFirst := ::FirstEditable()
      nLast := ::LastEditable()
      cText := ""
      FOR i := 1 TO LEN(cBuffer)
         c := SUBSTR(cBuffer, i, 1)
         IF (i < nFirst .OR. i > nLast) .AND. i != ::DecPos
            LOOP
         ENDIF
         // Only the digits and the decimal separator make the number; group separators, signs,
         // fill characters, blanks and literals all fall away.
         IF ISDIGIT(c)
            cText += c
         ELSEIF c == cSep .AND. i == ::DecPos
            cText += "."
         ENDIF
      NEXT
      xValue := VAL(cText)
      IF lMinus
         xValue := -xValue
      ENDIF
   CASE ::Type == "L"
      cText := UPPER(cBuffer)
      xValue := "T" $ cText .OR. "Y" $ cText .OR. UPPER(VL_LANGMESSAGE(116)) $ cText
   CASE ::Type == "D"
      cText := cBuffer
      IF "E" $ ::cPicFunc
         cText := SUBSTR(cText, 4, 2) + SUBSTR(cText, 3, 1) + LEFT(cText, 2) + SUBSTR(cText, 6)
      ENDIF
      xValue := CTOD(cText)
   ENDCASE
   RETURN xValue

// The typed character as it goes into the buffer at the cursor, or "" when it is refused.
METHOD Input(cChar) CLASS Get
   LOCAL cMask, cYes := UPPER(VL_LANGMESSAGE(116)), cNo := UPPER(VL_LANGMESSAGE(117)), c

   DO CASE
   CASE ::Type == "N"
      DO CASE
      CASE cChar == "-"
         ::Minus := .T.
      CASE cChar $ ".,"
         ::ToDecPos()
         RETURN ""
      CASE !ISDIGIT(cChar)
         RETURN ""
      ENDCASE
   CASE ::Type == "D"
      IF !ISDIGIT(cChar)
         RETURN ""
      ENDIF
   CASE ::Type == "L"
      c := UPPER(cChar)
      IF !(c $ "YNTF") .AND. !(c == cYes) .AND. !(c == cNo)
         RETURN ""
      ENDIF
      cChar := IF(c == cYes, "Y", IF(c == cNo, "N", c))
   ENDCASE

   IF !EMPTY(::cPicFunc)
      c := TRANSFORM(cChar, ::cPicFunc)
      IF "R" $ ::cPicFunc .AND. "E" $ ::cPicFunc
         c := SUBSTR(c, 4, 1)
      ELSE
         c := LEFT(c, 1)
      ENDIF
      IF !(c == "")
         cChar := c
      ENDIF
   ENDIF

   IF !EMPTY(::cPicMask)
      cMask := SUBSTR(::cPicMask, ::Pos, 1)
      DO CASE
      CASE cMask == "A"
         IF !ISALPHA(cChar)
            RETURN ""
         ENDIF
      CASE cMask == "N"
         IF !ISALPHA(cChar) .AND. !ISDIGIT(cChar)
            RETURN ""
         ENDIF
      CASE cMask == "9"
         IF !ISDIGIT(cChar) .AND. !(cChar == "-")
            RETURN ""
         ENDIF
      CASE cMask == "#"
         IF !ISDIGIT(cChar) .AND. !(cChar $ " .+-")
            RETURN ""
         ENDIF
      CASE cMask == "L"
         c := UPPER(cChar)
         IF !(c $ "YNTF") .AND. !(c == cYes) .AND. !(c == cNo)
            RETURN ""
         ENDIF
         cChar := IF(c == cYes, "Y", IF(c == cNo, "N", c))
      CASE cMask == "Y"
         c := UPPER(cChar)
         IF !(c $ "YN")
            RETURN ""
         ENDIF
         cChar := c
      CASE cMask $ "$*" .AND. ::Type == "N"
         IF !ISDIGIT(cChar) .AND. !(cChar == "-")
            RETURN ""
         ENDIF
      OTHERWISE
         cChar := TRANSFORM(cChar, cMask)
      ENDCASE
   ENDIF
   RETURN cChar

METHOD PutChar(cChar, lInsert) CLASS Get
   LOCAL nEnd

   IF !::HasFocus .OR. !VL_ISSTRING(cChar) .OR. LEN(cChar) == 0
      RETURN Self
   ENDIF
   cChar := LEFT(cChar, 1)
   IF ::Type == "N" .AND. !::lEdit .AND. ::Clear
      ::Pos := ::FirstEditable()
   ENDIF
   // Past the last position (the cursor tried to leave the field while typing there) nothing
   // more goes in: a number typed longer than its field must not overwrite its last digit.
   IF ::Pos > ::nMaxEdit .OR. ::lPastEnd
      ::Rejected := .T.
      RETURN Self
   ENDIF
   IF ::Type == "N" .AND. cChar $ ".,"
      // The decimal separator is used up by moving to the decimals, not refused.
      ::Rejected := .F.
      ::ToDecPos()
      RETURN Self
   ENDIF
   cChar := ::Input(cChar)
   IF cChar == ""
      ::Rejected := .T.
      RETURN Self
   ENDIF
   ::Rejected := .F.
   IF ::Clear .AND. ::Pos == ::FirstEditable()
      ::DeleteAll()
   ENDIF
   ::Clear := .F.
   ::lEdit := .T.
   DO WHILE !::IsEditable(::Pos) .AND. ::Pos <= ::nMaxEdit
      ::Pos++
   ENDDO
   IF ::Pos > ::nMaxEdit
      ::Pos := ::FirstEditable()
   ENDIF
   IF lInsert
      nEnd := IF(::lPicComplex, ::EditRunEnd(::Pos), ::nMaxEdit)
      ::Buffer := LEFT(::Buffer, ::Pos - 1) + cChar + SUBSTR(::Buffer, ::Pos, nEnd - ::Pos) + SUBSTR(::Buffer, nEnd + 1)
   ELSE
      ::Buffer := STUFF(::Buffer, ::Pos, 1, cChar)
   ENDIF
   ::Changed := .T.
   ::Right()
   ::lPastEnd := ::TypeOut
   IF ::Type == "D"
      ::BadDate := ::IsBadDate()
   ENDIF
   ::Display()
   RETURN Self

// The last position of the run of editable positions that nPos starts.
METHOD EditRunEnd(nPos) CLASS Get
   DO WHILE nPos < ::nMaxEdit .AND. ::IsEditable(nPos + 1)
      nPos++
   ENDDO
   RETURN nPos

METHOD IsEditable(nPos) CLASS Get
   LOCAL c

   IF !VL_ISNUMERIC(nPos) .OR. nPos < 1 .OR. nPos > ::nMaxEdit
      RETURN .F.
   ENDIF
   IF EMPTY(::cPicMask)
      RETURN .T.
   ENDIF
   IF nPos > LEN(::cPicMask)
      RETURN .F.
   ENDIF
   c := SUBSTR(::cPicMask, nPos, 1)
   DO CASE
   CASE ::Type == "C"
      RETURN UPPER(c) $ "!ANXLY9#"
   CASE ::Type == "N"
      RETURN c $ "9#$*"
   CASE ::Type == "D"
      RETURN c == "9"
   CASE ::Type == "L"
      RETURN c $ "LY"
   ENDCASE
   RETURN .F.

METHOD FirstEditable() CLASS Get
   LOCAL i

   FOR i := 1 TO ::nMaxEdit
      IF ::IsEditable(i)
         RETURN i
      ENDIF
   NEXT
   RETURN 0

METHOD LastEditable() CLASS Get
   LOCAL i

   FOR i := ::nMaxEdit TO 1 STEP -1
      IF ::IsEditable(i)
         RETURN i
      ENDIF
   NEXT
   RETURN 0

// Empties the field: blanks, 0, the empty date or false, laid out through the picture.
METHOD DeleteAll() CLASS Get
   LOCAL xValue

   DO CASE
   CASE ::Type == "C"
      xValue := SPACE(::nMaxLen)
   CASE ::Type == "N"
      xValue := 0
   CASE ::Type == "D"
      xValue := CTOD("")
   CASE ::Type == "L"
      xValue := .F.
   ENDCASE
   ::lEdit := .T.
   ::lPastEnd := .F.
   ::Minus := .F.
   ::BadDate := .F.
   ::Buffer := ::PutMask(xValue, .T.)
   ::Pos := ::FirstEditable()
   RETURN Self

METHOD IsBadDate() CLASS Get
   LOCAL cText := ::Buffer, i

   IF !VL_ISSTRING(cText)
      RETURN .F.
   ENDIF
   IF "E" $ ::cPicFunc
      cText := SUBSTR(cText, 4, 2) + SUBSTR(cText, 3, 1) + LEFT(cText, 2) + SUBSTR(cText, 6)
   ENDIF
   IF !EMPTY(CTOD(cText))
      RETURN .F.
   ENDIF
   FOR i := 1 TO LEN(cText)
      IF ISDIGIT(SUBSTR(cText, i, 1))
         RETURN .T.
      ENDIF
   NEXT
   RETURN .F.

METHOD SetFocus() CLASS Get
   LOCAL xValue

   IF ::HasFocus
      RETURN Self
   ENDIF
   xValue := ::VarGet()
   ::HasFocus := .T.
   ::Original := xValue
   ::Type := VALTYPE(xValue)
   ::BadDate := .F.
   ::ParsePict(::cPicture)
   ::Buffer := ::PutMask(xValue, .F.)
   ::Changed := .F.
   ::lEdit := .F.
   ::Rejected := .F.
   ::TypeOut := .F.
   ::lPastEnd := .F.
   ::Clear := "K" $ ::cPicFunc .OR. ::Type == "N"
   ::Pos := ::FirstEditable()
   IF ::Pos == 0
      ::TypeOut := .T.
   ENDIF
   IF ::Type == "N"
      ::Minus := xValue < 0
      ::lMinusPrinted := xValue < 0
   ENDIF
   IF ::Type == "D"
      ::BadDate := ::IsBadDate()
   ENDIF
   IF !::lDispLen
      ::nDispLen := ::nMaxLen
   ENDIF
   ::nDispPos := 1
   ::Display()
   RETURN Self

METHOD KillFocus() CLASS Get
   IF ::lEdit
      ::Assign()
   ENDIF
   ::HasFocus := .F.
   ::Buffer := NIL
   ::Original := NIL
   ::Pos := NIL
   ::lEdit := .F.
   ::Clear := .F.
   ::Display()
   RETURN Self

METHOD Reset() CLASS Get
   IF ::HasFocus
      ::lPastEnd := .F.
      ::Buffer := ::PutMask(::VarGet(), .F.)
      ::Pos := ::FirstEditable()
      ::TypeOut := ::Pos == 0
      ::lEdit := .F.
      ::BadDate := .F.
      ::Display()
   ENDIF
   RETURN Self

METHOD Undo() CLASS Get
   IF ::HasFocus
      ::VarPut(::Original)
      ::Reset()
      ::Changed := .F.
   ENDIF
   RETURN Self

METHOD Assign() CLASS Get
   IF ::HasFocus
      ::VarPut(::UnTransform(), .F.)
   ENDIF
   RETURN Self

METHOD UpdateBuffer() CLASS Get
   IF ::HasFocus
      ::Buffer := ::PutMask(::VarGet(), .F.)
      ::Display()
   ENDIF
   RETURN Self

METHOD VarGet() CLASS Get
   LOCAL xValue, n

   IF VL_ISBLOCK(::Block)
      xValue := EVAL(::Block)
      IF VL_ISARRAY(::SubScript)
         FOR EACH n IN ::SubScript
            xValue := xValue[n]
         NEXT
      ENDIF
   ENDIF
   ::xVarGet := xValue
   ::Type := VALTYPE(xValue)
   RETURN xValue

METHOD VarPut(xValue, lReFormat) CLASS Get
   LOCAL aVar, i

   IF VL_ISNIL(xValue)
      RETURN NIL
   ENDIF
   IF lReFormat == NIL
      lReFormat := .T.
   ENDIF
   IF VL_ISBLOCK(::Block)
      IF VL_ISARRAY(::SubScript) .AND. LEN(::SubScript) > 0
         aVar := EVAL(::Block)
         FOR i := 1 TO LEN(::SubScript) - 1
            aVar := aVar[::SubScript[i]]
         NEXT
         aVar[::SubScript[LEN(::SubScript)]] := xValue
      ELSE
         EVAL(::Block, xValue)
      ENDIF
   ENDIF
   IF lReFormat
      ::xVarGet := xValue
      ::Type := VALTYPE(xValue)
      IF !::HasFocus
         ::Original := xValue
      ENDIF
      ::ParsePict(::cPicture)
   ENDIF
   RETURN xValue

// ---- cursor movement ----

METHOD Left() CLASS Get
   LOCAL n

   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      n := ::Pos - 1
      DO WHILE n >= 1 .AND. !::IsEditable(n)
         n--
      ENDDO
      IF n < 1
         ::TypeOut := .T.
      ELSE
         ::Pos := n
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

METHOD Right() CLASS Get
   LOCAL n

   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      n := ::Pos + 1
      DO WHILE n <= ::nMaxEdit .AND. !::IsEditable(n)
         n++
      ENDDO
      IF n > ::nMaxEdit
         ::TypeOut := .T.
      ELSE
         ::Pos := n
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

METHOD Home() CLASS Get
   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      ::Pos := ::FirstEditable()
      ::Display()
   ENDIF
   RETURN Self

// Just after the last non-blank character; when already there, the very end.
METHOD End() CLASS Get
   LOCAL nLast

   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      nLast := MIN(LEN(RTRIM(LEFT(::Buffer, ::nMaxEdit))) + 1, ::nMaxEdit)
      IF ::Pos >= nLast
         nLast := ::nMaxEdit
      ENDIF
      DO WHILE nLast > 1 .AND. !::IsEditable(nLast)
         nLast--
      ENDDO
      IF ::IsEditable(nLast)
         ::Pos := nLast
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

METHOD WordLeft() CLASS Get
   LOCAL n

   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      n := ::Pos - 1
      DO WHILE n >= 1 .AND. (SUBSTR(::Buffer, n, 1) == " " .OR. !::IsEditable(n))
         n--
      ENDDO
      DO WHILE n > 1 .AND. !(SUBSTR(::Buffer, n - 1, 1) == " ") .AND. ::IsEditable(n - 1)
         n--
      ENDDO
      IF n >= 1 .AND. ::IsEditable(n)
         ::Pos := n
      ELSE
         ::TypeOut := .T.
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

METHOD WordRight() CLASS Get
   LOCAL n

   IF ::HasFocus
      ::lPastEnd := .F.
      ::TypeOut := .F.
      ::Clear := .F.
      n := ::Pos
      DO WHILE n <= ::nMaxEdit .AND. !(SUBSTR(::Buffer, n, 1) == " ") .AND. ::IsEditable(n)
         n++
      ENDDO
      DO WHILE n <= ::nMaxEdit .AND. (SUBSTR(::Buffer, n, 1) == " " .OR. !::IsEditable(n))
         n++
      ENDDO
      IF n <= ::nMaxEdit
         ::Pos := n
      ELSE
         ::TypeOut := .T.
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

// Numbers: the cursor goes just after the decimal separator, the buffer rebuilt from its value
// (emptied first when the cursor is at the start).
METHOD ToDecPos() CLASS Get
   LOCAL xValue

   IF ::HasFocus .AND. ::Type == "N"
      ::lPastEnd := .F.
      IF ::Pos == ::FirstEditable()
         ::DeleteAll()
      ENDIF
      ::Clear := .F.
      ::lEdit := .T.
      xValue := ::UnTransform()
      ::Buffer := ::PutMask(xValue, .T.)
      IF ::Minus .AND. xValue == 0 .AND. ::DecPos > 2
         // A negative number below 1 shows its sign before the separator.
         ::Buffer := STUFF(::Buffer, ::DecPos - 1, 1, "-")
      ENDIF
      ::Pos := ::DecPos + 1
      IF !::IsEditable(::Pos)
         ::Pos := ::LastEditable()
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

// ---- deletion ----

METHOD Delete() CLASS Get
   LOCAL nEnd

   IF ::HasFocus .AND. ::IsEditable(::Pos)
      ::lPastEnd := .F.
      IF ::Type == "N" .AND. SUBSTR(::Buffer, ::Pos, 1) $ "(-"
         ::Minus := .F.
      ENDIF
      nEnd := IF(::lPicComplex, ::EditRunEnd(::Pos), ::nMaxEdit)
      ::Buffer := LEFT(::Buffer, ::Pos - 1) + SUBSTR(::Buffer, ::Pos + 1, nEnd - ::Pos) + " " + SUBSTR(::Buffer, nEnd + 1)
      ::Changed := .T.
      ::lEdit := .T.
      ::Clear := .F.
      IF ::Type == "D"
         ::BadDate := ::IsBadDate()
      ENDIF
      ::Display()
   ENDIF
   RETURN Self

METHOD BackSpace() CLASS Get
   LOCAL nOld, c

   IF ::HasFocus
      nOld := ::Pos
      c := IF(nOld > 1, SUBSTR(::Buffer, nOld - 1, 1), "")
      IF ::Type == "N" .AND. nOld == ::FirstEditable() .AND. ::Minus .AND. c $ "(-" .AND. !(c == "")
         ::Buffer := STUFF(::Buffer, nOld - 1, 1, " ")
         ::Minus := .F.
         ::Changed := .T.
         ::lEdit := .T.
         ::Display()
      ELSE
         ::Left()
         IF ::Pos < nOld
            ::Delete()
         ENDIF
         ::TypeOut := .F.
      ENDIF
   ENDIF
   RETURN Self

METHOD DelEnd() CLASS Get
   LOCAL i

   IF ::HasFocus
      ::lPastEnd := .F.
      FOR i := ::Pos TO ::nMaxEdit
         IF ::IsEditable(i)
            ::Buffer := STUFF(::Buffer, i, 1, " ")
         ENDIF
      NEXT
      ::Changed := .T.
      ::lEdit := .T.
      ::Display()
   ENDIF
   RETURN Self

METHOD DelLeft() CLASS Get
   RETURN ::BackSpace()

METHOD DelRight() CLASS Get
   LOCAL nOld

   IF ::HasFocus
      nOld := ::Pos
      ::Right()
      IF ::Pos > nOld
         ::Delete()
         ::Pos := nOld
      ENDIF
      ::TypeOut := .F.
      ::Display()
   ENDIF
   RETURN Self

// The rest of the word at the cursor and the blanks after it.
METHOD DelWordRight() CLASS Get
   LOCAL n

   IF ::HasFocus
      FOR n := 1 TO ::nMaxEdit
         IF SUBSTR(::Buffer, ::Pos, 1) == " "
            EXIT
         ENDIF
         ::Delete()
      NEXT
      FOR n := 1 TO ::nMaxEdit
         IF !(SUBSTR(::Buffer, ::Pos, 1) == " ") .OR. EMPTY(SUBSTR(::Buffer, ::Pos, ::nMaxEdit - ::Pos + 1))
            EXIT
         ENDIF
         ::Delete()
      NEXT
   ENDIF
   RETURN Self

METHOD DelWordLeft() CLASS Get
   LOCAL n

   IF ::HasFocus
      ::WordLeft()
      ::TypeOut := .F.
      FOR n := 1 TO ::nMaxEdit
         IF SUBSTR(::Buffer, ::Pos, 1) == " "
            EXIT
         ENDIF
         ::Delete()
      NEXT
   ENDIF
   RETURN Self

// ---- display ----

METHOD Display() CLASS Get
   LOCAL cBuffer := ::Buffer, cText, nCol, nDispLen, nCursor

   IF !VL_ISSTRING(cBuffer)
      cBuffer := ::PutMask(::VarGet(), .F.)
      IF !VL_ISSTRING(cBuffer)
         RETURN Self
      ENDIF
   ENDIF
   nDispLen := IF(::lDispLen, ::nDispLen, LEN(cBuffer))
   IF ::HasFocus .AND. ::Type == "N" .AND. ::Minus .AND. ::DecPos > 1 .AND. ;
      SUBSTR(cBuffer, ::DecPos - 1, 1) == "0" .AND. ::DecPos <= LEN(cBuffer)
      cBuffer := STUFF(cBuffer, ::DecPos - 1, 2, "-.")
   ENDIF
   IF ::HasFocus .AND. VL_ISNUMERIC(::Pos) .AND. nDispLen < LEN(cBuffer)
      IF nDispLen > 8
         ::nDispPos := MAX(1, MIN(::Pos - nDispLen + 4, LEN(cBuffer) - nDispLen + 1))
      ELSE
         ::nDispPos := MAX(1, MIN(::Pos - INT(nDispLen / 2), LEN(cBuffer) - nDispLen + 1))
      ENDIF
   ELSEIF !::HasFocus
      ::nDispPos := 1
   ENDIF
   cText := SUBSTR(cBuffer, ::nDispPos, nDispLen)
   nCol := ::Col + IF(::cDelimit != NIL, 1, 0)
   nCursor := SETCURSOR(0)
   DISPBEGIN()
   IF ::cDelimit != NIL
      DISPOUTAT(::Row, ::Col, LEFT(::cDelimit, 1), VL_COLORINDEX(::cColorSpec, 0))
      DISPOUTAT(::Row, nCol + nDispLen, SUBSTR(::cDelimit, 2, 1), VL_COLORINDEX(::cColorSpec, 0))
   ENDIF
   IF !EMPTY(::Caption)
      DISPOUTAT(::CapRow, ::CapCol, STRTRAN(::Caption, "&", ""), VL_COLORINDEX(::cColorSpec, 2))
   ENDIF
   DISPOUTAT(::Row, nCol, cText, VL_COLORINDEX(::cColorSpec, IF(::HasFocus, 1, 0)))
   DISPEND()
   IF ::HasFocus .AND. VL_ISNUMERIC(::Pos)
      SETPOS(::Row, nCol + ::Pos - ::nDispPos)
   ENDIF
   SETCURSOR(nCursor)
   RETURN Self

// -2049 for a position inside the field (and its delimiters), else 0.
METHOD HitTest(nRow, nCol) CLASS Get
   LOCAL nWidth := IF(::lDispLen, ::nDispLen, ::nMaxLen) + IF(::cDelimit != NIL, 2, 0)

   IF VL_ISNUMERIC(nRow) .AND. VL_ISNUMERIC(nCol) .AND. nRow == ::Row .AND. nCol >= ::Col .AND. nCol < ::Col + nWidth
      RETURN -2049
   ENDIF
   RETURN 0

// A block that reads the memory variable cName without an argument and assigns it with one;
// NIL when no such variable exists.
FUNCTION MEMVARBLOCK(cName)
   IF VL_ISSTRING(cName) .AND. __MVSCOPE(cName) > 0
      RETURN {|x| IF(x == NIL, __MVGET(cName), __MVPUT(cName, x)) }
   ENDIF
   RETURN NIL
