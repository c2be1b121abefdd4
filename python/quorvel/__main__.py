"""python3 -m quorvel report FILE... -o report.html [--format html|json]"""
import argparse
import sys
import time

import quorvel
from quorvel.report import report


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorvel")
    sub = parser.add_subparsers(dest="command", required=True)
    rep = sub.add_parser("report", help="the alarm-management report of alarm logs",
                         description="Reads alarm logs and writes the alarm-management report: "
                         "rates, floods, bad actors, chattering tags and the priority mix "
                         "beside the targets of ANSI/ISA-18.2 and EEMUA 191.")
    rep.add_argument("files", nargs="+", metavar="FILE", help="alarm logs (dBASE tables)")
    rep.add_argument("-o", "--output", required=True, help="the report file to write")
    rep.add_argument("--format", choices=["html", "json"], default="html",
                     help="html: one self-contained page; json: the figures alone")
    rep.add_argument("--encoding", help="code page of the texts (default: the table's own)")
    args = parser.parse_args(argv)
    start = time.monotonic()
    try:
        k = report(args.files, args.output, args.format, args.encoding)
    except (OSError, quorvel.Error, KeyError) as e:
        print("quorvel: %s" % e, file=sys.stderr)
        return 1
    f = k["figures"]
    print("%s: %d alarms of %d rows in %.1f s" % (args.output, f["alarms"], f["rows"],
                                                  time.monotonic() - start), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
