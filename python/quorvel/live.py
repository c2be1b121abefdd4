"""The live view of a running plant: one page that follows alarm logs as the loggers append
to them and shows, per console, what the operators' lead asks during an upset.

    python3 -m quorvel serve LOG... [--consoles FILE] [--bind 127.0.0.1] [--port 8750]

A watcher thread looks at every log every ``interval`` seconds through the library
(LogFile.look: the file is opened, inspected, read from the first new row and closed; nothing
is held open between looks, so the logger is never locked out, and nothing is ever written).
The figures at each moment are alarm_kpis' rules on the rows before it (kpi.AlarmMoments); the
page gets them over server-sent events and replaces its view in place (a few lines of script,
nothing fetched from elsewhere); /state.json gives the same figures as JSON.

The view's clock is the logs' own: the newest row's time plus the time since that row was
first seen, so a plant whose logger runs in another time zone, or logs replayed from the past,
show floods and ages as the logger's clock counts them; when the logs stop growing, the clock
goes on and floods end, alarms age.

The server serves its page, its event stream and its JSON, nothing else: no path of a request
reaches the file system; the logs are those of the command line. It binds 127.0.0.1 unless told
otherwise and, bound to a loopback address, answers only requests addressed to it by name
(127.0.0.1, localhost, ::1: a page of another site cannot read it by rebinding a name). Requests
of another method, with a body, or with a line or headers over the limits get a 4xx; the number
of event streams is capped (503 beyond).
"""
import datetime
import hashlib
import html
import json
import os
import threading
import time

import pandas as pd

import quorvel
from .dask import present_columns
from .kpi import AlarmMoments
from .report import COLUMNS, _jsonable

__all__ = ["Watcher", "make_app", "serve"]

#: Limits of a request: its first line (414 beyond), its headers (431 beyond
#: MAX_HEADERS_ANSWERED; beyond MAX_HEADERS tornado stops reading and closes the connection),
#: its body (only GET and HEAD are served: a body is refused). Event streams at once: MAX_STREAMS
#: by default (503 beyond).
MAX_URI = 2048
MAX_HEADERS = 16384
MAX_HEADERS_ANSWERED = 8192
MAX_STREAMS = 256
#: The rows of each table shown (the counts are of all).
SHOWN = 50
#: Seconds a log must look damaged before the view says so (a writer's moment is shorter).
DAMAGE_AFTER = 3.0


class LogState:
    """One followed log: its rows so far (pieces of frames), what happened to it."""

    def __init__(self, path, encoding):
        self.path = path
        self.encoding = encoding
        self.log = quorvel.open(path, kind="alarm", encoding=encoding)
        self.log.follow_from(0)
        self.pieces = []
        self.rows = 0
        self.events = []  # (time, text) of cuts, replacements and damage, newest last
        self.trouble = None  # why it cannot be read now
        self.problems = 0
        self.damage = None  # (since, messages): damage the looks find
        self.damaged = None  # the messages, once the damage has lasted DAMAGE_AFTER

    def look(self):
        """Reads the rows appended since the last look; True when the log's rows changed."""
        _, stop, change = self.log.look()
        now = datetime.datetime.now().strftime("%H:%M:%S")
        changed = False
        if change in ("cut", "replaced"):
            self.events.append((now, "%s: read again from its first row" % (
                "cut (fewer rows than before)" if change == "cut" else
                "replaced by another file")))
            self.pieces, self.rows, self.problems = [], 0, 0
            changed = True
            self.trouble = None
        elif change is not None:
            if self.trouble != change:
                self.events.append((now, "cannot be read: %s" % change))
            self.trouble = change
            del self.events[:-5]
            return False
        else:
            self.trouble = None
        self._judge_damage(now)
        if stop > self.rows:
            try:
                df = quorvel.read_alarms(self.path, columns=present_columns(
                    self.path, "alarm", COLUMNS), start=self.rows, stop=stop,
                    encoding=self.encoding, categories=False)
            except (OSError, quorvel.Error) as e:
                # Replaced or cut between the look and the read: the next look tells, and the
                # rows are read again from the first one not held.
                self.trouble = str(e)
                return changed
            self.problems += sum(1 for p in df.attrs.get("problems", []) or []
                                 if p.get("severity") == "value")
            df = df.reset_index(drop=True)
            df.attrs = {}
            df["source"] = self.path
            self.pieces.append(df)
            # The file's rows looked at, deleted ones included: a reader that passes over
            # deleted rows gives fewer, and the next look starts after them all the same.
            self.rows = stop
            changed = True
        del self.events[:-5]
        return changed

    def told(self):
        """What the view says of the log besides its rows."""
        return (self.trouble, tuple(self.events), self.damaged, self.problems)

    def _judge_damage(self, now):
        """A table a writer is appending to looks damaged for a moment (a row half written, a
        record count not yet updated): damage is told once it has lasted DAMAGE_AFTER."""
        found = tuple(sorted({p["message"] for p in getattr(self.log, "problems", []) or []
                              if p.get("severity") in ("damage", "fatal")}))
        if not found:
            self.damage = self.damaged = None
            return
        if self.damage is None or self.damage[1] != found:
            self.damage = (time.monotonic(), found)
        if time.monotonic() - self.damage[0] >= DAMAGE_AFTER and self.damaged != found:
            self.damaged = found
            self.events.append((now, "damaged: %s" % "; ".join(found)))

    def frame(self):
        if len(self.pieces) > 1:
            self.pieces = [pd.concat(self.pieces, ignore_index=True)]
        return self.pieces[0] if self.pieces else None


