// Errors in class declarations are compile errors with their line and column; nothing runs.
PROCEDURE Main
   ? "never runs"
   RETURN

CLASS Broken FROM
   VAR
   VAR nOk INIT
   VAR nBad WIDTH 3
   METHOD
   METHOD Show() INLINE
   MESSAGE Alone
   FRIEND Other
ENDCLASS

METHOD Stray() CLASS Broken EXTRA
   RETURN NIL

CLASS Unfinished
   VAR x
