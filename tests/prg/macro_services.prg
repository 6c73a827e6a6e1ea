// Macro run-time services: each macro instruction a program reaches, text substitution, TYPE()
// of every answer, a filter built from a text at run time, macro errors caught by TRY and
// substituted by an error block, and the limits on self-referring macros.
PROCEDURE Main
   LOCAL aCase, e, bOld, cAmp := Chr(38)
   PRIVATE cExpr := "nValue * 2", cName := "nValue", nValue := 10, cFunc := "UPPER"
   PRIVATE cAlias := "PEOPLE", cField := "AGE", x := "abc", y := 5, cFor, cLoop, cSelf
   PRIVATE aList := {10, 20, 30}, cIdx := "2", bBlock

   ? "-- instructions"
   ? &cExpr, &(cName), &("cName")
   &cName := 30
   ? nValue
   &cName += 5
   ? nValue
   ? &cFunc.("abc"), &cFunc("def")
   Inc(@&cName)
   ? nValue
   ? M->&cName
   M->&cName := 40
   ? nValue
   ? aList[&cIdx], &("aList[3]")
   bBlock := &("{|a, b| a + b + nValue}")
   ? Eval(bBlock, 1, 2)
   // The block owns its code and strings: the text that made it is gone.
   cExpr := "{|| 'kept ' + x}"
   bBlock := &cExpr
   cExpr := "nValue * 2"
   ? Eval(bBlock)
   &("aList[1]") := 99
   ? aList[1]
   cFunc := "Value"
   n&cFunc. := 50
   ? n&cFunc., nValue, &("n&cFunc.")
   cFunc := "UPPER"

   ? "-- substitution"
   cSelf := cAmp + "cSelf"
   cLoop := cAmp + "cLoop"
   FOR EACH aCase IN {"&x.def", "&x def", "&xdef", "&y", "&_ &", "[&x.] ", "&cName.&x", "x &cSelf y"}
      ? "[" + aCase + "]"
   NEXT

   ? "-- TYPE"
   FOR EACH aCase IN {"nValue", "x", "{|| 1}", "1 +", "1 := 2", "{1}[5]", "UPPER('a')", ;
                      "MyFunc()", "NoSuchFunction()", "cUnknownName", "nNeverSet", "1/0", ;
                      "x * 2", "Date()", ".T.", "NIL", "{1, 2}", cAmp + "cExpr", "1, 2", ;
                      "SUBSTR(x, 2)", "aList[4]", "EVAL({|| 1/0})", "n" + cAmp + "cFunc.", ;
                      "n" + cAmp + "cNoSuchVar."}
      ? PadR(aCase, 20), TYPE(aCase)
   NEXT
   TRY
      ? TYPE(5)
   CATCH e
      ? "TYPE(5):", e:GenCode, e:SubCode, e:Operation
   END

   ? "-- a table"
   FErase("people.dbf")
   DBCreate("people", {{"NAME", "C", 8, 0}, {"AGE", "N", 3, 0}})
   DBUseArea(.T., NIL, "people", "PEOPLE")
   FOR EACH aCase IN {{"Ann", 25}, {"Bob", 41}, {"Cyd", 33}}
      DBAppend()
      &cAlias->NAME := aCase[1]
      &cAlias->&cField := aCase[2]
   NEXT
   ? TYPE("AGE"), TYPE("PEOPLE->NAME"), TYPE(cAmp + "cAlias->" + cAmp + "cField")
   DBGoTop()
   ? &cAlias->&cField, &("PEOPLE->NAME"), &cField
   cFor := "AGE > 30"
   DBSetFilter(&("{|| " + cFor + "}"), cFor)
   ? "filter:", FilterText()
   DBGoTop()
   DO WHILE !Eof()
      ? Trim(&("NAME")), &cField
      DBSkip()
   ENDDO
   DBCloseArea()
   FErase("people.dbf")

   ? "-- errors"
   TRY
      ? &("1 +")
   CATCH e
      ? "caught:", e:GenCode, e:SubCode, e:Operation, e:Args[1]
   END
   TRY
      ? &y
   CATCH e
      ? "caught:", e:GenCode, e:SubCode, e:Operation, e:Args[1]
   END
   TRY
      ? &("n" + cAmp + "cNoSuchVar.")
   CATCH e
      ? "caught:", e:GenCode, e:SubCode, e:Operation, e:Args[1]
   END
   TRY
      ? &cLoop
   CATCH e
      ? "caught:", e:GenCode, e:SubCode, e:Description
   END
   TRY
      ? &("x * 2")
   CATCH e
      ? "caught:", e:GenCode, e:SubCode, e:Operation
   END
   bOld := ErrorBlock({|e| Substitute(e)})
   ? &("1 +"), &y
   &("1 + 2") := 7
   ? "after a store into an expression", nValue
   ? &("(1") + 1
   cFunc := "1abc"
   ? &cFunc.("x")
   ErrorBlock(bOld)
   RETURN

STATIC FUNCTION Substitute(e)
   ? "  handler:", e:GenCode, e:SubCode, e:Operation, ValType(e:Args[1])
   IF e:GenCode == 7 .AND. e:Args[1] == "1abc"
      RETURN "LOWER"
   ENDIF
   RETURN iif(e:CanSubstitute, 100, .F.)

STATIC PROCEDURE Inc(n)
   n++
   RETURN

FUNCTION MyFunc()
   RETURN 1

STATIC PROCEDURE Never()
   ? nNeverSet
   RETURN
