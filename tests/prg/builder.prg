// The class builder VLCLASS used directly, the low-level class functions, the root class and
// the scalar classes that give plain values messages.
PROCEDURE Main
   LOCAL b, o, h, a, e

   // Declared types give the initial value; no-init keeps NIL; only strings name variables.
   b := VLCLASS():New("Point", "")
   ? LEN(b:acSuper), b:cName, b:cSuper
   b:AddData("nCount", NIL, "Numeric")
   b:AddData("lOk", NIL, "logical")
   b:AddData("x", NIL, "Numeric", , .T.)
   b:AddMultiData(, , 1, {"A", "B", 3, "C"})
   b:AddMethod("Show( nRow )", @Show(), 1)
   b:AddInline("Sum", {|o, n| o:nCount + n }, 1)
   b:AddClassData("nInstances", NIL, "N")
   b:AddVirtual("Later")
   ? LEN(b:aDatas), b:aDatas[1][2], b:aDatas[2][2], b:aDatas[3][2], b:aMethods[1][1]
   b:Create()
   o := b:Instance()
   ? o:ClassName(), o:nCount, o:lOk, o:x, o:Show(), o:Sum(5), o:Later(), o:nInstances
   ? __OBJHASMSG(o, "A"), __OBJHASMSG(o, "B"), __OBJHASMSG(o, "C")
   b := VLCLASS():New("Point2", {"BASE1", 7})
   ? LEN(b:acSuper), b:cSuper
   b:cSuper := "OTHER"
   ? b:acSuper[1]
   ? LEN(VLCLASS():New("P3", {}):acSuper)

   // A super whose class function does not exist: __CLSINSTSUPER reports it.
   b := VLCLASS():New("Orphan", "NoSuchClassAnywhere")
   ErrorBlock({|e| Break(e) })
   BEGIN SEQUENCE
      b:Create()
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Description, e:Operation
   END SEQUENCE

   // A constructor with another name runs when the class function gets arguments; auto-init
   // off runs nothing.
   o := Counter(5)
   ? o:n
   ? __SETCLASSAUTOINIT(.F.)
   o := Counter(6)
   ? o:n, __SETCLASSAUTOINIT(.T.)
   o := Counter()
   ? o:n

   // The low-level functions: a class with a message that replaces an earlier one, CLASSSEL.
   h := __CLSNEW("LOWLEVEL", 1, 2)
   __CLSADDMSG(h, "V", 1, 9, 10)
   __CLSADDMSG(h, "GET", {|o| o:V }, 3)
   __CLSADDMSG(h, "GET", {|o| o:V * 2 }, 3)
   o := __CLSINST(h)
   ? o:GET(), o:V, LEN(o:ClassSel()), __OBJGETCLSNAME(h), __CLS_CNTDATA(h), __CLSINST(9999)
   a := __CLSGETIVARNAMESANDVALUES(o)
   ? LEN(a), a[1][1], a[1][2]
   ? __CLASSINS(__CLASSNEW("OLDSTYLE", 1)):ClassName()

   // Scalar classes: once their class functions ran, plain values answer their messages.
   _ARRAY()
   _NUMERIC()
   _LOGICAL()
   _CHARACTER()
   ? {3, 1, 2}:IndexOf(2), {1, "1"}:IndexOf("1"), {1, 2}:IndexOf(9)
   a := {1, 2}
   a:InsertAt(5, "x")
   ? LEN(a), a[5], a[3]
   a := {1, 2, 3}:Collect({|x| x > 1 })
   ? LEN(a), a[1], a[2]
   a := {1, 2, 3}
   a:Add(4):Remove(2)
   ? LEN(a), a[1], a[2], a[3], a:Scan(4), a:AtIndex(2)
   ? (12):AsString(), (.T.):AsString(), "abc":AsString(), (12):IsScalar(), "abc":ClassName()

   // HASHADDMEMBER: every name gets one shared value.
   h := HASH()
   HASHADDMEMBER({"A", "B"}, "Array", NIL, h)
   ? VALTYPE(h["A"]), h["A"] == h["B"]
   HASHADDMEMBER({"N"}, "Numeric", NIL, h)
   ? h["N"], UNREF(5), LEN(TASSOCIATIVEARRAY())
   BEGIN SEQUENCE
      TASSOCIATIVEARRAY(1)
   RECOVER USING e
      ? e:SubSystem, e:SubCode, e:Description
   END SEQUENCE
   RETURN

STATIC FUNCTION Show()
   RETURN "shown"

CLASS Counter
   VAR n INIT 0
   METHOD Create( x ) CONSTRUCTOR
ENDCLASS

METHOD Create( x ) CLASS Counter
   ::n := x
   RETURN Self
