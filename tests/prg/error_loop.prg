// An error block that itself fails: each failure is launched inside the one before until the
// nesting limit (SET_ERRORLOOP, 8) ends the program with internal error 9003 and the call
// trace of every nested launch.
PROCEDURE Main
   LOCAL n := 0
   ERRORBLOCK({|e| n++, QOUT(n, e:Operation), NoSuch(n) })
   ? "before"
   NoSuch(0)
   ? "not reached"
   RETURN
