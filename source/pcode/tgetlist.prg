// READ: full-screen data entry over an array of GET objects. The class VLGetList moves the focus
// from field to field, hands each key to the current GET, runs the WHEN and VALID blocks and
// remembers whether anything changed; READMODAL runs one READ, and the GET* functions forward to
// the list of the running READ.
//
// Keys come from INKEY(0). Without a terminal they come from standard input; once it has ended
// INKEY(0) answers 0 at once, and the READ then ends as if Esc was pressed, so a READ never waits
// for a key that cannot come.

STATIC s_oGetActive   // GETACTIVE() while no READ runs
STATIC s_aNotice      // { row, column, length } of a date or range message shown until the next key

CLASS VLGetList
   VAR aGetList
   VAR oGet
   VAR nPos INIT 1
   VAR bFormat
   VAR lUpdated INIT .F.
   VAR lKillRead INIT .F.
   VAR lBumpTop INIT .F.
   VAR lBumpBot INIT .F.
   VAR nLastExitState INIT 0
   VAR nLastPos INIT 0
   VAR oActiveGet
   VAR cReadProcName INIT ""
   VAR nReadProcLine INIT 0
   VAR cVarName INIT ""
   VAR lHasFocus INIT .F.
   VAR nHitcode INIT 0
   VAR nNextGet INIT 0
   VAR nMenuID INIT 0
   VAR nSaveCursor INIT 0

   METHOD New(aGetList) CONSTRUCTOR
   METHOD Settle(nPos, lInit)
   METHOD Reader(oMenu, oMsg)
   METHOD GetApplyKey(nKey, oMenu, oMsg, lClearFirst)
   METHOD GetPreValidate(oGet, oMsg)
   METHOD GetPostValidate(oGet, oMsg)
   METHOD GetDoSetKey(bKeyBlock, oGet)
   METHOD PostActiveGet()
   METHOD GetReadVar()
   METHOD SetFormat(bFormat, lSet)
   METHOD KillRead(lKill)
   METHOD GetActive(oGet)
   METHOD DateMsg()
   METHOD ShowScoreBoard()
   METHOD ReadUpdated(lUpdated)
   METHOD ReadVar(cNewVarName)
   METHOD SetFocus()
   METHOD ReadExit(lNew) INLINE IF(VL_ISLOGICAL(lNew), SET(30, lNew), SET(30))
   METHOD Updated() INLINE ::lUpdated
   // No GUI controls, toolbars or menus exist: these answer as for a list without them.
   METHOD GUIReader() INLINE NIL
   METHOD GUIApplyKey() INLINE NIL
   METHOD GUIPreValidate() INLINE .T.
   METHOD GUIPostValidate() INLINE .T.
   METHOD TBReader() INLINE NIL
   METHOD TBApplyKey() INLINE NIL
   METHOD Accelerator() INLINE 0
   METHOD HitTest(nRow, nCol)
ENDCLASS

METHOD New(aGetList) CLASS VLGetList
   ::aGetList := aGetList
   ::nPos := 1
   ::oGet := IF(VL_ISARRAY(aGetList) .AND. LEN(aGetList) >= 1, aGetList[1], NIL)
   RETURN Self

// The next position to edit, 0 to end the read.
METHOD Settle(nPos, lInit) CLASS VLGetList
   LOCAL nExitState

   IF nPos == NIL
      nPos := ::nPos
   ENDIF
   IF nPos == 0
      nExitState := 2
   ELSEIF nPos > 0 .AND. lInit
      nExitState := 0
   ELSE
      nExitState := ::aGetList[nPos]:ExitState
   ENDIF
   IF nExitState == 7 .OR. nExitState == 6
      RETURN 0
   ENDIF
   IF nExitState != 8
      ::nLastPos := nPos
      ::lBumpTop := .F.
      ::lBumpBot := .F.
   ELSE
      IF ::nLastExitState != 0
         nExitState := ::nLastExitState
      ELSEIF ::nNextGet < ::nLastPos
         nExitState := 1
      ELSE
         nExitState := 2
      ENDIF
   ENDIF
   DO CASE
   CASE nExitState == 1
      nPos--
   CASE nExitState == 2 .OR. nExitState == 5
      nPos++
   CASE nExitState == 3
      nPos := 1
      ::lBumpTop := .T.
      nExitState := 2
   CASE nExitState == 4
      nPos := LEN(::aGetList)
      ::lBumpBot := .T.
      nExitState := 1
   CASE nExitState == 9 .OR. nExitState == 10
      RETURN ::nNextGet
   ENDCASE
   IF nPos == 0
      IF !::ReadExit() .AND. !::lBumpBot
         ::lBumpTop := .T.
         nPos := ::nLastPos
         nExitState := 2
      ENDIF
   ELSEIF nPos == LEN(::aGetList) + 1
      IF !::ReadExit() .AND. nExitState != 5 .AND. !::lBumpTop
         ::lBumpBot := .T.
         nPos := ::nLastPos
         nExitState := 1
      ELSE
         nPos := 0
      ENDIF
   ENDIF
   ::nLastExitState := nExitState
   IF nPos != 0
      ::aGetList[nPos]:ExitState := nExitState
   ENDIF
   RETURN nPos

