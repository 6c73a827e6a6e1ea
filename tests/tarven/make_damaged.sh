#!/bin/sh
# Makes the damaged tables of tarven's healing tests from clean fixture tables. Each one is a copy
# of CUSTOMER.DBF or NOTES.DBF (with NOTES.DBT) with a few bytes changed, as listed below, so the
# damage is exact and the clean table it came from is known.
#
#   usage: make_damaged.sh FIXTURE_DIR OUT_DIR
#
# CUSTOMER.DBF: header length 225 (32 + 6 x 32 + the end mark 0x0D), record length 66, 12
#   records, 1018 bytes ending in 0x1A. Record n starts at 225 + (n - 1) x 66; in a record:
#   flag at 0, CUSTNO N6 at 1, NAME C25 at 7, CITY C15 at 32, BALANCE N10.2 at 47, ACTIVE L at
#   57, SINCE D8 at 58.
# NOTES.DBF: header length 129, record length 35, 11 records; BODY (the memo's block number in
#   10 characters) at 25. NOTES.DBT is 12314 bytes: the header block 0 and blocks 1 to 24.
set -eu
src=$1
out=$2
mkdir -p "$out"

# put FILE OFFSET BYTES: writes BYTES (printf escapes) over the file at OFFSET
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# garbage N: N bytes 0xA5, which no record starts with
garbage() { head -c "$1" /dev/zero | tr '\000' '\245'; }
customer() { cp "$src/CUSTOMER.DBF" "$out/$1.DBF"; }
notes() { cp "$src/NOTES.DBF" "$out/$1.DBF"; cp "$src/NOTES.DBT" "$out/$1.DBT"; }
rec() { echo $((225 + ($1 - 1) * 66 + $2)); }    # CUSTOMER: offset of byte $2 of record $1
memo() { echo $((129 + ($1 - 1) * 35 + 25)); }   # NOTES: offset of record $1's block number

# The header length (the word at offset 8) off by a byte or two; the records are intact.
customer HDRP1; put "$out/HDRP1.DBF" 8 '\342'    # 226
customer HDRP2; put "$out/HDRP2.DBF" 8 '\343'    # 227
customer HDRM2; put "$out/HDRM2.DBF" 8 '\337'    # 223: room for one descriptor less

# Bytes after the last record without the end-of-file byte: one and three records' worth.
customer GARB1; truncate -s 1017 "$out/GARB1.DBF"; garbage 66 >>"$out/GARB1.DBF"
customer GARB3; truncate -s 1017 "$out/GARB3.DBF"; garbage 198 >>"$out/GARB3.DBF"

# A deletion flag that is none of the four (record 3).
customer FLAG; put "$out/FLAG.DBF" "$(rec 3 0)" '\000'

# Values that do not parse in their field's type, or that the field cannot hold as they stand.
customer NUMBAD; put "$out/NUMBAD.DBF" "$(rec 2 53)" 'O'          # BALANCE "    -7O.25"
customer NUMWIDE; put "$out/NUMWIDE.DBF" "$(rec 5 47)" '1.23456789'  # three decimals too many
customer NUMOVER; put "$out/NUMOVER.DBF" "$(rec 1 47)" '1234567890'  # more than N10.2 holds
customer DATEBAD; put "$out/DATEBAD.DBF" "$(rec 5 60)" '23'       # SINCE 20230229, no leap day
customer LOGBAD; put "$out/LOGBAD.DBF" "$(rec 4 57)" 'X'          # ACTIVE "X"

# Memo pointers that lead to no text: letters among the digits (read up to them it would be
# block 10, record 7's text), a block one past the end of the DBT, and block 0 (the header).
notes MEMOLET; put "$out/MEMOLET.DBF" "$(memo 4)" '       1x0'
notes MEMOEND; put "$out/MEMOEND.DBF" "$(memo 5)" '        25'
notes MEMOHDR; put "$out/MEMOHDR.DBF" "$(memo 6)" '         0'

# Several kinds at once: a letter in six numbers (the second byte of BALANCE in records 1, 2
# and 5 to 8) and one record's worth of garbage at the end.
customer MANY
for r in 1 2 5 6 7 8; do put "$out/MANY.DBF" "$(rec $r 48)" 'x'; done
truncate -s 1017 "$out/MANY.DBF"; garbage 66 >>"$out/MANY.DBF"
