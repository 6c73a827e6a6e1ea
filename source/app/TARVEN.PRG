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

FUNCTION ULECZ(cName, cCopy, lMark)
   LOCAL nPos := 0, lOk := .T., xFail, nTry := 0, nDone := 0, aDir, cTable, cMemo, cCase, lMemo, cBase, lLower, cObt, lMade := .F., lMarked := .F.
   PRIVATE WWW := cName

   IF cCopy == NIL .AND. ".DBF" $ UPPER(WWW)
      nPos := AT(".DBF", UPPER(WWW))
      IF nPos > 0
         WWW := SUBSTR(WWW, 1, nPos - 1)
      ENDIF
   ENDIF

   IF cCopy == NIL .AND. FILE(WWW + ".DBF")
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
      // every record, deleted ones included, with every field; then the copy is checked against
      // the table and forced to disk (ULECZ with a second argument does that; with a third one
      // it first leaves a note of the scratch name, so that a killed run's copy can be removed)
      IF lOk
         lMade := .T.
         lMarked := ULECZ(M->WWW, M->WWW_, .T.)
         TRY ; __DBCOPY(M->WWW_, {}, {|| .T.}, NIL, NIL, NIL, .F., NIL) ; xFail := ULECZ(M->WWW, M->WWW_) ; lOk := xFail == "" ; CATCH xFail ; lOk := .F. ; END
      ENDIF

      // The table becomes the .OLD file (its memo the .OBT file) and the copy takes the names the
      // table's files have on disk. Every step is checked; a failed one puts the table back.
      DBCLOSEAREA()
      // The names as stored on disk: the copy takes them, and the backups follow their case.
      cBase := WWW ; lLower := .F.
      IF lOk
         aDir := DIRECTORY(WWW + ".DBF")
         cTable := IF(LEN(aDir) > 0, aDir[1][1], WWW + ".DBF")
         cBase := SUBSTR(cTable, 1, LEN(cTable) - 4)
         lLower := SUBSTR(cTable, LEN(cTable) - 2) == "dbf"
         lMemo := FILE(WWW_ + ".DBT")
         aDir := DIRECTORY(WWW + ".DBT")
         cMemo := IF(LEN(aDir) > 0, aDir[1][1], cBase + IF(lLower, ".dbt", ".DBT"))
      ENDIF
      DBF___ := cBase + IF(lLower, ".old", ".OLD")
      cObt := cBase + IF(lLower, ".obt", ".OBT")
      // backups left by an earlier rebuild that completed
      IF lOk ; FERASE(DBF___) ; FERASE(cObt) ; ENDIF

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
         // the rebuilt table is in place; a backup that stays behind is reported, not hidden
         IF FERASE(DBF___) != 0 .OR. (FILE(cObt) .AND. FERASE(cObt) != 0)
            ? "--!-- " + WWW + ".DBF: przebudowana, ale kopia zapasowa " + DBF___ + " zostala (blad " + ;
              LTRIM(STR(FERROR())) + ")"
            ERRORLEVEL(1)
         ENDIF
      ELSE
         TVFAILED(WWW, xFail, nDone, cTable, cMemo, DBF___, cObt, lMade)
      ENDIF
      IF lMarked .AND. FERASE(WWW + ".TVS") != 0
         ? "--!-- " + WWW + ".DBF: notatka " + WWW + ".TVS zostala (blad " + LTRIM(STR(FERROR())) + ")"
         ERRORLEVEL(1)
      ENDIF
   ELSEIF cCopy == NIL
      ? "--?-- " + WWW + ".DBF"
   ENDIF

   RETURN IF(cCopy == NIL, .T., IF(lMark == .T., TVMARK(cName, cCopy), TVCHECKCOPY(cCopy)))

// Leaves NAME.TVS naming the scratch table, unless a file of that name is there already.
// Returns .T. when the note was made: only then may it be erased.
STATIC FUNCTION TVMARK(cName, cCopy)
   LOCAL nHandle

   IF FILE(cName + ".TVS")
      RETURN .F.
   ENDIF
   nHandle := FCREATE(cName + ".TVS")
   IF nHandle < 0
      RETURN .F.
   ENDIF
   FWRITE(nHandle, "TARVEN" + CHR(13) + CHR(10) + cCopy + CHR(13) + CHR(10))
   FCLOSE(nHandle)
   RETURN .T.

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

// A rebuild killed between its renames leaves the table under NAME.OLD (and its memo under
// NAME.OBT) with no NAME.DBF: put them back before MAIN looks for tables, so that the run then
// rebuilds them as usual.
INIT PROCEDURE TVRECOVER(cArg)
   LOCAL aOld, aNote, i, nPos, cName

   IF PCOUNT() != 1 .OR. VALTYPE(cArg) != "C"
      RETURN
   ENDIF
   SET(105, "LOWER")
   SET(106, "LOWER")
   SET(112, .T.)
   nPos := AT(".DBF", UPPER(cArg))
   cName := IF(cArg = "*", "*", IF(nPos > 0, LEFT(cArg, nPos - 1), cArg))
   aNote := DIRECTORY(cName + ".TVS")
   FOR i := 1 TO LEN(aNote)
      TVSCRATCHGONE(aNote[i][1])
   NEXT
   aOld := DIRECTORY(cName + ".OLD")
   FOR i := 1 TO LEN(aOld)
      TVRESTORE(aOld[i][1])
   NEXT
   RETURN

// Removes the scratch table a killed run named in its note (NAME.TVS), then the note. Its copy
// is never the only one: the table itself, or its backup, is still there. A file that does not
// start the way the note does is not ours and stays.
STATIC PROCEDURE TVSCRATCHGONE(cNote)
   LOCAL nHandle := FOPEN(cNote, 0), cText := SPACE(64), nRead, cCopy

   IF nHandle < 0
      RETURN
   ENDIF
   nRead := FREAD(nHandle, @cText, 64)
   FCLOSE(nHandle)
   cText := LEFT(cText, nRead)
   IF LEFT(cText, 8) != "TARVEN" + CHR(13) + CHR(10) .OR. AT(CHR(13), SUBSTR(cText, 9)) < 2
      RETURN
   ENDIF
   cCopy := SUBSTR(cText, 9, AT(CHR(13), SUBSTR(cText, 9)) - 1)
   IF FILE(cCopy + ".DBF")
      FERASE(cCopy + ".DBF")
   ENDIF
   IF FILE(cCopy + ".DBT")
      FERASE(cCopy + ".DBT")
   ENDIF
   FERASE(cNote)
   RETURN

// Puts back one table from its backup, under the names the backups' case gives.
STATIC PROCEDURE TVRESTORE(cOld)
   LOCAL cBase := LEFT(cOld, LEN(cOld) - 4), lLower := RIGHT(cOld, 3) == "old"
   LOCAL cTable := cBase + IF(lLower, ".dbf", ".DBF"), cMemo := cBase + IF(lLower, ".dbt", ".DBT")
   LOCAL cObt := cBase + IF(lLower, ".obt", ".OBT"), cCase, lBack := .T.

   // only a table's backup is put back: NAME.OLD may be some other file of the user's
   IF FILE(cTable) .OR. !TVISTABLE(cOld)
      RETURN
   ENDIF
   cCase := SET(105, "MIXED")
   IF FILE(cObt)
      // the memo may already have been replaced by the copy's: the original is the .OBT
      IF FILE(cMemo)
         FERASE(cMemo)
      ENDIF
      lBack := FRENAME(cObt, cMemo) == 0
   ENDIF
   // without its memo the table could not be opened: it then waits as .OLD for the next run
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
   RETURN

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
