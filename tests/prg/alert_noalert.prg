// Started with //NOALERT: ALERT answers NIL and draws nothing until __NONOALERT() is called.
PROCEDURE Main
   ? "switched off:", ALERT("not shown", { "Yes", "No" })
   __NONOALERT()
   ? "switched on again:", ALERT("shown", { "Yes", "No" })
   RETURN
