// A program's own public functions take over the names of library functions: every call by the
// name reaches them, from the program, from inside the library's own module, from another
// library module, through a macro, a block and a name given as text.
PROCEDURE Main()
   LOCAL bUpper := {|c| UPPER(c) }

   ? UPPER("abc")
   ? __VLINPUT("")          // the library's INPUT reads its line with __ACCEPT of its own module
   ? &("UPPER('macro')")
   ? EVAL(bUpper, "block")
   ? EVAL(&("{|c| UPPER(c) }"), "macro block")
   DO DOUBLED WITH "do"
   ? STRTRAN(ALIAS(), " ", "_")   // ALIAS of the library asks CURRENTALIAS, which is ours
   ? LOWER("KEPT")                // a library function not replaced is the library's
   // Calls the compiler would fold or make into instructions of its own are calls of ours here.
   ? LEFT("abc", 2), AT("b", "abc")
   ? &("LEFT('macro', 1)")
   // FIELDGET is a further name of FIELDVALUE: replacing it leaves FIELDVALUE the library's.
   DBCREATE("replaced", {{"NAME", "C", 5, 0}})
   DBUSEAREA(.T., NIL, "replaced")
   DBAPPEND()
   FIELDASSIGN(1, "Ann")
   ? FIELDGET(1), FIELDVALUE(1)
   DBCLOSEAREA()
   FERASE("replaced.dbf")
   RETURN

FUNCTION UPPER(c)
   RETURN "<" + c + ">"

FUNCTION LEFT(c, n)
   RETURN "left " + c + STR(n, 2)

FUNCTION AT(cFind, cIn)
   RETURN "at " + cFind + cIn

FUNCTION __ACCEPT(cPrompt)
   RETURN "40 + 2"

FUNCTION FIELDGET(n)
   RETURN "own field " + LTRIM(STR(n))

FUNCTION CURRENTALIAS()
   RETURN "own alias"

// A function of the program that no library has is no replacement.
FUNCTION DOUBLED(c)
   ? UPPER(c + c)
   RETURN c + c
