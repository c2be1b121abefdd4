"""The fleet report at scale: PLANTS plants of LOGS sample alarm logs of ROWS rows each (the
typical profile), reported by `python3 -m quorvel report --fleet` on a local cluster of 1 and of
2 worker processes, against the single-plant report of the largest plant.

Usage: fleet_report.py DIR [PLANTS] [LOGS] [ROWS]   (run by bench/fleet, which builds the package)

The logs (DIR/plantNN/logMM.dbf, the legacy widths: 314 bytes a row) are written once by
quorvel.sample and reused. Each command runs as a child process; a sampler thread adds up, every
0.1 s, the memory of the child and of all its descendants (client with its scheduler, nannies,
workers) twice: as the sum of their resident sizes (RSS: pages the processes share, like the
libraries' code, count once per process, so an upper bound) and as the sum of their
proportional sizes (PSS: a shared page split between its sharers, so the memory the run takes
from the machine); and keeps each process's own peak RSS. A worker is told from the other processes by its listening port, which the
fleet JSON names for each plant it computed; so are the rows each worker read.
"""
import json
import os
import subprocess
import sys
import threading
import time
from multiprocessing import Pool

import psutil

import quorvel

CONSOLES = ("pattern,console\nBOILER*,Boiler\nTURBINE*,Turbine\nFEEDWATER*,Turbine\n"
            "CONDENSER*,Turbine\nCOOLTOWER*,Turbine\n*,Utilities\n")
MB = 1 << 20


def _write(job):
    path, rows, seed = job
    if not os.path.exists(path) or quorvel.inspect(path)["rows"] != rows:
        quorvel.sample(path + ".part", "alarm", 2, rows, seed=seed, layout="legacy")
        os.replace(path + ".part", path)
    return path


def make_fleet(folder, plants, logs, rows):
    """The logs (written by two processes when missing) and the fleet file; its path."""
    jobs = []
    for p in range(plants):
        os.makedirs(os.path.join(folder, "plant%02d" % (p + 1)), exist_ok=True)
        for m in range(logs):
            jobs.append((os.path.join(folder, "plant%02d" % (p + 1), "log%02d.dbf" % (m + 1)),
                         rows, 1000 * (p + 1) + m + 1))
    start = time.monotonic()
    with Pool(2) as pool:
        pool.map(_write, jobs, chunksize=1)
    print("logs ready in %.0f s (%d files, %.1f GB)" % (
        time.monotonic() - start, len(jobs),
        sum(os.path.getsize(j[0]) for j in jobs) / 1e9), flush=True)
    with open(os.path.join(folder, "consoles.csv"), "w") as f:
        f.write(CONSOLES)
    fleet = os.path.join(folder, "fleet.csv")
    with open(fleet, "w") as f:
        f.write("plant,logs,consoles\n")
        for p in range(plants):
            f.write("Plant %02d,plant%02d/*.dbf,consoles.csv\n" % (p + 1, p + 1))
    return fleet


class Sampler:
    """Samples the memory of a process and its descendants until stopped."""

    def __init__(self, pid, every=0.1):
        self.root = psutil.Process(pid)
        self.every = every
        self.peak_total = 0
        self.peak_pss = 0
        self.peak = {}  # pid -> peak RSS
        self.ports = {}  # pid -> listening TCP ports
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                procs = [self.root] + self.root.children(recursive=True)
            except psutil.NoSuchProcess:
                break
            total = pss = 0
            for proc in procs:
                try:
                    info = proc.memory_full_info()
                except psutil.Error:
                    continue
                rss = info.rss
                total += rss
                pss += info.pss
                self.peak[proc.pid] = max(self.peak.get(proc.pid, 0), rss)
                if proc.pid not in self.ports or not self.ports[proc.pid]:
                    try:
                        self.ports[proc.pid] = {c.laddr.port for c in proc.connections("tcp")
                                                if c.status == psutil.CONN_LISTEN}
                    except psutil.Error:
                        pass
            self.peak_total = max(self.peak_total, total)
            self.peak_pss = max(self.peak_pss, pss)
            self._stop.wait(self.every)

    def stop(self):
        self._stop.set()
        self._thread.join()


