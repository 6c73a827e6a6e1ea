// TARVEN: rebuilds ("heals") DBF tables. Started with the name of a table, it copies the table
// record by record into a scratch table and puts the copy in the table's place; started with an
// argument beginning with "*", it does that for every table of the current directory.
//
// The lines of MAIN and ULECZ are part of the program's interface: PROCLINE() and the error
// reports name them, so every statement keeps the line it has here.
//
// Progress is printed in Polish:
//    ---POCZATEK---       start
//    lecze <name>.DBF     rebuilding a table
//    ---KONIEC---         end
PROCEDURE MAIN
   SET(105, "LOWER")                   // SET_FILECASE: file names in lower case
   SET(106, "LOWER")                   // SET_DIRCASE
   SET(112, .T.)                       // SET_TRIMFILENAME
   PARAMETERS WWW

   // Clear the screen and any pending GET list; with no argument, or with more than one, say
   // so and stop.

   SETCOLOR("")
   SCROLL() ; SETPOS(0, 0) ; READKILL(.T.) ; GETLIST := {}
   IF PCOUNT() != 1
      // one argument: a table name, or "*" for every table
      ? "Brak parametru (nazwy pliku)"
      RETURN
   ENDIF

   SETCOLOR("")
   SCROLL() ; SETPOS(0, 0) ; READKILL(.T.) ; GETLIST := {}
   ?? "---POCZATEK---"
   IF WWW = "*"
      AKAT := DIRECTORY("*.DBF")
      // the list is taken once: renaming the tables does not disturb the loop
      A := LEN(AKAT)
      IF A <= 0
         ? "Wychodze - brak plikow *.DBF"
         RETURN
      ENDIF

      FOR I := 1 TO A
         PPP := UPPER(AKAT[I][1])
         ULECZ(PPP)
      NEXT
   ELSE
      ULECZ(WWW)
   ENDIF
   ? "---KONIEC---"
   ?

   RETURN

