// Keeps a table open for the end-to-end tests of tarven, as another program using it would:
//    vellum holdtable.prg TABLE EXCLUSIVE|SHARED|FLOCK RELEASEFILE
// opens the table (exclusively, shared, or shared with the whole file locked), writes "HELD"
// and keeps it until RELEASEFILE exists.
PROCEDURE MAIN(cTable, cMode, cRelease)
   DBUSEAREA(.T., NIL, cTable, "HOLD", cMode != "EXCLUSIVE", .F.)
   IF NETERR() .OR. FCOUNT() == 0
      OUTSTD("CANNOT OPEN" + CHR(10))
      ERRORLEVEL(3)
      RETURN
   ENDIF
   IF cMode == "FLOCK" .AND. !FLOCK()
      OUTSTD("CANNOT LOCK" + CHR(10))
      ERRORLEVEL(3)
      RETURN
   ENDIF
   OUTSTD("HELD" + CHR(10))
   DO WHILE !FILE(cRelease)
      INKEY(0.05)
   ENDDO
   DBCLOSEAREA()
   OUTSTD("RELEASED" + CHR(10))
   RETURN
