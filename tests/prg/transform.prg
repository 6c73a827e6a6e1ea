// TRANSFORM: a table of value, picture, settings and the expected text, covering every function
// letter and template character for strings, numbers, dates and logicals; then the argument
// errors. Each case prints "ok" or "BAD" with what came out.
PROCEDURE Main
   LOCAL aCase, x, e, bOld

   // { value, picture, date format, expected }
   FOR EACH aCase IN { ;
         { "abc", NIL, "mm/dd/yy", "abc" }, ;
         { "abc", "", "mm/dd/yy", "abc" }, ;
         { "abc", "@!", "mm/dd/yy", "ABC" }, ;
         { "abcdef", "@R 99-99", "mm/dd/yy", "ab-cd" }, ;
         { "abcdef", "99-99", "mm/dd/yy", "ab-de" }, ;
         { "abc", "99-99", "mm/dd/yy", "ab-" }, ;
         { "ab", "@R 99-99", "mm/dd/yy", "ab-  " }, ;
         { "abc", "@R 9/9/9/9", "mm/dd/yy", "a/b/c/ " }, ;
         { "abc", "!x9", "mm/dd/yy", "Abc" }, ;
         { "abc", "@! xAn", "mm/dd/yy", "ABC" }, ;
         { "ab#", "#aL", "mm/dd/yy", "ab#" }, ;
         { "AbC", "@! a", "mm/dd/yy", "A" }, ;
         { "t", "Y", "mm/dd/yy", "Y" }, ;
         { "n", "Y", "mm/dd/yy", "N" }, ;
         { "yTx", "YyY", "mm/dd/yy", "YYN" }, ;
         { "abc", "@R ---", "mm/dd/yy", "---abc" }, ;
         { "abcdef", "@S3", "mm/dd/yy", "abc" }, ;
         { "abc", "@S0", "mm/dd/yy", "abc" }, ;
         { "abc", "@S10", "mm/dd/yy", "abc" }, ;
         { "abc", "@S2 !!!", "mm/dd/yy", "AB" }, ;
         { "  ab", "@B", "mm/dd/yy", "ab  " }, ;
         { "abc", "@Z", "mm/dd/yy", "   " }, ;
         { "1,234.56", "@E", "mm/dd/yy", "1.234,56" }, ;
         { "1.2.3", "@E", "mm/dd/yy", "1,23" }, ;
         { "12252024", "@D", "mm/dd/yy", "12/52/24" }, ;
         { "12252024", "@DE", "mm/dd/yy", "52/12/24" }, ;
         { "12252024", "@RD", "mm/dd/yyyy", "12/25/2024" }, ;
         { "12252024", "@RE", "mm/dd/yyyy", "25/12/2024" }, ;
         { "12252024", "@RD", "yyyy.mm.dd", "1225.20.24" }, ;
         ;
         { 1234.5, "9,999.99", "mm/dd/yy", "1,234.50" }, ;
         { 1234.5, "@E 9,999.99", "mm/dd/yy", "1.234,50" }, ;
         { 1234.567, "@E 99,999.99", "mm/dd/yy", " 1.234,57" }, ;
         { 1234567, "9,999,999", "mm/dd/yy", "1,234,567" }, ;
         { 1234, "9,999,999", "mm/dd/yy", "    1,234" }, ;
         { -1234, "9,999,999", "mm/dd/yy", "   -1,234" }, ;
         { -123, "99,999", "mm/dd/yy", "  -123" }, ;
         { 12345, "999", "mm/dd/yy", "***" }, ;
         { 3.14159, "99.99", "mm/dd/yy", " 3.14" }, ;
         { 0.5, ".99", "mm/dd/yy", ".50" }, ;
         { -0.5, "9.99", "mm/dd/yy", "-.50" }, ;
         { 42, "###", "mm/dd/yy", " 42" }, ;
         { 42, "Total: 999", "mm/dd/yy", "Total:  42" }, ;
         { 12, "$$$$", "mm/dd/yy", "$$12" }, ;
         { 12, "****", "mm/dd/yy", "**12" }, ;
         { 1234, "*,***", "mm/dd/yy", "1,234" }, ;
         { 12, "*,***", "mm/dd/yy", "***12" }, ;
         { -12, "@( 9999", "mm/dd/yy", "( 12)" }, ;
         { -12, "@) 9999", "mm/dd/yy", " (12)" }, ;
         { -12, "@( 999", "mm/dd/yy", "(12)" }, ;
         { -123, "@( 999", "mm/dd/yy", "(**)" }, ;
         { -123, "@) 999", "mm/dd/yy", "(**)" }, ;
         { 12, "@( 9999", "mm/dd/yy", "  12" }, ;
         { -12.5, "@) 9999.99", "mm/dd/yy", " (12.50)" }, ;
         { -12, "@( $999", "mm/dd/yy", "$(12)" }, ;
         { -5, "@B( 999", "mm/dd/yy", "(5) " }, ;
         { 0, "@Z 999", "mm/dd/yy", "   " }, ;
         { 0, "@Z 9.99", "mm/dd/yy", "    " }, ;
         { 0.5, "@Z 9.99", "mm/dd/yy", "0.50" }, ;
         { 5, "@0 999", "mm/dd/yy", "005" }, ;
         { 5, "@L 999", "mm/dd/yy", "005" }, ;
         { -5, "@0 999", "mm/dd/yy", "-05" }, ;
         { 5, "@B 999", "mm/dd/yy", "5  " }, ;
         { 5, "@C 9", "mm/dd/yy", "5 CR" }, ;
         { -5, "@C 99", "mm/dd/yy", "-5" }, ;
         { -5, "@X 9", "mm/dd/yy", "5 DB" }, ;
         { 5, "@X 9", "mm/dd/yy", "5" }, ;
         { -5, "@CX 99", "mm/dd/yy", " 5 DB" }, ;
         { 123, "@S2 999", "mm/dd/yy", "12" }, ;
         { VAL("12.5"), "@9", "mm/dd/yy", "12.5" }, ;
         { VAL("12.5"), "@E9", "mm/dd/yy", "12,5" }, ;
         { VAL("1.5"), "@E", "mm/dd/yy", "1,5" }, ;
         { VAL("-12"), "@(", "mm/dd/yy", "(12)" }, ;
         { VAL("123"), "@999", "mm/dd/yy", "123" }, ;
         { 20241225, "@D", "mm/dd/yyyy", "20/24/1225" }, ;
         ;
         { STOD("20241225"), "", "mm/dd/yyyy", "12/25/2024" }, ;
         { STOD("20241225"), "@E", "mm/dd/yyyy", "25/12/2024" }, ;
         { STOD("20241225"), "@E", "mm/dd/yy", "25/12/24" }, ;
         { STOD("20241225"), "@D", "yy.mm.dd", "24.12.25" }, ;
         { STOD("20241225"), "@R", "mm/dd/yy", "12/25/24" }, ;
         { CTOD(""), "@E", "mm/dd/yy", "  /  /  " }, ;
         { STOD("20241225"), "@Z", "mm/dd/yy", "        " }, ;
         { STOD("20241225"), "@S5", "mm/dd/yyyy", "12/25" }, ;
         ;
         { .F., "L", "mm/dd/yy", "F" }, ;
         { .T., "", "mm/dd/yy", "T" }, ;
         { .T., "#", "mm/dd/yy", "T" }, ;
         { .T., "Y", "mm/dd/yy", "Y" }, ;
         { .F., "y", "mm/dd/yy", "N" }, ;
         { .T., "LY", "mm/dd/yy", "T" }, ;
         { .T., "X", "mm/dd/yy", "X" }, ;
         { .T., "@R L/Y", "mm/dd/yy", "T/ " }, ;
         { .T., "@R Y-L", "mm/dd/yy", "Y- " }, ;
         { .F., "@R [L]", "mm/dd/yy", "[F]" }, ;
         { .T., "@R Ok? Y", "mm/dd/yy", "Ok? Y" }, ;
         { .T., "@Z", "mm/dd/yy", " " }, ;
         { .F., "@B", "mm/dd/yy", "F" } }
      SET(4, aCase[3])
      x := TRANSFORM(aCase[1], aCase[2])
      ? IF(x == aCase[4], "ok ", "BAD"), VALTYPE(aCase[1]), IF(aCase[2] == NIL, "NIL", '"' + aCase[2] + '"'), "[" + x + "]"
   NEXT
   SET(4, "mm/dd/yy")

   // The numbers' own width and decimals follow SET_FIXED and SET_DECIMALS where no template
   // gives them.
   SET(2, .T.)
   SET(3, 3)
   ? "fixed", "[" + TRANSFORM(VAL("1.5"), "@B") + "]", "[" + TRANSFORM(VAL("1.5"), "") + "]", ;
     "[" + TRANSFORM(VAL("1.5"), "9.9") + "]"
   SET(2, .F.)
   ? "not fixed", "[" + TRANSFORM(VAL("1.5"), "@B") + "]"
   SET(3, 2)

   // A long template or @S width is built in full, however long.
   x := TRANSFORM(REPLICATE("a", 300), "@R! " + REPLICATE("X-", 300))
   ? LEN(x), LEFT(x, 6), RIGHT(x, 4)
   x := TRANSFORM(7, REPLICATE("9", 200))
   ? LEN(x), RIGHT(x, 3)

   // Argument errors: 1122, and the substitute value of the error block is the result.
   bOld := ERRORBLOCK({|o| "subst " + o:Operation + " " + LTRIM(STR(o:SubCode)) })
   FOR EACH x IN { { {}, "" }, { NIL, "9" }, { {|| 1 }, NIL }, { 5, 5 }, { "a", {} }, { { "k" => 1 }, "" } }
      ? "error", VALTYPE(x[1]), VALTYPE(x[2]), TRANSFORM(x[1], x[2])
   NEXT
   ERRORBLOCK(bOld)
   TRY
      TRANSFORM(.T., .T.)
   CATCH e
      ? e:SubSystem, e:GenCode, e:SubCode, e:Operation, LEN(e:Args)
   END
   RETURN