FUNCTION ULECZ(cName, xCopy, cStep)
   LOCAL nPos := 0, lOk := .T., xFail, nTry := 0, nDone := 0, aDir, cTable, cMemo, cCase, lMemo, cBase, lLower, cObt, lMade := .F., lMarked := .F., cOld, aHeal := {}, cNote
   PRIVATE WWW := cName

   IF xCopy == NIL .AND. ".DBF" $ UPPER(WWW)
      nPos := AT(".DBF", UPPER(WWW))
      IF nPos > 0
         WWW := SUBSTR(WWW, 1, nPos - 1)
      ENDIF
   ENDIF

   IF xCopy == NIL .AND. FILE(WWW + ".DBF")
      ? "lecze " + WWW + ".DBF"
      TRY ; DBUSEAREA(.F., NIL, WWW, "TVTABLE", NIL, .F., NIL) ; CATCH xFail ; lOk := .F. ; END   // C.DBF: not area C
      WWW_ := IF(LEN(M->WWW) > 7, SUBSTR(M->WWW, 1, 7), M->WWW) + "_"   // M->: not a field named WWW
      // The scratch name must belong to no file yet, the table's own included: the copy would
      // overwrite that file and the renames below would then move it.
      DO WHILE nTry < 36 .AND. (FILE(M->WWW_ + ".DBF") .OR. FILE(M->WWW_ + ".DBT"))
         nTry++
         WWW_ := SUBSTR(M->WWW, 1, 6) + SUBSTR("123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0", nTry, 1) + "_"
      ENDDO
      IF lOk .AND. (FILE(M->WWW_ + ".DBF") .OR. FILE(M->WWW_ + ".DBT"))
         lOk := .F.
         xFail := "brak wolnej nazwy dla kopii"
      ENDIF

      // The names as stored on disk: the copy takes them, and the backups follow their case.
      // The original goes aside under a name no file has, so that no earlier backup (one kept
      // by a rebuild that healed the table) is ever replaced.
      // (The table is open: M-> reads the memory variable, not a field named WWW.)
      cBase := M->WWW ; lLower := .F.
      IF lOk
         aDir := DIRECTORY(M->WWW + ".DBF")
         cTable := IF(LEN(aDir) > 0, aDir[1][1], M->WWW + ".DBF")
         cBase := SUBSTR(cTable, 1, LEN(cTable) - 4)
         lLower := SUBSTR(cTable, LEN(cTable) - 2) == "dbf"
         aDir := DIRECTORY(M->WWW + ".DBT")
         cMemo := IF(LEN(aDir) > 0, aDir[1][1], cBase + IF(lLower, ".dbt", ".DBT"))
         aDir := ULECZ(cBase, lLower, "BACKUP")
         lOk := LEN(aDir) == 2
         xFail := "brak wolnej nazwy dla kopii zapasowej"
      ENDIF
      IF lOk
         cOld := aDir[1]
         cObt := aDir[2]
         // The note names the scratch table and the backup while they exist, so that a run
         // killed in between is completed by the next one; without it there is no rebuild.
         aDir := ULECZ(M->WWW, {M->WWW_, cOld, cObt}, "MARK")
         cNote := aDir[1]
         xFail := aDir[2]
         lMarked := xFail == ""
         lOk := lMarked
      ENDIF
      // every record, deleted ones included, with every field; then the copy is checked against
      // the table and forced to disk, and what reading the table healed is taken from it
      IF lOk
         lMade := .T.
         TRY
            ULECZ(M->WWW, M->WWW_, "GUARD")
            __DBCOPY(M->WWW_, {}, {|| .T.}, NIL, NIL, NIL, .F., NIL)
            xFail := ULECZ(M->WWW, M->WWW_, "CHECK")
            lOk := xFail == ""
            aHeal := ULECZ(M->WWW, M->WWW_, "HEALED")
            // the note learns whether the backup goes at the end, for a run killed before that
            ULECZ(cNote, aHeal, "DECIDE")
         CATCH xFail
            lOk := .F.
         END
      ENDIF

      // The table becomes the backup (its memo the memo's backup) and the copy takes the names
      // the table's files have on disk. Every step is checked; a failed one puts the table back.
      DBCLOSEAREA()
      DBF___ := cOld
      // a copy that failed goes before anything is renamed (only one this run made)
      IF !lOk .AND. lMade
         FERASE(WWW_ + ".DBF")
         FERASE(WWW_ + ".DBT")
      ENDIF
      IF lOk
         lMemo := FILE(WWW_ + ".DBT")
      ENDIF

      DBF := WWW + ".DBF"
      cCase := SET(105, "MIXED")
      IF lOk
         lOk := FRENAME(DBF, DBF___) == 0
         xFail := "FRENAME " + DBF + " " + DBF___
         nDone := IF(lOk, 1, nDone)
      ENDIF
      IF lOk .AND. lMemo .AND. FILE(cMemo)
         lOk := FRENAME(cMemo, cObt) == 0
         xFail := "FRENAME " + cMemo + " " + cObt
         nDone := IF(lOk, 2, nDone)
      ENDIF
      IF lOk .AND. lMemo
         lOk := FRENAME(WWW_ + ".DBT", cMemo) == 0
         xFail := "FRENAME " + WWW_ + ".DBT " + cMemo
         nDone := IF(lOk, 3, nDone)
      ENDIF

      DBF_ := WWW_ + ".DBF"
      IF lOk
         lOk := FRENAME(DBF_, cTable) == 0
         xFail := "FRENAME " + DBF_ + " " + cTable
      ENDIF
      SET(105, cCase)

      IF lOk
         TVDONE(WWW, aHeal, DBF___, cObt)
      ELSE
         TVFAILED(WWW, xFail, nDone, cTable, cMemo, DBF___, cObt, lMade)
      ENDIF
      IF lMarked .AND. FERASE(cNote) != 0
         ? "--!-- " + WWW + ".DBF: notatka " + cNote + " zostala (blad " + LTRIM(STR(FERROR())) + ")"
         ERRORLEVEL(1)
      ENDIF
   ELSEIF xCopy == NIL
      ? "--?-- " + WWW + ".DBF"
   ENDIF

   RETURN IF(xCopy == NIL, .T., TVSTEP(cName, xCopy, cStep))

