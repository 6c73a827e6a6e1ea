// An address book written the way xBase programs are written: commands, an #include of the
// program's own header and #define. It creates a table, appends and replaces, indexes, seeks,
// lists, deletes, counts and copies to delimited text and back.
#include "cmdbook.ch"
#include "inkey.ch"

PROCEDURE Main()
   LOCAL nCount := 0, nAges := 0, nAverage := 0
   SET DELETED ON
   SET EXCLUSIVE ON
   DBCREATE(BOOK, {{"NAME", "C", 12, 0}, {"CITY", "C", 10, 0}, {"AGE", "N", 3, 0}})
   USE cmdbook NEW
   APPEND BLANK
   REPLACE name WITH "Smith", city WITH "Leeds", age WITH 41
   APPEND BLANK
   REPLACE name WITH "Jones", ;
           city WITH "York", ;
           age WITH 67
   APPEND BLANK
   REPLACE name WITH "Brown", city WITH "Leeds", age WITH 29
   APPEND BLANK
   REPL name WITH "Adams", city WITH "Bath", age WITH 55   && abbreviated
   ? "Records:", LASTREC()

   INDEX ON UPPER(name) TO cmdbname
   SEEK "JONES"
   ? "SEEK JONES:", FOUND()
   SHOW RECORD
   SEEK "NOBODY"
   ? "SEEK NOBODY:", FOUND(), EOF()

   REPLACE age WITH age + 1 FOR TRIM(city) == "Leeds"
   GO TOP
   ? "In name order:"
   LIST TRIM(name), age

   DELETE FOR age > 60
   COUNT TO nCount
   ? "Not deleted:", nCount
   SUM age TO nAges
   AVERAGE age TO nAverage
   ? "Sum and average of ages:", nAges, nAverage
   LOCATE FOR TRIM(city) == "Bath"
   ? "LOCATE Bath:", FOUND()
   SHOW RECORD

   COPY TO cmdbout FIELDS name, age DELIMITED
   USE
   DBCREATE("cmdback", {{"NAME", "C", 12, 0}, {"AGE", "N", 3, 0}})
   USE cmdback NEW
   APPEND FROM cmdbout DELIMITED
   ? "Read back:", LASTREC()
   LIST OFF
   CLOSE ALL
   CLEAN UP cmdback, "cmdbout.txt"
   ? "Cleaned:", FILE("cmdback.dbf"), FILE("cmdbout.txt"), K_ESC
RETURN
