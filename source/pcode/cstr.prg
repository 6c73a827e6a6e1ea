// Values as text. CSTR gives the short display text the error handler and the error log show for
// an argument; CSTRTOVAL reads such a text back as a value of a given type; VALTOPRG and
// VALTOPRGEXP write a value as source text that rebuilds it (VALTOPRG writes an object as an
// OBJECT ... END OBJECT block, VALTOPRGEXP keeps everything to one expression).
//
// Errors are thrown as new Error objects; the answer of the error block is not used, the
// function then answers NIL.

FUNCTION CSTR(xValue)
   LOCAL cType := VALTYPE(xValue)

   DO CASE
   CASE cType == "U"
      RETURN "NIL"
   CASE cType $ "CM"
      RETURN xValue
   CASE cType == "D"
      RETURN DTOS(xValue)
   CASE cType == "L"
      RETURN IF(xValue, ".T.", ".F.")
   CASE cType == "N"
      RETURN STR(xValue)
   CASE cType == "A"
      RETURN "{ Array of " + LTRIM(STR(LEN(xValue))) + " Items }"
   CASE cType == "H"
      RETURN "{ Hash of " + LTRIM(STR(LEN(xValue))) + " Items }"
   CASE cType == "B"
      RETURN "{|| Block }"
   CASE cType == "O"
      RETURN "{ " + xValue:ClassName() + " Object }"
   CASE cType == "P"
      RETURN VL_NUMTOHEX(xValue)
   ENDCASE
   RETURN "Type: " + cType

FUNCTION CSTRTOVAL(cText, cType)
   IF VALTYPE(cText) $ "CM" .AND. VALTYPE(cType) $ "CM"
      DO CASE
      CASE cType $ "CM" .AND. LEN(cType) == 1
         RETURN cText
      CASE cType == "P"
         RETURN VL_HEXTONUM(cText)
      CASE cType == "D"
         IF ISDIGIT(SUBSTR(cText, 3, 1)) .AND. ISDIGIT(SUBSTR(cText, 5, 1))
            RETURN STOD(cText)
         ENDIF
         RETURN CTOD(cText)
      CASE cType == "L"
         // Only capital letters count: "yes" reads as false.
         RETURN SUBSTR(cText, 1, 1) $ "TY" .AND. LEN(cText) >= 1 .OR. ;
                SUBSTR(cText, 2, 1) $ "TY" .AND. LEN(cText) >= 2
      CASE cType == "N"
         RETURN VAL(cText)
      CASE cType == "U"
         RETURN NIL
      ENDCASE
   ENDIF
   RAISE("CSTR", 3101, PROCNAME(0), "Argument error", { cText, cType })
   RETURN NIL

FUNCTION VALTOPRG(xValue, cName, nIndent, aSeen)
   LOCAL cType := VALTYPE(xValue)

   DO CASE
   CASE cType == "N"
      RETURN STR(xValue)
   CASE cType == "A"
      RETURN ARRAYTEXT(xValue, .F., aSeen)
   CASE cType == "P"
      RETURN "0x" + VL_NUMTOHEX(xValue)
   CASE cType == "O"
      RETURN OBJECTBLOCK(xValue, cName, nIndent, aSeen)
   ENDCASE
   RETURN COMMONTEXT(xValue, PROCNAME(0), aSeen)

FUNCTION VALTOPRGEXP(xValue, aSeen)
   LOCAL cType := VALTYPE(xValue)

   DO CASE
   CASE cType == "N"
      RETURN LTRIM(STR(xValue))
   CASE cType == "A"
      RETURN ARRAYTEXT(xValue, .T., aSeen)
   CASE cType == "P"
      RETURN "VL_HexToNum('" + VL_NUMTOHEX(xValue) + "')"
   CASE cType == "O"
      RETURN OBJECTEXP(xValue, aSeen)
   ENDCASE
   RETURN COMMONTEXT(xValue, PROCNAME(0), aSeen)

// The types both forms write alike.
STATIC FUNCTION COMMONTEXT(xValue, cFunction, aSeen)
   LOCAL cType := VALTYPE(xValue), cText, n

   DO CASE
   CASE cType == "U"
      RETURN "NIL"
   CASE cType == "C"
      RETURN QUOTED(xValue, cFunction)
   CASE cType == "M"
      RETURN xValue
   CASE cType == "D"
      RETURN "sToD( '" + DTOS(xValue) + "' )"
   CASE cType == "L"
      RETURN IF(xValue, ".T.", ".F.")
   CASE cType == "H"
      IF LEN(xValue) == 0
         RETURN "Hash()"
      ENDIF
      cText := "{ "
      FOR n := 1 TO LEN(xValue)
         IF n > 1
            cText += ", "
         ENDIF
         cText += VALTOPRGEXP(xValue:Keys[n], aSeen) + " => " + VALTOPRGEXP(xValue:Values[n], aSeen)
      NEXT
      RETURN cText + " }"
   CASE cType == "B"
      RETURN BLOCKEXP(xValue)
   ENDCASE
   RAISE("VALTOPRG", 3103, cFunction, "Unsupported type", { xValue })
   RETURN NIL