// The steps ULECZ takes by calling itself with a step name (a function named in ULECZ before
// the rebuild's own names would change the order of the module's first symbols).
STATIC FUNCTION TVSTEP(cName, xCopy, cStep)
   DO CASE
   CASE cStep == "BACKUP"
      RETURN TVBACKUPNAME(cName, xCopy)
   CASE cStep == "MARK"
      RETURN TVMARK(cName, xCopy)
   CASE cStep == "CHECK"
      RETURN TVCHECKCOPY(xCopy)
   CASE cStep == "HEALED"
      RETURN VL_DBFDAMAGE()
   CASE cStep == "DECIDE"
      RETURN TVDECIDE(cName, xCopy)
   CASE cStep == "GUARD"
      // inside the copy's TRY, which puts the error block back when it ends
      RETURN ERRORBLOCK({|e| TVGUARD(e)})
   ENDCASE
   RETURN NIL

// The backup names of a table (base name as on disk): NAME.OLD and NAME.OBT when neither file
// exists, else the first free pair NAME.OL1 / NAME.OB1 ... NAME.OLZ / NAME.OBZ; {} when none is.
STATIC FUNCTION TVBACKUPNAME(cBase, lLower)
   LOCAL cMarks := " 123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", i, cMark, cOld, cObt

   FOR i := 1 TO LEN(cMarks)
      cMark := SUBSTR(cMarks, i, 1)
      cOld := cBase + "." + IF(cMark == " ", "OLD", "OL" + cMark)
      cObt := cBase + "." + IF(cMark == " ", "OBT", "OB" + cMark)
      IF lLower
         cOld := LEFT(cOld, LEN(cBase)) + LOWER(SUBSTR(cOld, LEN(cBase) + 1))
         cObt := LEFT(cObt, LEN(cBase)) + LOWER(SUBSTR(cObt, LEN(cBase) + 1))
      ENDIF
      IF !FILE(cOld) .AND. !FILE(cObt)
         RETURN {cOld, cObt}
      ENDIF
   NEXT
   RETURN {}

// Leaves a note naming the scratch table and the backup names: NAME.TVS, or NAME.TV1 to
// NAME.TV9 when that name belongs to another file, which is never written over. The note
// appears whole or not at all. Returns {cNote, ""} when it was made (only then may it be
// erased), else {"", why not}.
STATIC FUNCTION TVMARK(cName, aNote)
   LOCAL cText := "TARVEN" + CHR(13) + CHR(10), i, cNote

   FOR i := 1 TO LEN(aNote)
      cText += aNote[i] + CHR(13) + CHR(10)
   NEXT
   FOR i := 0 TO 9
      cNote := cName + IF(i == 0, ".TVS", ".TV" + STR(i, 1))
      IF !FILE(cNote)
         IF VL_FILENEW(cNote, cText)
            RETURN {cNote, ""}
         ENDIF
         RETURN {"", "nie da sie zapisac notatki " + cNote + " (blad " + LTRIM(STR(FERROR())) + ")"}
      ENDIF
   NEXT
   RETURN {"", "brak wolnej nazwy dla notatki " + cName + ".TVS"}

// The copy made by __DBCOPY, checked against the table still open in the current work area: it
// must hold the same number of records, and its files must reach the disk. Returns "" or why
// the copy is unusable.
STATIC FUNCTION TVCHECKCOPY(cCopy)
   LOCAL nCount := LASTREC(), nCopied := -1, nArea := SELECT(), cWhy := ""

   DBUSEAREA(.T., NIL, cCopy, "TVCOPY", .F., .T., NIL)
   nCopied := LASTREC()
   DBCLOSEAREA()
   DBSELECT(nArea)
   IF nCopied != nCount
      cWhy := "kopia ma " + LTRIM(STR(nCopied)) + " rekordow zamiast " + LTRIM(STR(nCount))
   ELSEIF !VL_FILESYNC(cCopy + ".DBF") .OR. (FILE(cCopy + ".DBT") .AND. !VL_FILESYNC(cCopy + ".DBT"))
      cWhy := "kopii nie da sie zapisac na dysk (blad " + LTRIM(STR(FERROR())) + ")"
   ENDIF
   RETURN cWhy