METHOD Reader(oMenu, oMsg) CLASS VLGetList
   LOCAL oGet := ::oGet, lClearFirst := .F., nKey

   IF ::nLastExitState != 9 .AND. ::nLastExitState != 10 .AND. !::GetPreValidate(oGet, oMsg)
      RETURN Self
   ENDIF
   ShowMessage(oMsg, oGet)
   ::nHitcode := 0
   ::nLastExitState := 0
   oGet:SetFocus()
   DO WHILE oGet:ExitState == 0 .AND. !::lKillRead
      // A field that cannot be edited moves on by itself, but only until its VALID has refused
      // once: after that the keys decide, or a refusing VALID would be asked again forever.
      IF !lClearFirst .AND. (!VL_ISSTRING(oGet:Buffer) .OR. oGet:Buffer == "" .OR. oGet:TypeOut)
         oGet:ExitState := 5
      ENDIF
      DO WHILE oGet:ExitState == 0 .AND. !::lKillRead
         SETCURSOR(IF(::nSaveCursor == 0, 1, ::nSaveCursor))
         nKey := INKEY(0)
         SETCURSOR(0)
         IF nKey == 0
            // Standard input has ended: no key can come, so the read ends as with Esc.
            oGet:Undo()
            oGet:ExitState := 7
            EXIT
         ENDIF
         ::GetApplyKey(nKey, oMenu, oMsg, lClearFirst)
         ClearNotice()   // a date or range message stays until a key has come
         ShowMessage(oMsg, oGet)
      ENDDO
      IF ::nLastExitState != 9 .AND. ::nLastExitState != 10 .AND. !::GetPostValidate(oGet, oMsg)
         oGet:ExitState := 0
         lClearFirst := .T.
      ENDIF
   ENDDO
   oGet:KillFocus()
   IF oMsg != NIL
      oMsg:Erase()
   ENDIF
   RETURN Self

STATIC PROCEDURE ShowMessage(oMsg, oGet)
   IF oMsg != NIL
      oMsg:Show(oGet)
   ENDIF
   RETURN

