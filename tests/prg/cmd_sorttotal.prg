// SORT, TOTAL and DELIMITED WITH written as commands: a sort on several keys (descending,
// case-insensitive, stable, with a scope) into a new table that keeps deleted marks and memos,
// totals of runs of a key, delimited text with a delimiter of the program's choice and back,
// and the errors: a sort or copy onto the open source table, an unknown key field, a sum too
// wide for its field, a TOTAL of a text field.
PROCEDURE Main()
   LOCAL i, e, aRows := { ;
      {"bob", 10, "Oslo"}, {"Al", 20, "Rome"}, {"carl", 30, "Oslo"}, ;
      {"al", 5, "Rome"}, {"Bob", 15, "Oslo"}, {"dan", 25, "Rome"}, {"al", 7, "Rome"}}
   DBCREATE("people", {{"NAME", "C", 6, 0}, {"AGE", "N", 3, 0}, {"CITY", "C", 4, 0}, {"NOTE", "M", 10, 0}})
   USE people EXCLUSIVE
   FOR i := 1 TO LEN(aRows)
      APPEND BLANK
      REPLACE name WITH aRows[i][1], age WITH aRows[i][2], city WITH aRows[i][3], ;
              note WITH "memo " + LTRIM(STR(i))
   NEXT
   DELETE RECORD 3
   GO 2

   ? "SORT ON name/C, age/D (equal keys keep their order):"
   SORT TO sorted ON name/C, age /D
   ? "Source still at", RECNO(), "of", LASTREC()
   ShowTable("sorted")

   ? "SORT ON city/D, name FOR age > 9 (exact case):"
   SORT ON city/D, name TO sorted2 FOR age > 9
   ShowTable("sorted2")

   ? "SORT ON city (a sort is stable):"
   SORT TO sorted4 ON city
   ShowTable("sorted4")

   ? "SORT NEXT 3 from record 2:"
   GO 2
   SORT TO sorted3 ON people->name NEXT 3
   ShowTable("sorted3")

   ? "TOTAL ON city FIELDS age, in city order:"
   INDEX ON city TO pcity
   TOTAL ON city TO totals FIELDS age
   ShowTable("totals")
   ? "TOTAL ON city WHILE city = 'Oslo' (no FIELDS):"
   GO TOP
   TOTAL TO totals2 ON city WHILE city = "Oslo"
   ShowTable("totals2")
   SET INDEX TO

   ? "COPY TO ... DELIMITED WITH and APPEND FROM back:"
   COPY TO withbar.txt FIELDS name, age DELIMITED WITH "|" FOR age < 11
   GO TOP
   COPY TO blanks.txt FIELDS name, age, city DELIMITED WITH BLANK NEXT 2
   COPY TO tabs.tsv FIELDS name, city DELIMITED WITH TAB RECORD 4
   // a delimiter written as a bare character
   COPY TO tilde.txt FIELDS name, age DELIMITED WITH ~ RECORD 4
   ? ShowText("withbar.txt")
   ? ShowText("blanks.txt")
   ? ShowText("tabs.tsv")
   ? ShowText("tilde.txt")
   ? "The driver's own delimiter and separator are back:", VL_TEXTDELIM()[1], VL_TEXTDELIM()[2]
   DBCREATE("back", {{"NAME", "C", 6, 0}, {"AGE", "N", 3, 0}, {"CITY", "C", 4, 0}})
   USE back NEW
   APPEND FROM withbar.txt DELIMITED WITH |
   APPEND FROM tabs.tsv DELIMITED WITH TAB
   GO TOP
   DO WHILE !EOF()
      ? RECNO(), name, age, city
      SKIP
   ENDDO
   CLOSE
   SELECT people

   ? "Errors:"
   ErrorBlock({|e| Break(e)})
   BEGIN SEQUENCE
      SORT TO people ON name
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Operation
      ? e:Description
   END SEQUENCE
   BEGIN SEQUENCE
      COPY TO people.dbf
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Operation
   END SEQUENCE
   GO 1
   ? "Source intact:", LASTREC(), AREAUSED(), TRIM(name), note
   BEGIN SEQUENCE
      SORT TO nothing ON nosuch/D
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Operation, e:Description
   END SEQUENCE
   ? "No table made:", FILE("nothing.dbf")
   BEGIN SEQUENCE
      TOTAL ON city TO badsum FIELDS name
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Operation, e:Description
   END SEQUENCE
   REPLACE ALL age WITH 900 FOR city = "Oslo"
   SET INDEX TO pcity
   GO 4
   BEGIN SEQUENCE
      TOTAL ON city TO overflow FIELDS age
   RECOVER USING e
      ? e:SubSystem, e:GenCode, e:SubCode, e:Description
   END SEQUENCE
   ? "After the overflow: area", SELECT(), ALIAS(), "record", RECNO()
   USE overflow EXCLUSIVE
   ? "The target is closed and can be opened:", LASTREC(), "record(s)"
   CLOSE DATABASES
RETURN

STATIC PROCEDURE ShowTable(cFile)
   USE (cFile) NEW
   DO WHILE !EOF()
      ? RECNO(), name, age, city, note, DELETED()
      SKIP
   ENDDO
   CLOSE
   SELECT people
RETURN

STATIC FUNCTION ShowText(cFile)
   LOCAL h := FOPEN(cFile), cText := FREADSTR(h, 500)
   FCLOSE(h)
   RETURN STRTRAN(STRTRAN(cText, CHR(13) + CHR(10), "/"), CHR(9), "<TAB>")
