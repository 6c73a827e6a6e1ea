// The Error object each part of the system builds: the subsystem, the generic code and
// subcode, the operation, the file and the operating system's code, and what the handler may
// answer. Each failure is caught with TRY, so nothing is retried or defaulted here.
PROCEDURE Main
   LOCAL aCase, e

   DBCREATE("people", {{"NAME", "C", 10, 0}})
   FOR EACH aCase IN { ;
         { "argument of a native function", {|| SUBSTR(12, 1) } }, ;
         { "undefined function",            {|| NOSUCHFUNC(1, "two") } }, ;
         { "array index out of range",      {|| aCase[2 + LEN(aCase)] } }, ;
         { "missing method",                {|| (1):NoSuchMethod() } }, ;
         { "unknown variable",              {|| &("NOSUCHVAR") } }, ;
         { "no table in use",               {|| DBSKIP(1) } }, ;
         { "missing table",                 {|| DBUSEAREA(.T., NIL, "missing", "MISS") } }, ;
         { "missing alias",                 {|| NOALIAS->NAME } }, ;
         { "wrong field type",              {|| DBUSEAREA(.T., NIL, "people", "P"), DBAPPEND(), P->NAME := 5 } }, ;
         { "THROW of a non-object",         {|| THROW(5) } } }
      DBCLOSEALLAREAS()
      e := NIL
      TRY
         EVAL(aCase[2])
      CATCH e
      END
      ? aCase[1]
      IF VALTYPE(e) == "O"
         ? "  ", e:SubSystem, e:GenCode, e:SubCode, "[" + e:Description + "]", "[" + e:Operation + "]"
         ? "  ", "file [" + e:FileName + "]", "os", e:OsCode, "retry", e:CanRetry, "default", e:CanDefault, ;
           "substitute", e:CanSubstitute, "args", IF(VALTYPE(e:Args) == "A", LEN(e:Args), "none")
      ELSE
         ? "   no error"
      ENDIF
   NEXT
   RETURN