// The error block of the copy. A number the copy cannot write as it stands (its bytes held more
// than the field does) takes the asterisks that mark it, as its canonical form: reading the table
// noted it, so the original is kept. Every other error ends the copy.
STATIC FUNCTION TVGUARD(e)
   IF e:GenCode == 34 .AND. e:CanDefault
      RETURN .F.
   ENDIF
   BREAK(e)
   RETURN .F.

// Whether the original must be kept: when reading healed anything a copy loses. When it need
// not, the note gets the line "ERASE", so that a run killed after its renames but before it
// erased the backup is finished by the next one; without that line the backup is kept.
STATIC FUNCTION TVDECIDE(cNote, aHeal)
   LOCAL i, lKeep := .F., nHandle

   FOR i := 1 TO LEN(aHeal)
      lKeep := lKeep .OR. aHeal[i][6]
   NEXT
   IF !lKeep
      nHandle := FOPEN(cNote, 2)
      IF nHandle >= 0
         FSEEK(nHandle, 0, 2)
         FWRITE(nHandle, "ERASE" + CHR(13) + CHR(10))
         FCLOSE(nHandle)
         VL_FILESYNC(cNote)
      ENDIF
   ENDIF
   RETURN lKeep

// A rebuild that succeeded: says what reading the table healed, and keeps the original as the
// backup when the copy does not hold everything its bytes held; otherwise the backup goes.
STATIC PROCEDURE TVDONE(cName, aHeal, cOld, cObt)
   LOCAL i, lKeep := .F.

   FOR i := 1 TO LEN(aHeal)
      ? "   naprawiono: " + TVHEALTEXT(aHeal[i])
      lKeep := lKeep .OR. aHeal[i][6]
   NEXT
   IF lKeep
      ? "   oryginal zachowany jako " + cOld + IF(FILE(cObt), " i " + cObt, "")
   ELSEIF FERASE(cOld) != 0 .OR. (FILE(cObt) .AND. FERASE(cObt) != 0)
      // the rebuilt table is in place; a backup that stays behind is reported, not hidden
      ? "--!-- " + cName + ".DBF: przebudowana, ale kopia zapasowa " + cOld + " zostala (blad " + ;
        LTRIM(STR(FERROR())) + ")"
      ERRORLEVEL(1)
   ENDIF
   RETURN

// One kind of healing as words: {cKind, nCount, aRecords, nFrom, nTo, lKeep, nRecords}.
STATIC FUNCTION TVHEALTEXT(aRow)
   LOCAL cKind := aRow[1], n := aRow[2], cText, cRecs := "", i

   FOR i := 1 TO LEN(aRow[3])
      cRecs += IF(i > 1, ", ", "") + LTRIM(STR(aRow[3][i]))
   NEXT
   IF LEN(aRow) >= 7 .AND. aRow[7] > LEN(aRow[3])
      cRecs += ", ..."
   ENDIF
   cRecs := IF(EMPTY(cRecs), "", " (rek. " + cRecs + ")")
   DO CASE
   CASE cKind == "HEADERLEN"
      cText := "dlugosc naglowka " + LTRIM(STR(aRow[4])) + " -> " + LTRIM(STR(aRow[5]))
   CASE cKind == "COUNT"
      cText := "licznik rekordow w naglowku " + LTRIM(STR(aRow[4])) + " -> " + LTRIM(STR(aRow[5]))
   CASE cKind == "AFTEREOF"
      cText := TVCOUNT(n, "bajt", "bajty", "bajtow") + " za znacznikiem konca pliku"
   CASE cKind == "PARTIAL"
      cText := "niepelny rekord na koncu (" + TVCOUNT(n, "bajt", "bajty", "bajtow") + ")"
   CASE cKind == "GARBAGE"
      cText := TVCOUNT(n, "rekord", "rekordy", "rekordow") + " smieci na koncu"
   CASE cKind == "FLAG"
      cText := TVCOUNT(n, "bledny znacznik usuniecia", "bledne znaczniki usuniecia", "blednych znacznikow usuniecia") + cRecs
   CASE cKind == "NUMBER"
      cText := TVCOUNT(n, "liczba", "liczby", "liczb") + cRecs
   CASE cKind == "DATE"
      cText := TVCOUNT(n, "data", "daty", "dat") + cRecs
   CASE cKind == "LOGICAL"
      cText := TVCOUNT(n, "wartosc logiczna", "wartosci logiczne", "wartosci logicznych") + cRecs
   CASE cKind == "MEMO"
      cText := TVCOUNT(n, "wskaznik memo", "wskazniki memo", "wskaznikow memo") + cRecs
   OTHERWISE
      cText := LOWER(cKind) + " " + LTRIM(STR(n)) + cRecs
   ENDCASE
   RETURN cText

