// An unhandled error in a program started with //NOALERT: no dialog can be shown, so the
// default handler quits at once (it used to ask again and again for an answer ALERT never
// gives) with the message, the call trace and error level 1.
PROCEDURE Main
   ? "before"
   Inner()
   ? "not reached"
   RETURN

STATIC PROCEDURE Inner()
   AADD(NIL, NIL)
   RETURN
