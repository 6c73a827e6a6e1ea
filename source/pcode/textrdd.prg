// Start-up of the text table drivers: DELIM and SDF are registered after the DBF family, in
// this order, by the INIT procedure of this module.

INIT PROCEDURE __TEXTRDDINIT()
   RDDREGISTER("DBF", 1)
   RDDREGISTER("DELIM", 2)
   RDDREGISTER("SDF", 2)
   RETURN
