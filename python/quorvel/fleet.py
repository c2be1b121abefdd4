"""The alarm performance of a fleet of plants side by side: each plant's figures computed on
Dask where its logs are read, one task per plant, and one page (or JSON) that ranks them.

    python3 -m quorvel report --fleet FLEET.csv -o fleet.html [--format json]
        [--scheduler tcp://host:8786 | --workers N] [alarm_kpis options]

FLEET.csv has the header ``plant,logs`` and optionally ``consoles``: per line a plant's name,
a glob (or a folder, or a file) of its alarm logs and the console map of that plant (a CSV file
as read_consoles reads it). Relative paths are taken from the fleet file's folder. A plant may
have several lines (its logs in several folders); its consoles are named once.

Each plant is one task: the worker that runs it reads the plant's logs and computes their
figures with the same function as the single-plant report (report.plant_report), so the
plant's figures are exactly those of ``python3 -m quorvel report`` on the same logs and console
map; only the figures, the tables the fleet page shows and the plant's own page travel back.
A worker computes one plant at a time, whatever its threads: its memory is bounded by the
largest plant's working set, not by the fleet. Without --scheduler a LocalCluster of worker
processes listening on 127.0.0.1 only is started and stopped; with it, the workers of that
cluster must see the logs at the same paths and have the quorvel package installed.
"""
import csv
import html
import math
import os
import re
import threading
import time

import pandas as pd

from .kpi import BANDS, TARGETS, _parameters, read_consoles, target_passed
from .report import (CSS, PCT, _jsonable, _svg, _when, _write_whole, figure_labels,
                     plant_report, report_dict)

__all__ = ["read_fleet", "fleet_report", "rank_plants", "RANK_BY"]

#: The ranking, worst first: the busiest console's average alarm rate in the bands its two
#: published targets make (beyond the maximum manageable, beyond the very likely acceptable,
#: within it), then its time in flood, then the number of published targets failed, then the
#: rate itself (higher is worse each time), then the plant's name.
RATE_BANDS = ("alarms_per_10min_max", "alarms_per_10min")
RANK_BY = ("rate band", "flood_time_share", "targets failed", "alarms_per_10min")

#: What the fleet keeps of each plant's report (report.report_dict's keys).
KEPT = ("sources", "figures", "targets", "consoles", "monthly", "comparison", "bad_actors",
        "priority_mix", "warnings")

# One plant at a time per worker process, whatever its threads: a worker's memory is one
# plant's working set.
_ONE_PLANT = threading.Lock()


class FleetError(ValueError):
    """A fleet file that cannot be used, or a plant whose figures could not be computed; the
    message names the file and line or the plant."""


def read_fleet(path):
    """The plants of a fleet file: a list of dicts ``plant``, ``logs`` (globs, folders or files,
    absolute), ``consoles`` (the console map's pairs, or None) and ``consoles_file``, in the
    order of their first lines. FleetError names the line that is wrong."""
    folder = os.path.dirname(os.path.abspath(path))
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    head = [c.strip().lower() for c in rows[0]] if rows else []
    if head not in (["plant", "logs"], ["plant", "logs", "consoles"]):
        raise FleetError("%s: the first line must be the header 'plant,logs' or "
                         "'plant,logs,consoles'" % path)
    plants = {}
    for n, row in enumerate(rows[1:], 2):
        if not row or all(not c.strip() for c in row):
            continue
        cells = [c.strip() for c in row] + [""] * (len(head) - len(row))
        if len(row) > len(head) or not cells[0] or not cells[1]:
            raise FleetError("%s, line %d: want '%s', not %r" % (path, n, ",".join(head),
                                                                 ",".join(row)))
        name, logs = cells[0], os.path.join(folder, cells[1])
        consoles = os.path.join(folder, cells[2]) if len(head) == 3 and cells[2] else None
        plant = plants.setdefault(name, {"plant": name, "logs": [], "consoles_file": None})
        if logs not in plant["logs"]:
            plant["logs"].append(logs)
        if consoles is not None:
            if plant["consoles_file"] not in (None, consoles):
                raise FleetError("%s, line %d: plant %r has two console maps (%s, %s)" % (
                    path, n, name, plant["consoles_file"], consoles))
            plant["consoles_file"] = consoles
    if not plants:
        raise FleetError("%s: no plants" % path)
    for plant in plants.values():
        try:
            plant["consoles"] = read_consoles(plant["consoles_file"]) \
                if plant["consoles_file"] else None
        except (OSError, ValueError) as e:
            raise FleetError("plant %r: %s" % (plant["plant"], e)) from None
    return list(plants.values())


