// The class builder VLCLASS: an instance collects a class declaration (instance variables,
// methods, class variables, inline methods, virtual messages, the on-error handler and the
// destructor, the super classes) and Create turns it into a class of the class table. Every
// declared class's function uses one builder, kept in a static of that function. Also the older
// class functions __CLASSNEW, __CLASSADD and __CLASSINS.

STATIC s_hClass        // the builder's own class
STATIC s_nDataCounter := 0  // instance variables added through __CLASSADD

FUNCTION VLCLASS()
   IF s_hClass == NIL
      s_hClass := __CLSNEW("VLCLASS", 11, 17)
      __CLSSETMODULE(s_hClass)
      __CLSADDMSG(s_hClass, "hClass", 1, 9)
      __CLSADDMSG(s_hClass, "cName", 2, 9)
      __CLSADDMSG(s_hClass, "aDatas", 3, 9)
      __CLSADDMSG(s_hClass, "aMethods", 4, 9)
      __CLSADDMSG(s_hClass, "aClsDatas", 5, 9)
      __CLSADDMSG(s_hClass, "aClsMethods", 6, 9)
      __CLSADDMSG(s_hClass, "aInlines", 7, 9)
      __CLSADDMSG(s_hClass, "aVirtuals", 8, 9)
      __CLSADDMSG(s_hClass, "acSuper", 9, 9)
      __CLSADDMSG(s_hClass, "nOnError", 10, 9)
      __CLSADDMSG(s_hClass, "nDestructor", 11, 9)
      __CLSADDMSG(s_hClass, "New", @VLCLS_NEW(), 0)
      __CLSADDMSG(s_hClass, "Create", @VLCLS_CREATE(), 0)
      __CLSADDMSG(s_hClass, "AddData", @VLCLS_ADDDATA(), 0)
      __CLSADDMSG(s_hClass, "AddMultiData", @VLCLS_ADDMULTIDATA(), 0)
      __CLSADDMSG(s_hClass, "AddClassData", @VLCLS_ADDCLASSDATA(), 0)
      __CLSADDMSG(s_hClass, "AddMultiClsData", @VLCLS_ADDMULTICLSDATA(), 0)
      __CLSADDMSG(s_hClass, "AddInline", @VLCLS_ADDINLINE(), 0)
      __CLSADDMSG(s_hClass, "AddMethod", @VLCLS_ADDMETHOD(), 0)
      __CLSADDMSG(s_hClass, "AddClsMethod", @VLCLS_ADDCLSMETHOD(), 0)
      __CLSADDMSG(s_hClass, "AddVirtual", @VLCLS_ADDVIRTUAL(), 0)
      __CLSADDMSG(s_hClass, "Instance", @VLCLS_INSTANCE(), 0)
      __CLSADDMSG(s_hClass, "SetOnError", @VLCLS_SETONERROR(), 0)
      __CLSADDMSG(s_hClass, "SetDestructor", @VLCLS_SETDESTRUCTOR(), 0)
      __CLSADDMSG(s_hClass, "InitClass", @VLCLS_INITCLASS(), 0)
      __CLSADDMSG(s_hClass, "ConstructorCall", @VLCLS_CONSTRUCTORCALL(), 0)
      __CLSADDMSG(s_hClass, "cSuper", {|o| IIF(EMPTY(o:acSuper), NIL, o:acSuper[1]) }, 3)
      __CLSADDMSG(s_hClass, "_cSuper", {|o, x| IIF(EMPTY(o:acSuper), o:acSuper := { x }, o:acSuper[1] := x), x }, 3)
   ENDIF
   RETURN __CLSINST(s_hClass)

// New(cClassName, xSuper): a string that is not blank or a non-empty array names the supers.
STATIC FUNCTION VLCLS_NEW(cClassName, xSuper)
   LOCAL n
   IF VALTYPE(xSuper) == "A" .AND. LEN(xSuper) > 0
      ::acSuper := xSuper
   ELSEIF VALTYPE(xSuper) == "C" .AND. !EMPTY(xSuper)
      ::acSuper := { xSuper }
   ELSE
      ::acSuper := {}
   ENDIF
   ::cName := UPPER(cClassName)
   ::aDatas := {}
   ::aMethods := {}
   ::aClsDatas := {}
   ::aClsMethods := {}
   ::aInlines := {}
   ::aVirtuals := {}
   FOR n := 1 TO LEN(::acSuper)
      IF VALTYPE(::acSuper[n]) != "C"
         ASIZE(::acSuper, n - 1)
         EXIT
      ENDIF
   NEXT
   RETURN Self

