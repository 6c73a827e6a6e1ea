// A data-entry program as a newcomer would write it: a record of a table shown in a form, edited
// with READMODAL (keys from dataentry.in on standard input) and saved; the table is read back.
PROCEDURE Main
   LOCAL hRec, aGets

   SET(4, "dd.mm.yyyy")
   DBCREATE("people", { { "NAME", "C", 12, 0 }, { "BORN", "D", 8, 0 } })
   DBUSEAREA(.T., , "people")
   DBAPPEND()
   FIELDASSIGN(1, "smith")
   FIELDASSIGN(2, STOD("19800101"))

   DISPOUTAT(2, 2, "Name")
   DISPOUTAT(3, 2, "Born")
   hRec := { "NAME" => FIELDVALUE(1), "BORN" => FIELDVALUE(2) }
   aGets := { Get():New(2, 10, {|x| IF(x == NIL, hRec["NAME"], hRec["NAME"] := x) }, "NAME", "@!"), ;
              Get():New(3, 10, {|x| IF(x == NIL, hRec["BORN"], hRec["BORN"] := x) }, "BORN") }
   aGets[2]:PostBlock := {|| hRec["BORN"] <= DATE() }
   AEVAL(aGets, {|o| o:Display() })
   // A birth date in the future is refused by the VALID and typed again.
   IF READMODAL(aGets)
      FIELDASSIGN(1, hRec["NAME"])
      FIELDASSIGN(2, hRec["BORN"])
   ENDIF
   DBCLOSEAREA()

   DBUSEAREA(.T., , "people")
   OUTSTD("saved", "[" + FIELDVALUE(1) + "]", DTOS(FIELDVALUE(2)), LASTREC(), CHR(10))
   DBCLOSEAREA()
   RETURN
