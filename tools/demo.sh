#!/usr/bin/env bash
# `make demo`: rebuilds a few sample tables with tarven and shows what changed.
#   tools/demo.sh [build-dir]        (the build dir is build/release)
# The tables are written by the run-time itself (tools/demo_tables.prg run by vellum) in a
# scratch directory under the build dir; two of them are then damaged here the way tables get
# damaged in the field. Every figure printed is read from the files: header fields with od, the
# records with tools/demo_list.prg.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
case $build in /*) ;; *) build=$root/$build ;; esac

find_program() {
  for p in "$build/$1" "$build/source/$1"; do
    if [ -x "$p" ]; then echo "$p"; return; fi
  done
}
tarven=$(find_program tarven)
vellum=$(find_program vellum)
if [ -z "$tarven" ] || [ -z "$vellum" ]; then
  echo "demo: tarven or vellum is not built in $build; run 'make release' first." >&2
  exit 1
fi

# The tables go to demo/tables, the listings and snapshots beside it in demo/.
dir=$build/demo/tables
rm -rf "$build/demo"
mkdir -p "$dir"
cd "$dir"

# Little-endian unsigned field of a file's header: u OFFSET SIZE FILE
u() { od -An -tu"$2" -j"$1" -N"$2" "$3" | tr -d ' '; }

# One line per file: name, size, and for a table the header's record count, the number of whole
# records the file holds and how many bytes follow them (the end-of-file byte is one).
snapshot() {
  for f in $(ls | sort); do
    size=$(stat -c %s "$f")
    case $f in
      *.dbf)
        count=$(u 4 4 "$f"); hlen=$(u 8 2 "$f"); rlen=$(u 10 2 "$f")
        holds=$(((size - hlen) / rlen)); [ "$holds" -gt "$count" ] && holds=$count
        echo "$f $size $count $holds $((size - hlen - holds * rlen))"
        ;;
      *) echo "$f $size - - -" ;;
    esac
  done
}

describe() {
  printf '  %-14s %7s %12s %12s %18s\n' file bytes "header says" "file holds" "bytes after them"
  while read -r f size count holds tail; do
    printf '  %-14s %7s %12s %12s %18s\n' "$f" "$size" "$count" "$holds" "$tail"
  done <"$1"
}

# Before and after side by side; a file present on one side only shows "-" on the other.
compare() {
  printf '  %-14s %17s %17s %17s\n' file bytes "header says" "bytes after recs"
  join -a1 -a2 -e '-' -o 0,1.2,2.2,1.3,2.3,1.5,2.5 "$1" "$2" |
    while read -r f s1 s2 c1 c2 t1 t2; do
      printf '  %-14s %17s %17s %17s\n' "$f" "$s1 -> $s2" "$c1 -> $c2" "$t1 -> $t2"
    done
}

# Long memo lines are cut for the screen; the comparison below uses the whole listing.
show() { cut -c1-118 "$1" | sed 's/^\(.\{117\}\).$/\1.../'; }

echo "== Sample tables in $dir"
"$vellum" "$root/tools/demo_tables.prg" </dev/null
# badcount: the header claims 50 records (bytes 4-7, little-endian); the file holds 5.
printf '\x32\x00\x00\x00' | dd of=badcount.dbf bs=1 seek=4 conv=notrunc status=none
# garbage: 100 bytes after the end-of-file byte, as a crashed copy or a bad transfer leaves them.
for i in 1 2 3 4 5 6 7 8 9 10; do printf 'GARBAGE\xff\x00\x1a'; done >>garbage.dbf
# shifted: a copy of staff whose header length (bytes 8-9) a buggy tool wrote one byte too high.
# Read where the header says, every record would start a byte late; the run-time reads the
# records where they are, and the rebuild keeps the original beside the healed table.
cp staff.dbf shifted.dbf
hlen=$(u 8 2 shifted.dbf)
printf "\\$(printf %o $(((hlen + 1) & 255)))\\$(printf %o $(((hlen + 1) >> 8)))" |
  dd of=shifted.dbf bs=1 seek=8 conv=notrunc status=none
echo "notes: memo fields (.dbt); staff: records 2 and 5 deleted; badcount: header record count"
echo "patched to 50; garbage: 100 bytes appended after the end-of-file byte; shifted: staff with"
echo "its header length patched one byte too high."
echo
cp shifted.dbf ../shifted-original.dbf
snapshot >../demo-before.txt
describe ../demo-before.txt
echo
echo "== What the run-time reads in them (tools/demo_list.prg)"
"$vellum" "$root/tools/demo_list.prg" </dev/null >../demo-list-before.txt
show ../demo-list-before.txt

echo
echo "== tarven '*'"
set +e
timeout 60 "$tarven" '*' </dev/null
rc=$?
set -e
echo
echo "(exit code $rc)"

echo
echo "== After the rebuild"
snapshot >../demo-after.txt
compare ../demo-before.txt ../demo-after.txt
echo
"$vellum" "$root/tools/demo_list.prg" </dev/null >../demo-list-after.txt
grep -E '^==|marked deleted' ../demo-list-after.txt
echo
if cmp -s ../demo-list-before.txt ../demo-list-after.txt; then
  echo "Every table reads exactly as before the rebuild (whole listings compared): the same records,"
  echo "deletion flags, field values and memo texts, byte for byte."
else
  echo "The listings differ (before / after):"
  diff ../demo-list-before.txt ../demo-list-after.txt | cut -c1-118 || true
fi
problems=0
for f in *.dbf; do
  size=$(stat -c %s "$f"); count=$(u 4 4 "$f"); hlen=$(u 8 2 "$f"); rlen=$(u 10 2 "$f")
  if [ $((hlen + count * rlen + 1)) -ne "$size" ]; then
    echo "$f: the header says $count records of $rlen bytes, but the file has $size bytes"
    problems=1
  fi
done
# The one original the rebuild keeps (shifted.old, reported above); nothing else may stay.
leftovers=$(ls | grep -v -E '^(notes\.dbt|[a-z]+\.dbf|shifted\.old)$' || true)
if [ ! -f shifted.old ] || ! cmp -s shifted.old ../shifted-original.dbf; then
  echo "shifted.old is not the original of the healed table"
  problems=1
fi
if [ -n "$leftovers" ]; then
  echo "Files the rebuild left behind: $(echo $leftovers)"
  problems=1
fi
if [ "$rc" -ne 0 ] || [ $problems -ne 0 ] || ! cmp -s ../demo-list-before.txt ../demo-list-after.txt; then
  echo "demo: the rebuild did not come out clean (see above)."
  exit 1
fi
echo "Every table's header now matches its file, with nothing after the end-of-file byte; the"
echo "original of the table whose header was healed is kept as shifted.old."