STATIC FUNCTION VLCLS_CREATE()
   LOCAL n, h, oErr, x
   LOCAL nSuper := LEN(::acSuper)
   LOCAL nDatas := LEN(::aDatas)
   LOCAL nMethods := LEN(::aMethods) + 2 * LEN(::aClsDatas) + LEN(::aInlines) + LEN(::aVirtuals)
   LOCAL ahSuper := {}, nInherited := 0, nClsInherited := 0, hClass

   IF nSuper == 0
      hClass := __CLSNEW(::cName, nDatas, nMethods)
   ELSE
      FOR n := 1 TO nSuper
         h := __CLSGETHANDLEFROMNAME(::acSuper[n])
         IF h == 0
            h := __CLSINSTSUPER(UPPER(::acSuper[n]))
         ENDIF
         IF h == 0
            oErr := ERRORNEW()
            oErr:SubSystem := "TClass"
            oErr:GenCode := 0
            oErr:SubCode := 1003
            oErr:Operation := PROCNAME()
            oErr:Description := "Could not locate super: " + ::acSuper[n]
            oErr:Args := VL_APARAMS()
            THROW(oErr)
         ENDIF
         AADD(ahSuper, h)
      NEXT
      hClass := __CLSNEW(::cName, nDatas + nSuper, nMethods, ahSuper)
      FOR EACH h IN ahSuper
         nInherited += __CLS_CNTDATA(h)
         nClsInherited += __CLS_CNTCLSDATA(h)
      NEXT
      __CLSADDMSG(hClass, UPPER(::acSuper[1]), nInherited + 1, 5, ahSuper[1], 129)
      __CLSADDMSG(hClass, "SUPER", nInherited + 1, 5, ahSuper[1], 1)
      __CLSADDMSG(hClass, "__SUPER", nInherited + 1, 5, ahSuper[1], 1)
      FOR n := 2 TO nSuper
         __CLSADDMSG(hClass, UPPER(::acSuper[n]), nInherited + n, 5, ahSuper[n], 129)
      NEXT
   ENDIF
   ::hClass := hClass

   FOR EACH x IN ::aClsMethods
      IF !__OBJHASMSG(Self, x[1])
         __CLSADDMSG(hClass, x[1], x[2], 0, NIL, x[3])
      ENDIF
   NEXT
   FOR n := 1 TO nDatas
      x := ::aDatas[n]
      __CLSADDMSG(hClass, x[1], nInherited + nSuper + n, 9, x[2], x[4], x[5])
   NEXT
   FOR EACH x IN ::aMethods
      __CLSADDMSG(hClass, x[1], x[2], 0, NIL, x[3], x[4])
   NEXT
   FOR n := 1 TO LEN(::aClsDatas)
      x := ::aClsDatas[n]
      __CLSADDMSG(hClass, x[1], n + nClsInherited, 10, x[2], x[4])
   NEXT
   FOR EACH x IN ::aInlines
      __CLSADDMSG(hClass, x[1], x[2], 3, NIL, x[3], x[4])
   NEXT
   FOR n := 1 TO LEN(::aVirtuals)
      __CLSADDMSG(hClass, ::aVirtuals[n], n, 4)
   NEXT
   IF ::nOnError != NIL
      __CLSADDMSG(hClass, "__OnError", ::nOnError, 6)
   ENDIF
   IF ::nDestructor != NIL
      __CLSADDMSG(hClass, "__Destructor", ::nDestructor, 7)
   ENDIF
   RETURN Self

// The initial value a declared type gives an instance variable that has none.
STATIC FUNCTION TypeInit(xInit, cType, lNoInit)
   LOCAL c
   IF !lNoInit .AND. VALTYPE(cType) == "C" .AND. xInit == NIL
      c := UPPER(LEFT(cType, 1))
      IF c == "L"
         xInit := .F.
      ELSEIF c == "N" .OR. c == "I"
         xInit := 0
      ENDIF
   ENDIF
   RETURN xInit

STATIC FUNCTION VLCLS_ADDDATA(cData, xInit, cType, nScope, lNoInit, lPersistent)
   IF lNoInit == NIL
      lNoInit := .F.
   ENDIF
   IF lPersistent == NIL
      lPersistent := .F.
   ENDIF
   AADD(::aDatas, { cData, TypeInit(xInit, cType, lNoInit), cType, nScope, lPersistent })
   RETURN Self

STATIC FUNCTION StringsOnly(aNames)
   LOCAL n
   IF VALTYPE(aNames) != "A"
      RETURN {}
   ENDIF
   FOR n := 1 TO LEN(aNames)
      IF VALTYPE(aNames[n]) != "C"
         ASIZE(aNames, n - 1)
         EXIT
      ENDIF
   NEXT
   RETURN aNames

