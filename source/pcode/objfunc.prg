// Object inspection and modification: which messages of an object's class are instance
// variables ("data": N with a setter _N) and which are methods, the values of the instance
// variables, differences between objects, and adding, replacing and removing messages. Every
// change acts on the class, so it holds for all its instances.

// The argument error every function raises for a wrong argument: generic code 1, subcode 3101,
// the function's name as operation.
STATIC FUNCTION ArgError(cFunc)
   __ERRRT_BASE(1, 3101, NIL, cFunc, 0)
   RETURN NIL

STATIC FUNCTION IsObj(o)
   RETURN VALTYPE(o) == "O"

FUNCTION __OBJHASDATA(oObject, cSymbol)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
   ENDIF
   RETURN __OBJHASMSG(oObject, cSymbol) .AND. __OBJHASMSG(oObject, "_" + cSymbol)

FUNCTION __OBJHASMETHOD(oObject, cSymbol)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
   ENDIF
   RETURN __OBJHASMSG(oObject, cSymbol) .AND. !__OBJHASMSG(oObject, "_" + cSymbol)

// The sorted names whose setter presence equals lData.
STATIC FUNCTION SplitNames(aNames, lData, bName)
   LOCAL aResult := {}, nFirst := 0, n, cName
   FOR n := 1 TO LEN(aNames)
      IF LEFT(EVAL(bName, aNames[n]), 1) == "_"
         nFirst := n
         EXIT
      ENDIF
   NEXT
   FOR n := 1 TO LEN(aNames)
      cName := EVAL(bName, aNames[n])
      IF LEFT(cName, 1) == "_"
         EXIT
      ENDIF
      IF (nFirst > 0 .AND. ASCAN(aNames, {|x| EVAL(bName, x) == "_" + cName }, nFirst) > 0) == lData
         AADD(aResult, aNames[n])
      ENDIF
   NEXT
   RETURN aResult

FUNCTION __OBJGETMSGLIST(oObject, lData, nRange, nScope)
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   IF VALTYPE(lData) != "L"
      lData := .T.
   ENDIF
   RETURN SplitNames(ASORT(oObject:ClassSel(nRange, nScope)), lData, {|x| x })

FUNCTION __OBJGETMSGFULLLIST(oObject, lData, nRange, nScope, nNoScope)
   LOCAL aList, aResult := {}, x
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   IF VALTYPE(lData) != "L"
      lData := .T.
   ENDIF
   IF VALTYPE(nNoScope) != "N"
      nNoScope := 0
   ENDIF
   aList := ASORT(oObject:ClassFullSel(nRange, nScope), , , {|a, b| a[1] < b[1] })
   FOR EACH x IN SplitNames(aList, lData, {|a| a[1] })
      IF nNoScope == 0 .OR. !BitsMeet(x[4], nNoScope)
         AADD(aResult, x)
      ENDIF
   NEXT
   RETURN aResult

// True when the two bit sets share a bit.
STATIC FUNCTION BitsMeet(n1, n2)
   LOCAL nBit := 1
   DO WHILE nBit <= n1 .AND. nBit <= n2
      IF INT(n1 / nBit) % 2 == 1 .AND. INT(n2 / nBit) % 2 == 1
         RETURN .T.
      ENDIF
      nBit *= 2
   ENDDO
   RETURN .F.

FUNCTION __OBJGETMETHODLIST(oObject, nScope)
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   RETURN __OBJGETMSGLIST(oObject, .F., 0, nScope)

FUNCTION __OBJGETVALUELIST(oObject, aExcept, nScope)
   LOCAL aResult := {}, cName
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   IF VALTYPE(aExcept) != "A"
      aExcept := {}
   ENDIF
   FOR EACH cName IN __OBJGETMSGLIST(oObject, .T., 0, nScope)
      IF !(cName $ aExcept)
         AADD(aResult, { cName, __OBJSENDMSG(oObject, cName) })
      ENDIF
   NEXT
   RETURN aResult

