// Text tables: a table copied to an SDF and a DELIM file and appended back gives the same
// table; the bytes of both files and of DBF2TEXT's output; a DELIM file of hand-made lines
// appended (a number too wide is a data-width error, the record still appended); a text file
// read in sequence with DBUSEAREA.
PROCEDURE Main
   LOCAL aStruct := {{"NAME", "C", 12, 0}, {"QTY", "N", 7, 2}, {"BORN", "D", 8, 0}, ;
                     {"OK", "L", 1, 0}, {"NOTE", "M", 10, 0}}
   LOCAL nHandle, cOrig

   ERRORBLOCK({|e| Report(e)})
   ? "drivers:", Names(RDDNAMES(2))

   DBCREATE("src", aStruct)
   DBUSEAREA(.T., , "src")
   Add({"Smith", 12.5, STOD("20240131"), .T., "a memo"})
   Add({'Say "hi", ok', -3, STOD(""), .F., ""})
   Add({"C:\DATA\", 0, STOD("19991231"), .T., ""})
   Add({"", 9999.99, STOD("20000229"), .F., ""})
   cOrig := Dump()
   ? "source:"
   ?? cOrig

   __DBCOPY("out.sdf", , , , , , , "SDF")
   ? "SDF file:"
   ShowFile("out.sdf")
   __DBCOPY("out.csv", , , , , , , "DELIM")
   ? "DELIM file:"
   ShowFile("out.csv")
   __DBCOPY("part", {"QTY", "NAME"}, {|| FIELDVALUE(2) > 0}, , , , , "DELIM")
   ? "DELIM file with a field list and FOR:"
   ShowFile("part.txt")

   DBCLOSEAREA()
   DBCREATE("back1", aStruct)
   DBUSEAREA(.T., , "back1")
   __DBAPP("out.sdf", , , , , , , "SDF")
   ? "SDF round trip equal:", Dump() == StripMemo(cOrig), LASTREC()
   DBCLOSEAREA()
   DBCREATE("back2", aStruct)
   DBUSEAREA(.T., , "back2")
   __DBAPP("out.csv", , , , , , , "DELIM")
   ? "DELIM round trip equal:", Dump() == StripMemo(cOrig), LASTREC()

   // Hand-made lines: spreadsheet quoting, DBF2TEXT escapes, short and long lines, LF only,
   // a quoted line break, a number too wide for QTY, and a last line without a line end.
   WriteFile("hand.csv", ;
      '"Doe, J.",1.5,20230102,T' + CHR(13) + CHR(10) + ;
      '"a ""b"" c",,,' + CHR(10) + ;
      '"x\"y",2' + CHR(10) + ;
      'plain,3,,F,extra,more' + CHR(10) + ;
      '"two' + CHR(13) + CHR(10) + 'lines",4' + CHR(10) + ;
      '"wide",12345678' + CHR(10) + ;
      '"last",5.25,2024-02-29,y')
   ZapAll()
   __DBAPP("hand.csv", , , , , , , "DELIM")
   ? "hand-made DELIM lines:"
   ?? Dump()

   // A tab separator and no delimiter.
   ? "VL_TEXTDELIM:", Names(VL_TEXTDELIM("", CHR(9)))
   WriteFile("tab.txt", 'a "quoted" name' + CHR(9) + "7" + CHR(13) + CHR(10) + "b" + CHR(9) + "8" + CHR(13) + CHR(10) + CHR(26))
   ZapAll()
   __DBAPP("tab.txt", , , , , , , "DELIM")
   ? "tab separated:"
   ?? Dump()
   VL_TEXTDELIM('"', ",")

   // SDF: LF only, a short line, an empty line and the end mark.
   WriteFile("hand.sdf", "Short" + CHR(10) + CHR(10) + "Twelve chars  42.5019990101T" + CHR(10) + CHR(26))
   ZapAll()
   __DBAPP("hand.sdf", , , , , , , "SDF")
   ? "hand-made SDF lines:"
   ?? Dump()
   DBCLOSEAREA()

   // Reading a text file in sequence needs a structure.
   DBUSEAREA(.T., "DELIM", "out.csv", "T")
   ? "without a structure, NETERR:", NETERR()
   VL_TEXTSTRUCT({{"WHO", "C", 5, 0}, {"HOWMANY", "N", 10, 2}})
   DBUSEAREA(.T., "DELIM", "out.csv", "T")
   ? "with one, NETERR:", NETERR(), RDDNAME(), DBINFO(33)
   DO WHILE !EOF()
      ? RECNO(), "[" + FIELDVALUE(1) + "]", FIELDVALUE(2)
      DBSKIP()
   ENDDO
   ? "at the end:", RECNO(), EOF(), LASTREC()
   DBGOTOP()
   ? "again from the top:", RECNO(), FIELDVALUE(1)
   ? "writing in place:"
   BEGIN SEQUENCE
      FIELDASSIGN(1, "no")
   END
   DBCLOSEAREA()
   VL_TEXTSTRUCT({})

   // DBF2TEXT: the escape of the delimiter, the end mark, a count.
   DBUSEAREA(.T., , "src")
   nHandle := FCREATE("d2t.txt")
   DBF2TEXT(, , , , nHandle, , -1)
   FCLOSE(nHandle)
   ? "DBF2TEXT:"
   ShowFile("d2t.txt")
   DBGOTOP()
   nHandle := FCREATE("d2t2.txt")
   DBF2TEXT(, , {"ok", " name "}, "'", nHandle, ";", 2)
   FCLOSE(nHandle)
   ? "DBF2TEXT, count 2, now on", RECNO()
   ShowFile("d2t2.txt")
   BEGIN SEQUENCE
      DBF2TEXT(, , , , 0)
   END
   // A full disk: the first line that cannot be written is an error and ends the export.
   nHandle := FOPEN("/dev/full", 1)
   ? "/dev/full opened:", nHandle > 0
   DBGOTOP()
   BEGIN SEQUENCE
      DBF2TEXT(, , , , nHandle, , -1)
      ? "not reached"
   END
   FCLOSE(nHandle)
   ? "after the failed export, record", RECNO()
   DBCLOSEAREA()
   // Left set at the end: shutdown releases it.
   VL_TEXTSTRUCT({{"X", "C", 1, 0}})
   RETURN

STATIC PROCEDURE Add(aValues)
   LOCAL i
   DBAPPEND()
   FOR i := 1 TO LEN(aValues)
      FIELDASSIGN(i, aValues[i])
   NEXT
   RETURN

STATIC PROCEDURE ZapAll()
   __DBZAP()
   RETURN

// One line per record: every field's value as text, memo texts included.
STATIC FUNCTION Dump()
   LOCAL cText := CHR(10), i, x
   DBGOTOP()
   DO WHILE !EOF()
      cText += "  " + LTRIM(STR(RECNO())) + ":"
      FOR i := 1 TO FCOUNT()
         x := FIELDVALUE(i)
         DO CASE
         CASE VALTYPE(x) == "C" .OR. VALTYPE(x) == "M"
            cText += " [" + STRTRAN(STRTRAN(x, CHR(13), "<CR>"), CHR(10), "<LF>") + "]"
         CASE VALTYPE(x) == "N"
            cText += " " + STR(x)
         CASE VALTYPE(x) == "D"
            cText += " " + DTOS(x)
         CASE VALTYPE(x) == "L"
            cText += IIF(x, " T", " F")
         ENDCASE
      NEXT
      cText += CHR(10)
      DBSKIP()
   ENDDO
   RETURN cText

// The memo texts do not travel through text files.
STATIC FUNCTION StripMemo(cText)
   RETURN STRTRAN(cText, "[a memo]", "[]")

STATIC FUNCTION Names(a)
   LOCAL cText := "", i
   FOR i := 1 TO LEN(a)
      cText += IIF(i > 1, " ", "") + "[" + a[i] + "]"
   NEXT
   RETURN cText

STATIC PROCEDURE ShowFile(cName)
   LOCAL nHandle := FOPEN(cName), cBuffer := SPACE(4096), nGot, cText, i, c
   nGot := FREAD(nHandle, @cBuffer, 4096)
   FCLOSE(nHandle)
   cText := CHR(10) + "  "
   FOR i := 1 TO nGot
      c := SUBSTR(cBuffer, i, 1)
      DO CASE
      CASE c == CHR(13)
         cText += "<CR>"
      CASE c == CHR(10)
         cText += "<LF>" + CHR(10) + "  "
      CASE c == CHR(26)
         cText += "<1A>"
      CASE c == CHR(9)
         cText += "<TAB>"
      OTHERWISE
         cText += c
      ENDCASE
   NEXT
   ?? cText
   RETURN

STATIC PROCEDURE WriteFile(cName, cText)
   LOCAL nHandle := FCREATE(cName)
   FWRITE(nHandle, cText)
   FCLOSE(nHandle)
   RETURN

// Prints the error and takes its default, so that the run goes on; an error that has no
// default breaks out to the caller's BEGIN SEQUENCE.
STATIC FUNCTION Report(e)
   ? "error:", e:SubSystem + "/" + LTRIM(STR(e:GenCode)) + "/" + LTRIM(STR(e:SubCode)), e:Description, ;
     e:Operation, IIF(e:OsCode != 0, "OS " + LTRIM(STR(e:OsCode)), "")
   IF !e:CanDefault
      BREAK(e)
   ENDIF
   RETURN .F.
