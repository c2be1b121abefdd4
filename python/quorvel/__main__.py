"""python3 -m quorvel report FILE... -o report.html [--format html|json] [options]"""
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


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorvel")
    sub = parser.add_subparsers(dest="command", required=True)
    rep = sub.add_parser("report", help="the alarm-management report of alarm logs",
                         description="Reads alarm logs and writes the alarm-management report: "
                         "rates per console, floods, bad actors, chattering, fleeting and stale "
                         "alarms, life cycles and the priority mix beside the targets of "
                         "ANSI/ISA-18.2 and EEMUA 191.")
    rep.add_argument("files", nargs="+", metavar="FILE", help="alarm logs (dBASE tables)")
    rep.add_argument("-o", "--output", required=True, help="the report file to write")
    rep.add_argument("--format", choices=["html", "json"], default="html",
                     help="html: one self-contained page; json: the figures alone")
    rep.add_argument("--encoding", help="code page of the texts (default: the table's own)")
    metavars = {read_consoles: "FILE.csv", _when: "ISO", str: "ZONE", _duration: "DURATION",
                int: "N", float: "X", _list: "TYPE,...", _priorities: "SEVERITY=BAND,..."}
    for option, dest, kind, text in KPI_OPTIONS:
        if kind is None:
            rep.add_argument(option, dest=dest, action="store_false", default=None, help=text)
        else:
            rep.add_argument(option, dest=dest, type=str, default=None, help=text,
                             metavar=metavars[kind])
    args = parser.parse_args(argv)
    start = time.monotonic()
    try:
        kpi_args = {}
        for option, dest, kind, _ in KPI_OPTIONS:
            value = getattr(args, dest)
            if value is None:
                continue
            if kind is not None:
                try:
                    value = kind(value)
                except argparse.ArgumentTypeError as e:
                    raise ValueError("%s: %s" % (option, e)) from None
            kpi_args[dest] = value
        if "tz" in kpi_args:
            try:
                pd.Timestamp("2000-01-01").tz_localize(kpi_args["tz"])
            except Exception:
                raise ValueError("--tz: unknown time zone %r" % kpi_args["tz"]) from None
        k = report(args.files, args.output, args.format, args.encoding, **kpi_args)
    except (OSError, quorvel.Error, KeyError, ValueError) as e:
        print("quorvel: %s" % e, file=sys.stderr)
        return 1
    f = k["figures"]
    print("%s: %d alarms of %d rows in %.1f s" % (args.output, f["alarms"], f["rows"],
                                                  time.monotonic() - start), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