def _plant_task(name, logs, consoles, fmt, encoding, kpi_args):
    """Runs in a worker: the plant's logs found, read and their figures computed; returns what
    the fleet keeps of the plant's report, its own page (html) and how it went."""
    from .dask import log_paths
    with _ONE_PLANT:
        start = time.monotonic()
        paths = []
        for pattern in logs:
            paths += [p for p in log_paths(pattern) if p not in paths]
        args = dict(kpi_args)
        if consoles:
            args["consoles"] = consoles
        k, page = plant_report(paths, "html" if fmt == "html" else None, encoding, **args)
        kept = report_dict(k, paths)
        out = {"plant": name, "report": {key: kept[key] for key in KEPT},
               "page": page if fmt == "html" else None,
               "rows": int(k["figures"]["rows"]), "seconds": time.monotonic() - start,
               "worker": _worker_address(), "pid": os.getpid()}
        del k, kept
        _give_back()
        return out


def _give_back():
    """The plant's frames collected and, with glibc, the freed pages returned to the system:
    a worker's resident size between plants is its own, not the last plant's high-water mark
    (glibc keeps freed arenas mapped otherwise)."""
    import gc
    gc.collect()
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def _worker_address():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return None


def failed_targets(targets):
    """How many published targets a plant fails (a target without a value fails none)."""
    return sum(1 for t in targets.values() if t["passed"] is False)


def _rate_band(rate):
    """0 within the very likely acceptable rate, 1 within the maximum manageable, 2 beyond."""
    if rate is None:
        return 0
    return sum(1 for name in RATE_BANDS if rate > TARGETS[name][0])


def rank_key(targets):
    """The sort key of a plant by its targets (report_dict's): smaller is worse."""
    rate = targets["alarms_per_10min"]["value"]
    flood = targets["flood_time_share"]["value"]
    return (-_rate_band(rate), -(flood or 0.0), -failed_targets(targets), -(rate or 0.0))


def rank_plants(reports):
    """Plant names, worst first, of {name: report} (report_dict's targets), by RANK_BY."""
    return sorted(reports, key=lambda name: (rank_key(reports[name]["targets"]), name))


def ranking_rule(p):
    """The ranking in words, drawn from RANK_BY, the targets and the labels of the figures."""
    labels = {name: label for name, label, _ in figure_labels(p)}
    hi, lo = (TARGETS[name] for name in RATE_BANDS)
    return ("Worst first: by the busiest console's %s in the bands of its published targets "
            "(above %g, the %s; then above %g, the %s; then at most %g), then by its %s, then "
            "by the number of the %d published targets failed (each judged as in the plant's "
            "own report), then by the rate itself, then by the name." % (
                labels["alarms_per_10min"].lower(), hi[0], hi[2], lo[0], lo[2], lo[0],
                labels["flood_time_share"].lower(), len(TARGETS)))


def _client(scheduler, workers, plants):
    from distributed import Client, LocalCluster
    if scheduler:
        try:
            return Client(scheduler, timeout="10s"), None
        except (OSError, TimeoutError, ValueError) as e:
            raise FleetError("--scheduler %s: %s" % (scheduler, e)) from None
    n = workers or max(1, min(os.cpu_count() or 1, plants))
    # The scheduler's HTTP server (its health and metrics pages) on any free port of 127.0.0.1,
    # not on 8787, which another cluster of this machine may hold.
    cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", silence_logs=50)
    return Client(cluster), cluster