METHOD GetApplyKey(nKey, oMenu, oMsg, lClearFirst) CLASS VLGetList
   LOCAL oGet := ::oGet, bKeyBlock, cKey, nRow, nCol, nHit

   IF (bKeyBlock := SETKEY(nKey)) != NIL
      IF ::GetDoSetKey(bKeyBlock, oGet)
         RETURN Self
      ENDIF
   ENDIF
   DO CASE
   CASE nKey == 5 .OR. nKey == 271            // Up, Shift+Tab
      oGet:ExitState := 1
   CASE nKey == 24 .OR. nKey == 9             // Down, Tab
      oGet:ExitState := 2
   CASE nKey == 13                            // Enter
      oGet:ExitState := 5
   CASE nKey == 27                            // Esc
      IF SET(28)
         oGet:Undo()
         oGet:ExitState := 7
      ENDIF
   CASE nKey == 18 .OR. nKey == 3 .OR. nKey == 23   // PgUp, PgDn, Ctrl+W
      oGet:ExitState := 6
   CASE nKey == 29                            // Ctrl+Home
      oGet:ExitState := 3
   CASE nKey == 22                            // Ins
      SET(29, !SET(29))
      ::ShowScoreBoard()
   CASE nKey == 1002 .OR. nKey == 1006        // mouse click
      nRow := MROW()
      nCol := MCOL()
      IF oGet:HitTest(nRow, nCol) != 0
         IF oGet:TypeOut
            IF nCol < oGet:Col
               oGet:Home()
            ELSE
               oGet:End()
            ENDIF
         ELSE
            DO WHILE oGet:Col + oGet:Pos - 1 > nCol .AND. !oGet:TypeOut
               oGet:Left()
            ENDDO
            oGet:TypeOut := .F.
            DO WHILE oGet:Col + oGet:Pos - 1 < nCol .AND. !oGet:TypeOut
               oGet:Right()
            ENDDO
            oGet:TypeOut := .F.
         ENDIF
      ELSEIF (nHit := ::HitTest(nRow, nCol)) > 0 .AND. nHit != ::nPos
         ::nNextGet := nHit
         oGet:ExitState := 10
         ::nLastExitState := 10
      ENDIF
   CASE nKey == 21                            // Ctrl+U
      oGet:Undo()
   CASE nKey == 1
      oGet:Home()
   CASE nKey == 6
      oGet:End()
   CASE nKey == 4
      oGet:Right()
   CASE nKey == 19
      oGet:Left()
   CASE nKey == 2
      oGet:WordRight()
   CASE nKey == 26
      oGet:WordLeft()
   CASE nKey == 8
      oGet:BackSpace()
   CASE nKey == 7
      oGet:Delete()
   CASE nKey == 20
      oGet:DelWordRight()
   CASE nKey == 25
      oGet:DelEnd()
   CASE nKey == 127
      oGet:DelWordLeft()
   CASE nKey >= 32 .AND. nKey <= 255
      cKey := CHR(nKey)
      IF lClearFirst
         oGet:DelEnd()
      ENDIF
      IF oGet:Type == "N" .AND. (cKey == "." .OR. cKey == ",")
         oGet:ToDecPos()
      ELSEIF SET(29)
         oGet:Insert(cKey)
      ELSE
         oGet:OverStrike(cKey)
      ENDIF
      IF oGet:TypeOut
         IF SET(26)
            QQOUT(CHR(7))
         ENDIF
         IF !SET(27)
            oGet:ExitState := 5
         ENDIF
      ENDIF
   ENDCASE
   RETURN Self

// The WHEN block: true when it lets the GET take focus.
METHOD GetPreValidate(oGet, oMsg) CLASS VLGetList
   LOCAL lWhen := .T., lUpdated

   IF oGet == NIL
      oGet := ::oGet
   ENDIF
   IF oGet:PreBlock != NIL
      lUpdated := ::lUpdated
      oGet:VarGet()
      lWhen := EVAL(oGet:PreBlock, oGet, MessageArray(oMsg))
      IF !VL_ISLOGICAL(lWhen)
         lWhen := .T.
      ENDIF
      oGet:Display()
      ::ShowScoreBoard()
      ::lUpdated := lUpdated
      __GETLISTLAST(Self)
   ENDIF
   IF ::lKillRead
      lWhen := .F.
      oGet:ExitState := 7
   ELSEIF !lWhen
      oGet:ExitState := 8
   ELSE
      oGet:ExitState := 0
   ENDIF
   RETURN lWhen

STATIC FUNCTION MessageArray(oMsg)
   IF oMsg != NIL
      RETURN oMsg:aMsg
   ENDIF
   RETURN { .F. }

// The VALID block: true when the value may be left. An error raised inside the block is not
// caught here: it reaches the error handler like any other.
METHOD GetPostValidate(oGet, oMsg) CLASS VLGetList
   LOCAL lValid := .T., xOld, cOldType, lUpdated

   IF oGet == NIL
      oGet := ::oGet
   ENDIF
   IF oGet:ExitState == 7
      RETURN .T.
   ENDIF
   IF oGet:BadDate
      oGet:Home()
      oGet:TypeOut := .F.
      ::DateMsg()
      ::ShowScoreBoard()
      RETURN .F.
   ENDIF
   IF oGet:Changed
      oGet:Assign()
      ::lUpdated := .T.
   ENDIF
   oGet:Reset()
   IF oGet:PostBlock != NIL
      lUpdated := ::lUpdated
      xOld := oGet:VarGet()
      cOldType := oGet:Type
      SETPOS(oGet:Row, oGet:Col + LEN(IF(VL_ISSTRING(oGet:Buffer), oGet:Buffer, "")))
      lValid := EVAL(oGet:PostBlock, oGet, MessageArray(oMsg))
      IF !VL_ISLOGICAL(lValid)
         lValid := .T.
      ENDIF
      SETPOS(oGet:Row, oGet:Col)
      IF !(VALTYPE(oGet:VarGet()) == cOldType) .OR. !(oGet:VarGet() == xOld)
         oGet:VarPut(oGet:VarGet())
      ENDIF
      oGet:UpdateBuffer()
      ::ShowScoreBoard()
      ::lUpdated := IF(oGet:Changed, .T., lUpdated)
      __GETLISTLAST(Self)
      IF ::lKillRead
         oGet:ExitState := 7
         lValid := .T.
      ENDIF
   ENDIF
   RETURN lValid

