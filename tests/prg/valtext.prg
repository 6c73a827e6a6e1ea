// Values as text: CSTR of every type, CSTRTOVAL of every type letter, VALTOPRG and VALTOPRGEXP
// of every type (numbers keep or drop their width, strings pick the delimiter they lack,
// objects as OBJECT blocks with nested and cyclic members), codeblocks restored from their text
// (and the saved forms that are refused), and the errors they throw.
STATIC s_nBase := 40, s_bInit := {|x| x + 100 }

PROCEDURE Main
   LOCAL aCase, o, p, e, x, cText, aSaved, nHex, nLocal := 5

   SET(4, "yyyy.mm.dd")

   // CSTR: value, expected text.
   FOR EACH aCase IN { { NIL, "NIL" }, ;
                       { "abc", "abc" }, ;
                       { "", "" }, ;
                       { STOD("20240115"), "20240115" }, ;
                       { CTOD(""), "        " }, ;
                       { .T., ".T." }, { .F., ".F." }, ;
                       { 12, "        12" }, ;
                       { {1, 2}, "{ Array of 2 Items }" }, ;
                       { {}, "{ Array of 0 Items }" }, ;
                       { { "a" => 1, "b" => 2, "c" => 3 }, "{ Hash of 3 Items }" }, ;
                       { {|| 1 }, "{|| Block }" }, ;
                       { Point():New(1, 2), "{ POINT Object }" } }
      x := CSTR(aCase[1])
      ? VALTYPE(aCase[1]), IF(x == aCase[2], "ok ", "BAD") + " [" + x + "]"
   NEXT
   // A number keeps the width and decimals it was computed with, as STR shows them.
   FOR EACH x IN { 10 / 4, 1.5 * 2, INT(7.9), -3.25, 1234567890123, ROUND(2 / 3, 4) }
      ? "[" + CSTR(x) + "]", CSTR(x) == STR(x), VALTOPRG(x) == STR(x), VALTOPRGEXP(x) == LTRIM(STR(x))
   NEXT

   // CSTRTOVAL: text, type letter, expected value.
   FOR EACH aCase IN { { "abc", "C", "abc" }, { "memo", "M", "memo" }, ;
                       { "20240115", "D", STOD("20240115") }, ;
                       { "2024/01/15", "D", STOD("20240115") }, ;
                       { "", "D", CTOD("") }, ;
                       { "T", "L", .T. }, { ".T.", "L", .T. }, { "Y", "L", .T. }, { ".Y.", "L", .T. }, ;
                       { "yes", "L", .F. }, { ".F.", "L", .F. }, { "", "L", .F. }, { "N", "L", .F. }, ;
                       { "  42.50", "N", 42.5 }, { "x", "N", 0 }, ;
                       { "FF", "P", 255 }, ;
                       { "anything", "U", NIL } }
      x := CSTRTOVAL(aCase[1], aCase[2])
      ? aCase[2], "[" + aCase[1] + "]", VALTYPE(x), IF(x == aCase[3], "ok", "BAD")
   NEXT
   // Round trips through CSTR and back.
   FOR EACH x IN { "text", STOD("19991231"), .T., .F., 17, -0.5 }
      ? VALTYPE(x), CSTRTOVAL(CSTR(x), VALTYPE(x)) == x
   NEXT
   // The other date layout is read with the current date format.
   SET(4, "mm/dd/yy")
   ? DTOS(CSTRTOVAL("01/15/24", "D"))
   SET(4, "yyyy.mm.dd")

   // VALTOPRG and VALTOPRGEXP: value, expected VALTOPRG, expected VALTOPRGEXP.
   FOR EACH aCase IN { { NIL, "NIL", "NIL" }, ;
                       { "abc", '"abc"', '"abc"' }, ;
                       { 'say "hi"', "'say " + '"hi"' + "'", "'say " + '"hi"' + "'" }, ;
                       { "it's " + '"x"', "[it's " + '"x"]', "[it's " + '"x"]' }, ;
                       { STOD("20240115"), "sToD( '20240115' )", "sToD( '20240115' )" }, ;
                       { .T., ".T.", ".T." }, ;
                       { 12, "        12", "12" }, ;
                       { 10 / 4, "         2.50", "2.50" }, ;
                       { {}, "{}", "{}" }, ;
                       { {1, "a"}, '{          1, "a" }', '{ 1, "a" }' }, ;
                       { {1, {2, {}}}, "{          1, {          2, {} } }", "{ 1, { 2, {} } }" }, ;
                       { HASH(), "Hash()", "Hash()" }, ;
                       { { "a" => 1, 2 => { .T. } }, '{ 2 => { .T. }, "a" => 1 }', '{ 2 => { .T. }, "a" => 1 }' } }
      ? VALTYPE(aCase[1]), ;
        IF(VALTOPRG(aCase[1]) == aCase[2], "ok ", "BAD") + " [" + VALTOPRG(aCase[1]) + "]", ;
        IF(VALTOPRGEXP(aCase[1]) == aCase[3], "ok ", "BAD") + " [" + VALTOPRGEXP(aCase[1]) + "]"
   NEXT
   // The text of an expression rebuilds an equal value.
   FOR EACH x IN { "q'uo" + '"te', { 1, "two", STOD("20000229"), { .F., NIL } }, { "k" => { 3, 4 } }, -7.125 }
      cText := VALTOPRGEXP(x)
      ? cText, VALTOPRGEXP(&cText) == cText
   NEXT

   // Objects: only the instance variables that differ from a new instance are written; a
   // member object gets its own block, one already being written is named as a cycle.
   o := Point():New(1, 2)
   ? VALTOPRG(o)
   o:oNext := Point():New(5, 6)
   o:oNext:oNext := o
   ? VALTOPRG(o, "oFirst", 0)
   cText := VALTOPRGEXP(Point():New(3, 4))
   ? cText
   // The expression rebuilds the object through the memory variable _1.
   PRIVATE _1, _2
   p := &cText
   ? p:ClassName(), p:nX, p:nY, p:oNext
   o := Point():New(7, 8)
   o:oNext := Point():New(9, 10)
   o:oNext:oNext := o
   cText := VALTOPRGEXP(o)
   ? LEN(cText), RIGHT(cText, 60)
   p := &cText
   ? p:nX, p:oNext:nX, p:oNext:nY, p:oNext:oNext
   // A pointer: its address in hexadecimal.
   x := VL_FUNCPTR("QOUT")
   ? VALTYPE(x), LEFT(VALTOPRG(x), 2), LEFT(VALTOPRGEXP(x), 13), ;
     VL_HEXTONUM(CSTR(x)) == VL_HEXTONUM(SUBSTR(VALTOPRG(x), 3)), CSTRTOVAL(CSTR(x), "P") == VL_HEXTONUM(CSTR(x))
   // A codeblock is written as a call that restores it from its saved form; evaluating that
   // text gives a block that answers what the original answers. Block, arguments.
   cText := VALTOPRGEXP({|| 1 })
   ? LEFT(cText, 18), RIGHT(cText, 18)
   FOR EACH aCase IN { { {|x, y| x * 10 + y }, { 4, 2 } }, ;
                       { {|x, y| y }, { 4 } }, ;
                       { {|| "abc" + 'q"' }, {} }, ;
                       { {|| -3.25 }, {} }, ;
                       { {|| .T. }, {} }, ;
                       { {|| NIL }, {} }, ;
                       { {|c| UPPER(c) + TWICE("x") }, { "ab" } }, ;
                       { {|n| IF(n > 0, "pos", "neg") }, { -1 } }, ;
                       { {|n| s_nBase + n }, { 5 } }, ;
                       { s_bInit, { 1 } }, ;
                       { {|| {|z| z * 2 } }, {} } }
      x := CALLBLOCK(aCase[1], aCase[2])
      p := CALLBLOCK(&(VALTOPRGEXP(aCase[1])), aCase[2])
      IF VALTYPE(x) == "B"        // a block made by the block: evaluated in turn
         x := EVAL(x, 21)
         p := EVAL(p, 21)
      ENDIF
      ? VALTYPE(p), VALTOPRGEXP(p), IF(VALTYPE(p) == VALTYPE(x) .AND. p == x, "ok", "BAD")
   NEXT
   // A block made in a method belongs to the object of the method that evaluates its text.
   o := Point():New(3, 4)
   x := o:Scaler()
   ? EVAL(x, 2), EVAL(Point():New(10, 0):Restore(VALTOPRGEXP(x)), 2)
   // A block of a module built into the run-time: the break block that TRY installs.
   x := &(VALTOPRGEXP(__BREAKBLOCK()))
   TRY
      EVAL(x, "broken out")
      ? "no break"
   CATCH e
      ? VALTYPE(e), e
   END
   // The text may come from a file: only a block the named module makes is restored, from the
   // module's own code. Case, text to evaluate.
   x := {|c| UPPER(c) + "zz" }
   aSaved := VL_SAVEBLOCK(x)
   cText := VALTOPRGEXP(x)
   nHex := AT("'", cText) + 1
   FOR EACH aCase IN { { "as written", cText }, ;
                       { "creator local", VALTOPRGEXP({|| nLocal }) }, ;
                       { "inner, creator", VALTOPRGEXP(EVAL({|| {|| nLocal + 1 } })) }, ;
                       { "macro block", VALTOPRGEXP(&("{|x| x + 1 }")) }, ;
                       { "tampered", STRTRAN(cText, "7A7A", "7A79") }, ;
                       { "inside a block", STUFF(cText, nHex, 2, "") }, ;
                       { "param count", STRTRAN(cText, ", 1 }", ", 2 }") }, ;
                       { "count 1.5", STRTRAN(cText, ", 1 }", ", 1.5 }") }, ;
                       { "odd hex", STUFF(cText, nHex, 1, "") }, ;
                       { "not hex", STUFF(cText, nHex, 1, "G") }, ;
                       { "unknown module", STRTRAN(cText, '"' + aSaved[1] + '"', '"nosuch.prg"') }, ;
                       { "not an array", "VL_RestoreBlock(12)" }, ;
                       { "two elements", 'VL_RestoreBlock({ "x", "00" })' }, ;
                       { "numbers", "VL_RestoreBlock({ 1, 2, 3 })" }, ;
                       { "numeric name", "VL_RestoreBlock({ 12, '00', 0 })" } }
      TRY
         x := &(aCase[2])
         ? aCase[1] + ":", "no error", VALTYPE(x), IF(VALTYPE(x) == "B", EVAL(x, "ab"), "")
      CATCH e
         ? aCase[1] + ":", LTRIM(STR(e:SubCode)), e:Description, ;
           e:GenCode == 1 .AND. e:Operation == "VL_RESTOREBLOCK"
      END
   NEXT

   // Errors: thrown with generic code 0; the function then answers NIL.
   FOR EACH aCase IN { {|| CSTRTOVAL(12, "C") }, ;
                       {|| CSTRTOVAL("x", "Q") }, ;
                       {|| CSTRTOVAL("x", "CM") }, ;
                       {|| VALTOPRG("'" + '"[]') }, ;
                       {|| VALTOPRGEXP({ "ok", "'" + '"[]' }) } }
      TRY
         x := EVAL(aCase)
         ? "no error", x
      CATCH e
         ? e:SubSystem, e:GenCode, e:SubCode, e:Description, e:Operation, LEN(e:Args), VALTYPE(e:Args[1])
      END
   NEXT
   // The answer of the error block is not used.
   x := ERRORBLOCK({|e| QOUT(e:SubCode), "substitute" })
   ? VALTYPE(CSTRTOVAL(.T., "C")), VALTYPE(VALTOPRG('"' + "'[]")), VALTYPE(VALTOPRGEXP({ 1, '"' + "'[]" }))
   ERRORBLOCK(x)
   RETURN

CLASS Point
   VAR nX INIT 0
   VAR nY INIT 0
   VAR oNext
   METHOD New( nX, nY ) CONSTRUCTOR
   METHOD Scaler()
   METHOD Restore( cText )
ENDCLASS

METHOD New( nX, nY ) CLASS Point
   ::nX := nX
   ::nY := nY
   RETURN Self

METHOD Scaler() CLASS Point
   RETURN {|n| VL_QSELF():nX * n }

METHOD Restore( cText ) CLASS Point
   RETURN &cText

STATIC FUNCTION TWICE(c)
   RETURN c + c

STATIC FUNCTION CALLBLOCK(bBlock, aArgs)
   DO CASE
   CASE LEN(aArgs) == 0
      RETURN EVAL(bBlock)
   CASE LEN(aArgs) == 1
      RETURN EVAL(bBlock, aArgs[1])
   ENDCASE
   RETURN EVAL(bBlock, aArgs[1], aArgs[2])
