#!/usr/bin/env python3
# The whole `tarven NAME` process on a table of 1,000,000 records of 100 bytes (no memo) against
# `cp` of the same file, on a warm cache, and tarven's peak memory on that table and on one of
# 100,000 records: the rebuild streams record by record, so its memory must not grow with the
# table. A benchmark, not a test: it prints figures and a verdict, and fails only when tarven
# itself fails or damages the table.
#   bench/tarven_bench.py [build-dir] [repetitions]   (build/release, 3)
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ID N10, NAME C40, CITY C20, AMOUNT N12.2, ACTIVE L, SINCE D, CODE C8: with the deletion flag,
# 100 bytes a record.
FIELDS = [("ID", b"N", 10, 0), ("NAME", b"C", 40, 0), ("CITY", b"C", 20, 0), ("AMOUNT", b"N", 12, 2),
          ("ACTIVE", b"L", 1, 0), ("SINCE", b"D", 8, 0), ("CODE", b"C", 8, 0)]
RECLEN = 1 + sum(f[2] for f in FIELDS)
CITIES = [b"Warszawa", b"Krakow", b"Gdansk", b"Poznan", b"Wroclaw", b"Lodz", b"Szczecin"]


def write_table(path, records):
    """Writes the DBF bytes directly: the run-time's own writer is what is being measured."""
    header_len = 32 + 32 * len(FIELDS) + 1
    out = bytearray(struct.pack("<BBBBIHH20x", 0x03, 126, 12, 12, records, header_len, RECLEN))
    for name, ftype, length, dec in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode(), ftype, length, dec)
    out += b"\x0d"
    with open(path, "wb") as f:
        f.write(out)
        chunk = []
        for i in range(1, records + 1):
            chunk.append(b"%c%10d%-40s%-20s%12.2f%c%04d%02d%02d%-8s" % (
                0x2A if i % 97 == 0 else 0x20, i, b"Customer number %d" % i, CITIES[i % len(CITIES)],
                (i % 100000) / 7.0 - 5000, b"TF"[i % 2], 1950 + i % 70, 1 + i % 12, 1 + i % 28, b"C%07d" % (i % 9999999)))
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        f.write(b"\x1a")
    assert os.path.getsize(path) == header_len + records * RECLEN + 1


