// TRACELOG with each SET_TRACESTACK level (0 none, 1 the calling place, 2 the whole chain),
// switched off, appending to a file that already holds text, and a file that cannot be written.
PROCEDURE Main
   LOCAL nLevel, n

   SET(102, .T.)
   FOR nLevel := 0 TO 2
      SET(103, "level" + LTRIM(STR(nLevel)) + ".log")   // creates the file empty
      SET(104, nLevel)
      ? "level", nLevel, Outer()
      Show("level" + LTRIM(STR(nLevel)) + ".log")
   NEXT

   // Off: nothing is written, the answer is still true.
   SET(103, "off.log")
   SET(102, .F.)
   ? "off", TRACELOG("never"), FILESIZE("off.log")

   // The file is appended to: what it held stays in front.
   SET(102, .T.)
   SET(104, 0)
   n := FCREATE("kept.log")
   FWRITE(n, "earlier text" + CHR(10))
   FCLOSE(n)
   SET(103, "kept.log", .T.)
   ? "append", TRACELOG(STOD("20240115"), .T., NIL)
   Show("kept.log")

   // A file that cannot be created: nothing is written and the answer says so.
   SET(103, "no-such-dir/trace.log")
   ? "cannot write", TRACELOG("lost")
   RETURN

STATIC FUNCTION Outer()
   RETURN Inner()

STATIC FUNCTION Inner()
   RETURN TRACELOG("x", 1)

// Prints a trace file line by line, with "|" at each end so that blanks show.
STATIC PROCEDURE Show(cFile)
   LOCAL cText := STRTRAN(ReadFile(cFile), CHR(13), ""), n

   DO WHILE LEN(cText) > 0
      n := AT(CHR(10), cText)
      IF n == 0
         n := LEN(cText) + 1
      ENDIF
      ? "|" + LEFT(cText, n - 1) + "|"
      cText := SUBSTR(cText, n + 1)
   ENDDO
   RETURN

STATIC FUNCTION ReadFile(cFile)
   LOCAL n := FOPEN(cFile), cText

   IF n == -1
      RETURN "(cannot open " + cFile + ")"
   ENDIF
   cText := FREADSTR(n, 100000)
   FCLOSE(n)
   RETURN cText

// -1 for a missing file.
STATIC FUNCTION FileSize(cFile)
   LOCAL n := FOPEN(cFile), nSize

   IF n == -1
      RETURN -1
   ENDIF
   nSize := FSEEK(n, 0, 2)
   FCLOSE(n)
   RETURN nSize
