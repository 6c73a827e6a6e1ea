// ALERT: a message in a framed box with a row of option buttons; the result is the number of
// the option chosen, 0 for Esc, NIL without parameters or when the program was started with
// the NOALERT option (unless __NONOALERT() was called).
//
// Without a terminal (standard output is not one) nobody sees the middle of the screen: the
// box is written below the text already shown, scrolling the screen like any other output, and
// stays there, so that the output reads as the dialog a user would have seen. The key still
// comes from standard input; once that has ended, INKEY answers 0 at once, which takes the
// current option: a program never waits for a key that cannot come.

STATIC s_lNoAlert

FUNCTION ALERT(xMessage, aOptions, cColor, nDelay)
   LOCAL aLines, aChoices := {}, aColors, cNormal, cHigh
   LOCAL nWidth := 0, nOptWidth := 0, nBox, nLines, nTop, nLeft, nOptLeft, aStarts := {}
   LOCAL nDispCount, nOldRow, nOldCol, nOldCursor, cSaved, lHeadless, nScroll
   LOCAL nChoice := 1, nKey, nCol, n, xItem

   IF s_lNoAlert == NIL
      s_lNoAlert := VL_ARGCHECK("NOALERT")
   ENDIF
   IF s_lNoAlert .OR. PCOUNT() == 0
      RETURN NIL
   ENDIF

   IF VALTYPE(xMessage) == "A"
      aLines := {}
      FOR EACH xItem IN xMessage
         IF VALTYPE(xItem) $ "CM"
            AADD(aLines, xItem)
         ENDIF
      NEXT
   ELSE
      aLines := BREAKLINES(SPLITLINES(MESSAGETEXT(xMessage)))
   ENDIF

   IF VALTYPE(aOptions) == "A"
      FOR EACH xItem IN aOptions
         IF VALTYPE(xItem) $ "CM" .AND. !EMPTY(xItem)
            AADD(aChoices, xItem)
         ENDIF
      NEXT
   ENDIF
   IF EMPTY(aChoices)
      aChoices := {"Ok"}
   ENDIF

   aColors := COLORS(cColor)
   cNormal := aColors[1]
   cHigh := aColors[2]
   IF nDelay == NIL
      nDelay := 0
   ENDIF

   nLines := LEN(aLines)
   FOR EACH xItem IN aLines
      nWidth := MAX(nWidth, LEN(xItem))
   NEXT
   FOR EACH xItem IN aChoices
      nOptWidth += LEN(xItem) + 4
   NEXT
   nBox := MAX(nWidth + 2 + IF(nLines == 1, 4, 0), nOptWidth + 2)
   nTop := INT((MAXROW() - (nLines + 4)) / 2 + 0.5)
   nLeft := INT((MAXCOL() - (nBox + 2)) / 2 + 0.5)

   lHeadless := !VL_GTTERMINAL()
   nDispCount := DISPCOUNT()
   FOR n := 1 TO nDispCount
      DISPEND()
   NEXT
   nOldRow := ROW()
   nOldCol := COL()
   nOldCursor := SETCURSOR(0)
   IF lHeadless
      // The box and one row for the text after it go below the cursor.
      nTop := nOldRow + IF(nOldCol > 0, 1, 0)
      nScroll := nTop + nLines + 4 - MAXROW()
      IF nScroll > 0
         SCROLL(0, 0, MAXROW(), MAXCOL(), MIN(nScroll, MAXROW() + 1))
         nTop := MAX(nTop - nScroll, 0)
      ENDIF
   ELSE
      cSaved := SAVESCREEN(nTop, nLeft, nTop + nLines + 3, nLeft + nBox + 1)
   ENDIF

   DISPBOX(nTop, nLeft, nTop + nLines + 3, nLeft + nBox + 1, ;
           CHR(218) + CHR(196) + CHR(191) + CHR(179) + CHR(217) + CHR(196) + CHR(192) + CHR(179) + " ", cNormal)
   FOR n := 1 TO nLines
      DISPOUTAT(nTop + n, nLeft + 1 + INT((nBox - LEN(aLines[n])) / 2 + 0.5), aLines[n], cNormal)
   NEXT

   nOptLeft := nLeft + INT((nBox - nOptWidth) / 2) + 2
   nCol := nOptLeft
   FOR EACH xItem IN aChoices
      AADD(aStarts, nCol)
      nCol += LEN(xItem) + 4
   NEXT

   DO WHILE .T.
      FOR n := 1 TO LEN(aChoices)
         DISPOUTAT(nTop + nLines + 2, aStarts[n], " " + aChoices[n] + " ", IF(n == nChoice, cHigh, cNormal))
      NEXT
      nKey := INKEY(nDelay, 255)
      DO CASE
      CASE nKey == 13 .OR. nKey == 32 .OR. nKey == 0
         EXIT
      CASE nKey == 27
         nChoice := 0
         EXIT
      CASE nKey == 1002
         n := MOUSEOPTION(aChoices, aStarts, nTop + nLines + 2)
         IF n > 0
            nChoice := n
            EXIT
         ENDIF
      CASE nKey == 19 .OR. nKey == 271
         IF LEN(aChoices) > 1
            nChoice := IF(nChoice == 1, LEN(aChoices), nChoice - 1)
            nDelay := 0
         ENDIF
      CASE nKey == 4 .OR. nKey == 9
         IF LEN(aChoices) > 1
            nChoice := IF(nChoice == LEN(aChoices), 1, nChoice + 1)
            nDelay := 0
         ENDIF
      OTHERWISE
         n := HOTKEYOPTION(aChoices, nKey)
         IF n > 0
            nChoice := n
            EXIT
         ENDIF
      ENDCASE
   ENDDO

   IF lHeadless
      // The box stays in the output; what is written next goes below it.
      SETPOS(MIN(nTop + nLines + 4, MAXROW()), 0)
   ELSE
      RESTSCREEN(nTop, nLeft, nTop + nLines + 3, nLeft + nBox + 1, cSaved)
      SETPOS(nOldRow, nOldCol)
   ENDIF
   SETCURSOR(nOldCursor)
   FOR n := 1 TO nDispCount
      DISPBEGIN()
   NEXT
   RETURN nChoice