def run(argv, cwd):
    """Wall time of one process; stdin is not a terminal."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(timeout=600)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed (exit %d):\n%s%s" % (" ".join(argv), p.returncode, out.decode(errors="replace"),
                                                 err.decode(errors="replace")))
    return elapsed


def measure_rss(argv, cwd):
    """Peak resident memory (KiB) of one run, from GNU time; None when it is not installed.
    (getrusage in this interpreter would not do: a child forked from it starts with the
    interpreter's own pages, and the peak survives the exec.)"""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if p.returncode != 0:
        sys.exit("%s failed (exit %d): %s" % (" ".join(argv), p.returncode, p.stderr))
    return int(p.stderr.strip().splitlines()[-1])


def mb(kib):
    return "%.1f MB" % (kib / 1024) if kib is not None else "n/a"


def layout(path):
    """Record count, header length and record length from a table's header."""
    with open(path, "rb") as f:
        return struct.unpack("<IHH", f.read(12)[4:12])


def records_differ(a, b):
    """Number of the first record whose bytes (deletion flag included) differ between two tables
    of the same record length, or None. Headers are not compared: a rebuilt table may carry
    another date of last update and pad its header differently."""
    (count_a, hlen_a, rlen), (count_b, hlen_b, _) = layout(a), layout(b)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        fa.seek(hlen_a)
        fb.seek(hlen_b)
        step = rlen * 10000
        for first in range(0, max(count_a, count_b), 10000):
            x, y = fa.read(step), fb.read(step)
            if x != y:
                for i in range(0, min(len(x), len(y)), rlen):
                    if x[i:i + rlen] != y[i:i + rlen]:
                        return first + i // rlen + 1
                return first + min(len(x), len(y)) // rlen + 1
    return None


def bench(tarven, work, records, reps):
    name = "big%d" % records
    table = os.path.join(work, name + ".dbf")
    copy = os.path.join(work, "copy.dbf")
    write_table(table, records)
    size = os.path.getsize(table)
    with open(table, "rb") as f:  # warm the cache
        while f.read(1 << 22):
            pass
    cp_times = []
    for _ in range(reps + 1):  # the first run only warms up
        if os.path.exists(copy):
            os.remove(copy)
        cp_times.append(run(["cp", table, copy], work))
    # tarven forces its copy to disk before the copy replaces the table; cp does not, so cp
    # followed by sync of the copy is shown beside it.
    sync_times = []
    for _ in range(reps + 1):
        if os.path.exists(copy):
            os.remove(copy)
        sync_times.append(run(["sh", "-c", 'cp "$0" "$1" && sync "$1"', table, copy], work))
    tv_times = []
    for _ in range(reps + 1):
        # A rebuild puts a new file in the table's place: a run that left the old one there (a
        # program that stopped early, say) would otherwise be timed as a very fast rebuild.
        before = os.stat(table).st_ino
        tv_times.append(run([tarven, name], work))
        if os.stat(table).st_ino == before:
            sys.exit("tarven did not rebuild %s: the file in its place is the original" % table)
        count, hlen, rlen = layout(table)
        if count != records or rlen != RECLEN or os.path.getsize(table) != hlen + records * RECLEN + 1:
            sys.exit("tarven damaged the table: header count %d, record length %d, %d bytes" % (
                count, rlen, os.path.getsize(table)))
    diff = records_differ(copy, table)
    rss = measure_rss([tarven, name], work)
    cp_rss = measure_rss(["cp", table, copy], work)
    left = sorted(f for f in os.listdir(work) if f not in (name + ".dbf", "copy.dbf"))
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    return {"size": size, "cp": statistics.median(cp_times[1:]), "sync": statistics.median(sync_times[1:]),
            "tarven": statistics.median(tv_times[1:]),
            "rss": rss, "cp_rss": cp_rss, "diff": diff, "left": left}


def main():
    args = [a for a in sys.argv[1:]]
    build = os.path.join(ROOT, "build/release")
    if args and not args[0].isdigit():
        build = os.path.abspath(args.pop(0))
    reps = int(args[0]) if args else 3
    tarven = next((p for p in (os.path.join(build, "tarven"), os.path.join(build, "source/tarven"))
                   if os.access(p, os.X_OK)), None)
    if not tarven:
        sys.exit("tarven is not built in %s; run 'make release' first" % build)
    work = os.path.join(build, "bench-tarven")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("tarven NAME against cp and cp + sync on a warm cache, median of %d runs (goal: within 2x cp + sync)"
          % reps)
    print("%-9s %6s %8s %11s %9s %8s %10s %12s %8s" % ("records", "MB", "cp s", "cp+sync s", "tarven s", "/cp",
                                                       "/cp+sync", "tarven peak", "cp peak"))
    results = {}
    for records in (100000, 1000000):
        r = bench(tarven, work, records, reps)
        results[records] = r
        print("%-9d %6.1f %8.3f %11.3f %9.3f %7.1fx %9.1fx %12s %8s" % (
            records, r["size"] / 1e6, r["cp"], r["sync"], r["tarven"], r["tarven"] / r["cp"],
            r["tarven"] / r["sync"], mb(r["rss"]), mb(r["cp_rss"])))
        if r["diff"] is not None:
            print("  record %d of the rebuilt table differs from the original" % r["diff"])
        if r["left"]:
            print("  files left beside the table: %s" % " ".join(r["left"]))
    big, small = results[1000000], results[100000]
    # tarven forces its copy to disk, so cp followed by sync of the copy is the fair measure.
    ratio = big["tarven"] / big["sync"]
    print("1,000,000 records: %.1fx the time of cp followed by sync (%s the goal of 2x); %.1fx plain cp" % (
        ratio, "within" if ratio <= 2 else "OVER", big["tarven"] / big["cp"]))
    if big["rss"] is None:
        print("peak memory not measured: GNU time (/usr/bin/time, Debian package time) is not installed")
    else:
        print("tarven's peak memory: %s at 100,000 records, %s at 1,000,000 (%+.1f MB for ten times the table)" % (
            mb(small["rss"]), mb(big["rss"]), (big["rss"] - small["rss"]) / 1024))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
