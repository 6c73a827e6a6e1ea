// An unhandled error whose arguments are of every kind: the default handler lists each with
// CSTR and ends the program with error level 1 (it used to recurse into the handler until the
// nesting limit).
PROCEDURE Main
   ? "before"
   Inner()
   ? "not reached"
   RETURN

STATIC PROCEDURE Inner()
   NoSuchFunction("text", 12, NIL, .T., STOD("20240115"), { 1, 2 }, { "a" => 1 }, {|| 0 })
   RETURN