// Makes ALERT work even when the program was started with the NOALERT option.
FUNCTION __NONOALERT()
   s_lNoAlert := .F.
   RETURN NIL

STATIC FUNCTION MESSAGETEXT(xMessage)
   LOCAL cType := VALTYPE(xMessage)

   DO CASE
   CASE cType $ "CM"
      RETURN xMessage
   CASE cType == "N"
      RETURN LTRIM(STR(xMessage))
   CASE cType == "D"
      RETURN DTOC(xMessage)
   CASE cType == "L"
      RETURN IF(xMessage, ".T.", ".F.")
   CASE cType == "O"
      RETURN __OBJGETCLSNAME(xMessage) + " Object"
   CASE cType == "B"
      RETURN "{||...}"
   ENDCASE
   RETURN "NIL"

// "A;B" is two lines.
STATIC FUNCTION SPLITLINES(cText)
   LOCAL aLines := {}, nAt

   DO WHILE (nAt := AT(";", cText)) > 0
      AADD(aLines, LEFT(cText, nAt - 1))
      cText := SUBSTR(cText, nAt + 1)
   ENDDO
   AADD(aLines, cText)
   RETURN aLines

// Lines longer than 58 characters are broken at the last blank or tab within the first 58, or
// at 58 when there is none; the rest is broken again in turn.
STATIC FUNCTION BREAKLINES(aText)
   LOCAL aLines := {}, cLine, nAt, c

   FOR EACH cLine IN aText
      DO WHILE LEN(cLine) > 58
         nAt := 58
         DO WHILE nAt > 0
            c := SUBSTR(cLine, nAt, 1)
            IF c == " " .OR. c == CHR(9)
               EXIT
            ENDIF
            nAt--
         ENDDO
         IF nAt == 0
            nAt := 58
         ENDIF
         AADD(aLines, RTRIM(LEFT(cLine, nAt)))
         cLine := SUBSTR(cLine, nAt + 1)
      ENDDO
      AADD(aLines, cLine)
   NEXT
   RETURN aLines

