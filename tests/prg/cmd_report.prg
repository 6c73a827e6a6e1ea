// A report written in commands: filters, orders, soft seeks, scoped COUNT, SUM and AVERAGE,
// LOCATE and CONTINUE, DISPLAY, SET CENTURY and SET DATE, STORE, and PROCLINE on a command
// that spans lines.
#include "set.ch"
#define REGIONS {"North", "South", "East"}

PROCEDURE Main()
   LOCAL i, nCount, nSum, nAvg, nBig, nSmall, aRegions := REGIONS
   STORE 0 TO nCount, nSum, nAvg
   DBCREATE("sales", {{"REGION", "C", 5, 0}, {"AMOUNT", "N", 7, 2}, {"SOLD", "D", 8, 0}})
   USE sales EXCLUSIVE
   FOR i := 1 TO 9
      APPEND BLANK
      REPLACE region WITH aRegions[(i % 3) + 1], ;
              amount WITH i * 10.5, ;
              sold WITH STOD("20240101") + i
   NEXT
   INDEX ON region + STR(amount, 7, 2) TO salesreg
   INDEX ON amount TO salesamt DESCENDING
   SET INDEX TO salesreg, salesamt
   SET ORDER TO 2
   GO TOP
   ? "Largest:", amount
   SET ORDER TO 1
   SEEK "S" SOFTSEEK
   ? "Soft seek S:", FOUND(), TRIM(region), amount
   SEEK "West"
   ? "West:", FOUND(), EOF()

   COUNT TO nCount FOR region = "North"
   SUM amount TO nSum FOR region = "North"
   AVERAGE amount TO nAvg FOR region = "North"
   ? "North:", nCount, nSum, nAvg
   SUM amount, 1 TO nBig, nSmall WHILE region = "East" REST
   ? "East from the top after the average:", nBig, nSmall

   SET FILTER TO amount > 50
   COUNT TO nCount
   ? "Over 50:", nCount
   SET FILTER TO
   LOCATE FOR amount > 80
   ? "First over 80:", amount, RECNO()
   CONTINUE
   ? "Next over 80:", FOUND(), amount
   CONTINUE
   ? "No more:", FOUND(), EOF()

   SET ORDER TO 0
   GO 4
   DISPLAY region, amount
   SKIP 2
   DISPLAY OFF amount
   GO BOTTOM
   ? "Bottom:", RECNO()

   SET DATE BRITISH
   ? "British:", sold
   SET CENTURY ON
   ? "With century:", sold, SET(_SET_DATEFORMAT)
   SET DATE ANSI
   ? "ANSI:", sold
   SET CENTURY OFF
   ? "No century:", sold

   DELETE RECORD 1
   RECALL ALL
   COUNT TO nCount FOR DELETED()
   ? "Deleted after RECALL ALL:", nCount
   ? "Line:", PROCLINE(), ;
     "of a statement on two lines"
   CLOSE DATABASES
   ERASE sales.dbf
   ERASE salesreg.ntx
   ERASE salesamt.ntx
   ? "Left:", FILE("sales.dbf"), FILE("salesreg.ntx")
RETURN
