"""The live view under load on 127.0.0.1: how fast a writer appends rows through the library to
a log that `python3 -m quorvel serve` follows, with no server, with the server and no clients,
and with the server and CLIENTS open event streams plus LOOPS clients fetching the page and
/state.json over and over; the requests answered, the errors, and the events each stream got.

Usage: live_load.py DIR [CLIENTS] [LOOPS] [SECONDS]   (run by bench/live, which builds the package)
"""
import asyncio
import os
import statistics
import subprocess
import sys
import textwrap
import time

import quorvel

# Appends one row at a time (a logger's pace at its fastest) for SECONDS; prints the rows.
WRITER = textwrap.dedent("""
    import sys, time
    import pandas as pd
    import quorvel
    path, seconds = sys.argv[1], float(sys.argv[2])
    rows = quorvel.read_alarms(path, categories=False, stop=2000).drop(columns="timestamp")
    rows["date"] = rows["date"] + pd.Timedelta(days=3650)
    n, start = 0, time.monotonic()
    while time.monotonic() - start < seconds:
        quorvel.write_alarms(df=rows.iloc[n % len(rows):n % len(rows) + 1], path=path,
                             append=True)
        n += 1
    print(n, time.monotonic() - start)
""")


def write(log, seconds):
    r = subprocess.run([sys.executable, "-c", WRITER, log, str(seconds)], capture_output=True,
                       text=True, check=True)
    n, secs = r.stdout.split()
    return int(n) / float(secs)


async def stream(port, counts, stop):
    try:
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        await w.drain()
        status = int((await r.readline()).split()[1])
        if status != 200:
            counts["errors"] += 1
            return
        events = 0
        while not stop.is_set():
            try:
                line = await asyncio.wait_for(r.readline(), 0.5)
            except asyncio.TimeoutError:
                continue
            if not line:
                counts["errors"] += 1
                break
            events += line.startswith(b"id: ")
        counts["events"].append(events)
        w.close()
    except OSError:
        counts["errors"] += 1


async def fetch_loop(port, counts, stop):
    paths = [b"/", b"/state.json"]
    i = 0
    while not stop.is_set():
        start = time.monotonic()
        try:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.write(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (
                paths[i % 2], port))
            await w.drain()
            status = int((await r.readline()).split()[1])
            await r.read()
            w.close()
            counts["requests"] += 1
            counts["latency"].append(time.monotonic() - start)
            if status != 200:
                counts["errors"] += 1
        except (OSError, ValueError, IndexError):
            counts["errors"] += 1
        i += 1


async def load(port, log, clients, loops, seconds):
    counts = {"requests": 0, "errors": 0, "latency": [], "events": []}
    stop = asyncio.Event()
    tasks = [asyncio.ensure_future(stream(port, counts, stop)) for _ in range(clients)]
    await asyncio.sleep(1.0)
    tasks += [asyncio.ensure_future(fetch_loop(port, counts, stop)) for _ in range(loops)]
    rate = await asyncio.get_running_loop().run_in_executor(None, write, log, seconds)
    stop.set()
    await asyncio.gather(*tasks)
    return rate, counts


def main():
    folder = sys.argv[1]
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    loops = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, "live.dbf")
    quorvel.sample(log, "alarm", 2, 20000, seed=11)
    print("no server: the writer appends %.0f rows/s" % write(log, seconds), flush=True)

    quorvel.sample(log, "alarm", 2, 20000, seed=11)
    server = subprocess.Popen([sys.executable, "-m", "quorvel", "serve", log, "--port", "0",
                               "--max-clients", str(clients + 10)],
                              stderr=subprocess.PIPE, text=True)
    try:
        line = server.stderr.readline()
        port = int(line.split(" at ")[1].split()[0].rsplit(":", 1)[1].strip("/"))
        print("server, no clients: the writer appends %.0f rows/s" % write(log, seconds),
              flush=True)
        rate, c = asyncio.run(load(port, log, clients, loops, seconds))
        lat = sorted(c["latency"]) or [0.0]
        print("server, %d event streams and %d clients fetching: the writer appends %.0f "
              "rows/s; %d page and JSON requests answered (%.0f/s, median %.0f ms, 95%% within "
              "%.0f ms), %d errors; events per stream: median %d, fewest %d" % (
                  clients, loops, rate, c["requests"], c["requests"] / seconds,
                  statistics.median(lat) * 1000, lat[int(0.95 * (len(lat) - 1))] * 1000,
                  c["errors"], statistics.median(c["events"] or [0]), min(c["events"] or [0])),
              flush=True)
    finally:
        server.terminate()
        server.wait(timeout=30)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
