// Objects and hashes: a method call o:Inc() in a loop of 10,000,000, and a hash of 500,000
// string keys built in scattered order, then every key looked up. bench/objects.lua is the same
// program in Lua 5.4 (tables, metatables).
PROCEDURE Main
   LOCAL o := Counter():New(), i, t, h, n := 500000, k, s := 0, nKey

   t := SECONDS()
   FOR i := 1 TO 10000000
      o:Inc()
   NEXT
   ? "method call  ", LTRIM(STR(o:n)), LTRIM(STR((SECONDS() - t) * 1000, 10, 0)), "ms"

   t := SECONDS()
   h := { => }
   // i * 4093 mod n visits every number below n once, in scattered order.
   FOR i := 0 TO n - 1
      nKey := (i * 4093) % n
      h["key" + LTRIM(STR(nKey))] := nKey
   NEXT
   FOR i := 0 TO n - 1
      s += h["key" + LTRIM(STR(i))]
   NEXT
   ? "hash 500000  ", LTRIM(STR(s)), LTRIM(STR((SECONDS() - t) * 1000, 10, 0)), "ms"
   RETURN

CLASS Counter
   VAR n INIT 0
   METHOD New() CONSTRUCTOR INLINE Self
   METHOD Inc()
ENDCLASS

METHOD Inc() CLASS Counter
   ::n++
   RETURN Self
