// The object functions: data and method lists, values, adding, changing and removing messages
// at run time (for every instance of the class), differences between objects.
PROCEDURE Main
   LOCAL o, o2, a, e

   o := Point():New(3)
   o2 := Point():New(3)
   ? ArrStr(__OBJGETMSGLIST(o))
   ? ArrStr(__OBJGETMSGLIST(o, .F.))
   ? ArrStr(__OBJGETMETHODLIST(o))
   ? __OBJHASDATA(o, "VALUE"), __OBJHASMETHOD(o, "VALUE"), __OBJHASMETHOD(o, "SHOW"), __OBJHASDATA(o, "SHOW")
   a := __OBJGETVALUELIST(o)
   ? LEN(a), a[1][1], a[1][2], a[2][1], a[2][2]
   ? LEN(__OBJGETVALUELIST(o, {"VALUE"}))

   // Data added to the class reaches every instance; a second add changes nothing.
   ? __CLS_CNTDATA(o:ClassH)
   __OBJADDDATA(o, "EXTRA")
   __OBJSETVALUELIST(o, {{"EXTRA", 5}})
   ? o:EXTRA, o2:EXTRA, __CLS_CNTDATA(o:ClassH)
   __OBJADDDATA(o, "EXTRA")
   ? __CLS_CNTDATA(o:ClassH), o:EXTRA
   __OBJDELDATA(o, "EXTRA")
   ? __OBJHASDATA(o, "EXTRA"), __OBJHASMSG(o, "_EXTRA"), __CLS_CNTDATA(o:ClassH)

   // Inline methods, methods by function pointer, replacing and removing them.
   __OBJADDINLINE(o, "TWICE", {|self, x| x * 2 })
   ? o:TWICE(4), o2:TWICE(5)
   __OBJADDMETHOD(o, "DOUBLE", @Doubled())
   ? o:DOUBLE()
   __OBJMODMETHOD(o, "DOUBLE", @Tripled())
   ? o:DOUBLE()
   __OBJMODINLINE(o, "TWICE", {|self, x| x * 20 })
   ? o:TWICE(4)
   __OBJSETMETHOD(o, "TWICE", {|self, x| x * 200 })
   __OBJSETMETHOD(o, "HALF", {|self, x| x / 2 })
   ? o:TWICE(1), o:HALF(8)
   __OBJDELMETHOD(o, "DOUBLE")
   __OBJDELINLINE(o, "HALF")
   ? __OBJHASMSG(o, "DOUBLE"), __OBJHASMSG(o, "HALF"), __OBJHASMSG(o, "TWICE")
   __OBJADDACCESSASSIGN(o, "BOTH", {|self, x| IIF(x == NIL, "read", "write " + x) })
   ? o:BOTH, __OBJSENDMSG(o, "_BOTH", "y")

   // Differences: a fresh object has none, a changed variable and a block always show.
   ? LEN(__OBJGETVALUEDIFF(Point():New()))
   o:VALUE := 9
   a := __OBJGETVALUEDIFF(o)
   ? LEN(a), a[1][1], a[1][2]
   ? __OBJDERIVEDFROM(o, o2), __OBJDERIVEDFROM(o, "POINT"), __OBJDERIVEDFROM(o, "VLOBJECT"), __OBJDERIVEDFROM(o, "GET")
   ? __OBJGETCLSNAME(o), __OBJGETCLSNAME(0), __OBJGETCLSNAME(9999)

   // Wrong arguments: generic code 1, subcode 3101, the function's name.
   ErrorBlock({|e| QOUT("error:", e:GenCode, e:SubCode, e:Operation), Break(e) })
   BEGIN SEQUENCE
      __OBJHASDATA(5, "X")
   END SEQUENCE
   BEGIN SEQUENCE
      __OBJADDMETHOD(o, "X", "not a pointer")
   END SEQUENCE
   RETURN

CLASS Point
   VAR VALUE INIT 0
   VAR LABEL INIT "p"
   METHOD New( n ) CONSTRUCTOR
   METHOD Show()
ENDCLASS

METHOD New( n ) CLASS Point
   IF n != NIL
      ::VALUE := n
   ENDIF
   RETURN Self

METHOD Show() CLASS Point
   RETURN ::VALUE

STATIC FUNCTION Doubled()
   RETURN ::VALUE * 2

STATIC FUNCTION Tripled()
   RETURN ::VALUE * 3

STATIC FUNCTION ArrStr(a)
   LOCAL s := "", x
   FOR EACH x IN a
      s += IIF(EMPTY(s), "", " ") + x
   NEXT
   RETURN s