METHOD GetDoSetKey(bKeyBlock, oGet) CLASS VLGetList
   LOCAL lUpdated, xResult

   IF oGet == NIL
      oGet := ::oGet
   ENDIF
   IF oGet:Changed
      oGet:Assign()
      ::lUpdated := .T.
   ENDIF
   lUpdated := ::lUpdated
   xResult := EVAL(bKeyBlock, ::cReadProcName, ::nReadProcLine, ::ReadVar())
   ::ShowScoreBoard()
   oGet:UpdateBuffer()
   ::lUpdated := lUpdated
   IF ::lKillRead
      oGet:ExitState := 7
   ENDIF
   RETURN IF(VL_ISLOGICAL(xResult), xResult, .T.)

METHOD PostActiveGet() CLASS VLGetList
   ::GetActive(::oGet)
   ::ReadVar(::GetReadVar())
   ::ShowScoreBoard()
   RETURN Self

METHOD GetReadVar() CLASS VLGetList
   LOCAL cName := UPPER(::oGet:Name), n

   IF VL_ISARRAY(::oGet:SubScript)
      FOR EACH n IN ::oGet:SubScript
         cName += "[" + LTRIM(STR(n)) + "]"
      NEXT
   ENDIF
   RETURN cName

METHOD SetFormat(bFormat, lSet) CLASS VLGetList
   LOCAL bOld := ::bFormat

   IF lSet == .T.
      ::bFormat := IF(VL_ISBLOCK(bFormat), bFormat, NIL)
   ENDIF
   RETURN bOld

METHOD KillRead(lKill) CLASS VLGetList
   LOCAL lOld := ::lKillRead

   IF VL_ISLOGICAL(lKill)
      ::lKillRead := lKill
   ENDIF
   RETURN lOld

METHOD GetActive(oGet) CLASS VLGetList
   LOCAL oOld := ::oActiveGet

   IF PCOUNT() >= 1
      ::oActiveGet := oGet
   ENDIF
   RETURN oOld

METHOD DateMsg() CLASS VLGetList
   IF SET(32)
      ShowNotice(0, 60, NATIONMSG(9))
   ENDIF
   RETURN Self

// A message on the scoreboard line that stays until the next key arrives (ClearNotice), so that
// nothing waits in a loop for a key.
STATIC PROCEDURE ShowNotice(nRow, nCol, cText)
   LOCAL nOldRow := ROW(), nOldCol := COL()

   ClearNotice()
   DISPOUTAT(nRow, nCol, cText)
   SETPOS(nOldRow, nOldCol)
   s_aNotice := { nRow, nCol, LEN(cText) }
   RETURN

STATIC PROCEDURE ClearNotice()
   LOCAL nOldRow, nOldCol

   IF s_aNotice != NIL
      nOldRow := ROW()
      nOldCol := COL()
      DISPOUTAT(s_aNotice[1], s_aNotice[2], SPACE(s_aNotice[3]))
      IF SET(32)
         DISPOUTAT(0, 60, IF(SET(29), NATIONMSG(7), NATIONMSG(8)))
      ENDIF
      SETPOS(nOldRow, nOldCol)
      s_aNotice := NIL
   ENDIF
   RETURN

METHOD ShowScoreBoard() CLASS VLGetList
   LOCAL nRow, nCol, nCursor

   // A date or range message on the same line is not overwritten; it shows the scoreboard again
   // when it goes.
   IF SET(32) .AND. s_aNotice == NIL
      nRow := ROW()
      nCol := COL()
      nCursor := SETCURSOR(0)
      DISPOUTAT(0, 60, IF(SET(29), NATIONMSG(7), NATIONMSG(8)))
      SETPOS(nRow, nCol)
      SETCURSOR(nCursor)
   ENDIF
   RETURN Self

