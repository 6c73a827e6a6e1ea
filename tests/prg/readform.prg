// A form of four GETs (a name, a number with a picture, a date, a logical) with a WHEN on the
// number and a VALID that refuses amounts from 5000 up. Run headless with readform.in on standard
// input here, and in a real terminal with the same keys typed by the tmux test
// (tests/unit/read_tmux_test.cpp), which compares the screen after each step.
PROCEDURE Main
   LOCAL hRec := { "NAME" => "Smith     ", "AMOUNT" => 12.5, "DATE" => STOD("20240115"), "OK" => .F. }
   LOCAL aGets := {}, o, lResult

   SET(4, "mm/dd/yyyy")
   SCROLL()
   DISPOUTAT(0, 0, "Customer")
   DISPOUTAT(2, 2, "Name")
   AADD(aGets, Get():New(2, 12, {|x| IF(x == NIL, hRec["NAME"], hRec["NAME"] := x) }, "cName"))
   DISPOUTAT(3, 2, "Amount")
   o := Get():New(3, 12, {|x| IF(x == NIL, hRec["AMOUNT"], hRec["AMOUNT"] := x) }, "nAmount", "9,999.99")
   o:PreBlock := {|| !EMPTY(hRec["NAME"]) }
   o:PostBlock := {|| hRec["AMOUNT"] < 5000 }
   AADD(aGets, o)
   DISPOUTAT(4, 2, "Date")
   AADD(aGets, Get():New(4, 12, {|x| IF(x == NIL, hRec["DATE"], hRec["DATE"] := x) }, "dDate"))
   DISPOUTAT(5, 2, "OK")
   AADD(aGets, Get():New(5, 12, {|x| IF(x == NIL, hRec["OK"], hRec["OK"] := x) }, "lOk", "Y"))
   AEVAL(aGets, {|o| o:Display() })   // what @ ... GET does when it makes a GET
   lResult := READMODAL(aGets)
   SETPOS(8, 0)
   QQOUT("result", lResult, "[" + hRec["NAME"] + "]", LTRIM(STR(hRec["AMOUNT"])), DTOS(hRec["DATE"]), hRec["OK"])
   SETPOS(9, 0)
   RETURN
