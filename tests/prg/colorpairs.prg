// Colour pair helpers: finding, reading and replacing one pair of a colour string, splitting a
// pair, and completing the colours of screen controls from their defaults, with the default
// colours in force and with other colours.
PROCEDURE Main
   LOCAL aCase, x, cFunc

   // { function, colour string, pair number, expected }
   FOR EACH aCase IN { ;
         { "GETPAIRPOS", "W/N,R/B", 1, 1 }, { "GETPAIRPOS", "W/N,R/B", 2, 5 }, ;
         { "GETPAIRPOS", "W/N,R/B", 3, 0 }, { "GETPAIRPOS", "W/N,R/B", 0, 1 }, ;
         { "GETPAIRPOS", "", 1, 1 }, { "GETPAIRPOS", "", 2, 0 }, { "GETPAIRPOS", "a,,b", 3, 4 }, ;
         { "GETPAIRLEN", "W/N,R/B", 1, 3 }, { "GETPAIRLEN", "W/N,R/B", 2, 3 }, ;
         { "GETPAIRLEN", "W/N,R/B", 3, 0 }, { "GETPAIRLEN", "a,,b", 2, 0 }, { "GETPAIRLEN", "W/N,", 2, 0 }, ;
         { "GETCLRPAIR", "W/N,R/B", 2, "R/B" }, { "GETCLRPAIR", "W/N,R/B", 3, "" }, ;
         { "GETCLRPAIR", "W/N,,R/B", 2, "" }, { "GETCLRPAIR", " W/N ,R/B", 1, " W/N " }, ;
         { "__GUICOLOR", "W/N, R/B ,G", 2, "R/B" }, { "__GUICOLOR", "W/N, R/B ,G", 4, "" } }
      cFunc := aCase[1]
      x := &cFunc.(aCase[2], aCase[3])
      ? IF(x == aCase[4], "ok ", "BAD"), aCase[1], '"' + aCase[2] + '"', aCase[3], x
   NEXT

   // { colour string, pair number, new pair, expected }
   FOR EACH aCase IN { { "W/N,R/B", 2, "G/N", "W/N,G/N" }, { "W/N", 2, "G/N", "" }, ;
                       { "W/N,R/B", 1, "", ",R/B" }, { "W/N,,R/B", 2, "X/Y", "W/N,X/Y,R/B" } }
      x := SETCLRPAIR(aCase[1], aCase[2], aCase[3])
      ? IF(x == aCase[4], "ok ", "BAD"), "SETCLRPAIR", aCase[1], aCase[2], aCase[3], "[" + x + "]"
   NEXT

   // { pair, expected foreground, expected background }
   FOR EACH aCase IN { { "/N", "", "N" }, { "W", "", "" }, { "W+/B", "W+", "B" }, { "R/", "R", "" }, ;
                       { "a/b/c", "a", "b/c" }, { "", "", "" } }
      ? IF(GETCLRFORE(aCase[1]) == aCase[2] .AND. GETCLRBACK(aCase[1]) == aCase[3], "ok ", "BAD"), ;
        "fore/back", "[" + aCase[1] + "]", "[" + GETCLRFORE(aCase[1]) + "]", "[" + GETCLRBACK(aCase[1]) + "]"
   NEXT

   // Defaults with the default colours in force, then with other colours.
   SETCOLOR("")
   ? "default set", ISDEFCOLOR()
   Controls({ { "CHECKDEFCO", "R/B,,G/,/N", "R/B,W+/N,G/N,W+/N" }, ;
              { "RADGRDEFCO", "W/B", "" }, ;
              { "RADGRDEFCO", ",,", "W/N,W/N,W+/N" }, ;
              { "RADITDEFCO", ",,,,,,", "W/N,W+/N,W+/N,N/W,W/N,W/N,W+/N" }, ;
              { "LISTBDEFCO", ",,,,,,", "W/N,W+/N,W+/N,N/W,W/N,W/N,W+/N" }, ;
              { "COMBODEFCO", ",,,,,,,", "W/N,W+/N,W+/N,N/W,W/N,W/N,W+/N,W/N" }, ;
              { "BUTTNDEFCO", ",,,", "W/N,N/W,W+/N,W+/N" }, ;
              { "MENUDEFCOL", ",,,,,", "N/W,W/N,W+/W,W+/N,N+/W,W/N" } })
   // { block, expected }: no arguments, no defaults, a NIL default, a pair number out of range,
   // defaults that are pairs of the current colours and pair texts.
   FOR EACH aCase IN { { {|| APPLYDEFAU() }, "" }, { {|| APPLYDEFAU("R/B") }, "R/B" }, ;
                       { {|| APPLYDEFAU(",R/", NIL, "G/N") }, ",R/N" }, { {|| APPLYDEFAU("x", 6) }, "" }, ;
                       { {|| APPLYDEFAU(",", 2, "B/") }, "N/W,B/" } }
      x := EVAL(aCase[1])
      ? IF(x == aCase[2], "ok ", "BAD"), "APPLYDEFAU", "[" + x + "]"
   NEXT

   SETCOLOR("w/n,n/w,n/n,n/n,n/w")
   ? "lower case", ISDEFCOLOR()
   SETCOLOR("GR/B,W/R,N/G,BG/N,B/W")
   ? "other colours", ISDEFCOLOR()
   Controls({ { "CHECKDEFCO", "R/B,,G/,/N", "R/B,W/R,G/B,BG/N" }, ;
              { "RADGRDEFCO", ",,", "N/G,GR/B,BG/N" }, ;
              { "RADITDEFCO", ",,,,,,", "B/W,B/W,W/R,W/R,GR/B,GR/B,BG/N" }, ;
              { "LISTBDEFCO", ",,,,,,", "B/W,B/W,B/W,W/R,N/G,GR/B,BG/N" }, ;
              { "COMBODEFCO", ",,,,,,,", "B/W,B/W,B/W,W/R,N/G,GR/B,BG/N,GR/B" }, ;
              { "BUTTNDEFCO", ",,,", "B/W,W/R,GR/B,BG/N" }, ;
              { "MENUDEFCOL", ",,,,,", "B/W,W/R,BG/N,W/R,GR/B,N/G" } })
   SETCOLOR("")
   RETURN

STATIC PROCEDURE Controls(aCases)
   LOCAL aCase, x, cFunc

   FOR EACH aCase IN aCases
      cFunc := aCase[1]
      x := &cFunc.(aCase[2])
      ? IF(x == aCase[3], "ok ", "BAD"), aCase[1], '"' + aCase[2] + '"', "[" + x + "]"
   NEXT
   RETURN
