"""python3 -m quorvel report FILE... -o report.html [--format html|json] [options]
python3 -m quorvel report --fleet FLEET.csv -o fleet.html [--scheduler ADDRESS | --workers N]
python3 -m quorvel serve LOG... [--consoles FILE] [--bind 127.0.0.1] [--port 8750]"""
import argparse
import sys
import time

import pandas as pd

import quorvel
from quorvel.kpi import read_consoles
from quorvel.report import report


def _list(text):
    return [x.strip() for x in text.split(",") if x.strip()]


def _priorities(text):
    """'1=low,2=low,3=medium' -> {1: 'low', 2: 'low', 3: 'medium'}"""
    out = {}
    for part in _list(text):
        sev, _, band = part.partition("=")
        try:
            out[int(sev)] = band.strip()
        except ValueError:
            raise argparse.ArgumentTypeError("want SEVERITY=BAND, not %r" % part) from None
        if not band.strip():
            raise argparse.ArgumentTypeError("want SEVERITY=BAND, not %r" % part)
    return out


def _duration(text):
    try:
        return pd.Timedelta(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a duration: %r (like 60s, 10min, 24h)"
                                         % text) from None


def _when(text):
    try:
        pd.Timestamp(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not an ISO date or date-time: %r" % text) from None
    return text


#: Every parameter of alarm_kpis, as an option: (option, parameter, type, help).
KPI_OPTIONS = [
    ("--consoles", "consoles", read_consoles,
     "CSV file: a header line 'pattern,console', then a glob pattern on tagName and its "
     "console per line (the first match wins); the rate targets are judged per console"),
    ("--from", "start", _when, "start of the span analysed (ISO date or date-time); default: "
     "the first row of any log"),
    ("--to", "end", _when, "end of the span (exclusive); default: the last row of any log"),
    ("--tz", "tz", str, "time zone of the loggers' local times (e.g. Europe/Berlin): times "
     "become aware, the autumn hour placed by dstFlag; default: local times as logged"),
    ("--keep-duplicates", "dedupe", None, "count rows repeated in another log (default: "
     "removed)"),
    ("--min-gap", "min_gap", _duration, "a hole between logs longer than this is a gap "
     "(default 1h)"),
    ("--annunciated", "annunciated", _list, "transType values counted as alarms (default ALM)"),
    ("--acknowledged", "acknowledged", _list, "transType values of acknowledgements "
     "(default ACK)"),
    ("--returned", "returned", _list, "transType values of returns to normal (default RTN)"),
    ("--priorities", "priorities", _priorities, "severity to priority band, like "
     "1=low,2=low,3=medium,4=high,5=high (the default)"),
    ("--priority-tolerance", "priority_tolerance", float, "how far a band's share may be from "
     "the guidance and pass (default 0.05)"),
    ("--flood-above", "flood_above", int, "a flood starts with more than N alarms in 10 "
     "minutes (default 10)"),
    ("--flood-ends-below", "flood_ends_below", int, "and ends when the 10 minutes before hold "
     "fewer than N (default 5)"),
    ("--hour-above", "hour_above", int, "hours counted with more than N alarms (default 30)"),
    ("--chatter-count", "chatter_count", int, "an alarm chatters with N alarms (default 3)"),
    ("--chatter-window", "chatter_window", _duration, "within this time (default 60s)"),
    ("--fleeting-under", "fleeting_under", _duration, "back to normal sooner is fleeting "
     "(default 1s)"),
    ("--stale-after", "stale_after", _duration, "active longer is stale (default 24h)"),
    ("--related-within", "related_within", _duration, "pairs of alarms within this lag "
     "(default 30s)"),
    ("--related-min", "related_min", int, "pairs seen at least N times (default 3)"),
    ("--top", "top", int, "rows of the bad-actor and related-pair tables (default 10)"),
    ("--min-days", "min_days", float, "warn below N days of data (default 30)"),
]


#: The parameters of alarm_kpis that the live view's figures depend on.
LIVE_OPTIONS = ("consoles", "tz", "dedupe", "annunciated", "acknowledged", "returned",
                "priorities", "flood_above", "flood_ends_below", "stale_after", "top")

_METAVARS = {read_consoles: "FILE.csv", _when: "ISO", str: "ZONE", _duration: "DURATION",
             int: "N", float: "X", _list: "TYPE,...", _priorities: "SEVERITY=BAND,..."}


def _add_kpi_options(parser, options):
    for option, dest, kind, text in options:
        if kind is None:
            parser.add_argument(option, dest=dest, action="store_false", default=None,
                                help=text)
        else:
            parser.add_argument(option, dest=dest, type=str, default=None, help=text,
                                metavar=_METAVARS[kind])


def _kpi_args(args, options):
    """alarm_kpis' parameters of the options given; ValueError names a wrong option."""
    kpi_args = {}
    for option, dest, kind, _ in options:
        value = getattr(args, dest)
        if value is None:
            continue
        if kind is not None:
            try:
                value = kind(value)
            except argparse.ArgumentTypeError as e:
                raise ValueError("%s: %s" % (option, e)) from None
            except ValueError:
                raise ValueError("%s: want %s, not %r" % (
                    option, "a whole number" if kind is int else "a number", value)) from None
        kpi_args[dest] = value
    if "tz" in kpi_args:
        try:
            pd.Timestamp("2000-01-01").tz_localize(kpi_args["tz"])
        except Exception:
            raise ValueError("--tz: unknown time zone %r" % kpi_args["tz"]) from None
    return kpi_args


def _number(option, text, kind, low, high=None):
    try:
        value = kind(text)
    except ValueError:
        value = None
    if value is None or value < low or (high is not None and value > high) or value != value:
        raise ValueError("%s: want a number from %s%s, not %r" % (
            option, low, " to %s" % high if high is not None else " up", text))
    return value


def _serve(args):
    from quorvel.live import serve
    try:
        kpi_args = _kpi_args(args, [o for o in KPI_OPTIONS if o[1] in LIVE_OPTIONS])
        port = _number("--port", args.port, int, 0, 65535)
        interval = _number("--interval", args.interval, float, 0.05, 3600)
        newest = _number("--newest", args.newest, int, 0, 1000)
        clients = _number("--max-clients", args.max_clients, int, 1, 100000)
        for log in args.logs:
            info = quorvel.inspect(log)
            if info["fatal"] or info["kind"] != "alarm":
                raise quorvel.Error("%s: not an alarm log (%s)" % (
                    log, info["fatal"] or "a table of kind %s" % info["kind"]))

        def ready(url):
            print("quorvel: serving %d log%s at %s (Ctrl-C stops)" % (
                len(args.logs), "" if len(args.logs) == 1 else "s", url), file=sys.stderr,
                flush=True)

        serve(args.logs, args.bind, port, kpi_args, interval, newest, args.encoding, ready,
              clients)
    except (OSError, quorvel.Error, KeyError, ValueError) as e:
        print("quorvel: %s" % _message(e), file=sys.stderr)
        return 1
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorvel")
    sub = parser.add_subparsers(dest="command", required=True)
    rep = sub.add_parser("report", help="the alarm-management report of alarm logs",
                         description="Reads alarm logs and writes the alarm-management report: "
                         "rates per console, floods, bad actors, chattering, fleeting and stale "
                         "alarms, life cycles and the priority mix beside the targets of "
                         "ANSI/ISA-18.2 and EEMUA 191.")
    rep.add_argument("files", nargs="*", metavar="FILE", help="alarm logs (dBASE tables)")
    rep.add_argument("--fleet", metavar="FLEET.csv",
                     help="a fleet of plants instead of FILEs: a CSV file with the header "
                     "'plant,logs' (and optionally ',consoles'), per line a plant, a glob of its "
                     "logs and its console map; relative paths from the file's folder. Each "
                     "plant is computed on Dask where its logs are read")
    rep.add_argument("--scheduler", metavar="ADDRESS",
                     help="with --fleet: the Dask scheduler of an existing cluster (like "
                     "tcp://host:8786); default: a local cluster on 127.0.0.1")
    rep.add_argument("--workers", metavar="N", type=str,
                     help="with --fleet and no --scheduler: worker processes of the local "
                     "cluster (default: one per core, at most one per plant)")
    rep.add_argument("-o", "--output", required=True, help="the report file to write")
    rep.add_argument("--format", choices=["html", "json"], default="html",
                     help="html: one self-contained page; json: the figures alone")
    rep.add_argument("--encoding", help="code page of the texts (default: the table's own)")
    _add_kpi_options(rep, KPI_OPTIONS)

    srv = sub.add_parser("serve", help="a live view of alarm logs as the loggers append to them",
                         description="Serves one page that follows alarm logs as they grow: per "
                         "console the alarms of the last 10 minutes against the flood threshold, "
                         "the flood on, the standing and stale alarms, the newest alarms and "
                         "today's bad actors, updated within seconds of a new row. It only "
                         "reads the logs named here, and binds 127.0.0.1 unless told.")
    srv.add_argument("logs", nargs="+", metavar="LOG", help="alarm logs (dBASE tables)")
    srv.add_argument("--bind", default="127.0.0.1", metavar="ADDRESS",
                     help="the address to listen on (default 127.0.0.1: this machine only)")
    srv.add_argument("--port", default="8750", metavar="N",
                     help="the port (default 8750; 0: any free one, told on stderr)")
    srv.add_argument("--interval", default="0.5", metavar="SECONDS",
                     help="how often the logs are looked at (default 0.5)")
    srv.add_argument("--newest", default="10", metavar="N",
                     help="newest alarms shown per console (default 10)")
    srv.add_argument("--max-clients", default="256", metavar="N",
                     help="pages (event streams) served at once; more are told to come back "
                     "later (503; default 256)")
    srv.add_argument("--encoding", help="code page of the texts (default: the table's own)")
    _add_kpi_options(srv, [o for o in KPI_OPTIONS if o[1] in LIVE_OPTIONS])

    args = parser.parse_args(argv)
    if args.command == "serve":
        return _serve(args)
    start = time.monotonic()
    try:
        kpi_args = _kpi_args(args, KPI_OPTIONS)
        if args.fleet is None:
            if not args.files:
                raise ValueError("name the alarm logs, or a fleet file with --fleet")
            if args.scheduler or args.workers:
                raise ValueError("--scheduler and --workers go with --fleet")
            k = report(args.files, args.output, args.format, args.encoding, **kpi_args)
        else:
            if args.files:
                raise ValueError("--fleet takes the plants' logs from the fleet file, not "
                                 "FILEs (%s)" % args.files[0])
            workers = None
            if args.workers is not None:
                if args.scheduler:
                    raise ValueError("--workers: the cluster of --scheduler has its own")
                try:
                    workers = int(args.workers)
                except ValueError:
                    workers = 0
                if workers < 1:
                    raise ValueError("--workers: want a whole number of at least 1, not %r"
                                     % args.workers)
            from quorvel.fleet import fleet_report
            fleet = fleet_report(args.fleet, args.output, args.format, args.scheduler, workers,
                                 args.encoding, **kpi_args)
    except (OSError, quorvel.Error, KeyError, ValueError) as e:
        print("quorvel: %s" % _message(e), file=sys.stderr)
        return 1
    if args.fleet is None:
        f = k["figures"]
        print("%s: %d alarms of %d rows in %.1f s" % (args.output, f["alarms"], f["rows"],
                                                      time.monotonic() - start), file=sys.stderr)
    else:
        print("%s: %d plants, %d rows in %.1f s; worst first: %s" % (
            args.output, len(fleet["plants"]), sum(x["rows"] for x in fleet["plants"]),
            time.monotonic() - start, ", ".join(fleet["ranking"])), file=sys.stderr)
    return 0


def _message(e):
    if isinstance(e, KeyError) and e.args:
        return str(e.args[0])
    return str(e)


if __name__ == "__main__":
    sys.exit(main())
