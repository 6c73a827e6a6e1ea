// The READ state functions: each forwards to the active or the last GET list and answers with a
// fixed default when no READ has run. PCOUNT(), not the value, tells an argument passed as NIL
// from no argument at all.

FUNCTION READKILL(lKill)
   LOCAL oList := __GETLISTACTIVE()

   IF oList == NIL
      RETURN .F.
   ENDIF
   IF PCOUNT() >= 1
      RETURN oList:KillRead(lKill)
   ENDIF
   RETURN oList:KillRead()

FUNCTION __KILLREAD()
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      oList:KillRead(.T.)
   ENDIF
   RETURN NIL

FUNCTION READUPDATED(lUpdated)
   LOCAL oList := __GETLISTLAST()

   IF oList == NIL
      RETURN .F.
   ENDIF
   IF PCOUNT() >= 1
      RETURN oList:ReadUpdated(lUpdated)
   ENDIF
   RETURN oList:ReadUpdated()

FUNCTION UPDATED()
   LOCAL oList := __GETLISTLAST()

   IF oList == NIL
      RETURN .F.
   ENDIF
   RETURN oList:lUpdated

FUNCTION __SETFORMAT(bFormat)
   LOCAL oList := __GETLISTACTIVE()

   IF oList != NIL
      oList:SetFormat(IF(VL_ISBLOCK(bFormat), bFormat, NIL), .T.)
   ENDIF
   RETURN NIL

FUNCTION READFORMAT(bFormat)
   LOCAL oList := __GETLISTACTIVE()

   IF oList == NIL
      RETURN NIL
   ENDIF
   IF PCOUNT() >= 1
      RETURN oList:SetFormat(bFormat, .T.)
   ENDIF
   RETURN oList:SetFormat(NIL, .F.)