// n with the noun in the Polish form for that number: 1 rekord, 2-4 rekordy, 5 rekordow.
STATIC FUNCTION TVCOUNT(n, cOne, cFew, cMany)
   LOCAL nTen := n % 10, nHundred := n % 100, cNoun

   IF n == 1
      cNoun := cOne
   ELSEIF nTen >= 2 .AND. nTen <= 4 .AND. (nHundred < 12 .OR. nHundred > 14)
      cNoun := cFew
   ELSE
      cNoun := cMany
   ENDIF
   RETURN LTRIM(STR(n)) + " " + cNoun

// A rebuild that failed: undoes the renames that succeeded (nDone of them, in reverse), removes the
// copy if one was made, says why, and makes the program's exit code 1.
STATIC PROCEDURE TVFAILED(cName, xFail, nDone, cTable, cMemo, cOld, cObt, lMade)
   LOCAL cCase := SET(105, "MIXED"), lBack := .T.

   IF nDone >= 3
      lBack := FRENAME(cMemo, WWW_ + ".DBT") == 0 .AND. lBack
   ENDIF
   IF nDone >= 2
      lBack := FRENAME(cObt, cMemo) == 0 .AND. lBack
   ENDIF
   IF nDone >= 1
      lBack := FRENAME(cOld, cTable) == 0 .AND. lBack
   ENDIF
   SET(105, cCase)
   // the scratch files are removed only when this run made them: the name may be another table's
   IF lBack .AND. lMade
      FERASE(WWW_ + ".DBF")
      FERASE(WWW_ + ".DBT")
   ENDIF
   ? "--!-- " + cName + ".DBF: " + TVREASON(xFail) + ;
     IF(lBack, "; tabela bez zmian", "; UWAGA: tabela zostala jako " + cOld)
   ERRORLEVEL(1)
   RETURN

// The reason of a failure as one line: an Error object's description, operation, file and
// operating-system code, or the text it already is.
STATIC FUNCTION TVREASON(xFail)
   LOCAL cWhy

   IF VALTYPE(xFail) == "C"
      RETURN xFail
   ENDIF
   IF VALTYPE(xFail) != "O"
      RETURN "blad"
   ENDIF
   cWhy := IF(VALTYPE(xFail:Description) == "C", xFail:Description, "blad")
   IF VALTYPE(xFail:Operation) == "C" .AND. !EMPTY(xFail:Operation)
      cWhy += " (" + xFail:Operation + ")"
   ENDIF
   IF VALTYPE(xFail:FileName) == "C" .AND. !EMPTY(xFail:FileName)
      cWhy += ": " + xFail:FileName
   ENDIF
   IF VALTYPE(xFail:OsCode) == "N" .AND. xFail:OsCode != 0
      cWhy += " (kod " + LTRIM(STR(xFail:OsCode)) + ")"
   ENDIF
   RETURN cWhy

