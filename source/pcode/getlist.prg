// The GET lists a READ works on: the one running now (active) and the one used last. Both stay
// NIL until a READ starts, and every accessor answers with a fixed default until then.

STATIC s_oActive, s_oLast

// Makes list the active one (NIL when absent), moving the focus flag from the old list to it.
FUNCTION __GETLISTSETACTIVE(oList)
   IF s_oActive != NIL
      s_oActive:lHasFocus := .F.
   ENDIF
   s_oActive := oList
   IF s_oActive != NIL
      s_oActive:lHasFocus := .T.
   ENDIF
   RETURN NIL

FUNCTION __GETLISTACTIVE()
   RETURN s_oActive

// Records list as the last one; NIL only asks, it never clears the record.
FUNCTION __GETLISTLAST(oList)
   IF oList != NIL
      s_oLast := oList
   ENDIF
   RETURN s_oLast
