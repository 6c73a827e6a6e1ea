// Orders of NTX files through the language-level functions: creation (plain, unique,
// descending, FOR), navigation and seeks in key order, scopes, key counts and positions,
// maintenance on changes, pack and zap, and reopening the files.
PROCEDURE Main()
   LOCAL aNames := {"delta", "alpha", "echo", "bravo", "alpha", "charlie", "foxtrot", "bravo"}
   LOCAL aAmts := {12.5, -3, 0, 100.25, -10, 7, -3, 55}
   LOCAL i

   dbCreate("people", {{"NAME", "C", 10, 0}, {"AMT", "N", 8, 2}, {"BORN", "D", 8, 0}})
   dbUseArea(.T., , "people", "P", .F., .F.)
   FOR i := 1 TO Len(aNames)
      dbAppend()
      FIELD->NAME := aNames[i]
      FIELD->AMT := aAmts[i]
      FIELD->BORN := SToD("20010101") - i * 30
   NEXT
   dbCommit()

   ? "-- name order"
   ordCreate("pname", , "NAME")
   ? ordName(), ordKey(), ordBagName(), ordCount(), ordKeyCount()
   Walk()
   ? "-- backwards"
   dbGoBottom()
   DO WHILE !Bof()
      ?? " " + AllTrim(FIELD->NAME) + "/" + LTrim(Str(RecNo()))
      dbSkip(-1)
   ENDDO
   ? "-- seeks"
   ? dbSeek("bravo"), RecNo(), Found(), ordKeyNo()
   ? dbSeek("br"), RecNo(), Found()
   ? dbSeek("bravo", .F., .T.), RecNo()
   ? dbSeek("zulu"), Eof(), Found()
   ? dbSeek("d", .T.), RecNo(), Found()
   ? dbSeek("zulu", .T.), Eof()
   ? dbSeek("ca", .T.), AllTrim(FIELD->NAME)

   ? "-- numeric order with negatives"
   ordCreate("pamt", , "AMT")
   Walk()
   ? dbSeek(-3), RecNo(), ordKeyVal()
   ? "-- descending date order"
   ordSetCondition(, , , , , , , , , , .T.)
   ordCreate("pborn", , "BORN")
   Walk()
   ? ordDescend()
   ? "-- unique"
   ordCreate("puniq", , "NAME", , .T.)
   ? ordKeyCount(), ordIsUnique()
   Walk()
   ? "-- FOR condition"
   ordSetCondition("AMT > 0", {|| FIELD->AMT > 0 })
   ordCreate("ppos", , "UPPER(NAME)", {|| Upper(FIELD->NAME) })
   ? ordFor(), ordKeyCount()
   Walk()

   ? "-- scopes"
   ordListClear()
   ordListAdd("pname")
   ordListAdd("pamt")
   ? ordCount(), ordSetFocus(), ordNumber()
   ordScope(0, "b")
   ordScope(1, "d")
   Walk()
   ? ordKeyCount()
   dbGoTop()
   dbSkip()
   ? ordKeyNo()
   ordScope(2, NIL)
   ? ordKeyCount()

   ? "-- changes keep the orders"
   dbSeek("echo")
   FIELD->NAME := "aaron"
   FIELD->AMT := -99
   dbAppend()
   FIELD->NAME := "golf"
   FIELD->AMT := 1
   dbCommit()
   Walk()
   ordSetFocus("pamt")
   Walk()
   ? "checked: [" + VL_NTXCHECK() + "]"
   ordSetFocus(1)
   dbGoTo(2)
   dbDelete()
   dbGoTo(4)
   dbDelete()
   __dbPack()
   ? "-- after pack", LastRec(), ordKeyCount(), "[" + VL_NTXCHECK() + "]"
   Walk()
   ordSetFocus("pamt")
   Walk()
   dbCloseArea()

   ? "-- reopen"
   dbUseArea(.T., , "people", "P", .F., .F.)
   ordListAdd("pname")
   ordListAdd("pamt")
   ? ordCount(), ordName(1), ordName(2), ordKeyCount()
   Walk()
   ordSetFocus(0)
   ? "natural:", ordSetFocus()
   Walk()
   ordSetFocus("PAMT")
   ? ordKeyGoto(3), RecNo(), ordKeyNo()
   __dbZap()
   ? "-- after zap", LastRec(), ordKeyCount(), Eof()
   dbAppend()
   FIELD->NAME := "hotel"
   dbCommit()
   ? ordKeyCount(), dbSeek(0), RecNo()
   dbCloseArea()

   ? "-- many keys: splits, changes and a rebuild keep the tree sound"
   dbCreate("many", {{"K", "C", 10, 0}})
   dbUseArea(.T., , "many", "M2", .F., .F.)
   ordCreate("many", , "K")
   FOR i := 1 TO 600
      dbAppend()
      FIELD->K := Str((i * 7919) % 1000, 10)
   NEXT
   ? ordKeyCount(), "[" + VL_NTXCHECK() + "]"
   FOR i := 1 TO 600 STEP 2
      dbGoTo(i)
      FIELD->K := "x" + Str(i, 9)
   NEXT
   dbCommit()
   ? ordKeyCount(), "[" + VL_NTXCHECK() + "]"
   dbSeek("x")
   ? RecNo(), ordKeyNo()
   ordListRebuild()
   ? ordKeyCount(), "[" + VL_NTXCHECK() + "]"
   dbGoBottom()
   ? RecNo(), ordKeyNo(), AllTrim(FIELD->K)
   dbCloseArea()
   Custom()
