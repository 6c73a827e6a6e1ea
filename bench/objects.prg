// Objects and hashes: a method call o:Inc() in a loop of 10,000,000 ("method"), and a hash of
// 500,000 string keys built in scattered order, then every key looked up ("hash").
// bench/objects_bench.cpp runs each part and times it; bench/objects.lua is the same in Lua 5.4.
PROCEDURE Main(cPart)
   LOCAL o, i, h, n := 500000, s := 0, nKey

   IF cPart == "method"
      o := Counter():New()
      FOR i := 1 TO 10000000
         o:Inc()
      NEXT
      ?? LTRIM(STR(o:n))
   ELSEIF cPart == "hash"
      h := { => }
      // i * 4093 mod n visits every number below n once, in scattered order.
      FOR i := 0 TO n - 1
         nKey := INT((i * 4093) % n)
         h["key" + LTRIM(STR(nKey))] := nKey
      NEXT
      FOR i := 0 TO n - 1
         s += h["key" + LTRIM(STR(i))]
      NEXT
      ?? LTRIM(STR(s))
   ENDIF
   RETURN

CLASS Counter
   VAR n INIT 0
   METHOD New() CONSTRUCTOR INLINE Self
   METHOD Inc()
ENDCLASS

METHOD Inc() CLASS Counter
   ::n++
   RETURN Self
