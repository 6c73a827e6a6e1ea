// An error block that answers "retry" for an error that allows neither retry nor default is
// an error recovery failure (internal error 9001); the program ends at once.
PROCEDURE Main
   ERRORBLOCK({|e| QOUT("asked:", e:SubCode, e:CanRetry, e:CanDefault), .T. })
   ? "before"
   __ERRRT_BASE(1, 99, "made up", "OP", 0)
   ? "not reached"
   RETURN