def run_plants(plants, fmt="html", scheduler=None, workers=None, encoding=None, on_plant=None,
               **kpi_args):
    """Computes every plant's figures on the cluster, one task per plant; calls on_plant(result)
    as each finishes (to write its page and let it go). Returns the results by plant name (their
    pages dropped) and the run's facts (workers, scheduler, seconds)."""
    from distributed import as_completed
    start = time.monotonic()
    client, cluster = _client(scheduler, workers, len(plants))
    try:
        info = client.scheduler_info()
        futures = {}
        for i, plant in enumerate(plants):
            f = client.submit(_plant_task, plant["plant"], plant["logs"], plant["consoles"], fmt,
                              encoding, kpi_args, key="quorvel-plant-%d" % i, pure=False)
            futures[f] = plant["plant"]
        results = {}
        for f in as_completed(list(futures)):
            name = futures[f]
            try:
                res = f.result()
            except Exception as e:  # the task's own error, raised again here
                raise FleetError("plant %r: %s" % (name, _reason(e))) from None
            f.release()
            if on_plant is not None:
                on_plant(res)
            res["page"] = None
            results[name] = res
        run = {"workers": len(info.get("workers", {})), "scheduler": scheduler or
               "LocalCluster on 127.0.0.1", "seconds": time.monotonic() - start}
        return results, run
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _reason(e):
    text = str(e)
    if isinstance(e, KeyError) and e.args:
        text = str(e.args[0])
    if type(e).__name__ == "KilledWorker":
        text = "the worker computing it died (out of memory?)"
    return text or type(e).__name__


def _slug(i, name):
    return "%02d-%s.html" % (i + 1, re.sub(r"[^A-Za-z0-9_-]+", "_", name).strip("_")[:60] or "plant")


def fleet_report(fleet_csv, output, fmt="html", scheduler=None, workers=None, encoding=None,
                 **kpi_args):
    """Reads the fleet file, computes every plant's figures on Dask and writes the fleet page
    (and beside it, in OUTPUT's name + '.plants', each plant's own page) or the fleet JSON.
    Returns the fleet's dict (what the JSON holds)."""
    if "consoles" in kpi_args:
        raise FleetError("--consoles: give each plant's console map in the fleet file's "
                         "consoles column")
    plants = read_fleet(fleet_csv)
    pages = {}
    folder = None
    if fmt == "html":
        base = os.path.basename(output)
        folder = os.path.join(os.path.dirname(os.path.abspath(output)),
                              os.path.splitext(base)[0] + ".plants")
        _own_folder(folder)
        names = {plant["plant"]: _slug(i, plant["plant"]) for i, plant in enumerate(plants)}

        def write_page(res):
            file = names[res["plant"]]
            _write_whole(os.path.join(folder, file), res["page"])
            pages[res["plant"]] = os.path.basename(folder) + "/" + file
    else:
        write_page = None
    p = _parameters(kpi_args)
    results, run = run_plants(plants, fmt, scheduler, workers, encoding, write_page, **kpi_args)
    fleet = fleet_dict(plants, results, run, p)
    if fmt == "html":
        text = render_fleet_html(fleet, pages)
    else:
        import json
        text = json.dumps({k: v for k, v in fleet.items() if not k.startswith("_")}, indent=2,
                          ensure_ascii=False)
    _write_whole(output, text)
    return fleet


def _own_folder(folder):
    """The folder of the plants' pages: made, or one already there that is a real folder (a
    link planted at its name is refused, not followed)."""
    try:
        os.mkdir(folder)
    except FileExistsError:
        if os.path.islink(folder) or not os.path.isdir(folder):
            raise FleetError("%s is there and is not a folder of ours (a link or a file): "
                             "remove it or write the fleet page elsewhere" % folder) from None


