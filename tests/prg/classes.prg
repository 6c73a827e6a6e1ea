// Classes declared in source: inheritance with a super call, constructors, scopes refused from
// outside, class variables shared by instances, inline and virtual methods, ON ERROR, ACCESS and
// ASSIGN, MESSAGE ... METHOD, destructors and their order (also for an object in a cycle).
PROCEDURE Main
   LOCAL o, p, q, e, x

   o := Account():New(10)
   ? o:ClassName(), o:nBalance, o:Balance(), o:Twice(4)
   o:Deposit(5)
   ? o:Balance(), o:IsDerivedFrom("ACCOUNT"), o:IsDerivedFrom("SAVINGS")

   // A subclass: its own Deposit calls the super's through ::Super.
   p := Savings():New(100)
   p:Deposit(1)
   ? p:ClassName(), p:Balance(), p:nRate, p:IsDerivedFrom("ACCOUNT"), p:IsKindOf(o)
   // A bare Super: reaches the super's Deposit (which does not double), in a block as well.
   p:Bonus(5)
   ? p:Balance()
   // The class function with arguments runs the constructor.
   q := Account(7)
   ? q:nBalance

   // Class variables: one value for all instances of the class.
   ? Account():nOpened, o:nOpened, q:nOpened
   o:nOpened := 50
   ? q:nOpened

   // Scopes: code of the module that declares a class passes every check, so the class moves to
   // another module here, as if a library declared it. Hidden and protected members are then
   // refused from outside; read-only variables can be read but not assigned; from inside the
   // class (and protected ones from a subclass) everything passes.
   VL_EXECFROMARRAY("__CLSSETMODULE", { o:ClassH })
   VL_EXECFROMARRAY("__CLSSETMODULE", { p:ClassH })
   ErrorBlock({|e| QOUT("error:", e:GenCode, e:SubCode, e:Description, e:Operation), Break(e) })
   FOR EACH x IN { {|| o:cSecret }, {|| o:Audit() }, {|| o:cOwner := "x" }, {|| o:nProt } }
      BEGIN SEQUENCE
         ? "value:", EVAL(x)
      END SEQUENCE
   NEXT
   ? o:cOwner, o:Secret(), o:Prot(), p:ProtFromSub(), o:cOwner
   ? __SETCLASSSCOPE(.F.), o:cSecret, __SETCLASSSCOPE(.T.)

   // Virtual methods answer NIL; a message nobody declares goes to the ON ERROR method.
   ? o:Report(), Shape():Area(), Shape():Perimeter()
   ? Shape():Missing(1, 2)
   Shape():Colour := "red"
   // Without an ON ERROR method the root class raises "Message not found".
   BEGIN SEQUENCE
      o:NoSuchThing()
   END SEQUENCE

   // ACCESS / ASSIGN and MESSAGE ... METHOD.
   o := Temperature():New(100)
   ? o:Fahrenheit
   o:Fahrenheit := 32
   ? o:nCelsius, o:Degrees()

   // Destructors run when the last reference goes, sub-class first through its super call.
   ErrorBlock({|e| Break(e) })
   o := Resource():New("first")
   o := NIL
   p := Child():New("second")
   q := p
   p := NIL
   ? "still held"
   q := NIL
   ? "done"
   // An object in a cycle is found by the collector, which runs its destructor once.
   o := Resource():New("cycle")
   o:xLink := o
   o := NIL
   ? "before collection"
   VL_GCALL()
   ? "after collection"
   VL_GCALL()
   ? "collected again"
   // An object still held when the program ends is destroyed then.
   o := Resource():New("last")
   RETURN

CLASS Account
   VAR nBalance INIT 0
   VAR cOwner INIT "nobody" READONLY
   CLASSVAR nOpened INIT 0
HIDDEN:
   VAR cSecret INIT "s3cret"
   METHOD Audit()
PROTECTED:
   VAR nProt INIT 42
EXPORTED:
   METHOD New( nStart ) CONSTRUCTOR
   METHOD Deposit( n )
   METHOD Balance() INLINE ::nBalance
   METHOD Twice( x ) INLINE x * 2
   METHOD Secret() INLINE ::cSecret + "!"
   METHOD Prot()
   METHOD Report() VIRTUAL
ENDCLASS

METHOD New( nStart ) CLASS Account
   ::nBalance := nStart
   ::nOpened++
   RETURN Self

METHOD Deposit( n ) CLASS Account
   ::nBalance += n
   ::Audit()
   RETURN Self

METHOD Audit() CLASS Account
   RETURN NIL

METHOD Prot() CLASS Account
   RETURN ::nProt

CLASS Savings INHERIT Account
   VAR nRate INIT 3 AS Numeric
   METHOD Deposit( n )
   METHOD Bonus( n )
   METHOD ProtFromSub() INLINE ::nProt + 1
ENDCLASS

METHOD Deposit( n ) CLASS Savings
   ::Super:Deposit(n * 2)
   RETURN Self

METHOD Bonus( n ) CLASS Savings
   LOCAL b := {|| Super:Deposit(1) }
   Super:Deposit(n)
   Eval(b)
   RETURN Self

CLASS Shape
   METHOD Area() DEFERRED
   MESSAGE Perimeter METHOD Zero
   ON ERROR Fallback
ENDCLASS

METHOD Zero() CLASS Shape
   RETURN 0

METHOD Fallback() CLASS Shape
   ? "no message", __GETMESSAGE(), PCOUNT()
   RETURN "fallback"

CLASS Temperature
   VAR nCelsius INIT 0
   METHOD New( n ) CONSTRUCTOR INLINE ::nCelsius := n
   ACCESS Fahrenheit INLINE ::nCelsius * 9 / 5 + 32
   ASSIGN Fahrenheit( f )
   MESSAGE Degrees METHOD CelsiusText
ENDCLASS

ASSIGN Fahrenheit( f ) CLASS Temperature
   ::nCelsius := (f - 32) * 5 / 9
   RETURN f

METHOD CelsiusText() CLASS Temperature
   RETURN LTRIM(STR(::nCelsius)) + " C"

CLASS Resource
   VAR cName
   VAR xLink
   METHOD New( c ) CONSTRUCTOR INLINE ::cName := c
   DESTRUCTOR Release
ENDCLASS

METHOD Release() CLASS Resource
   ? "release", ::cName
   RETURN NIL

CLASS Child FROM Resource
   DESTRUCTOR Release
ENDCLASS

METHOD Release() CLASS Child
   ? "child release", ::cName
   ::Super:Release()
   RETURN NIL
