"""Reads one alarm log into pandas with the quorvel package and with python3-dbfread, in the same
run, and prints rows per second of each and the ratio.

Usage: python_read.py TABLE [RUNS]   (run by bench/python, which builds the package)
Figures are medians of RUNS timed runs (default 5) after one untimed warm-up; dbfread, about
50 times slower, runs once. The thread scaling reads with threads=1 and threads=2 in turn (each
run one read of each), so that both see the same state of the machine; its clock stops when the
read returns, before the result is dropped (freeing it is the same work on any thread count).
"""
import statistics
import sys
import time

import pandas as pd

import quorvel


def timed(fn, runs):
    fn()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rows = quorvel.inspect(path)["rows"]
    figures = [
        ("quorvel.read_alarms (DataFrame)", timed(lambda: quorvel.read_alarms(path), runs)),
        ("quorvel.read_alarms categories=False",
         timed(lambda: quorvel.read_alarms(path, categories=False), runs)),
        ("quorvel.read_alarms output='numpy'",
         timed(lambda: quorvel.read_alarms(path, output="numpy"), runs)),
        ("quorvel numpy, numbers and dates only",
         timed(lambda: quorvel.read_alarms(path, output="numpy", columns=[
             "date", "militime", "tagValue", "threshVal", "severity", "alarmType",
             "timestamp"]), runs)),
    ]
    one, two = [], []
    for out in ("numpy", "pandas"):
        read = lambda n: quorvel.read_alarms(path, output=out, threads=n)
        read(1)
        read(2)
        t1, t2 = [], []
        for _ in range(runs):
            for n, times in ((1, t1), (2, t2)):
                t0 = time.perf_counter()
                result = read(n)
                times.append(time.perf_counter() - t0)
                del result  # freeing the last result is the caller's, after the clock
        one.append(statistics.median(t1))
        two.append(statistics.median(t2))
    from dbfread import DBF
    t0 = time.perf_counter()
    pd.DataFrame(iter(DBF(path)))
    figures.append(("pandas.DataFrame(iter(dbfread.DBF))", time.perf_counter() - t0))
    print("table: %s (%d rows); medians of %d runs (dbfread: one run)" % (path, rows, runs))
    print("%-40s %10s %14s" % ("reader", "seconds", "rows/s"))
    for name, secs in figures:
        print("%-40s %10.3f %14.0f" % (name, secs, rows / secs))
    base = figures[-1][1]
    print()
    print("%-40s %10.1f" % ("DataFrame: ours / dbfread (times faster)", base / figures[0][1]))
    print("%-40s %10.1f" % ("numpy: ours / dbfread", base / figures[2][1]))
    print()
    print("%-40s %10s %10s %8s" % ("threads (reads alternating)", "1 thread", "2 threads", "ratio"))
    for name, a, b in (("output='numpy'", one[0], two[0]), ("DataFrame", one[1], two[1])):
        print("%-40s %9.3fs %9.3fs %8.2f" % (name, a, b, a / b))


main()