def fleet_dict(plants, results, run, p):
    """The fleet as plain values: ``plants`` (per plant, in the fleet file's order, its logs,
    console map file, the figures, targets, consoles, months, comparison, bad actors,
    priority mix and warnings of its report, the targets it fails and its rank), ``ranking``
    (names, worst first), ``ranking_rule``, ``parameters`` and ``run``."""
    reports = {name: res["report"] for name, res in results.items()}
    ranking = rank_plants(reports)
    out = []
    for plant in plants:
        name = plant["plant"]
        rep = reports[name]
        out.append({"plant": name, "logs": rep["sources"],
                    "consoles_file": plant["consoles_file"],
                    **{key: rep[key] for key in KEPT if key != "sources"},
                    "failed_targets": failed_targets(rep["targets"]),
                    "rank": ranking.index(name) + 1, "rows": results[name]["rows"],
                    "worker": results[name]["worker"],
                    "seconds": round(results[name]["seconds"], 3)})
    return {"plants": out, "ranking": ranking, "ranking_rule": ranking_rule(p),
            "parameters": _jsonable(p), "run": _jsonable(run), "_rules": p}


# ---------------------------------------------------------------------------------------------
# The page

FLEET_CSS = CSS + """
body{max-width:1400px} td.num{text-align:right;white-space:nowrap}
table{font-size:12px} th,td{padding:3px 5px} th{font-size:11px}
td.pass{font-weight:normal} td.fail{font-weight:normal}
.rule{font-size:14px;background:#eef4fb;border:1px solid #9bb8d8;padding:6px 10px}
svg.spark{vertical-align:middle}
"""


def _num(value, fmt):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return fmt(value)


def _judged(name, value, p):
    """A cell's class by the figure's published target: pass, fail or none."""
    if name not in TARGETS or value is None:
        return "num"
    passed = target_passed(name, value, p["priority_tolerance"])
    return "num pass" if passed else "num fail" if passed is False else "num"


def _ident(d):
    if not d:
        return "-"
    return "%s (%s/%s)" % (d["tagName"], "-" if d["alarmType"] is None else d["alarmType"],
                           "-" if d["threshNum"] is None else d["threshNum"])


def _spark(months, field="alarms_per_10min"):
    """A small line of a plant's months (inline SVG, no script), the newest on the right."""
    values = [m[field] or 0.0 for m in months]
    if not values:
        return "-"
    w, h = 130, 26
    top = max(values) or 1.0
    step = w / max(1, len(values) - 1)
    xy = [(i * step if len(values) > 1 else w / 2, h - 2 - (v / top) * (h - 4))
          for i, v in enumerate(values)]
    tip = "; ".join("%s: %.2f" % (m["month"], m[field] or 0.0) for m in months)
    # A line through the months; one month alone is a dot.
    mark = ('<polyline fill=none stroke="#1f77b4" stroke-width=1.5 points="%s"/>' % " ".join(
        "%.1f,%.1f" % p for p in xy)) if len(xy) > 1 else (
        '<circle cx="%.1f" cy="%.1f" r=2.5 fill="#1f77b4"/>' % xy[0])
    return ('<svg class=spark width=%d height=%d viewBox="0 0 %d %d" role=img>'
            '<title>%s</title>%s</svg>' % (w, h, w, h, html.escape(tip), mark))


def _comparison(rep):
    rows = {r["figure"]: r for r in rep["comparison"]}
    return rows