// A string in the first kind of delimiters it does not contain.
STATIC FUNCTION QUOTED(cText, cFunction)
   DO CASE
   CASE !('"' $ cText)
      RETURN '"' + cText + '"'
   CASE !("'" $ cText)
      RETURN "'" + cText + "'"
   CASE !("[" $ cText) .AND. !("]" $ cText)
      RETURN "[" + cText + "]"
   ENDCASE
   RAISE("CSTR", 3102, cFunction, "Can't stringify", { cText })
   RETURN NIL

STATIC FUNCTION ARRAYTEXT(aValue, lExp, aSeen)
   LOCAL cText := "{ ", x, xText

   IF LEN(aValue) == 0
      RETURN "{}"
   ENDIF
   FOR EACH x IN aValue
      xText := IF(lExp, VALTOPRGEXP(x, aSeen), VALTOPRG(x, NIL, NIL, aSeen))
      IF VALTYPE(xText) != "C"
         RETURN NIL         // an element could not be written; its error was thrown
      ENDIF
      cText += xText + ", "
   NEXT
   RETURN LEFT(cText, LEN(cText) - 2) + " }"

// The name recorded for an object already being written, or NIL.
STATIC FUNCTION SEENNAME(oValue, aSeen)
   LOCAL aPair

   FOR EACH aPair IN aSeen
      IF aPair[1] == oValue
         RETURN aPair[2]
      ENDIF
   NEXT
   RETURN NIL

STATIC FUNCTION OBJECTBLOCK(oValue, cName, nIndent, aSeen)
   LOCAL cClass := oValue:ClassName(), cText, cPad, aPair, cSeen

   IF VALTYPE(nIndent) != "N"
      nIndent := 3
   ENDIF
   IF VALTYPE(cName) != "C"
      cName := "Unnamed: " + cClass
   ENDIF
   IF VALTYPE(aSeen) != "A"
      aSeen := {}
   ENDIF
   AADD(aSeen, { oValue, cName })

   cPad := SPACE(nIndent + 3)
   cText := SPACE(nIndent) + "OBJECT " + cName + " IS " + cClass + CHR(13) + CHR(10)
   FOR EACH aPair IN __OBJGETVALUEDIFF(oValue)
      IF VALTYPE(aPair[2]) == "O"
         cSeen := SEENNAME(aPair[2], aSeen)
         IF cSeen != NIL
            cText += cPad + ":" + aPair[1] + " := /* Cyclic into outer property: */ " + cSeen + CHR(13) + CHR(10)
         ELSE
            cText += OBJECTBLOCK(aPair[2], aPair[1], nIndent + 3, aSeen) + CHR(13) + CHR(10)
         ENDIF
      ELSE
         cText += cPad + ":" + aPair[1] + " := " + VALTOPRG(aPair[2], NIL, NIL, aSeen) + CHR(13) + CHR(10)
      ENDIF
   NEXT
   RETURN cText + SPACE(nIndent) + "END OBJECT"

// An object as one expression: a new instance into the memory variable _1, its changed instance
// variables assigned, then _1 itself. A member object is built the same way into _2 (and so on
// by depth), so building it leaves the outer object's variable alone. An object met again
// inside itself is written as NIL: one expression cannot refer back to an object it is still
// building.
STATIC FUNCTION OBJECTEXP(oValue, aSeen)
   LOCAL cText, aPair, cVar

   IF VALTYPE(aSeen) != "A"
      aSeen := {}
   ENDIF
   IF SEENNAME(oValue, aSeen) != NIL
      RETURN "NIL"
   ENDIF
   cVar := "M->_" + LTRIM(STR(LEN(aSeen) + 1))
   AADD(aSeen, { oValue, cVar })
   cText := "( " + cVar + " := " + oValue:ClassName() + "():New()"
   FOR EACH aPair IN __OBJGETVALUEDIFF(oValue)
      cText += ", " + cVar + ":" + aPair[1] + " := " + VALTOPRGEXP(aPair[2], aSeen)
   NEXT
   ASIZE(aSeen, LEN(aSeen) - 1)
   RETURN cText + ", " + cVar + " )"

// A codeblock as a call that restores it from its saved form: the module name, the p-code in
// hexadecimal (it is binary) and the parameter count.
STATIC FUNCTION BLOCKEXP(bValue)
   LOCAL aSaved := VL_SAVEBLOCK(bValue), cHex := "", n

   FOR n := 1 TO LEN(aSaved[2])
      cHex += RIGHT("00" + VL_NUMTOHEX(ASC(SUBSTR(aSaved[2], n, 1))), 2)
   NEXT
   RETURN "VL_RestoreBlock( { " + QUOTED(aSaved[1], "VALTOPRGEXP") + ", '" + cHex + "', " + ;
          LTRIM(STR(aSaved[3])) + " }, VL_QSelf() )"

// Throws a new Error object. It may substitute, so that an error block answering a value is not
// an unacceptable answer; the answer itself is ignored and the caller goes on with NIL.
STATIC PROCEDURE RAISE(cSubSystem, nSubCode, cOperation, cDescription, aArgs)
   LOCAL oError := ERRORNEW(cSubSystem, 0, nSubCode, cOperation, cDescription, aArgs)

   oError:CanSubstitute := .T.
   THROW(oError)
   RETURN
