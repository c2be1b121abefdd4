"""The live view: its figures at a moment against alarm_kpis on the rows before that moment;
the page in headless Chromium while a writer appends a flood through the library; the server's
refusals; a hundred clients at once; a log cut, replaced or damaged while followed."""
import asyncio
import fnmatch
import http.client
import json
import os
import select
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pandas as pd
import pytest

import quorvel
from quorvel import live
from quorvel.kpi import AlarmMoments

CONSOLES = [("BOILER*", "Boiler"), ("TURBINE*", "Turbine"), ("FEEDWATER*", "Turbine"),
            ("CONDENSER*", "Turbine"), ("COOLTOWER*", "Turbine"), ("*", "Utilities")]


def consoles_file(tmp):
    path = tmp / "consoles.csv"
    path.write_text("pattern,console\n" + "".join("%s,%s\n" % c for c in CONSOLES))
    return str(path)


def console_of(tag):
    return next(name for pat, name in CONSOLES if fnmatch.fnmatchcase(tag, pat))


def alarm_rows(template, rows):
    """A frame of alarm rows to write: the members of template (a row as read_alarms gives
    it) with each dict's t (Timestamp), tag, trans (ALM), type (1), thresh (1), sev (3)."""
    n = len(rows)
    frame = pd.DataFrame({c: [template[c]] * n for c in template.index if c != "timestamp"})
    stamps = pd.Series([r["t"] for r in rows])
    frame["date"] = stamps.dt.normalize()
    frame["time"] = stamps.dt.strftime("%H:%M:%S")
    frame["militime"] = (stamps.dt.microsecond // 1000).astype(frame["militime"].dtype)
    frame["transType"] = [r.get("trans", "ALM") for r in rows]
    frame["tagName"] = [r["tag"] for r in rows]
    for col, key, default in (("alarmType", "type", 1), ("threshNum", "thresh", 1),
                              ("severity", "sev", 3)):
        frame[col] = pd.Series([r.get(key, default) for r in rows]).astype(frame[col].dtype)
    frame["dstFlag"] = "N"
    return frame


def expected_at(df, at, top=10):
    """What alarm_kpis says of the rows before at, as the live view shows it per console."""
    at = pd.Timestamp(at)
    end = quorvel.alarm_kpis(df, end=at, consoles=CONSOLES)
    last10 = quorvel.alarm_kpis(df, start=at - pd.Timedelta("10min"), end=at, consoles=CONSOLES)
    active = quorvel.alarm_kpis(df, end=at, consoles=CONSOLES, stale_after="0s")
    today = quorvel.alarm_kpis(df, start=at.normalize(), end=at, consoles=CONSOLES, top=10**6)
    out = {}
    for name in end["consoles"]["console"]:
        floods = end["floods"][end["floods"]["console"] == name]
        on = floods[floods["ongoing"]]

        def alarms(t, extra=()):
            t = t[t["console"] == name]
            return sorted((r.tagName, int(r.alarmType), int(r.threshNum),
                           pd.Timestamp(r.raised).isoformat(), bool(r.acknowledged),
                           *[getattr(r, x) for x in extra]) for r in t.itertuples())
        bad = today["bad_actors"]
        bad = bad[bad["console"] == name].head(top)
        out[name] = {
            "last_10min": int(last10["consoles"].set_index("console").loc[name, "alarms"]),
            "flood": None if on.empty else pd.Timestamp(on["start"].iloc[-1]).isoformat(),
            "standing_count": int(end["consoles"].set_index("console").loc[name,
                                                                           "standing_at_end"]),
            "standing": alarms(active["stale"][active["stale"]["still_active"]]),
            "stale": alarms(end["stale"][end["stale"]["still_active"]]),
            "bad_actors_today": [(r.tagName, int(r.alarmType), int(r.threshNum), int(r.alarms))
                                 for r in bad.itertuples()]}
    return out


def shown_at(state):
    """The live view's figures (state.json) in expected_at's terms."""
    out = {}
    for c in state["consoles"]:
        def alarms(rows):
            return sorted((r["tagName"], r["alarmType"], r["threshNum"],
                           pd.Timestamp(r["raised"]).isoformat(), r["acknowledged"])
                          for r in rows)
        out[c["console"]] = {
            "last_10min": c["last_10min"],
            "flood": None if c["flood"] is None else pd.Timestamp(
                c["flood"]["since"]).isoformat(),
            "standing_count": c["standing_count"], "standing": alarms(c["standing"]),
            "stale": alarms(c["stale"]),
            "bad_actors_today": [(r["tagName"], r["alarmType"], r["threshNum"], r["alarms"])
                                 for r in c["bad_actors_today"]]}
    return out


@pytest.fixture(scope="module")
def plant(tmp_path_factory):
    d = tmp_path_factory.mktemp("live")
    path = quorvel.sample(str(d / "bad.dbf"), "alarm", 2, 12000, seed=21, profile="bad")
    return path


def test_live_figures_equal_alarm_kpis_at_every_moment(plant):
    df = quorvel.read_alarms(plant)
    moments = AlarmMoments(df, consoles=CONSOLES)
    k = quorvel.alarm_kpis(df, consoles=CONSOLES)
    floods = k["floods"]
    first = floods.iloc[len(floods) // 2]
    picks = [None,  # just after the newest row
             first["start"] + pd.Timedelta("90s"),  # inside a flood
             first["end"],  # the moment it ends
             pd.Timestamp(df["timestamp"].iloc[len(df) // 2]),  # a row's own time
             df["timestamp"].max() + pd.Timedelta("3h")]  # the logs quiet for three hours
    seen_flood = seen_stale = 0
    for at in picks:
        view = moments.at(at)
        state = json.loads(json.dumps(live.state_dict(view, [], None, 0.0)))
        got = shown_at(state)
        assert got == expected_at(df, state["at"]), at
        seen_flood += sum(1 for c in got.values() if c["flood"])
        seen_stale += sum(len(c["stale"]) for c in got.values())
        for c in state["consoles"]:
            mine = df[(df.transType == "ALM") & (df.timestamp < pd.Timestamp(state["at"]))
                      & (df.tagName.map(console_of) == c["console"])]
            assert [r["tagName"] for r in c["newest"]] == mine.tagName.iloc[::-1].head(
                10).tolist()
    assert seen_flood and seen_stale  # the moments show both
    assert quorvel.alarm_now(df, consoles=CONSOLES)["at"] == moments.at()["at"]


# ---------------------------------------------------------------------------------------------
# The server

class Server:
    """python3 -m quorvel serve, on a free port of 127.0.0.1."""

    def __init__(self, logs, *args):
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "quorvel", "serve", *logs, "--port", "0", *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
        deadline = time.monotonic() + 60
        line = ""
        while "serving" not in line:
            ready, _, _ = select.select([self.proc.stderr], [], [], 1)
            if ready:
                line = self.proc.stderr.readline()
                if not line:
                    raise RuntimeError("the server ended: %s" % self.proc.wait())
            if time.monotonic() > deadline:
                self.proc.kill()
                raise RuntimeError("the server did not start")
        self.url = line.split(" at ")[1].split()[0]
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))

    def get(self, path="/", method="GET", headers=None, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def state(self):
        status, body = self.get("/state.json")
        assert status == 200
        return json.loads(body)

    def raw(self, data):
        """Sends bytes as they are; the status of the answer (None when the server closed the
        connection without one)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            reply = b""
            try:
                while b"\r\n" not in reply:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            except ConnectionResetError:
                pass
        return int(reply.split()[1]) if reply.startswith(b"HTTP/1.1 ") else None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=30)
        finally:
            self.proc.stderr.close()


@pytest.fixture
def server_of(tmp):
    servers = []

    def start(logs, *args):
        s = Server(logs, "--consoles", consoles_file(tmp), *args)
        servers.append(s)
        return s
    yield start
    for s in servers:
        if s.proc.poll() is None:
            assert s.stop() == 0


WRITER = textwrap.dedent("""
    import sys, time
    import pandas as pd
    import quorvel
    path, rows, batch = sys.argv[1], pd.read_pickle(sys.argv[2]), int(sys.argv[3])
    for i in range(0, len(rows), batch):
        time.sleep(0.2)
        quorvel.write_alarms(df=rows.iloc[i:i + batch], path=path, append=True)
    print(time.time(), flush=True)
""")


def flood_rows(log, n=24, ack=5):
    """n alarms of n new Boiler alarms, 2 s apart from 5 s after the log's newest row; the first
    ack of them acknowledged."""
    df = quorvel.read_alarms(log, categories=False)
    t0 = df["timestamp"].max() + pd.Timedelta("5s")
    rows = [{"t": t0 + pd.Timedelta(seconds=2 * i), "tag": "BOILER9.TEST.P%02d" % i,
             "sev": 4} for i in range(n)]
    rows += [{"t": t0 + pd.Timedelta(seconds=2 * i + 1), "tag": "BOILER9.TEST.P%02d" % i,
              "trans": "ACK", "sev": 4} for i in range(ack)]
    rows.sort(key=lambda r: r["t"])
    return alarm_rows(df.iloc[-1], rows)


def boiler_text(browser):
    return browser.evaluate(
        "Array.from(document.querySelectorAll('section.console')).filter(s => "
        "s.querySelector('h2').textContent == 'Boiler').map(s => s.innerText).join('')")


def test_the_page_shows_a_flood_as_it_is_written(tmp, server_of, chromium):
    cdp = pytest.importorskip("cdp")
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 4000, seed=5, profile="typical")
    srv = server_of([log], "--interval", "0.2")
    before = {c["console"]: c for c in srv.state()["consoles"]}
    assert before["Boiler"]["flood"] is None
    rows = flood_rows(log)
    rows.to_pickle(str(tmp / "flood.pkl"))
    with cdp.Chromium(tmp / "chromium") as browser:
        browser.navigate(srv.url)
        browser.wait_for("document.getElementById('line').textContent == 'live'")
        browser.evaluate("window.quorvelMark = 7")
        assert "No flood" in boiler_text(browser)
        writer = subprocess.run([sys.executable, "-c", WRITER, log, str(tmp / "flood.pkl"), "8"],
                                capture_output=True, text=True, timeout=120,
                                env=dict(os.environ))
        assert writer.returncode == 0, writer.stderr
        written = float(writer.stdout.split()[-1])
        want = before["Boiler"]["standing_count"] + 24
        browser.wait_for("document.body.innerText.includes('Standing alarms: %d')" % want,
                         timeout=30)
        seconds = time.time() - written
        text = boiler_text(browser)
        assert "FLOOD since" in text and "BOILER9.TEST.P23 (1/1)" in text
        # No reload: the page's own object is the one it had, one navigation only.
        assert browser.evaluate("window.quorvelMark") == 7 and browser.navigations() == 1
        browser.screenshot(str(tmp / "live.png"))
    print("the page showed the flood %.1f s after the last row was written" % seconds)
    state = srv.state()
    boiler = next(c for c in state["consoles"] if c["console"] == "Boiler")
    assert boiler["flood"] is not None and boiler["standing_count"] == want
    assert "FLOOD since %s" % pd.Timestamp(boiler["flood"]["since"]).strftime("%H:%M:%S") in text
    acked = {r["tagName"]: r["acknowledged"] for r in boiler["standing"]}
    assert [acked["BOILER9.TEST.P%02d" % i] for i in range(6)] == [True] * 5 + [False]
    # The numbers of that moment are alarm_kpis' on the same rows.
    df = quorvel.read_alarms(log)
    assert len(df) == 4000 + 29
    assert shown_at(state) == expected_at(df, state["at"])


def test_refusals_and_the_server_goes_on(tmp, server_of):
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 500, seed=2)
    before = open(log, "rb").read()
    srv = server_of([log], "--interval", "0.1")
    host = "Host: 127.0.0.1:%d\r\n" % srv.port
    cases = [
        ("/../../etc/passwd", "GET", 404), ("/alarms.dbf", "GET", 404),
        ("/" + log, "GET", 404), ("/%2e%2e/%2e%2e/etc/passwd", "GET", 404),
        ("/state.json/../../x", "GET", 404), ("//etc/passwd", "GET", 404),
        ("/static/../../x", "GET", 404), ("/events?file=" + log, "POST", 405),
        ("/", "POST", 405), ("/state.json", "PUT", 405), ("/", "DELETE", 405),
        ("/", "PATCH", 405), ("/" + "a" * 5000, "GET", 414),
    ]
    for path, method, want in cases:
        status, _ = srv.get(path, method)
        assert status == want, (path, method, status)
    raw = [
        (b"GET / HTTP/1.1\r\n" + host.encode() + b"Content-Length: 5\r\n\r\nhello", 400),
        (b"GET / HTTP/1.1\r\n" + host.encode() + b"Content-Length: 100000000\r\n\r\n", 400),
        (b"POST / HTTP/1.1\r\n" + host.encode() + b"Content-Length: 100000000\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % srv.port, 421),
        (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421),
        (b"GET / HTTP/1.1\r\n" + host.encode() + b"X-Big: " + b"x" * 10000 + b"\r\n\r\n", 431),
        (b"GET / HTTP/1.1\r\n" + host.encode() + b"X-Huge: " + b"x" * 100000 + b"\r\n\r\n",
         None),  # beyond what is read at all: the connection is closed
        (b"BREW / HTTP/1.1\r\n" + host.encode() + b"\r\n", 405),
        (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(range(1, 200)) + b"\r\n\r\n",
         400),  # not HTTP
        (b"GET /\r\n\r\n", 400),
    ]
    for data, want in raw:
        assert srv.raw(data) == want, data[:40]
    status, page = srv.get("/")
    assert status == 200 and b"<script>" in page
    for ref in (b"src=\"http", b"href=\"http", b"<link", b"@import", b"url(", b"<meta http-equiv"):
        assert ref not in page, ref
    assert srv.state()["logs"][0]["rows"] == 500
    assert open(log, "rb").read() == before


async def _stream(port, got, started):
    r, w = await asyncio.open_connection("127.0.0.1", port)
    w.write(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    await w.drain()
    versions = []
    status = int((await r.readline()).split()[1])
    started.append(status)
    while status == 200:
        line = await r.readline()
        if not line:
            break
        if line.startswith(b"id: "):
            versions.append(int(line[4:]))
            got[id(versions)] = versions
    w.close()
    return status


def test_a_hundred_clients_and_a_writer(tmp, server_of):
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 3000, seed=8)
    srv = server_of([log], "--interval", "0.2", "--max-clients", "120")
    rows = flood_rows(log, n=12, ack=0)
    rows.to_pickle(str(tmp / "rows.pkl"))
    got, started = {}, []

    async def main():
        streams = [asyncio.ensure_future(_stream(srv.port, got, started)) for _ in range(100)]
        while len(started) < 100:
            await asyncio.sleep(0.05)
        # 21 more: one over the cap of 120 open streams, told to come back later.
        extra = []
        streams += [asyncio.ensure_future(_stream(srv.port, {}, extra)) for _ in range(21)]
        while len(extra) < 21 or len(got) < 100:
            await asyncio.sleep(0.05)
        first = max(max(v) for v in got.values())
        loop = asyncio.get_running_loop()
        states = loop.run_in_executor(None, lambda: [srv.get("/state.json")[0]
                                                     for _ in range(100)])
        writer = await asyncio.create_subprocess_exec(
            sys.executable, "-c", WRITER, log, str(tmp / "rows.pkl"), "4",
            stdout=asyncio.subprocess.PIPE, env=dict(os.environ))
        await writer.communicate()
        assert writer.returncode == 0
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = srv.state()
            if state["logs"][0]["rows"] == 3012:
                break
            await asyncio.sleep(0.1)
        await asyncio.sleep(1.0)
        codes = await states
        for s in streams:
            s.cancel()
        return first, extra, codes, state
    first, extra, codes, state = asyncio.run(main())
    assert started == [200] * 100
    assert sorted(extra) == [200] * 20 + [503]
    assert codes == [200] * 100
    assert state["logs"][0]["rows"] == 3012
    # Every one of the hundred pages was sent the views made after the rows came.
    assert len(got) == 100 and all(max(v) > first for v in got.values())


def test_a_log_cut_replaced_or_damaged_is_told_and_the_others_go_on(tmp, server_of):
    a = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 600, seed=3)
    b = quorvel.sample(str(tmp / "b.dbf"), "alarm", 2, 400, seed=4, profile="bad")
    srv = server_of([a, b], "--interval", "0.1")

    def wait(pred, what):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = srv.state()
            if pred(state):
                return state
            time.sleep(0.1)
        raise AssertionError("%s: %s" % (what, json.dumps(state["logs"])))

    def log(state, path):
        return next(x for x in state["logs"] if x["log"] == path)
    wait(lambda s: log(s, a)["rows"] == 600 and log(s, b)["rows"] == 400, "start")
    # Cut: a smaller log of other rows at the same file.
    data = open(quorvel.sample(str(tmp / "small.dbf"), "alarm", 2, 100, seed=9), "rb").read()
    with open(a, "r+b") as f:
        f.write(data)
        f.truncate()
    s = wait(lambda s: log(s, a)["rows"] == 100, "cut")
    assert any("cut" in e["text"] for e in log(s, a)["events"]) and log(s, b)["rows"] == 400
    # Replaced: another file renamed over it.
    quorvel.sample(str(tmp / "new.dbf"), "alarm", 2, 250, seed=10)
    os.replace(str(tmp / "new.dbf"), a)
    s = wait(lambda s: log(s, a)["rows"] == 250, "replaced")
    assert any("replaced" in e["text"] for e in log(s, a)["events"])
    # Damaged: the header of the file overwritten; the view goes on with the other log.
    with open(a, "r+b") as f:
        f.write(b"\x00" * 32)
    s = wait(lambda s: log(s, a)["trouble"], "damaged")
    assert log(s, b)["rows"] == 400 and s["alarms"] > 0
    # Gone: told, and the other log still followed.
    os.unlink(a)
    s = wait(lambda s: "No such file" in (log(s, a)["trouble"] or ""), "gone")
    status, page = srv.get("/")
    assert status == 200 and b"cannot be read now" in page


def test_deleted_rows_are_passed_over_and_the_next_look_starts_after_them(tmp, server_of,
                                                                          pydbf):
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 300, seed=12)
    t = pydbf.Table(log)  # another writer marks three rows deleted
    t.open(pydbf.READ_WRITE)
    for i in (10, 20, 30):
        pydbf.delete(t[i])
    t.close()
    srv = server_of([log], "--interval", "0.1")

    def settled(rows):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = srv.state()
            if state["logs"][0]["rows"] == rows:
                return state
            time.sleep(0.1)
        raise AssertionError("rows: %d, not %d" % (state["logs"][0]["rows"], rows))
    for rows in (300, 304):
        state = settled(rows)
        k = quorvel.alarm_kpis(quorvel.read_alarms(log), consoles=CONSOLES)
        assert state["alarms"] == k["figures"]["alarms"], rows
        if rows == 300:
            quorvel.write_alarms(df=flood_rows(log, n=4, ack=0), path=log, append=True)
    time.sleep(0.5)  # more looks: nothing read twice
    assert srv.state()["logs"][0]["rows"] == 304


def test_the_server_holds_no_log_open_between_looks(tmp, server_of):
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 2000, seed=6)
    srv = server_of([log], "--interval", "0.5")
    fd = "/proc/%d/fd" % srv.proc.pid
    if not os.path.isdir(fd):
        pytest.skip("no /proc")
    target = os.path.realpath(log)
    open_seen = 0
    for _ in range(20):
        for name in os.listdir(fd):
            try:
                if os.readlink(os.path.join(fd, name)) == target:
                    open_seen += 1
            except OSError:
                pass
        time.sleep(0.05)
    assert open_seen <= 3  # a look takes milliseconds of every half second


@pytest.mark.parametrize("args, why", [
    (["--port", "99999"], "--port"), (["--interval", "0"], "--interval"),
    (["--flood-above", "many"], "--flood-above"), (["--tz", "Mars/Olympus"], "--tz"),
    (["--max-clients", "0"], "--max-clients"), (["--bind", "256.1.1.1"], "256.1.1.1"),
    (["--consoles", "/nonexistent/c.csv"], "c.csv"),
])
def test_serve_refuses_a_wrong_command_line(tmp, capsys, args, why):
    from quorvel.__main__ import main
    log = quorvel.sample(str(tmp / "alarms.dbf"), "alarm", 2, 10, seed=1)
    assert main(["serve", log] + args) == 1
    err = capsys.readouterr().err
    assert why in err and len(err.strip().splitlines()) == 1, err


def test_serve_refuses_what_is_no_alarm_log(tmp, capsys):
    from quorvel.__main__ import main
    events = quorvel.sample(str(tmp / "events.dbf"), "event", 2, 10)
    for path, why in ((events, "not an alarm log"), (str(tmp / "none.dbf"), "none.dbf")):
        assert main(["serve", path]) == 1
        assert why in capsys.readouterr().err


def test_damage_is_told_once_it_lasts(tmp, monkeypatch):
    # A row half written: a writer's moment when it is whole soon after, damage when it stays.
    longer = quorvel.sample(str(tmp / "longer.dbf"), "alarm", 2, 300, seed=3)
    path = str(tmp / "a.dbf")
    info = quorvel.inspect(longer)
    data = open(longer, "rb").read()
    whole = info["header_length"] + 200 * info["record_length"]
    open(path, "wb").write(data[:whole])
    monkeypatch.setattr(live, "DAMAGE_AFTER", 0.3)
    watcher = live.Watcher([path], {"consoles": CONSOLES})
    log = watcher.logs[0]
    assert log.rows == 200 and log.damaged is None
    with open(path, "r+b") as f:  # half a row, then the rest of it
        f.seek(whole)
        f.write(data[whole:whole + info["record_length"] // 2])
        watcher.update()
        f.write(data[whole + info["record_length"] // 2:whole + info["record_length"]])
    time.sleep(0.4)
    watcher.update()
    assert log.rows == 201 and log.damaged is None and not log.events
    with open(path, "r+b") as f:  # half a row that stays
        f.seek(whole + info["record_length"])
        f.write(data[whole + info["record_length"]:whole + info["record_length"] * 3 // 2])
    watcher.update()
    assert log.damaged is None
    time.sleep(0.4)
    watcher.update()
    assert log.damaged and any("cut short" in m for m in log.damaged), log.damaged
    state = json.loads(watcher.snapshot()["json"])
    assert state["logs"][0]["damaged"] == list(log.damaged) and state["logs"][0]["rows"] == 201
    assert "damaged: " in watcher.snapshot()["html"]