STATIC FUNCTION VLCLS_ADDMULTIDATA(cType, xInit, nScope, aData, lNoInit, lPersistent)
   LOCAL x
   FOR EACH x IN StringsOnly(aData)
      ::AddData(x, xInit, cType, nScope, lNoInit, lPersistent)
   NEXT
   RETURN Self

STATIC FUNCTION VLCLS_ADDCLASSDATA(cData, xInit, cType, nScope, lNoInit)
   IF lNoInit == NIL
      lNoInit := .F.
   ENDIF
   AADD(::aClsDatas, { cData, TypeInit(xInit, cType, lNoInit), cType, nScope })
   RETURN Self

STATIC FUNCTION VLCLS_ADDMULTICLSDATA(cType, xInit, nScope, aData, lNoInit)
   LOCAL x
   FOR EACH x IN StringsOnly(aData)
      ::AddClassData(x, xInit, cType, nScope, lNoInit)
   NEXT
   RETURN Self

// 'Show( x )' names the message SHOW: the name ends before "(", trailing blanks dropped.
STATIC FUNCTION MsgName(cName)
   LOCAL n := AT("(", cName)
   IF n > 0
      cName := RTRIM(LEFT(cName, n - 1))
   ENDIF
   RETURN cName

STATIC FUNCTION VLCLS_ADDINLINE(cMethod, bCode, nScope, lPersistent)
   AADD(::aInlines, { MsgName(cMethod), bCode, nScope, lPersistent })
   RETURN Self

STATIC FUNCTION VLCLS_ADDMETHOD(cMethod, nFuncPtr, nScope, lPersistent)
   AADD(::aMethods, { MsgName(cMethod), nFuncPtr, nScope, lPersistent })
   RETURN Self

STATIC FUNCTION VLCLS_ADDCLSMETHOD(cMethod, nFuncPtr, nScope)
   AADD(::aClsMethods, { MsgName(cMethod), nFuncPtr, nScope })
   RETURN Self

STATIC FUNCTION VLCLS_ADDVIRTUAL(cMethod)
   AADD(::aVirtuals, MsgName(cMethod))
   RETURN Self

STATIC FUNCTION VLCLS_INSTANCE()
   RETURN __CLSINST(::hClass)

STATIC FUNCTION VLCLS_SETONERROR(nFuncPtr)
   ::nOnError := nFuncPtr
   RETURN Self

STATIC FUNCTION VLCLS_SETDESTRUCTOR(nFuncPtr)
   ::nDestructor := nFuncPtr
   RETURN Self

STATIC FUNCTION VLCLS_INITCLASS()
   RETURN Self

// Runs the constructor of a new instance with the class function's parameters: the first
// constructor the class declares itself, else the last inherited one, else NEW.
STATIC FUNCTION VLCLS_CONSTRUCTORCALL(oInstance, aParams)
   LOCAL lOld, aList, x, cCtor
   IF __SETCLASSAUTOINIT() .AND. LEN(aParams) > 0
      lOld := __SETCLASSSCOPE(.F.)
      aList := __OBJGETMSGFULLLIST(oInstance, .F., 0, 16)
      __SETCLASSSCOPE(lOld)
      FOR EACH x IN aList
         IF INT(x[4] / 256) % 2 == 0
            cCtor := x[1]
            EXIT
         ENDIF
      NEXT
      IF cCtor == NIL .AND. LEN(aList) > 0
         cCtor := aList[LEN(aList)][1]
      ENDIF
      VL_EXECFROMARRAY(oInstance, IIF(cCtor == NIL, "NEW", cCtor), aParams)
   ENDIF
   RETURN Self

// __CLASSNEW(cName, nDatas): a class whose module is the caller's.
FUNCTION __CLASSNEW(cName, nDatas)
   LOCAL h := __CLSNEW(cName, nDatas)
   __CLSSETMODULE(h)
   s_nDataCounter := 0
   RETURN h

// __CLASSADD(hClass, cMessage, cFunction): "_NAME" adds an instance variable at the next index,
// anything else a method running the named function.
FUNCTION __CLASSADD(hClass, cMessage, cFunction)
   cMessage := UPPER(cMessage)
   IF LEFT(cMessage, 1) == "_"
      s_nDataCounter++
      RETURN __CLSADDMSG(hClass, cMessage, s_nDataCounter, 1)
   ENDIF
   RETURN __CLSADDMSG(hClass, cMessage, VL_FUNCPTR(cFunction), 0)

FUNCTION __CLASSINS(hClass)
   RETURN __CLSINST(hClass)

// The instance a declared class's function answers: the constructor runs when the function was
// called with parameters.
FUNCTION __VLCLSINSTANCE(oBuilder, aParams)
   LOCAL o := __CLSINST(oBuilder:hClass)
   IF LEN(aParams) > 0
      oBuilder:ConstructorCall(o, aParams)
   ENDIF
   RETURN o
