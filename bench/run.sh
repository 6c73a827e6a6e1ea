#!/usr/bin/env bash
# Builds the optimised run-time and runs the benchmarks: the executor benchmarks (loop, fib,
# concat, array, strings and the method call) beside their Lua 5.4 counterparts in a table with
# each ratio and the 1.5x goal, then every other benchmark program (build/release/bench/
# vl_bench_*), each followed by its Lua counterpart bench/NAME.lua when there is one, then the
# NTX index build and seeks against sqlite3 (bench/ntx_bench.py), and last the whole tarven
# process against cp (bench/tarven_bench.py).
#   bench/run.sh [build-dir] [repetitions]   (the build dir is build/release)
set -eu
cd "$(dirname "$0")/.."
if [ $# -gt 0 ] && [ -d "$1" ]; then shift; fi
reps=${1:-3}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
lua=$(command -v lua5.4 || true)
# The executor workloads beside Lua 5.4, each with its ratio against the goal of 1.5x.
goal=1.5
verdict() { awk -v r="$1" -v g="$goal" 'BEGIN { if (r == "-") print "-"; else print (r <= g ? "met" : "over") }'; }
printf '%-8s %14s %14s %8s %6s %8s\n' benchmark vellum "lua 5.4" ratio goal verdict
for b in loop fib concat array strings; do
  v=$(build/release/bench/vl_bench "$b" "$reps")
  vms=$(echo "$v" | awk '{print $(NF-1)}')
  if [ -n "$lua" ]; then
    l=$("$lua" bench/timelua.lua "$b" "$reps")
    lms=$(echo "$l" | awk '{print $(NF-1)}')
    [ "$(echo "$v" | awk '{$NF=""; $(NF-1)=""; print}')" = "$(echo "$l" | awk '{$NF=""; $(NF-1)=""; print}')" ] ||
      echo "warning: results differ: '$v' / '$l'" >&2
    ratio=$(awk -v a="$vms" -v b="$lms" 'BEGIN { printf "%.2f", a / b }')
  else
    lms="(no lua5.4)"
    ratio="-"
  fi
  printf '%-8s %11s ms %11s ms %8s %5sx %8s\n' "$b" "$vms" "$lms" "$ratio" "$goal" "$(verdict "$ratio")"
done
# The method call o:Inc() x 10,000,000 (bench/objects.prg, compiled and run in a process of its
# own, start-up included) beside bench/objects.lua.
vms=$(build/release/bench/vl_bench_objects method | grep -o 'method  *[0-9]* ms' | awk '{print $2}')
if [ -n "$lua" ]; then
  lms=$("$lua" bench/objects.lua | awk '$1 == "method" {print $(NF-2)}')
  ratio=$(awk -v a="$vms" -v b="$lms" 'BEGIN { printf "%.2f", a / b }')
else
  lms="(no lua5.4)"
  ratio="-"
fi
printf '%-8s %11s ms %11s ms %8s %5sx %8s\n' method "$vms" "$lms" "$ratio" "$goal" "$(verdict "$ratio")"
for p in build/release/bench/vl_bench_*; do
  [ -x "$p" ] || continue
  name=${p##*/vl_bench_}
  echo "== $name"
  "$p"
  if [ -f "bench/$name.lua" ]; then
    if [ -n "$lua" ]; then "$lua" "bench/$name.lua"; else echo "(no lua5.4 for bench/$name.lua)"; fi
  fi
done
echo "== ntx"
if command -v python3 >/dev/null; then
  python3 bench/ntx_bench.py "$PWD/build/release/source/vellum"
else
  echo "(no python3 for bench/ntx_bench.py)"
fi
echo "== tarven"
if command -v python3 >/dev/null; then
  python3 bench/tarven_bench.py build/release "$reps"
else
  echo "(no python3 for bench/tarven_bench.py)"
fi
