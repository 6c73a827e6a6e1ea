// Self inside codeblocks made in a method is the method's object: in the block, in a block made
// inside that block, and when the block is evaluated after the method has returned.
PROCEDURE Main()
   LOCAL o := Counter():New(), b
   b := o:Adder()
   ? EVAL(b, 1)
   o:nX := 7
   ? EVAL(b, 1)          // the block holds the object itself, not a copy of it
   ? o:Sum({1, 2, 3})
   ? o:Nested(), o:nX
   RETURN

CLASS Counter
   VAR nX INIT 5
   METHOD Adder()
   METHOD Sum( aItems )
   METHOD Nested()
ENDCLASS

METHOD Adder() CLASS Counter
   RETURN {|n| ::nX + n }

METHOD Sum( aItems ) CLASS Counter
   LOCAL nTotal := 0
   AEVAL(aItems, {|n| nTotal += n * ::nX })
   RETURN nTotal

METHOD Nested() CLASS Counter
   LOCAL b := {|| {|n| ::nX := ::nX + n } }
   EVAL(EVAL(b), 10)
   RETURN ::nX