METHOD ReadUpdated(lUpdated) CLASS VLGetList
   LOCAL lOld := ::lUpdated

   IF VL_ISLOGICAL(lUpdated)
      ::lUpdated := lUpdated
   ENDIF
   RETURN lOld

METHOD ReadVar(cNewVarName) CLASS VLGetList
   LOCAL cOld := ::cVarName

   IF VL_ISSTRING(cNewVarName)
      ::cVarName := cNewVarName
   ENDIF
   RETURN cOld

METHOD SetFocus() CLASS VLGetList
   __GETLISTSETACTIVE(Self)
   __GETLISTLAST(Self)
   RETURN Self

// The position of the GET at row, column, 0 for none.
METHOD HitTest(nRow, nCol) CLASS VLGetList
   LOCAL i

   FOR i := 1 TO LEN(::aGetList)
      IF ::aGetList[i]:HitTest(nRow, nCol) != 0
         RETURN i
      ENDIF
   NEXT
   RETURN 0

// ---- language-level functions ----

FUNCTION READMODAL(aGetList, nStart, oMenu, nMsgRow, nMsgLeft, nMsgRight, cMsgColor)
   LOCAL oList, oOldList, oMsg, xBreak

   IF !VL_ISARRAY(aGetList) .OR. LEN(aGetList) == 0
      SETPOS(MAXROW() - 1, 0)
      RETURN .F.
   ENDIF
   IF !VL_ISNUMERIC(nStart)
      nStart := 0
   ENDIF
   oList := VLGetList():New(aGetList)
   oList:cReadProcName := PROCNAME(1)
   oList:nReadProcLine := PROCLINE(1)
   oList:nSaveCursor := SETCURSOR(0)
   oList:nNextGet := nStart
   oOldList := __GETLISTACTIVE()
   oList:SetFocus()
   oList:nPos := oList:Settle(nStart, .T.)

   oMsg := GetMssgLine():New(nMsgRow, nMsgLeft, nMsgRight, cMsgColor)
   IF oMsg:Flag
      DISPOUTAT(oMsg:Row, oMsg:Left, SPACE(oMsg:Right - oMsg:Left + 1), oMsg:Color)
      oMsg:SaveScreen()
   ENDIF

   // A WHEN, VALID or SET KEY block whose error leaves the READ with BREAK must not leave this
   // list active: the state functions would keep talking to a READ that no longer runs.
   BEGIN SEQUENCE
      DO WHILE oList:nPos != 0
         oList:oGet := aGetList[oList:nPos]
         oList:PostActiveGet()
         IF VL_ISBLOCK(oList:oGet:Reader)
            EVAL(oList:oGet:Reader, oList:oGet, oList, oMenu, oMsg)
         ELSE
            oList:Reader(oMenu, oMsg)
         ENDIF
         oList:nPos := oList:Settle(NIL, .F.)
      ENDDO
   RECOVER USING xBreak
      IF oList:oGet != NIL .AND. oList:oGet:HasFocus
         oList:oGet:KillFocus()
      ENDIF
      __GETLISTSETACTIVE(oOldList)
      SETCURSOR(oList:nSaveCursor)
      BREAK(xBreak)
   END SEQUENCE

   __GETLISTSETACTIVE(oOldList)
   SETPOS(MAXROW() - 1, 0)
   SETCURSOR(oList:nSaveCursor)
   RETURN oList:lUpdated

FUNCTION GETACTIVE(oGet)
   LOCAL oList := __GETLISTACTIVE(), oOld

   IF oList != NIL
      IF PCOUNT() >= 1
         RETURN oList:GetActive(oGet)
      ENDIF
      RETURN oList:oActiveGet
   ENDIF
   oOld := s_oGetActive
   IF PCOUNT() >= 1
      s_oGetActive := oGet
   ENDIF
   RETURN oOld

// The name of the variable the current GET edits ("" outside a READ); a text argument replaces it.
FUNCTION READVAR(cName)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      RETURN oList:ReadVar(cName)
   ENDIF
   RETURN ""

FUNCTION GETAPPLYKEY(oGet, nKey)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      oList:oGet := oGet
      oList:GetApplyKey(nKey)
   ENDIF
   RETURN NIL

