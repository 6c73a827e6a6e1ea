// Commands of the address book test: a user-defined command and the table's name.
#define BOOK "cmdbook"
#xcommand SHOW RECORD => ? RECNO(), TRIM(name), TRIM(city), age
#command CLEAN UP <(file1)> [, <(filen)>] => FErase( <(file1)> + ".dbf" ) [; FErase( <(filen)> )]
