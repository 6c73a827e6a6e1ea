// READMODAL without a terminal: the keys come from standard input (readmodal.in), and the screen
// that the READs drew is printed at the end. A form of four GETs (a name, a number with a picture,
// a date and a logical) with a WHEN on the number and a VALID on it; moving up, down, past the
// ends; a SET KEY block; Esc with the escape setting off; and a READ that runs out of keys, which
// ends as if Esc was pressed; a VALID block that fails.
PROCEDURE Main
   LOCAL hRec := { "NAME" => "Smith     ", "AMOUNT" => 12.5, "DATE" => STOD("20240115"), "OK" => .F. }
   LOCAL aGets, lResult, bOld

   SET(4, "mm/dd/yyyy")
   OUTSTD("empty", READMODAL({}), ROW() == MAXROW() - 1, COL(), CHR(10))
   OUTSTD("before", READKILL(.T.), UPDATED(), READVAR(), CHR(10))

   // 1: "Jones" Enter; "6000" Enter (refused by the VALID); "1" clears the rest first, Enter;
   // "02292024" fills the date and moves on; "y" fills the logical and ends the read.
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   OUTSTD("read 1", lResult, "[" + hRec["NAME"] + "]", hRec["AMOUNT"], DTOS(hRec["DATE"]), hRec["OK"], UPDATED(), CHR(10))

   // 2: an empty name: Enter skips the number (its WHEN refuses) to the date; Up skips it again
   // to the name; "A" and Ctrl+W end the read.
   hRec["NAME"] := SPACE(10)
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   OUTSTD("read 2", lResult, "[" + hRec["NAME"] + "]", CHR(10))

   // 3: Up on the first GET stays there; "#" runs its SET KEY block; Down three times reaches
   // the logical, Down again stays on it; "n" fills it (true since read 1) and ends the read.
   SETKEY(ASC("#"), {|cProc, nLine, cVar| OUTSTD("set key", cProc, cVar, CHR(10)), .T. })
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   SETKEY(ASC("#"), NIL)
   OUTSTD("read 3", lResult, hRec["OK"], CHR(10))

   // 4: with the escape setting off Esc does nothing; keys stuffed into the keyboard buffer.
   SET(28, .F.)
   __KEYBOARD(CHR(27) + "Q" + CHR(23))
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   SET(28, .T.)
   OUTSTD("read 4", lResult, "[" + hRec["NAME"] + "]", CHR(10))

   // 7: a SET KEY block sees the current GET through GETACTIVE() and ends the read with
   // READKILL; the GET it left was assigned first, so the read reports a change.
   SETKEY(ASC("#"), {|| OUTSTD("active", GETACTIVE():Name, READVAR(), CHR(10)), READKILL(.T.), .T. })
   __KEYBOARD("ab#")
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   SETKEY(ASC("#"), NIL)
   OUTSTD("read 7", lResult, "[" + hRec["NAME"] + "]", READKILL(), CHR(10))

   // 8: Ins switches to insert mode: "Z" goes in front of the name.
   __KEYBOARD(CHR(22) + "Z" + CHR(22) + CHR(23))
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   OUTSTD("read 8", lResult, "[" + hRec["NAME"] + "]", SET(29), CHR(10))

   // 9: the message line shows the current GET's message centred while it is edited, and is
   // cleared when the READ ends.
   SETKEY(ASC("#"), {|| OUTSTD("message", "[" + ALLTRIM(ScreenText(22)) + "]", AT("Type", ScreenText(22)), CHR(10)), .T. })
   aGets := Form(hRec)
   aGets[1]:Message := "Type the name"
   __KEYBOARD("#" + CHR(23))
   lResult := READMODAL(aGets, 0, NIL, 22, 0, 79)
   SETKEY(ASC("#"), NIL)
   OUTSTD("read 9", lResult, "[" + ALLTRIM(ScreenText(22)) + "]", CHR(10))

   // 10: a date typed invalid is refused with "Invalid date" on the scoreboard line; the SET KEY
   // block assigns the changed field first (so the read reports a change), Ctrl+U undoes it and
   // Ctrl+W ends the read with the date as it was.
   SETKEY(ASC("#"), {|| OUTSTD("date message", "[" + ALLTRIM(SUBSTR(ScreenText(0), 61)) + "]", CHR(10)), .T. })
   __KEYBOARD(CHR(24) + CHR(24) + "13" + CHR(13) + "#" + CHR(21) + CHR(23))
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   SETKEY(ASC("#"), NIL)
   OUTSTD("read 10", lResult, DTOS(hRec["DATE"]), "[" + ALLTRIM(SUBSTR(ScreenText(0), 61)) + "]", CHR(10))

   // 11: every WHEN refuses: the read ends at once without waiting for a key. With only the
   // last one refusing, Down from the first stays there (twice), Up stays too, and filling the
   // one-character first field moves on, skips the refused one and ends the read.
   aGets := Form(hRec)
   AEVAL(aGets, {|o| o:PreBlock := {|| .F. } })
   OUTSTD("read 11 all refused", READMODAL(aGets), CHR(10))
   aGets := { Get():New(7, 2, {|v| IF(v == NIL, hRec["NAME"], hRec["NAME"] := v) }, "cName", "X"), ;
              Get():New(8, 2, {|| "never" }, "cNever") }
   aGets[2]:PreBlock := {|| OUTSTD("when refused", CHR(10)), .F. }
   __KEYBOARD(CHR(24) + CHR(24) + CHR(5) + "W")
   OUTSTD("read 11", READMODAL(aGets), "[" + hRec["NAME"] + "]", CHR(10))

   // 5: "zz" and then standard input ends: the read ends as with Esc, the edit is undone.
   aGets := Form(hRec)
   lResult := READMODAL(aGets)
   OUTSTD("read 5", lResult, "[" + hRec["NAME"] + "]", READVAR(), CHR(10))

   // 6: a VALID block that fails: the error leaves the READ through BREAK, and no list stays
   // active behind it. Keys stuffed into the keyboard buffer.
   aGets := Form(hRec)
   aGets[1]:PostBlock := {|| "abc" + 1 }
   __KEYBOARD("R" + CHR(13))
   bOld := ERRORBLOCK({|e| BREAK(e) })
   BEGIN SEQUENCE
      lResult := READMODAL(aGets)
   RECOVER USING lResult
      OUTSTD("read 6 broken", VALTYPE(lResult), lResult:Operation, __GETLISTACTIVE() == NIL, aGets[1]:HasFocus, CHR(10))
   END SEQUENCE
   ERRORBLOCK(bOld)
   RETURN