def run(args):
    """Runs `python3 -m quorvel ARGS`; (seconds, sampler)."""
    start = time.monotonic()
    proc = subprocess.Popen([sys.executable, "-m", "quorvel"] + args, stderr=subprocess.PIPE,
                            text=True)
    sampler = Sampler(proc.pid)
    err = proc.communicate()[1]
    seconds = time.monotonic() - start
    sampler.stop()
    if proc.returncode != 0:
        sys.exit("quorvel %s failed: %s" % (" ".join(args), err))
    return seconds, sampler


def main():
    folder = sys.argv[1]
    plants = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    logs = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else 350000
    total = plants * logs * rows
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    fleet = make_fleet(folder, plants, logs, rows)
    consoles = os.path.join(folder, "consoles.csv")

    # All plants have as many rows: the first is the largest.
    single_out = os.path.join(folder, "single.json")
    secs, s = run(["report"] + sorted(
        os.path.join(folder, "plant01", f) for f in os.listdir(os.path.join(folder, "plant01"))
        if f.endswith(".dbf")) + ["--consoles", consoles, "-o", single_out, "--format", "json"])
    single_peak = s.peak_total
    bound = 2 * single_peak + 500 * MB
    print("single plant (%d rows): %.1f s, %.0f rows/s, peak %.0f MB (RSS; PSS %.0f MB); fleet "
          "bound 2 x peak + 500 MB = %.0f MB" % (logs * rows, secs, logs * rows / secs,
                                                 single_peak / MB, s.peak_pss / MB, bound / MB),
          flush=True)
    with open(single_out) as f:
        single_figures = json.load(f)["figures"]

    print("%d plants x %d logs x %d rows = %d rows" % (plants, logs, rows, total))
    for workers in (1, 2):
        out = os.path.join(folder, "fleet-%d.json" % workers)
        secs, s = run(["report", "--fleet", fleet, "-o", out, "--format", "json", "--workers",
                       str(workers)])
        with open(out) as f:
            data = json.load(f)
        assert sum(p["rows"] for p in data["plants"]) == total
        assert data["plants"][0]["figures"] == single_figures, "plant 01 differs"
        by_port = {port: pid for pid, ports in s.ports.items() for port in ports}
        read = {}
        for p in data["plants"]:
            port = int(p["worker"].rsplit(":", 1)[1])
            w = read.setdefault(by_port.get(port), {"rows": 0, "plants": 0})
            w["rows"] += p["rows"]
            w["plants"] += 1
        print("%d worker%s: %.1f s, %.0f rows/s; whole run's peak: RSS %.0f MB (%s the bound "
              "%.0f MB), PSS %.0f MB (%s)" % (
                  workers, "" if workers == 1 else "s", secs, total / secs, s.peak_total / MB,
                  "below" if s.peak_total < bound else "ABOVE", bound / MB, s.peak_pss / MB,
                  "below" if s.peak_pss < bound else "ABOVE"))
        for pid, w in sorted(read.items(), key=lambda x: str(x[0])):
            peak = s.peak.get(pid, 0)
            print("  worker pid %s: %d plants, %d rows read, peak %.0f MB (%.0f bytes a row "
                  "of one plant)" % (pid, w["plants"], w["rows"], peak / MB,
                                     peak / (w["rows"] / w["plants"])))
        others = sum(peak for pid, peak in s.peak.items() if pid not in read)
        print("  the other processes (client with its scheduler, nannies): %.0f MB at their "
              "peaks" % (others / MB), flush=True)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("machine: %d cores, %.0f GiB" % (os.cpu_count(),
                                            psutil.virtual_memory().total / (1 << 30)))


# The pool's and the cluster's processes import this file: it must not run again there.
if __name__ == "__main__":
    main()