// A rebuild killed before it ended leaves its note (NAME.TVS, or NAME.TV1 to NAME.TV9 when that
// name was taken): the next run removes the scratch
// table the note names and, when the table was caught between its renames, puts it back from
// the backup the note names, before MAIN looks for tables; the run then rebuilds it as usual.
INIT PROCEDURE TVRECOVER(cArg)
   LOCAL aNote, i, nPos, cName

   IF PCOUNT() != 1 .OR. VALTYPE(cArg) != "C"
      RETURN
   ENDIF
   SET(105, "LOWER")
   SET(106, "LOWER")
   SET(112, .T.)
   nPos := AT(".DBF", UPPER(cArg))
   cName := IF(cArg = "*", "*", IF(nPos > 0, LEFT(cArg, nPos - 1), cArg))
   // a note being written when the run was killed: whole notes are made from these
   aNote := DIRECTORY(cName + ".TV?~")
   FOR i := 1 TO LEN(aNote)
      IF TVOURNOTE(aNote[i][1])
         FERASE(aNote[i][1])
      ENDIF
   NEXT
   aNote := DIRECTORY(cName + ".TV?")
   FOR i := 1 TO LEN(aNote)
      TVRECOVERNOTE(aNote[i][1])
   NEXT
   RETURN

// True when the file is empty or starts the way our notes do.
STATIC FUNCTION TVOURNOTE(cFile)
   LOCAL nHandle := FOPEN(cFile, 0), cHead := SPACE(6), nRead

   IF nHandle < 0
      RETURN .F.
   ENDIF
   nRead := FREAD(nHandle, @cHead, 6)
   FCLOSE(nHandle)
   RETURN nRead == 0 .OR. (nRead == 6 .AND. cHead == "TARVEN")

// Completes the rebuild a note names: "TARVEN", the scratch name, and (from this version on) the
// names of the table's backup and its memo's. The scratch copy is never the only one: the table
// itself, or its backup, is still there. A note that does not start that way is not ours and
// stays; one of ours that cannot be used (empty, cut short) is reported, since its scratch
// files may still be there, and stays for the user to look at.
STATIC PROCEDURE TVRECOVERNOTE(cNote)
   LOCAL nHandle := FOPEN(cNote, 0), cText := SPACE(1024), nRead, aLines := {}, nAt, cCopy, cOld, cObt
   LOCAL cBase := LEFT(cNote, LEN(cNote) - 4), lLower, cTable, aOld

   IF nHandle < 0
      RETURN
   ENDIF
   nRead := FREAD(nHandle, @cText, 1024)
   FCLOSE(nHandle)
   cText := LEFT(cText, nRead)
   DO WHILE (nAt := AT(CHR(13) + CHR(10), cText)) > 0
      AADD(aLines, LEFT(cText, nAt - 1))
      cText := SUBSTR(cText, nAt + 2)
   ENDDO
   // an empty NAME.TVS is a note an earlier version was killed in the middle of writing
   IF nRead == 0 .AND. !(UPPER(RIGHT(cNote, 4)) == ".TVS")
      RETURN
   ENDIF
   IF nRead > 0 .AND. (LEN(aLines) == 0 .OR. !(aLines[1] == "TARVEN")) .AND. !(LEFT(cText, 6) == "TARVEN")
      RETURN
   ENDIF
   IF LEN(aLines) < 2 .OR. EMPTY(aLines[2])
      OUTERR("--!-- " + cNote + ": notatka TARVEN bez nazwy kopii (przerwany zapis); " + ;
             "pliki kopii roboczej moga zostac, notatke usun recznie" + CHR(10))
      ERRORLEVEL(1)
      RETURN
   ENDIF
   cCopy := aLines[2]
   IF FILE(cCopy + ".DBF")
      FERASE(cCopy + ".DBF")
   ENDIF
   IF FILE(cCopy + ".DBT")
      FERASE(cCopy + ".DBT")
   ENDIF
   // The backups' names are as on disk, and the table's follow their case. Notes of earlier
   // versions name no backup: theirs was NAME.OLD.
   IF LEN(aLines) >= 4
      cOld := aLines[3]
      cObt := aLines[4]
   ELSE
      aOld := DIRECTORY(cBase + ".OLD")
      cOld := IF(LEN(aOld) > 0, aOld[1][1], cBase + ".OLD")
      cObt := LEFT(cOld, LEN(cOld) - 2) + IF(RIGHT(cOld, 1) == "d", "bt", "BT")
   ENDIF
   lLower := SUBSTR(cOld, LEN(cOld) - 2, 1) == "o"
   cTable := LEFT(cOld, LEN(cOld) - 3) + IF(lLower, "dbf", "DBF")
   IF !FILE(cTable) .AND. FILE(cOld)
      IF !TVRESTORE(cOld, cObt, cTable)
         RETURN
      ENDIF
   ELSEIF FILE(cOld) .AND. LEN(aLines) >= 5 .AND. aLines[5] == "ERASE"
      // the run ended after its renames, and its backup was not to be kept: the table is the copy
      IF FERASE(cOld) != 0 .OR. (FILE(cObt) .AND. FERASE(cObt) != 0)
         OUTERR("--!-- " + cTable + ": kopia zapasowa " + cOld + " zostala (blad " + LTRIM(STR(FERROR())) + ")" + CHR(10))
         ERRORLEVEL(1)
      ENDIF
   ELSEIF FILE(cOld)
      // the run ended after its renames, and meant to keep the backup or had not decided: it stays
      OUTERR("--+-- " + cTable + ": kopia zapasowa " + cOld + " z przerwanej przebudowy zostala" + CHR(10))
   ENDIF
   FERASE(cNote)
   RETURN