STATIC FUNCTION Form(hRec)
   LOCAL aGets := {}, o

   DISPOUTAT(2, 2, "Name")
   AADD(aGets, Get():New(2, 12, {|x| IF(x == NIL, hRec["NAME"], hRec["NAME"] := x) }, "cName"))
   DISPOUTAT(3, 2, "Amount")
   o := Get():New(3, 12, {|x| IF(x == NIL, hRec["AMOUNT"], hRec["AMOUNT"] := x) }, "nAmount", "9,999.99")
   o:PreBlock := {|| OUTSTD("when", READVAR(), CHR(10)), !EMPTY(hRec["NAME"]) }
   o:PostBlock := {|| OUTSTD("valid", hRec["AMOUNT"], CHR(10)), hRec["AMOUNT"] < 5000 }
   AADD(aGets, o)
   DISPOUTAT(4, 2, "Date")
   AADD(aGets, Get():New(4, 12, {|x| IF(x == NIL, hRec["DATE"], hRec["DATE"] := x) }, "dDate"))
   DISPOUTAT(5, 2, "OK")
   AADD(aGets, Get():New(5, 12, {|x| IF(x == NIL, hRec["OK"], hRec["OK"] := x) }, "lOk", "Y"))
   RETURN aGets

// The characters of a screen row (SAVESCREEN gives a character and a colour byte per cell).
STATIC FUNCTION ScreenText(nRow)
   LOCAL cCells := SAVESCREEN(nRow, 0, nRow, 79), cText := "", i

   FOR i := 1 TO LEN(cCells) STEP 2
      cText += SUBSTR(cCells, i, 1)
   NEXT
   RETURN cText
