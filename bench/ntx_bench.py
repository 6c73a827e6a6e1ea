#!/usr/bin/env python3
"""NTX index benchmark: building an index on a 10-character key over 1,000,000 records
(100-byte records, keys in random order) against sqlite3 creating an index on the same rows
(rows loaded beforehand, only CREATE INDEX timed), and 1,000,000 random DBSEEKs from an xBase
loop, each followed by reading the key field (the loop's own cost, building the key texts,
measured apart and taken off). Peak memory of the build is reported from the process's
maximum resident size.

    bench/ntx_bench.py [vellum binary] [records]   (default build/release/source/vellum)
"""
import os
import random
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
vellum = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/source/vellum")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
work = tempfile.mkdtemp(prefix="vl_ntx_bench_")


def key(n):
    return "K%9d" % n  # what "K" + Str(n, 9) gives


def write_dbf(path, keys):
    fields = [(b"KEY", b"C", 10), (b"FILL", b"C", 89)]
    header_len = 32 + 32 * len(fields) + 1
    rec_len = 1 + sum(f[2] for f in fields)
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, 126, 1, 1, len(keys), header_len, rec_len))
        for name, kind, length in fields:
            f.write(struct.pack("<11sc4xBB14x", name, kind, length, 0))
        f.write(b"\r")
        fill = b"x" * 89
        chunk = []
        for k in keys:
            chunk.append(b" " + k.encode() + fill)
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        f.write(b"\x1a")


random.seed(12345)
numbers = list(range(1, count + 1))
random.shuffle(numbers)
keys = [key(n) for n in numbers]
dbf = os.path.join(work, "bench.dbf")
write_dbf(dbf, keys)

prg = os.path.join(work, "bench.prg")
with open(prg, "w") as f:
    f.write("""PROCEDURE Main(cCount, cPart)
   LOCAL nCount := Val(cCount), t, i, n, cKey, nFound := 0
   dbUseArea(.T., "DBFNTX", "bench", "BT", .F., .F.)
   IF cPart == "build"
      t := Seconds()
      ordCreate("bench", , "KEY")
      ? "build", Seconds() - t
      dbCloseArea()
      RETURN
   ENDIF
   ordListAdd("bench")
   // A full-period generator: every key is sought once.
   n := 7
   t := Seconds()
   FOR i := 1 TO nCount
      n := (n * 4001 + 12347) % nCount
      cKey := "K" + Str(n + 1, 9)
   NEXT
   ? "loop", Seconds() - t
   // A full-period generator: every key is sought once.
   n := 7
   t := Seconds()
   FOR i := 1 TO nCount
      n := (n * 4001 + 12347) % nCount
      cKey := "K" + Str(n + 1, 9)
      IF dbSeek(cKey) .AND. BT->KEY == cKey
         nFound++
      ENDIF
   NEXT
   ? "seek", Seconds() - t, nFound
   dbCloseArea()
RETURN
""")

def run_part(part):
    """Runs one part of the program in a process of its own: its printed figures, its peak
    resident memory (KiB) and its CPU time."""
    proc = subprocess.run(["/usr/bin/time", "-f", "VLTIME %M %U %S", vellum, prg, str(count), part], cwd=work,
                          capture_output=True, text=True)
    peak_kb, cpu = 0, 0.0
    for line in proc.stderr.split("\n"):
        if line.startswith("VLTIME"):
            _, peak, user, system = line.split()
            peak_kb, cpu = int(peak), float(user) + float(system)
    out = {}
    for line in proc.stdout.split("\n"):
        parts = line.split()
        if len(parts) >= 2:
            out[parts[0]] = [float(p) for p in parts[1:]]
    return out, peak_kb, cpu, proc


# The build and the seeks run in processes of their own, so that each has its own peak: the
# build's is bounded by its sort runs; the seeks read records through a mapping of the table
# (exclusive use), whose touched pages count in the process's resident size although they are
# the file's own cached pages.
out, build_kb, build_cpu, proc = run_part("build")
if "build" not in out:
    print("vellum failed:", proc.stdout, proc.stderr)
    sys.exit(1)
seek_out, seek_kb, seek_cpu, proc = run_part("seek")
if "seek" not in seek_out:
    print("vellum failed:", proc.stdout, proc.stderr)
    sys.exit(1)
out.update(seek_out)
build = out["build"][0]
seek = out["seek"][0] - out["loop"][0]
found = int(out["seek"][1])

db = os.path.join(work, "bench.db")
con = sqlite3.connect(db)
con.execute("CREATE TABLE t(key TEXT, fill TEXT)")
con.executemany("INSERT INTO t VALUES (?, ?)", ((k, "x" * 89) for k in keys))
con.commit()
con.close()
r = subprocess.run(["sqlite3", db], input=".timer on\nCREATE INDEX i ON t(key);\n", capture_output=True, text=True)
sq = None
for line in r.stdout.split("\n"):
    if line.startswith("Run Time:"):
        sq = float(line.split()[3])
print("records %d" % count)
print("index build   vellum %.3f s   sqlite3 %.3f s   ratio %.2f" % (build, sq, build / sq if sq else 0))
print("dbseek        %.3f us each (%d found of %d)" % (seek / count * 1e6, found, count))
print("peak memory: the build's process %.1f MB (CPU %.2f s); the seeks' process %.1f MB, most of it the"
      " table's own pages mapped for reading (CPU %.2f s)" % (build_kb / 1024.0, build_cpu, seek_kb / 1024.0, seek_cpu))
print("times are wall-clock; load average %.1f while it ran" % os.getloadavg()[0])
subprocess.run(["rm", "-rf", work])
