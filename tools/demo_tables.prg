// Sample tables for `make demo`, written with the run-time's own database layer in the current
// directory. tools/demo.sh damages two of them afterwards (a header record count that is too
// high, bytes after the end-of-file mark), because the database layer never writes such files.
//
//   notes     memo texts: short, empty, several blocks long, multi-line, bytes above 127
//   staff     records 2 and 5 deleted
//   badcount  five records; demo.sh makes the header claim fifty
//   garbage   five records; demo.sh appends bytes after the end-of-file mark
PROCEDURE Main
   LOCAL aStaff := {{"STAFFNO", "N", 5, 0}, {"NAME", "C", 20, 0}, {"SALARY", "N", 10, 2}, ;
                    {"ACTIVE", "L", 1, 0}, {"HIRED", "D", 8, 0}}

   DBCREATE("notes", {{"ID", "N", 4, 0}, {"TITLE", "C", 20, 0}, {"BODY", "M", 10, 0}})
   DBUSEAREA(.T., NIL, "notes")
   AddNote(1, "short", "A short memo.")
   AddNote(2, "empty", "")
   AddNote(3, "three blocks", REPLICATE("0123456789", 130))
   AddNote(4, "lines", "first line" + CHR(13) + CHR(10) + "second line" + CHR(13) + CHR(10) + "third")
   AddNote(5, "deleted, memo kept", "This record is deleted; its memo stays.")
   DBDELETE()
   AddNote(6, "high bytes", "K" + CHR(148) + "ln, Z" + CHR(129) + "rich, " + CHR(168) + "Qu" + CHR(130) + "?")
   DBCLOSEAREA()

   MakeStaff("staff", aStaff, {2, 5})
   MakeStaff("badcount", aStaff, {})
   MakeStaff("garbage", aStaff, {})
   RETURN

STATIC PROCEDURE AddNote(nId, cTitle, cBody)
   DBAPPEND()
   FIELDASSIGN(1, nId)
   FIELDASSIGN(2, cTitle)
   FIELDASSIGN(3, cBody)
   RETURN

STATIC PROCEDURE MakeStaff(cName, aStruct, aDeleted)
   LOCAL aRows := {{"Ada Lovelace", 5120.5, .T., STOD("19910301")}, ;
                   {"Charles Babbage", 4800, .F., STOD("19850715")}, ;
                   {"Grace Hopper", -12.25, .T., STOD("20000229")}, ;
                   {"Alan Turing", 9999999.99, .T., STOD("19990101")}, ;
                   {"Edsger Dijkstra", 0, .F., STOD("")}}
   LOCAL i
   DBCREATE(cName, aStruct)
   DBUSEAREA(.T., NIL, cName)
   FOR i := 1 TO LEN(aRows)
      DBAPPEND()
      FIELDASSIGN(1, i)
      FIELDASSIGN(2, aRows[i][1])
      FIELDASSIGN(3, aRows[i][2])
      FIELDASSIGN(4, aRows[i][3])
      FIELDASSIGN(5, aRows[i][4])
      IF ASCAN(aDeleted, i) > 0
         DBDELETE()
      ENDIF
   NEXT
   DBCLOSEAREA()
   RETURN
