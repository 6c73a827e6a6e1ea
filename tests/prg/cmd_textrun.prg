// RELEASE, TEXT ... ENDTEXT and RUN written as commands: releasing named variables, a PRIVATE
// giving its name back to the variable it hid, RELEASE ALL with LIKE and EXCEPT masks (only the
// current procedure's PRIVATE variables go), text blocks whose lines look like commands,
// comments and macros, TEXT TO FILE, PROCLINE after a block, and shell commands run with RUN and !.
MEMVAR cOuter, nPub, cReuse

PROCEDURE Main()
   LOCAL cCmd := "echo from a variable > run2.txt"
   PRIVATE cOuter := "outer"
   PUBLIC nPub := 7
   Hide()
   ? "Back in Main:", cOuter
   ReleaseAll()
   ? "After ReleaseAll, Main's PRIVATE and the PUBLIC stay:", cOuter, nPub
   RELEASE nPub
   ? "RELEASE of a PUBLIC:", TYPE("nPub")
   Reuse()
   ? "A PUBLIC made after a RELEASE outlives the procedure:", cReuse

   TEXT
   USE nothing EXCLUSIVE    // not a command, not a comment
   say "hi" & 'bye' &cCmd [x]

#define NOT_A_DIRECTIVE
   ENDTEXT
   ? "PROCLINE after the block:", PROCLINE()
   TEXT TO FILE textout.txt
Written to the file too
   ENDTEXT
   ? "File:", ShowText("textout.txt")
   text := "a variable named text"
   ? text

   RUN echo "run 'with' quotes" > run1.txt
   ? ShowText("run1.txt")
   RUN (cCmd)
   ? ShowText("run2.txt")
   ! printf 'bang\n' >run3.txt
   ? ShowText("run3.txt")
   ? "Exit status:", __RUN("exit 5"), "Missing shell command:", __RUN("no_such_command_here 2>/dev/null")
RETURN

STATIC PROCEDURE Hide()
   PRIVATE cOuter := "hiding"
   ? "In Hide:", cOuter
   RELEASE cOuter
   ? "Released, the name is Main's again:", cOuter
RETURN

STATIC PROCEDURE Reuse()
   PRIVATE cReuse := "private"
   RELEASE cReuse
   PUBLIC cReuse
   cReuse := "public"
RETURN

STATIC PROCEDURE ReleaseAll()
   PRIVATE a1 := 1, a2 := 2, b1 := 3, b2 := 4, cOuter := "mine"
   RELEASE ALL LIKE a*
   ? "LIKE a*:", TYPE("a1"), TYPE("a2"), TYPE("b1"), TYPE("b2"), cOuter
   RELEASE ALL EXCEPT b?
   ? "EXCEPT b?:", TYPE("b1"), TYPE("b2"), cOuter
   RELEASE ALL
   ? "ALL:", TYPE("b1"), TYPE("b2"), cOuter, nPub
RETURN

STATIC FUNCTION ShowText(cFile)
   LOCAL h := FOPEN(cFile), cText := FREADSTR(h, 500)
   FCLOSE(h)
   RETURN STRTRAN(STRTRAN(STRTRAN(cText, CHR(13) + CHR(10), "/"), CHR(10), "/"), CHR(26), "<EOF>")
