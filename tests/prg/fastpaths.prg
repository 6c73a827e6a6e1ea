// The executor's short ways for the common shapes of compiled code must give what the ordinary
// instructions give: a comparison or + and - of two locals (or a local and a small constant),
// with the result taken by IF or stored into a local; the FOR test; a[i] of a local array and
// an integer local; AADD called as a statement or for its value. Each table row mixes the kinds
// of value that take the short way with those that must not (longs, overflow, strings, NIL,
// references, objects, bad indexes and arguments).
PROCEDURE Main()
   LOCAL aPairs, aPair, x, y, z, l, c, i, n, a, b, e, s

   // Pairs of locals: integers, longs on both sides of 32 bits, mixed, equal, negative.
   aPairs := { { 1, 2 }, { 2, 1 }, { 7, 7 }, { -5, 3 }, { 2147483647, 1 }, { 2147483648, 2147483647 }, ;
               { -2147483648, 1 }, { 9223372036854775807, 1 }, { -9223372036854775807, 2 }, ;
               { 1.5, 1 }, { "a", "b" }, { 3, 3.0 } }
   FOR EACH aPair IN aPairs
      x := aPair[1]
      y := aPair[2]
      c := ""
      IF x < y
         c += "<"
      ENDIF
      IF x <= y
         c += "<="
      ENDIF
      IF x > y
         c += ">"
      ENDIF
      IF x >= y
         c += ">="
      ENDIF
      IF x == y
         c += "=="
      ENDIF
      IF x = y
         c += "="
      ENDIF
      IF x != y
         c += "!="
      ENDIF
      l := x < y
      ? ValType(x), c, l, x >= y
      IF ValType(x) == "N" .AND. ValType(y) == "N"
         z := x + y
         ? "  +", z, Str(z), ValType(z)
         z := x - y
         ? "  -", z, Str(z)
         ? "  ", x + y, x - y, x - 1, x + 1, x < 2, x - 1 > 0
      ELSE
         z := x + y
         ? "  +", z
      ENDIF
   NEXT

   // A sum kept in a local that holds a string or a reference takes the ordinary store.
   x := 40
   y := 2
   z := "text"
   z := x + y
   ? "into a string local:", z, ValType(z)
   n := 0
   Accumulate(@n, 5, 6)
   ? "through a reference:", n

   // FOR loops: up, down, empty, non-integer limit and step, a counter that outgrows 32 bits.
   s := ""
   FOR i := 1 TO 5
      s += LTrim(Str(i))
   NEXT
   ? "up:", s, i
   s := ""
   FOR i := 10 TO 1 STEP -3
      s += LTrim(Str(i)) + " "
   NEXT
   ? "down:", s, i
   s := ""
   FOR i := 5 TO 1
      s += "x"
   NEXT
   ? "empty:", Len(s), i
   s := ""
   FOR i := 1 TO 3.5
      s += LTrim(Str(i))
   NEXT
   ? "limit 3.5:", s, i
   s := ""
   FOR i := 1 TO 2 STEP 0.5
      s += LTrim(Str(i, 4, 1)) + " "
   NEXT
   ? "step 0.5:", s
   n := 0
   FOR i := 2147483645 TO 2147483647
      n++
   NEXT
   ? "to the largest integer:", n, i, ValType(i)

   // a[i]: elements of every kind, a reference element, an object, indexes out of range.
   a := { 10, "str", { 1, 2 }, NIL, .T., 2.5, CToD("") }
   s := ""
   FOR i := 1 TO Len(a)
      s += ValType(a[i])
   NEXT
   ? "kinds:", s
   b := a[3]
   b[1] := 99
   ? "an array element is shared:", a[3][1]
   n := 0
   FOR i := 1 TO 3
      n := n + a[1] + i
   NEXT
   ? "sum:", n
   ErrorBlock({|e| Break(e) })
   FOR EACH i IN { 0, -1, 8, 2147483647 }
      BEGIN SEQUENCE
         ? "a[" + LTrim(Str(i)) + "]:", a[i]
      RECOVER USING e
         ? "a[" + LTrim(Str(i)) + "]:", e:Description, e:SubCode, e:Operation
      END SEQUENCE
   NEXT
   x := "abc"
   i := 1
   BEGIN SEQUENCE
      ? "a string indexed:", x[i]
   RECOVER USING e
      ? "a string indexed:", e:Description, e:SubCode
   END SEQUENCE

   // AADD: the value is returned, the array grows, a value that is the array itself, a
   // function that ends with AADD returns NIL, wrong first arguments are errors.
   a := {}
   ? "returns:", AAdd(a, 5), Len(a)
   AAdd(a, "x")
   AAdd(a, a)
   ? "self:", Len(a), Len(a[3]), a[3][2]
   b := {}
   FOR i := 1 TO 1000
      AAdd(b, i * 2)
   NEXT
   n := 0
   FOR i := 1 TO Len(b)
      n += b[i]
   NEXT
   ? "thousand:", Len(b), n, b[1000]
   ? "value of a procedure ending in AADD:", EndsInAadd(b), Len(b)
   x := 7
   AAdd(b, @x)
   x := 8
   ? "a reference argument:", ATail(b)
   FOR EACH x IN { NIL, "abc", 5 }
      BEGIN SEQUENCE
         ? "AADD to " + ValType(x) + ":", AAdd(x, 1)
      RECOVER USING e
         ? "AADD to " + ValType(x) + ":", e:Description, e:SubCode, e:Operation
      END SEQUENCE
   NEXT

   // Instance variables read and assigned: plain values in place, strings and arrays, an
   // object that only the stack holds, a memo-flagged value.
   x := Box():New()
   ? "box:", x:v
   x:v := 1
   x:v++
   x:v += 10
   ? "box number:", x:v, x:v * 2
   x:v := "text"
   ? "box text:", x:v, x:v + "!"
   x:v := 5
   ? "box number again:", x:v
   x:v := { 1, 2, 3 }
   ? "box array:", Len(x:v)
   x:v := .T.
   ? "box logical:", x:v, Box():New():v, (x:v := 9), x:v
   RETURN

CLASS Box
   VAR v
   METHOD New() CONSTRUCTOR INLINE Self
ENDCLASS

PROCEDURE Accumulate(n, x, y)
   n := x + y
   RETURN

FUNCTION EndsInAadd(a)
   AAdd(a, 0)
   RETURN NIL