// Puts back one table from its backup (and its memo from the memo's backup). False when it
// cannot: the table then waits under the backup's name, and the note stays.
STATIC FUNCTION TVRESTORE(cOld, cObt, cTable)
   LOCAL cMemo := LEFT(cTable, LEN(cTable) - 1) + IF(RIGHT(cTable, 1) == "f", "t", "T"), cCase, lBack := .T.

   // only a table's backup is put back: the file may be some other file of the user's
   IF !TVISTABLE(cOld)
      RETURN .F.
   ENDIF
   cCase := SET(105, "MIXED")
   IF FILE(cObt)
      // the memo may already have been replaced by the copy's: the original is the backup
      IF FILE(cMemo)
         FERASE(cMemo)
      ENDIF
      lBack := FRENAME(cObt, cMemo) == 0
   ENDIF
   // without its memo the table could not be opened: it then waits as the backup for the next run
   IF lBack
      lBack := FRENAME(cOld, cTable) == 0
   ENDIF
   SET(105, cCase)
   IF lBack
      OUTERR("--+-- " + cTable + ": przywrocona z " + cOld + " (przerwana przebudowa)" + CHR(10))
   ELSE
      OUTERR("--!-- " + cTable + ": nie da sie przywrocic z " + cOld + CHR(10))
      ERRORLEVEL(1)
   ENDIF
   RETURN lBack

// True when the file starts like a table this run-time opens: a version byte it knows, a header
// holding at least one field descriptor, and a record longer than its deletion flag.
STATIC FUNCTION TVISTABLE(cFile)
   LOCAL nHandle := FOPEN(cFile, 0), cHead := SPACE(32), nRead

   IF nHandle < 0
      RETURN .F.
   ENDIF
   nRead := FREAD(nHandle, @cHead, 32)
   FCLOSE(nHandle)
   RETURN nRead == 32 .AND. ASCAN({3, 48, 131, 245}, ASC(cHead)) > 0 .AND. ;
          ASC(SUBSTR(cHead, 9, 1)) + 256 * ASC(SUBSTR(cHead, 10, 1)) >= 65 .AND. ;
          ASC(SUBSTR(cHead, 11, 1)) + 256 * ASC(SUBSTR(cHead, 12, 1)) >= 2