class Watcher:
    """Follows the logs and computes the view at the logs' clock: snapshot() is the newest
    (version, page fragment, JSON text), made again when rows arrive and every ``tick``
    seconds. Runs in its own thread; on_change(snapshot) is called from it."""

    def __init__(self, paths, kpi_args=None, interval=0.5, tick=2.0, newest=10,
                 encoding=None, on_change=None, settle=1.0):
        self.logs = [LogState(p, encoding) for p in paths]
        self.kpi_args = dict(kpi_args or {})
        AlarmMoments(pd.DataFrame({c: [] for c in COLUMNS}), **self.kpi_args)  # checks them
        self.interval = float(interval)
        self.tick = float(tick)
        # The watcher's own looks make the figures again at most once per settle seconds: a
        # logger appending many rows a second would otherwise have them made at every look,
        # each time over every row, and the server would take the CPU the logger needs.
        self.settle = float(settle)
        self._made_at = None  # monotonic time the figures were last made
        self._pending = False  # rows read that the figures do not count yet
        self.newest = int(newest)
        self.on_change = on_change
        self._moments = None
        self._clock = None  # (newest row, monotonic time it was first seen)
        self._version = 0
        self._snapshot = None
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None
        self.update(force=True)

    def start(self):
        self._thread = threading.Thread(target=self._run, name="quorvel-watcher", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join()

    def _run(self):
        while not self._stop.wait(self.interval):
            try:
                self.update(settle=self.settle)
            except Exception as e:  # the view says so and the watcher goes on
                self._publish(None, "the view could not be computed: %s" % e)

    def snapshot(self):
        with self._lock:
            return self._snapshot

    def update(self, force=False, settle=0.0):
        """One look at every log; the view made again when rows or a log's state changed, or
        a tick passed. With settle, new rows wait (read, not yet counted) until settle seconds
        have passed since the figures were last made."""
        changed = self._pending
        told = [log.told() for log in self.logs]
        for log in self.logs:
            changed |= log.look()
        force |= told != [log.told() for log in self.logs]
        if changed and not force and self._made_at is not None and \
                time.monotonic() - self._made_at < settle:
            self._pending = True
            return
        self._pending = False
        if changed or self._moments is None:
            self._made_at = time.monotonic()
            frames = [f for f in (log.frame() for log in self.logs) if f is not None]
            df = pd.concat(frames, ignore_index=True) if len(frames) > 1 else frames[0] \
                if frames else pd.DataFrame({c: pd.Series(dtype=object) for c in COLUMNS})
            self._moments = AlarmMoments(df, **self.kpi_args)
            newest = self._moments.newest
            if self._clock is None or newest != self._clock[0]:
                self._clock = (newest, time.monotonic())
        snap = self._snapshot
        if force or changed or snap is None or time.monotonic() - snap["made"] >= self.tick:
            self._publish(self._view())

    def _view(self):
        newest, seen = self._clock
        elapsed = time.monotonic() - seen
        if newest is None:
            return None, elapsed
        at = newest + pd.Timedelta(1, "ns") + pd.Timedelta(int(elapsed * 1e9), "ns")
        return self._moments.at(at, self.newest), elapsed

    def _publish(self, view, trouble=None):
        moment, elapsed = view if view is not None else (None, 0.0)
        state = state_dict(moment, self.logs, self._clock[0] if self._clock else None, elapsed,
                           trouble)
        with self._lock:
            self._version += 1
            snap = {"version": self._version, "made": time.monotonic(),
                    "html": render_view(state), "json": json.dumps(state, ensure_ascii=False)}
            self._snapshot = snap
        if self.on_change is not None:
            self.on_change(snap)


def _table(df):
    return _jsonable([{c: _jsonable(v) for c, v in row.items()}
                      for row in df.to_dict("records")])


def state_dict(moment, logs, newest, elapsed, trouble=None):
    """The live figures as plain values: ``at`` (the moment, ISO to the nanosecond),
    ``newest_row`` and ``seen_seconds_ago`` (the clock), ``logs`` (path, rows, trouble, the
    last events), ``parameters`` (the rules) and per console its figures (AlarmMoments.at)."""
    out = {"at": None, "newest_row": _jsonable(newest), "seen_seconds_ago": round(elapsed, 3),
           "trouble": trouble,
           "logs": [{"log": log.path, "rows": log.rows, "trouble": log.trouble,
                     "problems": log.problems, "damaged": list(log.damaged or []),
                     "events": [{"time": t, "text": x} for t, x in log.events]}
                    for log in logs],
           "parameters": None, "alarms": 0, "consoles": []}
    if moment is None:
        return out
    p = moment["parameters"]
    out.update({"at": moment["at"].isoformat(), "day_start": moment["day_start"].isoformat(),
                "alarms": moment["alarms"], "rows": moment["rows"],
                "parameters": {k: _jsonable(p[k]) for k in (
                    "flood_above", "flood_ends_below", "stale_after", "top", "tz",
                    "annunciated", "acknowledged", "returned", "priorities", "consoles")}})
    for c in moment["consoles"]:
        flood = c["flood"]
        out["consoles"].append({
            "console": c["console"], "last_10min": c["last_10min"],
            "flood_above": p["flood_above"],
            "flood": None if flood is None else {"since": flood["since"].isoformat(),
                                                 "alarms": flood["alarms"]},
            "standing_count": int(len(c["standing"])), "standing": _table(c["standing"]),
            "stale_count": int(len(c["stale"])), "stale": _table(c["stale"]),
            "newest": _table(c["newest"]), "bad_actors_today": _table(c["bad_actors_today"])})
    return out


# ---------------------------------------------------------------------------------------------
# The page

def _age(seconds):
    s = int(max(0, seconds))
    if s < 120:
        return "%d s" % s
    if s < 7200:
        return "%d min" % (s // 60)
    if s < 2 * 86400:
        return "%d h %02d min" % (s // 3600, s % 3600 // 60)
    return "%d d %d h" % (s // 86400, s % 86400 // 3600)


def _clock(text):
    return pd.Timestamp(text).strftime("%H:%M:%S") if text else "-"


def _alarm(r):
    return "%s (%s/%s)" % (r["tagName"], "-" if r["alarmType"] is None else r["alarmType"],
                           "-" if r["threshNum"] is None else r["threshNum"])


def _dur_words(seconds):
    s = float(seconds)
    for unit, n in (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1)):
        if s >= n and s % n == 0:
            v = int(s // n)
            return "%d %s%s" % (v, unit, "" if v == 1 else "s")
    return "%g seconds" % s


def _rows(rows, cells, head, empty, nowrap=(0, 1)):
    """A table of the first SHOWN rows; the cells of the columns in nowrap (times, ages) are
    kept on one line."""
    e = html.escape
    body = "".join("<tr>%s</tr>" % "".join(
        ("<td class=t>%s</td>" if i in nowrap else "<td>%s</td>") % e(str(x))
        for i, x in enumerate(cells(r))) for r in rows[:SHOWN])
    if not rows:
        body = '<tr><td colspan=%d class=none>%s</td></tr>' % (len(head), e(empty))
    more = "" if len(rows) <= SHOWN else "<p class=more>and %d more</p>" % (len(rows) - SHOWN)
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>%s" % (
        "".join("<th>%s</th>" % e(h) for h in head), body, more)


def render_view(state):
    """The view (the part of the page that the events replace) of a state_dict."""
    e = html.escape
    parts = []
    if state["at"] is None:
        parts.append("<p class=head>No rows yet.</p>")
    else:
        parts.append("<p class=head>As of <b>%s</b> (the logs' clock: the newest row %s, "
                     "seen %s ago). %d alarms in the logs.</p>" % (
                         e(pd.Timestamp(state["at"]).strftime("%Y-%m-%d %H:%M:%S")),
                         e(_clock(state["newest_row"])), e(_age(state["seen_seconds_ago"])),
                         state["alarms"]))
    if state["trouble"]:
        parts.append("<p class=trouble>%s</p>" % e(state["trouble"]))
    logs = []
    for log in state["logs"]:
        text = "%s: %d rows" % (os.path.basename(log["log"]), log["rows"])
        if log["trouble"]:
            text += "; cannot be read now: %s" % log["trouble"]
        if log["damaged"]:
            text += "; damaged: %s" % "; ".join(log["damaged"])
        if log["problems"]:
            text += "; %d values that are no values of their column" % log["problems"]
        news = "; ".join("%s %s" % (ev["time"], ev["text"]) for ev in log["events"])
        cls = "bad" if log["trouble"] or log["damaged"] else "note" if news else "ok"
        logs.append("<li class=%s title='%s'>%s%s</li>" % (
            cls, e(log["log"], quote=True), e(text), (" <span>(%s)</span>" % e(news))
            if news else ""))
    parts.append("<ul class=logs>%s</ul>" % "".join(logs))
    if state["parameters"] is None:
        return "\n".join(parts)
    p = state["parameters"]
    stale_words = _dur_words(p["stale_after"])
    parts.append("<div class=grid>")
    for c in state["consoles"]:
        flood = c["flood"]
        n, above = c["last_10min"], c["flood_above"]
        status = ("<p class=flood>FLOOD since %s: %d alarms so far</p>" % (
            e(_clock(flood["since"])), flood["alarms"])) if flood else \
            "<p class=calm>No flood</p>"
        parts.append(
            "<section class='console %s'><h2>%s</h2>"
            "<p class=rate><b>%d</b> alarms in the last 10 minutes; a flood is more than %d "
            "<meter min=0 max=%d low=%d high=%d optimum=0 value=%d></meter></p>%s" % (
                "flooded" if flood else "quiet", e(c["console"]), n, above, max(2 * above, n, 1),
                max(above // 2, 1), above + 1, n, status))
        parts.append("<h3>Standing alarms: %d</h3>" % c["standing_count"])
        parts.append(_rows(c["standing"], lambda r: (
            _clock(r["raised"]), _age(r["age_s"]) + (" (stale)" if r["stale"] else ""),
            _alarm(r), r["priority"], "yes" if r["acknowledged"] else "NO"),
            ["raised", "age", "alarm", "priority", "acknowledged"], "none"))
        parts.append("<h3>Stale (active over %s): %d</h3>" % (e(stale_words), c["stale_count"]))
        parts.append(_rows(c["stale"], lambda r: (
            pd.Timestamp(r["raised"]).strftime("%Y-%m-%d %H:%M"), _age(r["age_s"]), _alarm(r),
            r["priority"], "yes" if r["acknowledged"] else "NO"),
            ["raised", "age", "alarm", "priority", "acknowledged"], "none"))
        parts.append("<h3>Newest alarms</h3>")
        parts.append(_rows(c["newest"], lambda r: (
            _clock(r["time"]), _alarm(r), r["priority"]), ["time", "alarm", "priority"],
            "none", nowrap=(0,)))
        parts.append("<h3>Today's bad actors (since %s)</h3>" % e(_clock(
            state.get("day_start"))))
        parts.append(_rows(c["bad_actors_today"], lambda r: (
            _alarm(r), r["alarms"], r["priority"]), ["alarm", "alarms", "priority"], "none",
            nowrap=(1,)))
        parts.append("</section>")
    parts.append("</div>")
    return "\n".join(parts)


SCRIPT = """
var view = document.getElementById("view"), line = document.getElementById("line");
var events = new EventSource("events");
events.onmessage = function (e) { view.innerHTML = e.data; line.textContent = "live"; };
events.onerror = function () { line.textContent = "connection lost: trying again"; };
""".strip()

STYLE = """
body{font-family:sans-serif;margin:16px;color:#222}
h1{font-size:20px;margin:0 0 6px} h2{font-size:18px;margin:0 0 6px} h3{font-size:14px;margin:12px 0 4px}
.head{font-size:14px} #line{font-size:12px;color:#666}
ul.logs{font-size:12px;padding-left:18px} li.bad{color:#c62828;font-weight:bold} li.note{color:#8a5a00}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(440px,1fr));gap:14px}
section.console{border:2px solid #ccc;border-radius:6px;padding:10px;min-width:0}
section.flooded{border-color:#c62828;background:#fff5f5}
p.rate{font-size:15px;margin:4px 0} p.rate b{font-size:24px} meter{width:160px}
p.flood{color:#fff;background:#c62828;font-weight:bold;padding:4px 8px;margin:4px 0}
p.calm{color:#1a7f37;font-weight:bold;margin:4px 0}
.trouble{background:#fff4ce;border:1px solid #e0c060;padding:6px 10px}
table{border-collapse:collapse;font-size:12px;width:100%}
th,td{border:1px solid #ddd;padding:2px 5px;text-align:left;overflow-wrap:anywhere}
th{background:#f2f2f2} td.t{white-space:nowrap} td.no{color:#c62828;font-weight:bold}
td.none{color:#888} p.more{font-size:12px;color:#666;margin:2px 0}
"""


def render_page(snapshot, title):
    """The whole page: the view as it is now, and the script that replaces it as events
    come."""
    return ("<!DOCTYPE html><html lang=en><head><meta charset=utf-8>"
            "<meta name=viewport content='width=device-width'>"
            "<title>%s</title><style>%s</style></head><body>"
            "<h1>%s</h1><p id=line>loading</p><div id=view>%s</div>"
            "<script>%s</script></body></html>" % (
                html.escape(title), STYLE, html.escape(title), snapshot["html"], SCRIPT))


def _csp():
    digest = hashlib.sha256(SCRIPT.encode()).digest()
    import base64
    return ("default-src 'none'; script-src 'sha256-%s'; style-src 'unsafe-inline'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
            % base64.b64encode(digest).decode())


# ---------------------------------------------------------------------------------------------
# The server

def make_app(watcher, title, bind, port_holder, max_streams=MAX_STREAMS):
    """The tornado application: / (the page), /events (the view as server-sent events),
    /state.json; any other path 404. port_holder[0] is the port once listening."""
    import tornado.locks
    import tornado.web

    changed = tornado.locks.Condition()
    streams = set()
    csp = _csp()
    loopback = bind in ("127.0.0.1", "::1", "localhost") or bind.startswith("127.")

    class Base(tornado.web.RequestHandler):
        def set_default_headers(self):
            self.set_header("Cache-Control", "no-store")
            self.set_header("X-Content-Type-Options", "nosniff")
            self.set_header("X-Frame-Options", "DENY")
            self.set_header("Referrer-Policy", "no-referrer")
            self.set_header("Content-Security-Policy", csp)
            self.clear_header("Server")

        def prepare(self):
            r = self.request
            if len(r.uri) > MAX_URI:
                raise tornado.web.HTTPError(414)
            if sum(len(k) + len(v) + 4 for k, v in r.headers.get_all()) > MAX_HEADERS_ANSWERED:
                raise tornado.web.HTTPError(431)
            if r.method not in ("GET", "HEAD"):
                raise tornado.web.HTTPError(405)
            if r.body or r.headers.get("Content-Length", "0") not in ("", "0") or \
                    "Transfer-Encoding" in r.headers:
                raise tornado.web.HTTPError(400, reason="A request with a body")
            if loopback:
                host = r.headers.get("Host", "")
                name = host.rsplit(":", 1)[0] if not host.startswith("[") else \
                    host.split("]")[0] + "]"
                port = host.rsplit(":", 1)[1] if ":" in host.split("]")[-1] else None
                if name not in ("127.0.0.1", "localhost", "[::1]", bind) or \
                        port != str(port_holder[0]):
                    raise tornado.web.HTTPError(421)

        def write_error(self, status_code, **kwargs):
            self.set_header("Content-Type", "text/plain; charset=utf-8")
            self.finish("%d %s\n" % (status_code, self._reason))

    class Page(Base):
        def get(self):
            self.set_header("Content-Type", "text/html; charset=utf-8")
            self.finish(render_page(watcher.snapshot(), title))

        head = get

    class State(Base):
        def get(self):
            self.set_header("Content-Type", "application/json; charset=utf-8")
            self.finish(watcher.snapshot()["json"])

        head = get

    class Events(Base):
        async def get(self):
            if len(streams) >= max_streams:
                self.set_header("Retry-After", "10")
                raise tornado.web.HTTPError(503)
            from tornado.iostream import StreamClosedError
            self.set_header("Content-Type", "text/event-stream; charset=utf-8")
            self.set_header("X-Accel-Buffering", "no")
            streams.add(self)
            sent = None
            try:
                self.write("retry: 2000\n\n")
                await self.flush()
                while not self.request.connection.stream.closed():
                    snap = watcher.snapshot()
                    if snap["version"] != sent:
                        sent = snap["version"]
                        self.write("id: %d\n%s\n\n" % (sent, "\n".join(
                            "data: " + line for line in snap["html"].split("\n"))))
                        await self.flush()
                    elif not await changed.wait(timeout=datetime.timedelta(seconds=15)):
                        self.write(": still here\n\n")
                        await self.flush()
            except StreamClosedError:
                pass
            finally:
                streams.discard(self)

        def on_connection_close(self):
            streams.discard(self)
            changed.notify_all()

    class NotFound(Base):
        def prepare(self):
            super().prepare()
            raise tornado.web.HTTPError(404)

    app = tornado.web.Application([(r"/", Page), (r"/events", Events),
                                   (r"/state\.json", State)],
                                  default_handler_class=NotFound, compress_response=False,
                                  xheaders=False, log_function=lambda handler: None)
    app.quorvel_changed = changed
    app.quorvel_streams = streams
    return app


def serve(paths, bind="127.0.0.1", port=8750, kpi_args=None, interval=0.5, newest=10,
          encoding=None, ready=None, max_streams=MAX_STREAMS):
    """Serves the live view of the logs until interrupted (SIGINT or SIGTERM). ready(url),
    when given, is called once listening."""
    import asyncio
    import signal

    import tornado.httpserver
    import tornado.ioloop

    loop_holder = {}

    def on_change(snap):
        loop = loop_holder.get("loop")
        if loop is not None:
            loop.add_callback(app.quorvel_changed.notify_all)

    watcher = Watcher(paths, kpi_args, interval=interval, newest=newest, encoding=encoding,
                      on_change=on_change)
    port_holder = [port]
    title = "Alarms now: %s" % ", ".join(os.path.basename(p) for p in paths[:4]) + (
        " ..." if len(paths) > 4 else "")
    app = make_app(watcher, title, bind, port_holder, max_streams)

    async def main():
        loop_holder["loop"] = tornado.ioloop.IOLoop.current()
        server = tornado.httpserver.HTTPServer(
            app, max_header_size=MAX_HEADERS, max_body_size=4096, idle_connection_timeout=60,
            body_timeout=10, xheaders=False)
        try:
            sockets = tornado.netutil.bind_sockets(port, address=bind)
        except OSError as e:
            raise OSError("cannot listen on %s, port %d: %s" % (
                bind, port, e.strerror or e)) from None
        server.add_sockets(sockets)
        port_holder[0] = sockets[0].getsockname()[1]
        host = "[%s]" % bind if ":" in bind else bind
        url = "http://%s:%d/" % (host, port_holder[0])
        stop = asyncio.Event()
        aio = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM):
            aio.add_signal_handler(sig, stop.set)
        # The view watches; the loggers it watches come first. Where the system refuses, the
        # server runs at the priority it was given.
        try:
            os.nice(10)
        except OSError:
            pass
        watcher.start()
        if ready is not None:
            ready(url)
        try:
            await stop.wait()
        finally:
            watcher.stop()
            server.stop()
            app.quorvel_changed.notify_all()
            await server.close_all_connections()

    import tornado.netutil
    asyncio.run(main())

