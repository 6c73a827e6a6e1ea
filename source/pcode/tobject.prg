// The root class VLObject, the scalar classes (whose names make them the classes of plain
// values: ARRAY, BLOCK, CHARACTER, ...), and UNREF, TASSOCIATIVEARRAY and HASHADDMEMBER.

FUNCTION VLOBJECT()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := VLCLASS():New("VLObject", NIL)
      s_oClass:AddInline("ISDERIVEDFROM", {|o, x| __OBJDERIVEDFROM(o, x) }, 1)
      s_oClass:AddInline("ISKINDOF", {|o, x| __OBJDERIVEDFROM(o, x) }, 1)
      s_oClass:AddMethod("NEW", @VLOBJ_NEW(), 1)
      s_oClass:AddMethod("INIT", @VLOBJ_INIT(), 1)
      s_oClass:AddMethod("ERROR", @VLOBJ_ERROR(), 1)
      s_oClass:SetOnError(@VLOBJ_ONERROR())
      s_oClass:AddInline("MSGNOTFOUND", {|o, cMsg| o:Error("Message not found", __OBJGETCLSNAME(o), cMsg, ;
         IIF(LEFT(cMsg, 1) == "_", 1005, 1004)) }, 1)
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN s_oClass:Instance()

// NEW sends INIT with the same parameters and answers what INIT answers.
STATIC FUNCTION VLOBJ_NEW()
   RETURN VL_EXECFROMARRAY(Self, "INIT", VL_APARAMS())

STATIC FUNCTION VLOBJ_INIT()
   RETURN Self

STATIC FUNCTION VLOBJ_ERROR(cDesc, cClass, cMsg, nCode, aArgs)
   IF nCode == NIL
      nCode := 1004
   ENDIF
   IF nCode == 1005
      RETURN EVAL(ERRORBLOCK(), ERRORNEW("BASE", 16, 1005, cClass + ":" + cMsg, cDesc, aArgs, ;
         PROCFILE(4), PROCNAME(4), PROCLINE(4)))
   ENDIF
   RETURN EVAL(ERRORBLOCK(), ERRORNEW("BASE", 13, nCode, cClass + ":" + cMsg, cDesc, aArgs, ;
      PROCFILE(4), PROCNAME(4), PROCLINE(4)))

STATIC FUNCTION VLOBJ_ONERROR()
   RETURN Self:MsgNotFound(__GETMESSAGE())

// The scalar classes. Inline blocks get the receiver as their first parameter.
FUNCTION SCALAROBJECT()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := VLCLASS():New("SCALAROBJECT", __CLS_PARAM("VLObject"))
      s_oClass:AddInline("IsScalar", {|| .T. }, 1)
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

STATIC FUNCTION ScalarInstance(oBuilder, aParams)
   LOCAL o := __CLSINST(oBuilder:hClass)
   IF LEN(aParams) > 0
      oBuilder:ConstructorCall(o, aParams)
   ENDIF
   RETURN o

STATIC FUNCTION ScalarBuilder(cName, bAsString)
   LOCAL oClass := VLCLASS():New(cName, __CLS_PARAM("SCALAROBJECT"))
   oClass:AddInline("AsString", bAsString, 1)
   RETURN oClass

FUNCTION _ARRAY()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("ARRAY", {|o| ValToText(o) })
      s_oClass:AddInline("_Size", {|o, n| ASIZE(o, n), n }, 1)
      s_oClass:AddInline("Add", {|o, x| AADD(o, x), o }, 1)
      s_oClass:AddInline("Append", {|o, x| AADD(o, x), o }, 1)
      s_oClass:AddMethod("AddAll", @ARR_ADDALL(), 1)
      s_oClass:AddInline("AtIndex", {|o, n| o[n] }, 1)
      s_oClass:AddInline("AtPut", {|o, n, x| o[n] := x }, 1)
      s_oClass:AddMethod("Collect", @ARR_COLLECT(), 1)
      s_oClass:AddInline("Copy", {|o| ACOPY(o, ARRAY(LEN(o))) }, 1)
      s_oClass:AddMethod("DeleteAt", @ARR_DELETEAT(), 1)
      s_oClass:AddMethod("Do", @ARR_DO(), 1)
      s_oClass:AddMethod("IndexOf", @ARR_INDEXOF(), 1)
      s_oClass:AddInline("Init", {|o, n| o:_Size(IIF(n == NIL, 0, n)), o }, 1)
      s_oClass:AddMethod("InsertAt", @ARR_INSERTAT(), 1)
      s_oClass:AddMethod("Remove", @ARR_REMOVE(), 1)
      s_oClass:AddInline("Scan", {|o, x| ASCAN(o, x) }, 1)
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _BLOCK()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("BLOCK", {|| "{||...}" })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _CHARACTER()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("CHARACTER", {|o| o })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _DATE()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("DATE", {|o| DTOC(o) })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _LOGICAL()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("LOGICAL", {|o| IIF(o, ".T.", ".F.") })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _NIL()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("NIL", {|| "NIL" })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _NUMERIC()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("NUMERIC", {|o| LTRIM(STR(o)) })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