FUNCTION __OBJGETVALUEFULLLIST(oObject, aExcept, nScope, nNoScope)
   LOCAL aResult := {}, x
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   IF VALTYPE(aExcept) != "A"
      aExcept := {}
   ENDIF
   FOR EACH x IN __OBJGETMSGFULLLIST(oObject, .T., 0, nScope, nNoScope)
      IF !(x[1] $ aExcept)
         AADD(aResult, { x[1], __OBJSENDMSGCASE(oObject, x[1]), x[3], x[4] })
      ENDIF
   NEXT
   RETURN aResult

FUNCTION __OBJGETVALUEDIFF(oObject, oBase, nScope)
   LOCAL aBase, aObj, aResult := {}, n
   IF !IsObj(oObject) .OR. (oBase != NIL .AND. (!IsObj(oBase) .OR. oBase:ClassH != oObject:ClassH))
      ArgError(PROCNAME(0))
   ENDIF
   IF oBase == NIL
      oBase := __CLSINST(oObject:ClassH)
   ENDIF
   IF nScope == NIL
      nScope := 3
   ENDIF
   aBase := __CLSGETIVARNAMESANDVALUES(oBase, nScope)
   aObj := __CLSGETIVARNAMESANDVALUES(oObject, nScope)
   FOR n := 1 TO LEN(aObj)
      IF n > LEN(aBase) .OR. VALTYPE(aObj[n][2]) != VALTYPE(aBase[n][2]) .OR. VALTYPE(aObj[n][2]) == "B" .OR. ;
         !(aObj[n][2] == aBase[n][2])
         AADD(aResult, aObj[n])
      ENDIF
   NEXT
   RETURN aResult

FUNCTION __OBJGETDERIVEDDIFF(oObject, oSuper, nScope)
   LOCAL aSuper, aObj, aResult := {}, n, s, x
   IF !IsObj(oObject) .OR. (oSuper != NIL .AND. !oObject:IsDerivedFrom(oSuper))
      ArgError(PROCNAME(0))
   ENDIF
   IF oSuper == NIL
      oSuper := __CLSINST(oObject:ClassH)
   ENDIF
   IF nScope == NIL
      nScope := 1
   ENDIF
   aSuper := ASORT(__CLSGETIVARNAMESANDVALUES(oSuper, nScope), , , {|a, b| a[1] < b[1] })
   aObj := ASORT(__CLSGETIVARNAMESANDVALUES(oObject, nScope), , , {|a, b| a[1] < b[1] })
   FOR n := 1 TO LEN(aSuper)
      s := aSuper[n]
      IF LEN(aObj) >= n .AND. aObj[n][1] == s[1]
         aObj[n] := NIL
      ELSEIF LEN(aObj) >= n
         DO WHILE LEN(aObj) >= n .AND. !(aObj[n] != NIL .AND. aObj[n][1] == s[1])
            AADD(aResult, aObj[n])
            ADEL(aObj, n, .T.)
         ENDDO
      ELSE
         AADD(aResult, s)
      ENDIF
   NEXT
   FOR EACH x IN aObj
      IF x != NIL
         AADD(aResult, x)
      ENDIF
   NEXT
   RETURN aResult

FUNCTION __OBJSETVALUELIST(oObject, aData)
   LOCAL x
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   FOR EACH x IN aData
      __OBJSENDMSG(oObject, "_" + x[1], x[2])
   NEXT
   RETURN oObject

FUNCTION __OBJADDMETHOD(oObject, cSymbol, nFuncPtr, nScope, lPersistent, lCase)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C" .OR. VALTYPE(nFuncPtr) != "P"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF PCOUNT() < 4
      nScope := 1
   ENDIF
   IF !__OBJHASMSG(oObject, cSymbol)
      __CLSADDMSG(oObject:ClassH, cSymbol, nFuncPtr, 0, NIL, nScope, lPersistent, lCase)
   ENDIF
   RETURN oObject