FUNCTION GETDOSETKEY(bKeyBlock, oGet)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      IF oGet != NIL
         oList:oGet := oGet
      ENDIF
      RETURN oList:GetDoSetKey(bKeyBlock, oGet)
   ENDIF
   RETURN .F.

FUNCTION GETPREVALIDATE(oGet)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      oList:oGet := oGet
      RETURN oList:GetPreValidate(oGet)
   ENDIF
   RETURN .F.

FUNCTION GETPOSTVALIDATE(oGet)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      oList:oGet := oGet
      RETURN oList:GetPostValidate(oGet)
   ENDIF
   RETURN .F.

FUNCTION GETREADER(oGet)
   oGet:Reader()
   RETURN NIL

// VALID helper: true when the value is unchanged or lies in [xLow, xHigh]; otherwise the range
// is shown on the scoreboard line and the answer is false.
FUNCTION RANGECHECK(oGet, xIgnored, xLow, xHigh)
   LOCAL xValue := oGet:VarGet(), cMsg

   IF !oGet:Changed .OR. (xValue >= xLow .AND. xValue <= xHigh)
      RETURN .T.
   ENDIF
   IF SET(32)
      cMsg := LEFT(NATIONMSG(10) + LTRIM(TRANSFORM(xLow, "")) + NATIONMSG(11) + LTRIM(TRANSFORM(xHigh, "")), MAXCOL())
      ShowNotice(0, MIN(60, MAXCOL() - LEN(cMsg)), cMsg)
   ENDIF
   RETURN .F.

// ---- the message line ----

CLASS MssgLine
   VAR Flag INIT .F.
   VAR Row
   VAR Left
   VAR Right
   VAR Color
   VAR aMsg
PROTECTED:
   VAR ScreenSaved
EXPORTED:
   METHOD New(nRow, nLeft, nRight, cColor) CONSTRUCTOR
   METHOD SaveScreen()
   METHOD RestScreen()
   METHOD Erase() INLINE ::RestScreen()
   METHOD Show(cText)
ENDCLASS

METHOD New(nRow, nLeft, nRight, cColor) CLASS MssgLine
   ::Flag := VL_ISNUMERIC(nRow) .AND. VL_ISNUMERIC(nLeft) .AND. VL_ISNUMERIC(nRight)
   IF !VL_ISSTRING(cColor)
      cColor := GETCLRPAIR(SETCOLOR(), 1)
   ENDIF
   ::Row := nRow
   ::Left := nLeft
   ::Right := nRight
   ::Color := cColor
   ::aMsg := { ::Flag, nRow, nLeft, nRight, cColor, NIL, NIL, NIL, NIL, NIL }
   RETURN Self

METHOD SaveScreen() CLASS MssgLine
   IF ::Flag
      ::ScreenSaved := SAVESCREEN(::Row, ::Left, ::Row, ::Right)
   ENDIF
   RETURN Self

METHOD RestScreen() CLASS MssgLine
   IF ::Flag .AND. ::ScreenSaved != NIL
      RESTSCREEN(::Row, ::Left, ::Row, ::Right, ::ScreenSaved)
   ENDIF
   RETURN Self

METHOD Show(cText) CLASS MssgLine
   LOCAL nRow := ROW(), nCol := COL()

   IF ::Flag .AND. VL_ISNUMERIC(::Right)
      DISPOUTAT(::Row, ::Left, PADC(cText, ::Right - ::Left + 1), ::Color)
      SETPOS(nRow, nCol)
   ENDIF
   RETURN Self

// The message line of a READ: shows the current GET's message (its control's, when it has one).
CLASS GetMssgLine FROM MssgLine
   METHOD Show(xMsg)
ENDCLASS

METHOD Show(xMsg) CLASS GetMssgLine
   LOCAL cMsg := xMsg

   IF VL_ISOBJECT(xMsg)
      IF VL_ISOBJECT(xMsg:Control) .AND. __OBJHASMSG(xMsg:Control, "MESSAGE")
         cMsg := xMsg:Control:Message
      ELSE
         cMsg := xMsg:Message
      ENDIF
   ENDIF
   IF VL_ISSTRING(cMsg) .AND. !EMPTY(cMsg)
      ::Super:Show(cMsg)
   ENDIF
   RETURN Self