FUNCTION _POINTER()
   STATIC s_oClass
   IF s_oClass == NIL
      s_oClass := ScalarBuilder("POINTER", {|o| "0x" + VL_NUMTOHEX(o) })
      s_oClass:Create()
      __CLSSETMODULE(s_oClass:hClass)
   ENDIF
   RETURN ScalarInstance(s_oClass, VL_APARAMS())

// An array as source text: through VALTOPRGEXP when the run-time has it.
STATIC FUNCTION ValToText(a)
   IF VL_FUNCPTR("VALTOPRGEXP") != 0
      RETURN VL_EXECFROMARRAY("VALTOPRGEXP", { a })
   ENDIF
   RETURN "{ Array of " + LTRIM(STR(LEN(a))) + " Items }"

STATIC FUNCTION ARR_ADDALL(oCollection)
   LOCAL a := Self
   oCollection:Do({|x| a:Add(x) })
   RETURN Self

STATIC FUNCTION ARR_COLLECT(bCollect)
   LOCAL aResult := {}, x
   FOR EACH x IN Self
      IF bCollect:Eval(UNREF(x))
         AADD(aResult, UNREF(x))
      ENDIF
   NEXT
   RETURN aResult

STATIC FUNCTION ARR_DELETEAT(n)
   IF n > 0 .AND. n <= LEN(Self)
      ADEL(Self, n, .T.)
   ENDIF
   RETURN Self

STATIC FUNCTION ARR_DO(bBlock)
   LOCAL n
   FOR n := 1 TO LEN(Self)
      bBlock:Eval(Self[n], n)
   NEXT
   RETURN Self

STATIC FUNCTION ARR_INDEXOF(x)
   LOCAL n
   FOR n := 1 TO LEN(Self)
      IF VALTYPE(Self[n]) == VALTYPE(x) .AND. Self[n] == x
         RETURN n
      ENDIF
   NEXT
   RETURN 0

STATIC FUNCTION ARR_INSERTAT(n, x)
   IF n > LEN(Self)
      ASIZE(Self, n)
      Self[n] := x
   ELSEIF n > 0
      AINS(Self, n, x, .T.)
   ENDIF
   RETURN Self

STATIC FUNCTION ARR_REMOVE(x)
   RETURN ::DeleteAt(::IndexOf(x))

FUNCTION UNREF(x)
   RETURN x

FUNCTION TASSOCIATIVEARRAY()
   LOCAL oErr
   IF PCOUNT() == 0
      IF VL_FUNCPTR("TRACELOG") != 0
         VL_EXECFROMARRAY("TRACELOG", { "Warning! TAssociativeArray() has been superceded by Hash(). Please correct your sources." })
      ENDIF
      RETURN HASH()
   ENDIF
   oErr := ERRORNEW()
   oErr:SubSystem := "TObject"
   oErr:GenCode := 0
   oErr:SubCode := 1001
   oErr:Operation := "TASSOCIATIVEARRAY"
   oErr:Description := "No longer supported, please use Hash()."
   oErr:Args := VL_APARAMS()
   THROW(oErr)
   RETURN NIL

// HASHADDMEMBER(aNames, cType, xInit, hHash): every name gets the same value (one array or
// block shared by all); a type without a value gives the type's empty value.
FUNCTION HASHADDMEMBER(aNames, cType, xInit, hHash)
   LOCAL c, x
   IF cType != NIL .AND. xInit == NIL
      c := UPPER(LEFT(cType, 1))
      DO CASE
      CASE c == "S"
         xInit := ""
      CASE c == "N"
         xInit := 0
      CASE c == "L"
         xInit := .F.
      CASE c == "D"
         xInit := CTOD("")
      CASE c == "C"
         xInit := {|| NIL }
      CASE c == "A"
         xInit := {}
      ENDCASE
   ENDIF
   FOR EACH x IN aNames
      hHash[x] := xInit
   NEXT
   RETURN NIL
