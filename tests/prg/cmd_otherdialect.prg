// A program written for another xBase system: the usual function names (FieldGet, FieldPut,
// Used, DbSelectArea, DbCloseAll, DbSetIndex, DbClearIndex, RecSize, Header, DbStruct,
// OrdCondSet, DbFilter) are further names of ours, reached from compiled code and from macros.
PROCEDURE Main()
   LOCAL aStruct
   DBCREATE("dialect", {{"CODE", "C", 4, 0}, {"QTY", "N", 5, 0}})
   ? "Used before:", Used()
   DbSelectArea(1)
   DbUseArea(.F., NIL, "dialect", "dia", .F., .F.)
   ? "Used after:", Used(), Alias()
   APPEND BLANK
   FieldPut(1, "B2")
   FieldPut(2, 20)
   APPEND BLANK
   FieldPut(FieldPos("CODE"), "A1")
   FieldPut(2, 10)
   ? "Values:", FieldGet(1), FieldGet(2)
   ? "Through a macro:", &("FieldGet(1)"), &("FieldPos('QTY')")
   ? "Record size and header:", RecSize(), Header()
   aStruct := DbStruct()
   ? "Structure:", LEN(aStruct), aStruct[2][1], aStruct[2][2]
   OrdCondSet("QTY > 15", {|| FIELD->QTY > 15})
   OrdCreate("diabig", , "CODE", {|| FIELD->CODE})
   DbClearIndex()
   DbSetIndex("diabig")
   GO TOP
   ? "Conditional index:", FieldGet(1), OrdKeyCount()
   DbClearIndex()
   SET FILTER TO QTY < 15
   ? "Filter:", DbFilter()
   DbCloseAll()
   ? "Used at the end:", Used()
   ERASE dialect.dbf
   ERASE diabig.ntx
RETURN