RETURN

STATIC PROCEDURE Walk()
   LOCAL n := 0
   dbGoTop()
   ?
   DO WHILE !Eof() .AND. n < 50
      ?? " " + AllTrim(FIELD->NAME) + "/" + LTrim(Str(RecNo()))
      dbSkip()
      n++
   ENDDO
RETURN

STATIC PROCEDURE Custom()
   LOCAL i
   ? "-- custom order, unique skips, key values, switching direction"
   dbCreate("cust", {{"NAME", "C", 6, 0}, {"DAY", "D", 8, 0}})
   dbUseArea(.T., , "cust", "CU", .F., .F.)
   FOR i := 1 TO 6
      dbAppend()
      FIELD->NAME := {"pear", "fig", "pear", "apple", "fig", "pear"}[i]
      FIELD->DAY := SToD("20240101") + i
   NEXT
   ordSetCondition(, , , , , , , , , , , , , , .T.)
   ordCreate("custom", , "NAME")
   ? ordCustom(), ordKeyCount()
   dbGoTo(2)
   ? ordKeyAdd(), ordKeyCount()
   dbGoTo(4)
   ? ordKeyAdd(), ordKeyCount()
   FIELD->NAME := "zz"
   dbCommit()
   ? ordKeyCount(), "[" + VL_NTXCHECK() + "]"
   ordScope(0, "a")
   ? ordKeyCount()
   ordScope(2, NIL)
   ? ordKeyCount(), ordCustom()
   dbGoTo(2)
   ? ordKeyDel(), ordKeyCount()
   ordCreate("byname", , "NAME")
   dbGoTop()
   ?
   DO WHILE !Eof()
      ?? " " + AllTrim(FIELD->NAME) + "/" + LTrim(Str(RecNo()))
      ordSkipUnique()
   ENDDO
   dbGoBottom()
   ordSkipUnique(-1)
   ? RecNo(), ordKeyVal()
   ordCreate("byday", , "DAY")
   dbGoTop()
   ? ValType(ordKeyVal()), DToS(ordKeyVal())
   ordDescend(, , .T.)
   dbGoTop()
   ? RecNo(), ordDescend()
   dbSkip()
   ? RecNo()
   dbCloseArea()
RETURN