FUNCTION __OBJADDINLINE(oObject, cSymbol, bInline, nScope, lPersistent, lCase)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF PCOUNT() < 4
      nScope := 1
   ENDIF
   IF !__OBJHASMSG(oObject, cSymbol)
      __CLSADDMSG(oObject:ClassH, cSymbol, bInline, 3, NIL, nScope, lPersistent, lCase)
   ENDIF
   RETURN oObject

FUNCTION __OBJADDDATA(oObject, cSymbol, nScope, lPersistent, lCase)
   LOCAL nSeq
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF nScope == NIL
      nScope := 1
   ENDIF
   IF !__OBJHASMSG(oObject, cSymbol) .AND. !__OBJHASMSG(oObject, "_" + cSymbol)
      nSeq := __CLS_INCDATA(oObject:ClassH)
      __CLSADDMSG(oObject:ClassH, cSymbol, nSeq, 9, NIL, nScope, lPersistent, lCase)
   ENDIF
   RETURN oObject

FUNCTION __OBJADDACCESSASSIGN(oObject, cSymbol, bInline, nScope, lPersistent, lCase)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF !__OBJHASMSG(oObject, cSymbol) .AND. !__OBJHASMSG(oObject, "_" + cSymbol)
      __CLSADDMSG(oObject:ClassH, cSymbol, bInline, 3, NIL, nScope, lPersistent, lCase)
      __CLSADDMSG(oObject:ClassH, "_" + cSymbol, bInline, 3, NIL, 1)
   ENDIF
   RETURN oObject

FUNCTION __OBJMODMETHOD(oObject, cSymbol, nFuncPtr)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C" .OR. VALTYPE(nFuncPtr) != "P"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF __OBJHASMETHOD(oObject, cSymbol)
      __CLSMODMSG(oObject, cSymbol, nFuncPtr)
   ENDIF
   RETURN oObject

FUNCTION __OBJMODINLINE(oObject, cSymbol, bInline)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C" .OR. VALTYPE(bInline) != "B"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF __OBJHASMETHOD(oObject, cSymbol)
      __CLSMODMSG(oObject, cSymbol, bInline)
   ENDIF
   RETURN oObject

FUNCTION __OBJDELMETHOD(oObject, cSymbol)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF __OBJHASMETHOD(oObject, cSymbol)
      __CLSDELMSG(oObject:ClassH, cSymbol)
   ENDIF
   RETURN oObject

FUNCTION __OBJDELINLINE(oObject, cSymbol)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   RETURN __OBJDELMETHOD(oObject, cSymbol)

FUNCTION __OBJSETMETHOD(oObject, cSymbol, xMethod, nScope)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C" .OR. !(VALTYPE(xMethod) $ "BP")
      ArgError(PROCNAME(0))
   ENDIF
   IF __OBJHASMSG(oObject, cSymbol)
      __CLSMODMSG(oObject, cSymbol, xMethod)
   ELSE
      __CLSADDMSG(oObject:ClassH, cSymbol, xMethod, IIF(VALTYPE(xMethod) == "B", 3, 0), NIL, nScope)
   ENDIF
   RETURN oObject

FUNCTION __OBJDELDATA(oObject, cSymbol)
   IF !IsObj(oObject) .OR. VALTYPE(cSymbol) != "C"
      ArgError(PROCNAME(0))
      RETURN oObject
   ENDIF
   IF __OBJHASDATA(oObject, cSymbol)
      __CLSDELMSG(oObject:ClassH, cSymbol)
      __CLSDELMSG(oObject:ClassH, "_" + cSymbol)
      __CLS_DECDATA(oObject:ClassH)
   ENDIF
   RETURN oObject

FUNCTION __OBJDERIVEDFROM(oObject, xSuper)
   LOCAL cName
   IF !IsObj(oObject)
      ArgError(PROCNAME(0))
   ENDIF
   IF IsObj(xSuper)
      cName := xSuper:ClassName()
   ELSEIF VALTYPE(xSuper) == "C"
      cName := UPPER(xSuper)
   ELSE
      ArgError(PROCNAME(0))
   ENDIF
   RETURN __CLSPARENT(oObject:ClassH, cName)
