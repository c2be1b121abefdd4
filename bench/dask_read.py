"""Reads 16 sample alarm logs with quorvel.dask on a LocalCluster of 1 and of 2 worker
processes (one thread each), in the same run, and prints the read-and-count times and the ratio.

Usage: dask_read.py DIR [LOGS] [ROWS] [RUNS]   (run by bench/dask, which builds the package)
The logs (DIR/log00.dbf ...) are written once by quorvel.sample and reused.
"""
import os
import statistics
import sys
import time

from dask.distributed import Client, LocalCluster

import quorvel
import quorvel.dask


def main():
    folder = sys.argv[1]
    n_logs = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    paths = []
    for i in range(n_logs):
        p = os.path.join(folder, "log%02d.dbf" % i)
        if not os.path.exists(p) or quorvel.inspect(p)["rows"] != rows:
            quorvel.sample(p, "alarm", 2, rows, seed=i + 1)
        paths.append(p)
    total = n_logs * rows
    results = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster) as client:
            client.wait_for_workers(workers)
            ddf = quorvel.dask.read_alarms(paths)
            times = []
            for _ in range(runs + 1):  # the first run warms the workers up
                t0 = time.perf_counter()
                # Rows per partition, summed (len(ddf) is remembered after its first run).
                n = int(ddf.map_partitions(len).compute().sum())
                times.append(time.perf_counter() - t0)
                assert n == total, n
            results[workers] = statistics.median(times[1:])
    print("%d logs x %d rows = %d rows; median of %d runs; read all columns and count rows"
          % (n_logs, rows, total, runs))
    for workers, secs in results.items():
        print("%d worker process%s  %7.2f s  %10.0f rows/s" % (
            workers, "" if workers == 1 else "es", secs, total / secs))
    print("speed-up with 2 workers: %.2f" % (results[1] / results[2]))
    print("machine: %d cores" % os.cpu_count())


# The workers are started by spawning: they import this file, which must not run again.
if __name__ == "__main__":
    main()
