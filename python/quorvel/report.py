"""The alarm-management report: one self-contained HTML page (inline SVG charts drawn with
matplotlib, no scripts, no fonts or files fetched) or the figures alone as JSON.

Every word of the page that states a rule (a flood's threshold, the chattering window, the
target lines) is drawn from the parameters the figures were computed with (k["parameters"])
and from kpi.TARGETS, never typed again here."""
import datetime
import html
import io
import json
import math
import os

import numpy as np
import pandas as pd

from .kpi import BANDS, PER_CONSOLE, TARGETS, alarm_kpis

#: Columns the report reads: the figures' own, and the content that tells duplicates apart.
COLUMNS = ["timestamp", "transType", "tagName", "alarmType", "threshNum", "severity",
           "tagValue", "threshVal", "dstFlag", "userId", "userStn"]


def _dur(td):
    """A Timedelta as words: 60 seconds, 24 hours, 1 second."""
    s = td.total_seconds()
    for unit, n in (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1)):
        if s >= n and s % n == 0:
            v = int(s // n)
            return "%d %s%s" % (v, unit, "" if v == 1 else "s")
    if s < 1:
        return "%g ms" % (s * 1000)
    return "%g seconds" % s


def figure_labels(p):
    """(figure, label, format) of the targets table, worded from the parameters p."""
    return [
        ("alarms_per_10min", "Average alarm rate per 10 minutes", "{:.2f}"),
        ("alarms_per_10min_max", "Average alarm rate per 10 minutes", "{:.2f}"),
        ("alarms_per_hour", "Average alarm rate per hour", "{:.1f}"),
        ("alarms_per_day", "Average alarm rate per day", "{:.0f}"),
        ("share_hours_over_30", "Clock hours with more than %d alarms" % p["hour_above"],
         "{:.1%}"),
        ("share_10min_over_10", "Clock 10-minute periods with more than %d alarms"
         % p["flood_above"], "{:.1%}"),
        ("peak_10min", "Peak alarms in any 10 minutes (sliding)", "{:d}"),
        ("flood_time_share", "Time in flood", "{:.1%}"),
        ("top10_share", "Share of the 10 most frequent alarms", "{:.1%}"),
        ("chattering_alarms", "Chattering alarms (%d or more in %s)"
         % (p["chatter_count"], _dur(p["chatter_window"])), "{:d}"),
        ("fleeting_alarms", "Fleeting alarms (back to normal within %s)"
         % _dur(p["fleeting_under"]), "{:d}"),
        ("stale_alarms_max_per_day", "Stale alarms (active over %s) present on the worst day"
         % _dur(p["stale_after"]), "{:d}"),
        ("priority_low", "Low-priority share", "{:.1%}"),
        ("priority_medium", "Medium-priority share", "{:.1%}"),
        ("priority_high", "High-priority share", "{:.1%}"),
    ]


def _fmt(fmt, value):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if "d" in fmt:
        return fmt.format(int(value))
    return fmt.format(float(value))


def _target_text(name, t, p):
    limit = t["target"]
    if name.startswith("priority") or "share" in name:
        limit = "{:.0%}".format(limit)
    elif isinstance(limit, float) and limit.is_integer():
        limit = int(limit)
    how = {"<=": "\u2264", "<": "<", "~": "\u2248"}[t["comparison"]]
    text = "%s %s (%s)" % (how, limit, t["meaning"])
    if t["comparison"] == "~":
        text += "; passes within \u00b1%g points (our tolerance)" % (100 * p["priority_tolerance"])
    return text


def _when(v, minutes=True):
    if v is None or (not isinstance(v, (list, dict)) and pd.isna(v)):
        return "-"
    t = pd.Timestamp(v)
    return t.strftime("%Y-%m-%d %H:%M" + (":%S" if not minutes else "")) + (
        " " + t.strftime("%Z") if t.tzinfo is not None else "")


def _svg(fig):
    buf = io.StringIO()
    fig.savefig(buf, format="svg", bbox_inches="tight")
    import matplotlib.pyplot as plt
    plt.close(fig)
    text = buf.getvalue()
    return text[text.index("<svg"):]


def _ident(row, prefix=""):
    at, tn = row[prefix + "alarmType"], row[prefix + "threshNum"]
    return "%s (%s/%s)" % (row[prefix + "tagName"], "-" if pd.isna(at) else int(at),
                           "-" if pd.isna(tn) else int(tn))


def _charts(k):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.dates as mdates
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: searchable, no glyph paths
    p = k["parameters"]
    charts = {}
    target10 = TARGETS["alarms_per_10min"][0]
    tz = p["tz"]

    fig, ax = plt.subplots(figsize=(11, 3.6))
    rate = k["console_rate"]
    colors = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"]
    for i, name in enumerate(rate.columns):
        ax.plot(rate.index, rate[name].to_numpy(), lw=0.6, color=colors[i % len(colors)],
                alpha=0.85, label="%s: alarms per clock 10-minute period" % name)
    floods = k["floods"]
    if len(floods) and len(rate):
        # One shape for all floods: the periods that a flood of any console overlaps.
        x = rate.index
        starts = pd.DatetimeIndex(floods["start"]).asi8
        ends = pd.DatetimeIndex(floods["end"]).asi8
        o = np.argsort(starts)
        starts, ends = starts[o], np.maximum.accumulate(ends[o])
        pos = x.asi8
        i = np.searchsorted(starts, pos + 600_000_000_000, side="left") - 1
        inside = (i >= 0) & (ends[np.maximum(i, 0)] > pos)
        ax.fill_between(x, 0, 1, where=inside, step="post", color="#d62728", alpha=0.18, lw=0,
                        transform=ax.get_xaxis_transform(),
                        label="a console's flood (sliding 10-minute windows)")
    ax.axhline(p["flood_above"], color="#d62728", lw=1.2, ls="--",
               label="flood: more than %d in 10 minutes" % p["flood_above"])
    ax.axhline(target10, color="#2ca02c", lw=1, ls=":",
               label="average target (%g per 10 minutes)" % target10)
    ax.set_ylabel("alarms per 10 minutes")
    ax.set_title("Alarm rate per console (%s)" % (tz or "local time"))
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    fig.autofmt_xdate()
    charts["rate"] = _svg(fig)

    daily = k["daily"]
    fig, ax = plt.subplots(figsize=(11, 3.2))
    if len(daily):
        x = pd.to_datetime(daily["date"])
        ax.bar(x, daily["alarms"], color="#1f77b4", width=0.8, label="alarms per day")
        per_day = TARGETS["alarms_per_day"][0] * max(1, k["figures"]["consoles"])
        ax.axhline(per_day, color="#2ca02c", ls=":", lw=1,
                   label="%g per day per console \u00d7 %d console%s" % (
                       TARGETS["alarms_per_day"][0], max(1, k["figures"]["consoles"]),
                       "" if k["figures"]["consoles"] == 1 else "s"))
        ax2 = ax.twinx()
        ax2.plot(x, daily["peak_10min"], color="#d62728", marker="o", ms=3, lw=0.8,
                 label="peak in 10 minutes")
        ax2.set_ylabel("peak alarms in 10 minutes")
        ax2.set_ylim(bottom=0)
        h1, l1 = ax.get_legend_handles_labels()
        h2, l2 = ax2.get_legend_handles_labels()
        ax.legend(h1 + h2, l1 + l2, loc="upper left", fontsize=8)
        locator = mdates.AutoDateLocator(maxticks=12)
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    ax.set_ylabel("alarms")
    ax.set_title("Day by day")
    ax.grid(alpha=0.3, axis="y")
    charts["daily"] = _svg(fig)

    fig, ax = plt.subplots(figsize=(11, 3.0))
    standing = k["standing"]
    if len(standing):
        ax.step(standing.index, standing.to_numpy(), where="post", lw=0.8, color="#8c564b",
                label="most alarms active in the hour")
    ax.set_ylabel("alarms active")
    ax.set_title("Standing alarms over time")
    if len(standing):
        ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    fig.autofmt_xdate()
    charts["standing"] = _svg(fig)

    fig, ax = plt.subplots(figsize=(11, 4))
    bad = k["bad_actors"]
    if len(bad):
        ax.bar(range(len(bad)), bad["alarms"], color="#ff7f0e")
        ax.set_xticks(range(len(bad)))
        ax.set_xticklabels([_ident(r) for _, r in bad.iterrows()], rotation=30, ha="right",
                           fontsize=8)
        ax2 = ax.twinx()
        ax2.plot(range(len(bad)), bad["cumulative_share"] * 100, color="#333", marker="o", ms=3)
        ax2.set_ylim(0, 100)
        ax2.set_ylabel("cumulative share of all alarms (%)")
    ax.set_ylabel("alarms")
    ax.set_title("Bad actors: the most frequent alarms, tag (alarmType/threshNum)")
    charts["pareto"] = _svg(fig)

    fig, ax = plt.subplots(figsize=(6, 3.4))
    actual = [k["figures"]["priority_" + b] * 100 for b in BANDS]
    guide = [TARGETS["priority_" + b][0] * 100 for b in BANDS]
    x = range(len(BANDS))
    ax.bar([i - 0.2 for i in x], actual, width=0.4, label="these logs", color="#9467bd")
    ax.bar([i + 0.2 for i in x], guide, width=0.4, label="guidance", color="#c7c7c7")
    ax.set_xticks(list(x))
    ax.set_xticklabels(BANDS)
    ax.set_ylabel("share of mapped alarms (%)")
    ax.set_title("Priority mix")
    ax.legend(fontsize=8)
    charts["priority"] = _svg(fig)
    return charts


def _cell(v, fmt=None):
    if fmt is not None:
        return fmt(v)
    if isinstance(v, (pd.Timestamp, datetime.datetime)):
        return _when(v)
    if isinstance(v, dict):
        return _ident(v) if "tagName" in v else str(v)
    if isinstance(v, list):
        return "; ".join("%s \u00d7%d" % (_ident(x), x["alarms"]) for x in v)
    if isinstance(v, (float, np.floating)):
        return "-" if math.isnan(v) else "%.3g" % v if abs(v) < 100 else "%.0f" % v
    if v is None or v is pd.NA:
        return "-"
    return str(v)


def _table(df, formats=None, empty="none"):
    formats = formats or {}
    head = "".join("<th>%s</th>" % html.escape(str(c)) for c in df.columns)
    rows = []
    for r in df.to_dict("records"):
        cells = "".join("<td>%s</td>" % html.escape(_cell(r[c], formats.get(c)))
                        for c in df.columns)
        rows.append("<tr>%s</tr>" % cells)
    if not rows:
        rows.append('<tr><td colspan="%d">%s</td></tr>' % (max(1, len(df.columns)), empty))
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (head, "".join(rows))


CSS = """
body{font-family:sans-serif;margin:24px;color:#222;max-width:1150px}
h1{font-size:22px;margin-bottom:4px} h2{font-size:17px;margin-top:28px}
table{border-collapse:collapse;font-size:13px;margin:8px 0}
th,td{border:1px solid #ccc;padding:4px 8px;text-align:left} th{background:#f2f2f2}
td.pass{color:#1a7f37;font-weight:bold;white-space:nowrap}
td.fail{color:#c62828;font-weight:bold;white-space:nowrap}
.summary{font-size:14px;color:#444} .src{font-size:12px;color:#666}
.warn{background:#fff4ce;border:1px solid #e0c060;padding:6px 10px;font-size:13px}
"""

PCT = "{:.1%}".format


def render_html(k, sources):
    """The report of alarm_kpis' result k as one self-contained HTML page."""
    f, p = k["figures"], k["parameters"]
    charts = _charts(k)
    rows = []
    for name, label, fmt in figure_labels(p):
        t = k["targets"][name]
        passed = t["passed"]
        mark = ("<td class=pass>\u2714 pass</td>" if passed
                else "<td class=fail>\u2718 fail</td>" if passed is not None else "<td>-</td>")
        judged = t["console"] if t["console"] is not None else (
            "plant-wide" if name in PER_CONSOLE else "all alarms")
        rows.append("<tr><td>%s</td><td>%s</td><td>%s</td>%s<td>%s</td><td class=src>%s</td>"
                    "</tr>" % (html.escape(label), _fmt(fmt, t["value"]),
                               html.escape(_target_text(name, t, p)), mark, html.escape(judged),
                               html.escape(t["source"])))
    span = ("%s to %s" % (_when(f["span_start"]), _when(f["span_end"]))
            if f["span_start"] is not None else "no rows")
    transitions = ", ".join(p["annunciated"]) if isinstance(p["annunciated"], list) \
        else "chosen by a function"
    consoles = p["consoles"]
    console_note = ("%d consoles from %d tag patterns (first match wins): %s." % (
        f["consoles"], len(consoles), "; ".join("%s \u2192 %s" % (a, b) for a, b in consoles))
        if consoles else "No console map: every alarm is counted on one console (\u201cplant\u201d);"
        " the rate targets hold per operator console, so give --consoles for a plant with "
        "several.")
    time_note = ("Times in %s; the autumn hour placed by dstFlag (Y daylight-saving, N "
                 "standard time)." % p["tz"]) if p["tz"] else (
        "Local times were used as logged (no time zone given).")
    pmap = ", ".join("%s \u2192 %s" % (s, b) for s, b in sorted(p["priorities"].items()))
    shown = max(p["top"] * 2, 10)
    floods = k["floods"].sort_values(["alarms", "start"], ascending=[False, True]).head(shown) \
        .sort_values("start")[["console", "start", "end", "minutes", "alarms", "distinct",
                               "first", "top"]]
    comparison = k["comparison"]
    parts = [
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8>",
        "<title>Alarm management report</title><style>%s</style></head><body>" % CSS,
        "<h1>Alarm management report</h1>",
        "<p class=summary>%d annunciated alarms (transType %s) of %d rows, %s (%.1f days "
        "covered), from %d log%s: %s.</p>" % (
            f["alarms"], html.escape(transitions), f["rows"], html.escape(span),
            f["covered_days"], len(sources), "" if len(sources) == 1 else "s",
            html.escape(", ".join(os.path.basename(s) for s in sources[:8])
                        + (" ..." if len(sources) > 8 else ""))),
        "<p class=summary>%s %s Duplicates across logs removed: %d. Rows without a usable "
        "time: %d. Rows outside the span: %d. Gaps between logs: %d. Problems reported by the "
        "readers: %d.</p>" % (html.escape(console_note), html.escape(time_note),
                               f["duplicates_removed"], f["rows_without_time"],
                               f["rows_outside_span"], f["gaps"], f["problems"]),
    ]
    if k["warnings"]:
        parts.append("<div class=warn>%s</div>" % "<br>".join(
            "\u26a0 " + html.escape(w) for w in k["warnings"]))
    parts += [
        "<h2>Figures and targets</h2>",
        "<table><thead><tr><th>Figure</th><th>Value</th><th>Target</th><th>Result</th>"
        "<th>Judged on</th><th>Source</th></tr></thead><tbody>%s</tbody></table>" % "".join(rows),
        "<p class=src>Rates are judged per operator console: with a console map, the busiest "
        "console. The peak and the floods use sliding 10-minute windows: a flood starts at the "
        "first alarm of a 10-minute window holding more than %d alarms and ends at the first "
        "moment when the preceding 10 minutes hold fewer than %d. The shares of 10-minute "
        "periods and hours count periods aligned to the clock. An alarm is one tagName + "
        "alarmType + threshNum. Time not covered by any log (gaps over %s) is left out, not "
        "counted as quiet.</p>" % (p["flood_above"], p["flood_ends_below"],
                                   _dur(p["min_gap"])),
        "<p class=summary>Plant-wide peak: %d alarms in the 10 minutes from %s. Floods: %d "
        "plant-wide, %d "
        "of the consoles. Chattering "
        "episodes: %d. Standing alarms: at most %d at once, %.1f on average, %d at the end; "
        "%d unacknowledged at the end; %d re-alarms.</p>" % (
            f["peak_10min"], _when(f["peak_10min_at"]), f["floods"], f["console_floods"],
            f["chattering_episodes"],
            f["standing_alarms_max"], f["standing_alarms_avg"], f["standing_at_end"],
            f["unacknowledged_at_end"], f["realarms"]),
        "<h2>Consoles</h2>",
        _table(k["consoles"], {c: PCT for c in ("flood_time_share", "share_10min_over_10",
                                                 "share_hours_over_30", "priority_low",
                                                 "priority_medium", "priority_high")}),
        "<h2>Alarm rate</h2>", charts["rate"],
        "<h2>Day by day</h2>", charts["daily"],
        _table(k["daily"], {"hours": "{:.1f}".format, "alarms_per_10min": "{:.2f}".format,
                            "flood_minutes": "{:.0f}".format, "standing_avg": "{:.1f}".format}),
        "<h2>Month by month</h2>",
        _table(k["monthly"], {"hours": "{:.1f}".format, "alarms_per_10min": "{:.2f}".format,
                              "flood_time_share": PCT}),
        "<h2>Standing and stale alarms</h2>", charts["standing"],
        "<p class=src>Stale: active longer than %s (alarms still active at the end of the data "
        "are flagged). %d stale alarms; at most %d present on one day.</p>" % (
            _dur(p["stale_after"]), f["stale_alarms"], f["stale_alarms_max_per_day"]),
        "<p class=src>The %d longest of %d stale activations.</p>" % (
            min(len(k["stale"]), max(p["top"] * 3, 30)), len(k["stale"])),
        _table(k["stale"].head(max(p["top"] * 3, 30)), {"hours_active": "{:.1f}".format}),
        "<h2>Bad actors</h2>", charts["pareto"],
        _table(k["bad_actors"], {"share": PCT, "cumulative_share": PCT}),
        "<h2>Priority mix</h2>", charts["priority"],
        "<p class=src>Severity map: %s (%s). Shares are of the mapped alarms; severities outside "
        "the map are listed as unmapped (%s of all alarms). Guidance: %s.</p>" % (
            html.escape(pmap), html.escape(p["priority_direction"]),
            PCT(f["priority_unmapped"]), html.escape(TARGETS["priority_low"][3])),
        _table(k["priority_mix"], {"share": PCT}),
        "<h2>Time to acknowledge and to return</h2>",
        "<p class=src>Per activation (ALM while not active, to the first %s and the next %s), "
        "by priority band; seconds.</p>" % (html.escape("/".join(p["acknowledged"])),
                                            html.escape("/".join(p["returned"]))),
        _table(k["ack_times"]),
        "<h2>Chattering alarms</h2>",
        "<p class=src>%d or more alarms of one alarm within %s.</p>" % (
            p["chatter_count"], _dur(p["chatter_window"])),
        _table(k["chattering"].head(p["top"] * 2)),
        "<h2>Fleeting alarms</h2>",
        "<p class=src>Back to normal within %s of the alarm (times to the millisecond where "
        "militime holds them).</p>" % _dur(p["fleeting_under"]),
        _table(k["fleeting"].head(p["top"] * 2), {"shortest_ms": "{:.0f}".format,
                                                   "median_ms": "{:.0f}".format}),
        "<h2>Floods</h2>",
        "<p class=src>The %d largest of %d floods of the consoles (%d plant-wide), each with its "
        "first alarm, the alarms that raised most in it and how many different alarms it "
        "held.</p>" % (len(floods), len(k["floods"]), f["floods"]),
        _table(floods, {"minutes": "{:.0f}".format}),
        "<h2>Related alarms</h2>",
        "<p class=src>Pairs of alarms where the second follows the first within %s, seen at "
        "least %d times; share_of_first: how often the first is followed by the second.</p>"
        % (_dur(p["related_within"]), p["related_min"]),
        _table(k["related_pairs"], {"share_of_first": PCT}),
        "<h2>This period and the previous</h2>",
        "<p class=src>%s.</p>" % html.escape(comparison.attrs.get("basis", "")),
        _table(comparison),
        "<h2>Gaps between logs</h2>",
        _table(k["gaps"], {"hours": "{:.1f}".format}),
        "<h2>Problems reported by the readers</h2>",
        _table(k["problems"].head(50)),
        "<p class=src>Targets: %s; %s. Generated %s by quorvel.</p>" % (
            "ANSI/ISA-18.2-2016 (IEC 62682)", "EEMUA 191",
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
        "</body></html>",
    ]
    return "\n".join(parts)


def _jsonable(v):
    if isinstance(v, dict):
        return {str(a): _jsonable(b) for a, b in v.items()}
    if isinstance(v, (list, tuple)):
        return [_jsonable(x) for x in v]
    if v is None or v is pd.NA or v is pd.NaT:
        return None
    if isinstance(v, (pd.Timestamp, datetime.datetime, datetime.date)):
        return v.isoformat()
    if isinstance(v, pd.Timedelta):
        return v.total_seconds()
    if isinstance(v, (float, np.floating)) and math.isnan(v):
        return None
    if callable(v):
        return "function"
    if hasattr(v, "item"):
        return v.item()
    return v


def _records(df):
    return [{c: _jsonable(v) for c, v in row.items()} for row in df.to_dict("records")]


def report_dict(k, sources):
    """The figures, targets, parameters, warnings and tables of alarm_kpis' result k as plain
    values (what render_json writes)."""
    out = {
        "sources": list(sources),
        "figures": {n: _jsonable(v) for n, v in k["figures"].items()},
        "targets": {n: {a: _jsonable(b) for a, b in t.items()} for n, t in k["targets"].items()},
        "parameters": _jsonable(k["parameters"]),
        "warnings": list(k["warnings"]),
    }
    for name in TABLES:
        out[name] = _records(k[name])
    return out


#: The tables of alarm_kpis' result that the JSON report holds.
TABLES = ("floods", "bad_actors", "chattering", "priority_mix", "stale", "fleeting", "ack_times",
          "related_pairs", "daily", "monthly", "consoles", "gaps", "comparison", "problems")


def render_json(k, sources):
    """The figures, targets and tables of alarm_kpis' result k as a JSON text."""
    return json.dumps(report_dict(k, sources), indent=2, ensure_ascii=False)


def read_logs(paths, encoding=None):
    """The alarm rows of the logs as one frame with a ``source`` column (a path given twice is
    two sources), and the readers' problems, each with its source. Text columns stay
    categorical across the logs (their categories united), as the reader gives them for one."""
    import quorvel
    from pandas.api.types import union_categoricals

    from .dask import present_columns
    frames, problems, seen = [], [], {}
    for path in paths:
        seen[path] = seen.get(path, 0) + 1
        source = path if seen[path] == 1 else "%s (#%d)" % (path, seen[path])
        df = quorvel.read_alarms(path, columns=present_columns(path, "alarm", COLUMNS),
                                 encoding=encoding)
        for pr in df.attrs.get("problems", []) or []:
            problems.append({"source": source, **pr})
        df = df.reset_index(drop=True)
        df.attrs = {}
        for c in COLUMNS:
            if c not in df.columns:
                df[c] = pd.Categorical.from_codes(np.zeros(len(df), dtype="int8"), [""])
        df = df[COLUMNS]
        df["source"] = pd.Categorical.from_codes(np.zeros(len(df), dtype="int8"), [source])
        frames.append(df)
    if not frames:
        return pd.DataFrame(columns=COLUMNS + ["source"]), problems
    for c in frames[0].columns:
        if all(isinstance(f[c].dtype, pd.CategoricalDtype) for f in frames):
            cats = union_categoricals([f[c] for f in frames], ignore_order=True).categories
            for f in frames:
                f[c] = f[c].cat.set_categories(cats)
    df = pd.concat(frames, ignore_index=True)
    return df, problems


def plant_report(paths, fmt="html", encoding=None, **kpi_args):
    """Reads a plant's alarm logs and computes their figures: (alarm_kpis' result, the report's
    text in fmt, 'html' or 'json', or None without fmt). The rows are let go before the page
    is drawn."""
    df, problems = read_logs(paths, encoding)
    k = alarm_kpis(df, problems=problems, **kpi_args)
    del df
    text = None
    if fmt == "html":
        text = render_html(k, paths)
    elif fmt == "json":
        text = render_json(k, paths)
    return k, text


def report(paths, output, fmt="html", encoding=None, **kpi_args):
    """Reads the alarm logs, computes their figures and writes the report to output."""
    k, text = plant_report(paths, fmt, encoding, **kpi_args)
    _write_whole(output, text)
    return k


def _write_whole(path, text):
    """Writes text to a new file beside path and renames it over path: a reader never sees a
    half-written report, and a failed write (a full disk) leaves what was there."""
    import tempfile
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o666 & ~_umask())
        os.replace(temp, path)
    except BaseException as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        if isinstance(e, OSError) and e.filename is None:
            raise OSError(e.errno, e.strerror, path) from None
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
