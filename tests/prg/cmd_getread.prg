// A form written in commands: @ SAY GET with PICTURE, VALID and WHEN, then READ, headless with
// its keys on standard input.
PROCEDURE Main()
   LOCAL GetList := {}
   LOCAL cName := "Smith     ", nAge := 30, lVip := .F.
   CLS
   @ 1, 1 SAY "Name" GET cName PICTURE "@!"
   @ 2, 1 SAY "Age " GET nAge PICTURE "999" VALID nAge > 0 .AND. nAge < 150
   @ 3, 1 SAY "VIP " GET lVip WHEN nAge >= 18
   READ
   ? cName, nAge, lVip, LEN(GetList)
RETURN