def _trend_chart(fleet):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.fonttype"] = "none"
    fig, ax = plt.subplots(figsize=(12, 3.8))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, name in enumerate(fleet["ranking"]):
        plant = next(x for x in fleet["plants"] if x["plant"] == name)
        months = plant["monthly"]
        if not months:
            continue
        x = pd.to_datetime([m["month"] + "-15" for m in months])
        ax.plot(x, [m["alarms_per_10min"] for m in months], marker="o", ms=3, lw=1.2,
                color=colors[i % len(colors)], label=name,
                ls="-" if i < len(colors) else "--")
    months = sorted({m["month"] for x in fleet["plants"] for m in x["monthly"]})
    if len(months) == 1:  # one month alone: a month either side, not the years of autoscale
        mid = pd.Timestamp(months[0] + "-15")
        ax.set_xlim(mid - pd.Timedelta(days=45), mid + pd.Timedelta(days=45))
    target = TARGETS["alarms_per_10min"][0]
    ax.axhline(target, color="#2ca02c", ls=":", lw=1, label="target per console (%g)" % target)
    ax.set_ylabel("plant-wide alarms per 10 minutes")
    ax.set_title("Month by month, plant-wide (all consoles)")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    fig.autofmt_xdate()
    return _svg(fig)


def render_fleet_html(fleet, pages):
    """The fleet page: plants ranked worst first, their consoles side by side, their months and
    this period against the previous, and links to each plant's own page (pages: name ->
    relative path)."""
    p = fleet["_rules"]
    labels = {name: label for name, label, _ in figure_labels(p)}
    plants = {x["plant"]: x for x in fleet["plants"]}
    stale_label = labels["stale_alarms_max_per_day"]
    head = ("<tr><th>#</th><th>Plant</th><th>Targets failed</th><th>Busiest console</th>"
            "<th>Alarms per 10 min (busiest console)</th><th>Alarms per day (busiest console)"
            "</th><th>Peak in any 10 min (busiest console)</th><th>Time in flood (busiest "
            "console)</th><th>Stale alarms on the worst day</th><th>Standing: most at once / "
            "at the end</th><th>Chattering alarms</th><th>Most frequent alarm (share of all)"
            "</th><th>Priority low / medium / high</th><th>Months: alarms per 10 min "
            "(plant-wide)</th><th>This period against the previous: alarms per 10 min "
            "(plant-wide)</th></tr>")
    rows = []
    for rank, name in enumerate(fleet["ranking"], 1):
        x = plants[name]
        t, f = x["targets"], x["figures"]
        busiest = t["alarms_per_10min"]["console"] or "plant-wide"
        link = ('<a href="%s">%s</a>' % (html.escape(pages[name], quote=True), html.escape(name))
                if name in pages else html.escape(name))
        bad = x["bad_actors"][0] if x["bad_actors"] else None
        cmp_rows = _comparison(x)
        rate = cmp_rows.get("alarms_per_10min")
        change = "-"
        if rate is not None and rate["this_period"] is not None:
            arrow = "\u2191" if (rate["change"] or 0) > 0 else "\u2193" if (
                rate["change"] or 0) < 0 else "="
            change = "%.2f against %.2f (%s %+.2f)" % (rate["this_period"],
                                                      rate["previous_period"], arrow,
                                                      rate["change"] or 0.0)
        warn = ('<details><summary>%d warning%s</summary>%s</details>' % (
            len(x["warnings"]), "" if len(x["warnings"]) == 1 else "s",
            "<br>".join(html.escape(w) for w in x["warnings"]))) if x["warnings"] else ""
        cells = [
            "<td class=num>%d</td>" % rank,
            "<td>%s%s</td>" % (link, warn),
            "<td class=num>%d of %d</td>" % (x["failed_targets"], len(TARGETS)),
            "<td>%s</td>" % html.escape(busiest),
            "<td class='%s'>%s</td>" % (_judged("alarms_per_10min", t["alarms_per_10min"][
                "value"], p), _num(t["alarms_per_10min"]["value"], "{:.2f}".format)),
            "<td class='%s'>%s</td>" % (_judged("alarms_per_day", t["alarms_per_day"]["value"],
                                                p), _num(t["alarms_per_day"]["value"],
                                                         "{:.0f}".format)),
            "<td class='%s'>%s</td>" % (_judged("peak_10min", t["peak_10min"]["value"], p),
                                        _num(t["peak_10min"]["value"], "{:d}".format)),
            "<td class='%s'>%s</td>" % (_judged("flood_time_share", t["flood_time_share"][
                "value"], p), _num(t["flood_time_share"]["value"], PCT)),
            "<td class='%s'>%s</td>" % (_judged("stale_alarms_max_per_day",
                                                f["stale_alarms_max_per_day"], p),
                                        f["stale_alarms_max_per_day"]),
            "<td class=num>%d / %d</td>" % (f["standing_alarms_max"], f["standing_at_end"]),
            "<td class='%s'>%d</td>" % (_judged("chattering_alarms", f["chattering_alarms"], p),
                                        f["chattering_alarms"]),
            "<td>%s</td>" % (html.escape("%s \u00d7%d (%s)" % (_ident(bad), bad["alarms"],
                                                               PCT(bad["share"])))
                             if bad else "-"),
            "<td class=num>%s</td>" % " / ".join(PCT(f["priority_" + b]) for b in BANDS),
            "<td>%s</td>" % _spark(x["monthly"]),
            "<td>%s</td>" % html.escape(change),
        ]
        rows.append("<tr>%s</tr>" % "".join(cells))

    chead = ("<tr><th>Plant</th><th>Console</th><th>Alarms</th><th>per 10 min</th>"
             "<th>per hour</th><th>per day</th><th>Peak in any 10 min</th><th>Floods</th>"
             "<th>Time in flood</th><th>Standing: most at once / at the end</th>"
             "<th>Stale alarms</th><th>Chattering alarms</th><th>Most frequent alarm</th>"
             "<th>Priority low / medium / high</th></tr>")
    crows = []
    for name in fleet["ranking"]:
        for c in plants[name]["consoles"]:
            top = c["top_alarm"]
            crows.append("<tr>%s</tr>" % "".join([
                "<td>%s</td>" % html.escape(name), "<td>%s</td>" % html.escape(c["console"]),
                "<td class=num>%d</td>" % c["alarms"],
                "<td class='%s'>%.2f</td>" % (_judged("alarms_per_10min", c["alarms_per_10min"],
                                                      p), c["alarms_per_10min"]),
                "<td class='%s'>%.1f</td>" % (_judged("alarms_per_hour", c["alarms_per_hour"],
                                                      p), c["alarms_per_hour"]),
                "<td class='%s'>%.0f</td>" % (_judged("alarms_per_day", c["alarms_per_day"], p),
                                              c["alarms_per_day"]),
                "<td class='%s'>%d</td>" % (_judged("peak_10min", c["peak_10min"], p),
                                            c["peak_10min"]),
                "<td class=num>%d</td>" % c["floods"],
                "<td class='%s'>%s</td>" % (_judged("flood_time_share", c["flood_time_share"],
                                                    p), PCT(c["flood_time_share"])),
                "<td class=num>%d / %d</td>" % (c["standing_max"], c["standing_at_end"]),
                "<td class=num>%d</td>" % c["stale_alarms"],
                "<td class='%s'>%d</td>" % (_judged("chattering_alarms", c["chattering_alarms"],
                                                    p), c["chattering_alarms"]),
                "<td>%s</td>" % (html.escape("%s \u00d7%d" % (_ident(top), top["alarms"]))
                                 if top else "-"),
                "<td class=num>%s</td>" % " / ".join(PCT(c["priority_" + b]) for b in BANDS),
            ]))

    trows = []
    for name in fleet["ranking"]:
        x = plants[name]
        cmp_rows = _comparison(x)
        cells = ["<td>%s</td>" % html.escape(name)]
        first = cmp_rows.get("from", {})
        cells.append("<td>%s to %s</td>" % (_when(first.get("this_period")),
                                            _when(cmp_rows.get("to", {}).get("this_period"))))
        cells.append("<td>%s to %s</td>" % (_when(first.get("previous_period")),
                                            _when(cmp_rows.get("to", {}).get(
                                                "previous_period"))))
        for fig, fmt in (("alarms_per_10min", "{:.2f}".format), ("peak_10min", "{:d}".format),
                         ("floods", "{:d}".format), ("flood_time_share", PCT),
                         ("chattering_alarms", "{:d}".format)):
            r = cmp_rows.get(fig)
            if r is None:
                cells.append("<td>-</td>")
                continue
            cells.append("<td class=num>%s \u2190 %s</td>" % (
                _num(r["this_period"], fmt), _num(r["previous_period"], fmt)))
        trows.append("<tr>%s</tr>" % "".join(cells))

    total_rows = sum(x["rows"] for x in fleet["plants"])
    total_logs = sum(len(x["logs"]) for x in fleet["plants"])
    run = fleet["run"]
    starts = [x["figures"]["span_start"] for x in fleet["plants"] if x["figures"]["span_start"]]
    ends = [x["figures"]["span_end"] for x in fleet["plants"] if x["figures"]["span_end"]]
    parts = [
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8>",
        "<title>Alarm performance of the fleet</title><style>%s</style></head><body>"
        % FLEET_CSS,
        "<h1>Alarm performance of the fleet</h1>",
        "<p class=summary>%d plants, %d log%s, %d rows, %s to %s. Each plant computed in one "
        "task where its logs are read (%d Dask worker%s, %s) in %.1f s.</p>" % (
            len(fleet["plants"]), total_logs, "" if total_logs == 1 else "s", total_rows, _when(min(starts) if starts else None),
            _when(max(ends) if ends else None), run["workers"],
            "" if run["workers"] == 1 else "s", html.escape(str(run["scheduler"])),
            run["seconds"]),
        "<p class=rule>%s</p>" % html.escape(fleet["ranking_rule"]),
        "<h2>Plants, worst first</h2>",
        "<table><thead>%s</thead><tbody>%s</tbody></table>" % (head, "".join(rows)),
        "<p class=src>Green: meets the published target; red: fails it (%s; %s). The rate "
        "targets hold per operator console; a plant without a console map counts every alarm "
        "on one console. Peak and floods: sliding 10-minute windows, a flood above %d alarms "
        "ending below %d. %s. Chattering: %s.</p>" % (
            html.escape(TARGETS["alarms_per_10min"][3]), html.escape(TARGETS["priority_low"][3]),
            p["flood_above"], p["flood_ends_below"], html.escape(stale_label),
            html.escape(labels["chattering_alarms"])),
        "<h2>Consoles side by side</h2>",
        "<table><thead>%s</thead><tbody>%s</tbody></table>" % (chead, "".join(crows)),
        "<h2>Month by month</h2>", _trend_chart(fleet),
        "<h2>This period against the previous</h2>",
        "<p class=src>Each plant's span against the same length before it when its logs reach "
        "back that far, else the span's second half against its first (as its own report "
        "says). Shown: this period \u2190 the previous.</p>",
        "<table><thead><tr><th>Plant</th><th>This period</th><th>Previous period</th>"
        "<th>Alarms per 10 min (plant-wide)</th><th>Peak in any 10 min</th><th>Floods</th>"
        "<th>Time in flood</th><th>Chattering alarms</th></tr></thead><tbody>%s</tbody>"
        "</table>" % "".join(trows),
        "<h2>Each plant's report</h2><ul>%s</ul>" % "".join(
            '<li><a href="%s">%s</a>: %d log%s, %d rows</li>' % (
                html.escape(pages[x["plant"]], quote=True), html.escape(x["plant"]),
                len(x["logs"]), "" if len(x["logs"]) == 1 else "s", x["rows"])
            if x["plant"] in pages else
            "<li>%s</li>" % html.escape(x["plant"]) for x in fleet["plants"]),
        "</body></html>",
    ]
    return "\n".join(parts)
