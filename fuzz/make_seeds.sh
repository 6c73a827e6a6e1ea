#!/bin/sh
# Writes seeds for vl_fuzz_dbf into OUT_DIR: every fixture table (and the damaged tables
# tests/tarven/make_damaged.sh makes from them), each followed by the separator and its memo
# file when it has one.
#   usage: fuzz/make_seeds.sh OUT_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
mkdir -p "$out"
damaged=$(mktemp -d)
trap 'rm -rf "$damaged"' EXIT
sh "$root/tests/tarven/make_damaged.sh" "$root/tests/fixtures/tables" "$damaged"
for table in "$root"/tests/fixtures/tables/*.DBF "$root"/tests/fixtures/tables/*.dbf "$damaged"/*.DBF; do
  [ -f "$table" ] || continue
  name=$(basename "$table")
  memo=${table%.*}.DBT
  [ -f "$memo" ] || memo=${table%.*}.dbt
  cp "$table" "$out/$name"
  if [ -f "$memo" ]; then printf '\n--VLDBT--\n' >>"$out/$name"; cat "$memo" >>"$out/$name"; fi
done