// { normal, highlight } from a colour text "fore/back[,fore/back]".
STATIC FUNCTION COLORS(cColor)
   LOCAL cNormal, cHigh, nAt, aNormal, aHigh, cFore, cBack

   IF !(VALTYPE(cColor) $ "CM") .OR. EMPTY(cColor)
      RETURN {"W+/R", "W+/B"}
   ENDIF
   cColor := ALLTRIM(STRTRAN(cColor, " ", ""))
   IF (nAt := AT(",", cColor)) > 0
      cNormal := LEFT(cColor, nAt - 1)
      cHigh := SUBSTR(cColor, nAt + 1)
   ELSE
      cNormal := cColor
   ENDIF

   aNormal := SPLITCOLOR(cNormal, "R")
   IF ISCOLOR(aNormal[1]) .AND. ISCOLOR(aNormal[2])
      cFore := COLORNAME(aNormal[1])
      cBack := COLORNAME(aNormal[2])
      cNormal := cFore + IF(EMPTY(cBack), "", "/" + cBack)
   ELSE
      cFore := "W+"
      cBack := "R"
      cNormal := "W+/R"
   ENDIF

   IF cHigh != NIL
      aHigh := SPLITCOLOR(cHigh, "B")
      IF ISCOLOR(aHigh[1]) .AND. ISCOLOR(aHigh[2])
         aHigh[2] := NOATTR(COLORNAME(aHigh[2]))
         cHigh := COLORNAME(aHigh[1]) + IF(EMPTY(aHigh[2]), "", "/" + aHigh[2])
      ELSE
         cHigh := "W+/B"
      ENDIF
   ELSEIF EMPTY(cFore) .OR. EMPTY(cBack)
      cHigh := "W+/B"
   ELSE
      cHigh := cBack + "/" + NOATTR(cFore)
   ENDIF
   RETURN {cNormal, cHigh}

// { foreground, background }: split at a "/" after the first character.
STATIC FUNCTION SPLITCOLOR(cPart, cDefaultBack)
   LOCAL nAt := AT("/", SUBSTR(cPart, 2))

   IF nAt > 0
      RETURN {LEFT(cPart, nAt), SUBSTR(cPart, nAt + 2)}
   ENDIF
   RETURN {cPart, cDefaultBack}

STATIC FUNCTION NOATTR(cColor)
   RETURN STRTRAN(STRTRAN(cColor, "+", ""), "*", "")

STATIC FUNCTION BARECOLOR(cColor)
   RETURN UPPER(STRTRAN(NOATTR(cColor), " ", ""))

// A colour name: "0" to "15" or one of the letter names; blanks, "*" and "+" do not count.
STATIC FUNCTION ISCOLOR(cColor)
   LOCAL cBare := BARECOLOR(cColor)

   IF EMPTY(cBare)
      RETURN .T.
   ENDIF
   IF ISNUMBERNAME(cBare)
      RETURN VAL(cBare) <= 15
   ENDIF
   RETURN ASCAN({"B", "BG", "G", "GR", "N", "R", "RB", "W"}, {|c| c == cBare}) > 0

STATIC FUNCTION ISNUMBERNAME(cBare)
   LOCAL n

   IF EMPTY(cBare) .OR. LEN(cBare) > 2
      RETURN .F.
   ENDIF
   FOR n := 1 TO LEN(cBare)
      IF !ISDIGIT(SUBSTR(cBare, n, 1))
         RETURN .F.
      ENDIF
   NEXT
   RETURN .T.

// A colour written as a number becomes its letter name ("1" -> "B", "14" -> "GR+").
STATIC FUNCTION COLORNAME(cColor)
   LOCAL cBare := BARECOLOR(cColor)

   IF ISNUMBERNAME(cBare)
      RETURN {"N", "B", "G", "BG", "R", "RB", "GR", "W", ;
              "N+", "B+", "G+", "BG+", "R+", "RB+", "GR+", "W+"}[MIN(ABS(VAL(cBare)), 15) + 1]
   ENDIF
   RETURN cColor

// The option under a click on the options' row, from its first column to the one after its
// text; 0 elsewhere.
STATIC FUNCTION MOUSEOPTION(aChoices, aStarts, nRow)
   LOCAL n

   IF MROW() == nRow
      FOR n := 1 TO LEN(aChoices)
         IF MCOL() >= aStarts[n] .AND. MCOL() <= aStarts[n] + LEN(aChoices[n]) + 1
            RETURN n
         ENDIF
      NEXT
   ENDIF
   RETURN 0

// The first option whose text starts with the key's character (either case); 0 for none.
STATIC FUNCTION HOTKEYOPTION(aChoices, nKey)
   LOCAL n, cKey

   IF nKey < 1 .OR. nKey > 255
      RETURN 0
   ENDIF
   cKey := UPPER(CHR(nKey))
   FOR n := 1 TO LEN(aChoices)
      IF UPPER(LEFT(aChoices[n], 1)) == cKey
         RETURN n
      ENDIF
   NEXT
   RETURN 0
