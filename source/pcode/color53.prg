// Colour strings as text: find, read and replace one comma-separated pair, split a pair into its
// foreground and background, and complete the colour string of a screen control from its
// defaults. A default is a pair text or a number 1-5, which stands for that pair of the current
// colours (SETCOLOR()).

// Position of the first character of pair nPair: 1 for pairs up to 1, just after the
// (nPair - 1)-th comma otherwise, 0 when the string has fewer commas.
FUNCTION GETPAIRPOS(cColor, nPair)
   LOCAL nPos := 1, i, nComma

   IF !VL_ISSTRING(cColor)
      cColor := ""
   ENDIF
   IF !VL_ISNUMERIC(nPair)
      nPair := 1
   ENDIF
   FOR i := 2 TO nPair
      nComma := AT(",", SUBSTR(cColor, nPos))
      IF nComma == 0
         RETURN 0
      ENDIF
      nPos += nComma
   NEXT
   RETURN nPos

// Length of pair nPair, up to the next comma or the end; 0 when the pair does not exist.
FUNCTION GETPAIRLEN(cColor, nPair)
   LOCAL nPos := GETPAIRPOS(cColor, nPair), nComma

   IF nPos == 0
      RETURN 0
   ENDIF
   nComma := AT(",", SUBSTR(cColor, nPos))
   IF nComma == 0
      RETURN LEN(cColor) - nPos + 1
   ENDIF
   RETURN nComma - 1

FUNCTION GETCLRPAIR(cColor, nPair)
   LOCAL nPos := GETPAIRPOS(cColor, nPair)

   IF nPos == 0
      RETURN ""
   ENDIF
   RETURN SUBSTR(cColor, nPos, GETPAIRLEN(cColor, nPair))

// The colour string with pair nPair replaced; "" when the string has no such pair.
FUNCTION SETCLRPAIR(cColor, nPair, cPair)
   LOCAL nPos := GETPAIRPOS(cColor, nPair)

   IF nPos == 0
      RETURN ""
   ENDIF
   RETURN STUFF(cColor, nPos, GETPAIRLEN(cColor, nPair), IF(VL_ISSTRING(cPair), cPair, ""))

// The text before the first "/" of a pair ("" without a "/").
FUNCTION GETCLRFORE(cPair)
   LOCAL nSlash := IF(VL_ISSTRING(cPair), AT("/", cPair), 0)

   IF nSlash == 0
      RETURN ""
   ENDIF
   RETURN LEFT(cPair, nSlash - 1)

// The text after the first "/" of a pair ("" without a "/").
FUNCTION GETCLRBACK(cPair)
   LOCAL nSlash := IF(VL_ISSTRING(cPair), AT("/", cPair), 0)

   IF nSlash == 0
      RETURN ""
   ENDIF
   RETURN SUBSTR(cPair, nSlash + 1)

// The colour string completed from up to eight defaults, pair i from default i: a pair without
// "/" takes the default whole, a pair with an empty side takes that side of the default. A
// default for a pair the string lacks makes the result "" (SETCLRPAIR), and it stays "".
FUNCTION APPLYDEFAU(cColor, xDef1, xDef2, xDef3, xDef4, xDef5, xDef6, xDef7, xDef8)
   LOCAL aDef := { xDef1, xDef2, xDef3, xDef4, xDef5, xDef6, xDef7, xDef8 }
   LOCAL aCurrent := {}, cCurrent, nDefs, i, xDef, cDef, cPair, cFore, cBack

   IF PCOUNT() == 0
      RETURN ""
   ENDIF
   IF !VL_ISSTRING(cColor)
      cColor := ""
   ENDIF
   nDefs := MIN(PCOUNT() - 1, 8)
   IF nDefs == 0
      RETURN cColor
   ENDIF
   cCurrent := SETCOLOR()
   FOR i := 1 TO 5
      AADD(aCurrent, GETCLRPAIR(cCurrent, i))
   NEXT
   FOR i := 1 TO nDefs
      xDef := aDef[i]
      DO CASE
      CASE VL_ISNUMERIC(xDef)
         cDef := IF(xDef >= 1 .AND. xDef <= 5, aCurrent[INT(xDef)], "")
      CASE VL_ISSTRING(xDef)
         cDef := xDef
      OTHERWISE
         LOOP   // no default for this pair: it stays as it is
      ENDCASE
      cPair := GETCLRPAIR(cColor, i)
      IF !("/" $ cPair)
         cColor := SETCLRPAIR(cColor, i, cDef)
      ELSE
         cFore := GETCLRFORE(cPair)
         cBack := GETCLRBACK(cPair)
         IF cFore == ""
            cFore := GETCLRFORE(cDef)
         ENDIF
         IF cBack == ""
            cBack := GETCLRBACK(cDef)
         ENDIF
         cColor := SETCLRPAIR(cColor, i, cFore + "/" + cBack)
      ENDIF
   NEXT
   RETURN cColor

// True while the current colours are the terminal's default set.
FUNCTION ISDEFCOLOR()
   RETURN UPPER(SETCOLOR()) == "W/N,N/W,N/N,N/N,N/W"

// Pair nPair (1-based) of a colour string, blanks trimmed.
FUNCTION __GUICOLOR(cColor, nPair)
   IF !VL_ISNUMERIC(nPair)
      RETURN ""
   ENDIF
   RETURN VL_COLORINDEX(cColor, nPair - 1)

// The default colours of the screen controls: fixed pairs while the colours are the default
// set, pairs of the current colours otherwise.

FUNCTION RADGRDEFCO(cColor)   // radio group
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "W/N", "W+/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 3, 1, 4)

FUNCTION RADITDEFCO(cColor)   // radio button
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "W+/N", "W+/N", "N/W", "W/N", "W/N", "W+/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 5, 2, 2, 1, 1, 4)

FUNCTION LISTBDEFCO(cColor)   // list box
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "W+/N", "W+/N", "N/W", "W/N", "W/N", "W+/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 5, 5, 2, 3, 1, 4)

FUNCTION COMBODEFCO(cColor)   // combo box
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "W+/N", "W+/N", "N/W", "W/N", "W/N", "W+/N", "W/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 5, 5, 2, 3, 1, 4, 1)

FUNCTION CHECKDEFCO(cColor)   // check box
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "W+/N", "W/N", "W+/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 2, 1, 4)

FUNCTION BUTTNDEFCO(cColor)   // push button
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "W/N", "N/W", "W+/N", "W+/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 2, 1, 4)

FUNCTION MENUDEFCOL(cColor)   // menu
   IF ISDEFCOLOR()
      RETURN APPLYDEFAU(cColor, "N/W", "W/N", "W+/W", "W+/N", "N+/W", "W/N")
   ENDIF
   RETURN APPLYDEFAU(cColor, 5, 2, 4, 2, 1, 3)
