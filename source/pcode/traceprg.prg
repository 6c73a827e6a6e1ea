// TRACELOG(...): appends to the trace file the place it is called from (SET_TRACESTACK 1), or
// the whole calling chain (2), and each argument with its type. SET_TRACE switches it on and
// off, SET_TRACEFILE names the file.

// TRACELOG declares no locals: a function's locals take the places of the arguments it did not
// declare, so the arguments are collected before any local exists.
FUNCTION TRACELOG()
   RETURN TraceWrite(VL_APARAMS())

// Levels here are one more than TRACELOG's caller sees: 1 is TRACELOG itself.
STATIC FUNCTION TraceWrite(aArgs)
   LOCAL cFile := SET(103), nLevel := SET(104), cNL := VL_OSNEWLINE()
   LOCAL nHandle, cText, x, n

   IF !SET(102)
      RETURN .T.
   ENDIF
   IF !VL_ISSTRING(cFile) .OR. EMPTY(cFile)
      cFile := "trace.log"
   ENDIF
   IF !VL_ISNUMERIC(nLevel)
      nLevel := 0
   ENDIF
   IF !("\" $ cFile) .AND. !("/" $ cFile) .AND. !(":" $ cFile)
      cFile := "." + VL_OSPATHSEPARATOR() + cFile
   ENDIF
   // Appended to, never truncated: an existing file is opened for writing, only a missing one
   // is created.
   IF FILE(cFile)
      nHandle := FOPEN(cFile, 1)
   ELSE
      nHandle := FCREATE(cFile)
   ENDIF
   IF nHandle == -1
      RETURN .F.   // nothing could be written
   ENDIF
   FSEEK(nHandle, 0, 2)

   cText := ""
   IF nLevel > 0
      cText += "[" + PROCFILE(2) + "->" + PROCNAME(2) + "] (" + LTRIM(STR(PROCLINE(2))) + ")"
   ENDIF
   IF nLevel > 1 .AND. !EMPTY(PROCNAME(3))
      cText += " Called from: " + cNL
      n := 3
      DO WHILE !EMPTY(PROCNAME(n))
         cText += SPACE(30) + PROCFILE(n) + "->" + PROCNAME(n) + "(" + LTRIM(STR(PROCLINE(n))) + ")" + cNL
         n++
      ENDDO
   ELSE
      cText += cNL
   ENDIF
   FOR EACH x IN aArgs
      cText += "Type: " + VALTYPE(x) + " >>>" + CSTR(x) + "<<<" + cNL
   NEXT
   cText += cNL
   n := FWRITE(nHandle, cText)
   FCLOSE(nHandle)
   RETURN n == LEN(cText)
