// The Error object: its seventeen instance variables and their initial values, ERRORNEW with
// its arguments and the caller's place as defaults, assignment through the "_" messages, and
// THROW with a custom error block answering retry, default and substitute.
PROCEDURE Main
   LOCAL e, aCase, x, bOld

   e := ERRORNEW()
   FOR EACH aCase IN { { "Args", NIL }, { "CanDefault", .F. }, { "CanRetry", .F. }, ;
                       { "CanSubstitute", .F. }, { "Cargo", NIL }, { "Description", "" }, ;
                       { "FileName", "" }, { "GenCode", 0 }, { "Operation", "" }, { "OsCode", 0 }, ;
                       { "Severity", 2 }, { "SubCode", 0 }, { "SubSystem", "" }, { "Tries", 0 } }
      x := __OBJSENDMSG(e, aCase[1])
      ? PADR(aCase[1], 14), VALTYPE(x), IF(x == aCase[2], "ok", "BAD")
   NEXT
   ? e:ClassName(), LEN(e), e:ProcName, e:ProcLine, e:ModuleName
   ? e:New() == e

   // The first six arguments land in their variables; NIL leaves the initial value.
   e := ERRORNEW("MINE", 21, 77, "OPEN", "Cannot open", { "a.dbf" })
   ? e:SubSystem, e:GenCode, e:SubCode, e:Operation, e:Description, e:Args[1]
   e := ERRORNEW(NIL, NIL, 5)
   ? "[" + e:SubSystem + "]", e:GenCode, e:SubCode, "[" + e:Description + "]"
   // The caller's place can be given instead of taken.
   e := ERRORNEW("X", 1, 2, "op", "d", {}, "other.prg", "ELSEWHERE", 99)
   ? e:ModuleName, e:ProcName, e:ProcLine
   e := Raiser()
   ? e:ModuleName, e:ProcName, e:ProcLine

   // Every variable can be assigned.
   e:Cargo := { "mine" }
   e:OsCode := 32
   e:FileName := "x.dbf"
   e:Tries := 3
   ? e:Cargo[1], e:OsCode, e:FileName, e:Tries

   // THROW through a custom block: a substitute value is the result.
   bOld := ERRORBLOCK({|o| "substitute for " + o:Operation })
   e := ERRORNEW("MINE", 1, 1, "WORK", "failed")
   e:CanSubstitute := .T.
   ? THROW(e)
   ERRORBLOCK(bOld)

   // A run-time error caught by TRY carries its fields.
   TRY
      x := 1 / "abc"
   CATCH e
      ? e:SubSystem, e:GenCode, e:SubCode, e:Operation, e:Description, LEN(e:Args), e:ProcName
   END
   // THROW of something that is not an Error object.
   TRY
      THROW("nope")
   CATCH e
      ? e:SubSystem, e:GenCode, e:SubCode, e:Operation, e:Args[1]
   END
   RETURN

STATIC FUNCTION Raiser()
   RETURN ERRORNEW("R", 1, 1)
