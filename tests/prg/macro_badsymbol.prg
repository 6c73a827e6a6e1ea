// A macro call whose name is no text: the argument error may be answered with a value, and the
// call that follows then fails as a call of an unknown function does, never as an internal error.
PROCEDURE Main()
   LOCAL oErr, bOld
   PRIVATE z := 5
   bOld := ERRORBLOCK({|e| IIF(e:subCode == 1065, 7, BREAK(e))})
   BEGIN SEQUENCE
      ? &z("ab")
   RECOVER USING oErr
      ? "recovered:", oErr:subsystem, oErr:subCode, oErr:description
   END SEQUENCE
   z := "UPPER"
   ? &z("ab")
   ERRORBLOCK(bOld)
RETURN
