// Hash tables: literals, HASH(), key order across types, element access and assignment, the
// +, - and $ operators, FOR EACH, messages sent to a hash, and the errors of HASH().
PROCEDURE Main
   LOCAL h, g, x, k, e, aCase, n

   h := { "b" => 2, "a" => 1 }
   ? VALTYPE(h), LEN(h), h["a"], h["b"]
   FOR EACH x IN h
      ?? " " + LTRIM(STR(x)) + "@" + LTRIM(STR(VL_ENUMINDEX()))
   NEXT
   ? VALTYPE({ => }), LEN({ => }), EMPTY({ => })

   // Numbers before dates before strings; 1 and 1.0 are one key; case matters.
   h := HASH("x", "str", CTOD("01/01/2000"), "date", 2, "two", 1.0, "one")
   h[1] := "ONE"
   h["X"] := "upper"
   FOR EACH k IN h:Keys
      ?? " " + VALTYPE(k)
   NEXT
   ? h[1], h[2], h["x"], h["X"], LEN(h)
   h := HASH("a", 1, "a", 2)
   ? LEN(h), h["a"]
   h := HASH("ab", 1, "abc", 2, "abd", 3, "ABC", 4)
   ? ArrStr(h:Keys)

   // Operators, as a table of cases: left, operator, right, expected keys.
   g := { "a" => 1, "b" => 2, "c" => 3 }
   FOR EACH aCase IN { { g + { "d" => 4 }, "a b c d" }, ;
                       { g + { "a" => 9 }, "a b c" }, ;
                       { g - { "b" => 0 }, "a c" }, ;
                       { g - { "a", "c" }, "b" }, ;
                       { g - "a", "b c" } }
      ? ArrStr(aCase[1]:Keys) == aCase[2], ArrStr(aCase[1]:Keys)
   NEXT
   ? (g + { "a" => 9 })["a"], g["a"], LEN(g)
   ? "a" $ g, "z" $ g, { "b" => 2 } $ g, { "b" => 3 } $ g, 1 $ g

   // Assignment by key, the same hash through two variables, nested hashes.
   x := g
   x["new"] := { "inner" => { 1, 2 } }
   ? LEN(g), g["new"]["inner"][2], x == g, HASH() == HASH()

   // FOR EACH sees each pair once even when the body adds and removes keys.
   h := { 1 => "a", 2 => "b", 3 => "c" }
   n := 0
   FOR EACH x IN h
      n++
      IF x == "a"
         h[0] := "before"
         h[10] := "after"
         h -= 2
      ENDIF
      ?? " " + x
   NEXT
   ? n, LEN(h)

   // Messages: a missing key as a message is the no-method error of class HASH.
   h := { "NAME" => "Ann" }
   h:AGE := 30
   ? h:NAME, h:AGE, h:ClassName(), LEN(h:Values)
   TRY
      ? h:MISSING
   CATCH e
      ? e:Description, e:SubCode
   END
   TRY
      ? h["missing"]
   CATCH e
      ? e:Operation, e:SubCode, e:GenCode
   END

   // HASH() errors.
   ErrorBlock({|e| Break(e) })
   BEGIN SEQUENCE
      ? HASH("a")
   RECOVER USING e
      ? e:Description, e:SubCode, e:Operation
   END SEQUENCE
   BEGIN SEQUENCE
      ? HASH(.T., 1)
   RECOVER USING e
      ? e:Description
   END SEQUENCE
   RETURN

STATIC FUNCTION ArrStr(a)
   LOCAL s := "", x
   FOR EACH x IN a
      s += IIF(EMPTY(s), "", " ") + IIF(VALTYPE(x) == "C", x, LTRIM(STR(x)))
   NEXT
   RETURN s
