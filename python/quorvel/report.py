"""The alarm-management report: one self-contained HTML page (inline SVG charts drawn with
matplotlib, no scripts, no fonts or files fetched) or the figures alone as JSON."""
import datetime
import html
import io
import json
import math
import os

import pandas as pd

from .kpi import alarm_kpis

FIGURE_LABELS = [
    ("alarms_per_10min", "Average alarm rate per 10 minutes", "{:.2f}"),
    ("alarms_per_10min_max", "Average alarm rate per 10 minutes", "{:.2f}"),
    ("alarms_per_hour", "Average alarm rate per hour", "{:.1f}"),
    ("alarms_per_day", "Average alarm rate per day", "{:.0f}"),
    ("peak_10min", "Peak alarms in 10 minutes", "{:d}"),
    ("flood_time_share", "Time in flood", "{:.1%}"),
    ("top10_share", "Share of the 10 most frequent tags", "{:.1%}"),
    ("chattering_tags", "Chattering tags", "{:d}"),
    ("priority_low", "Low-priority share", "{:.1%}"),
    ("priority_medium", "Medium-priority share", "{:.1%}"),
    ("priority_high", "High-priority share", "{:.1%}"),
]


def _fmt(fmt, value):
    if value is None:
        return "-"
    if "d" in fmt:
        return fmt.format(int(value))
    return fmt.format(float(value))


def _target_text(name, t):
    limit = t["target"]
    if name.startswith("priority") or name.endswith("share"):
        limit = "{:.0%}".format(limit)
    elif isinstance(limit, float) and limit.is_integer():
        limit = int(limit)
    how = {"<=": "\u2264", "<": "<", "~": "\u2248"}[t["comparison"]]
    return "%s %s (%s)" % (how, limit, t["meaning"])


def _svg(fig):
    buf = io.StringIO()
    fig.savefig(buf, format="svg", bbox_inches="tight")
    import matplotlib.pyplot as plt
    plt.close(fig)
    text = buf.getvalue()
    return text[text.index("<svg"):]


def _charts(k, flood_above):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: searchable, no glyph paths
    charts = {}

    fig, ax = plt.subplots(figsize=(11, 3.6))
    rate = k["rate"]
    if len(rate):
        ax.plot(rate.index, rate.to_numpy(), lw=0.8, color="#1f77b4", label="alarms per 10 min")
    ax.axhline(flood_above, color="#d62728", lw=1.2, ls="--", label="flood threshold (%d)"
               % flood_above)
    ax.axhline(1, color="#2ca02c", lw=1, ls=":", label="target (1)")
    ax.set_ylabel("alarms per 10 minutes")
    ax.set_title("Alarm rate per 10 minutes")
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    fig.autofmt_xdate()
    charts["rate"] = _svg(fig)

    fig, ax = plt.subplots(figsize=(11, 4))
    bad = k["bad_actors"]
    if len(bad):
        ax.bar(range(len(bad)), bad["alarms"], color="#ff7f0e")
        ax.set_xticks(range(len(bad)))
        ax.set_xticklabels(bad["tagName"].astype(str), rotation=30, ha="right", fontsize=8)
        ax2 = ax.twinx()
        ax2.plot(range(len(bad)), bad["cumulative_share"] * 100, color="#333", marker="o", ms=3)
        ax2.set_ylim(0, 100)
        ax2.set_ylabel("cumulative share of all alarms (%)")
    ax.set_ylabel("alarms")
    ax.set_title("Bad actors: the most frequent tags (Pareto)")
    charts["pareto"] = _svg(fig)

    fig, ax = plt.subplots(figsize=(6, 3.4))
    bands = ["low", "medium", "high"]
    actual = [k["figures"]["priority_" + b] * 100 for b in bands]
    guide = [80, 15, 5]
    x = range(3)
    ax.bar([i - 0.2 for i in x], actual, width=0.4, label="this log", color="#9467bd")
    ax.bar([i + 0.2 for i in x], guide, width=0.4, label="guidance", color="#c7c7c7")
    ax.set_xticks(list(x))
    ax.set_xticklabels(bands)
    ax.set_ylabel("share of alarms (%)")
    ax.set_title("Priority mix")
    ax.legend(fontsize=8)
    charts["priority"] = _svg(fig)
    return charts


def _table(df, formats=None):
    formats = formats or {}
    head = "".join("<th>%s</th>" % html.escape(str(c)) for c in df.columns)
    rows = []
    for _, r in df.iterrows():
        cells = []
        for c in df.columns:
            v = r[c]
            if c in formats:
                v = formats[c](v)
            elif isinstance(v, pd.Timestamp):
                v = v.strftime("%Y-%m-%d %H:%M")
            cells.append("<td>%s</td>" % html.escape(str(v)))
        rows.append("<tr>%s</tr>" % "".join(cells))
    if not rows:
        rows.append('<tr><td colspan="%d">none</td></tr>' % len(df.columns))
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (head, "".join(rows))


CSS = """
body{font-family:sans-serif;margin:24px;color:#222;max-width:1150px}
h1{font-size:22px;margin-bottom:4px} h2{font-size:17px;margin-top:28px}
table{border-collapse:collapse;font-size:13px;margin:8px 0}
th,td{border:1px solid #ccc;padding:4px 8px;text-align:left} th{background:#f2f2f2}
td.pass{color:#1a7f37;font-weight:bold;white-space:nowrap}
td.fail{color:#c62828;font-weight:bold;white-space:nowrap}
.summary{font-size:14px;color:#444} .src{font-size:12px;color:#666}
"""


def render_html(k, sources, flood_above=10):
    """The report of alarm_kpis' result k as one self-contained HTML page."""
    f = k["figures"]
    charts = _charts(k, flood_above)
    rows = []
    for name, label, fmt in FIGURE_LABELS:
        t = k["targets"][name]
        passed = t["passed"]
        mark = ("<td class=pass>\u2714 pass</td>" if passed
                else "<td class=fail>\u2718 fail</td>" if passed is not None else "<td>-</td>")
        rows.append("<tr><td>%s</td><td>%s</td><td>%s</td>%s<td class=src>%s</td></tr>" % (
            html.escape(label), _fmt(fmt, t["value"]), html.escape(_target_text(name, t)), mark,
            html.escape(t["source"])))
    span = ("%s to %s" % (f["first"].strftime("%Y-%m-%d %H:%M"), f["last"].strftime("%Y-%m-%d %H:%M"))
            if f["first"] is not None else "no alarms")
    peak_at = f["peak_10min_at"].strftime("%Y-%m-%d %H:%M") if f["peak_10min_at"] is not None else "-"
    floods = k["floods"].copy()
    floods["minutes"] = floods["periods"] * 10
    chatter = k["chattering"]
    mix = k["priority_mix"]
    parts = [
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8>",
        "<title>Alarm management report</title><style>%s</style></head><body>" % CSS,
        "<h1>Alarm management report</h1>",
        "<p class=summary>%d annunciated alarms (transType ALM) of %d rows, %s, in %d ten-minute "
        "periods, from %d log%s: %s.</p>" % (
            f["alarms"], f["rows"], span, f["periods"], len(sources),
            "" if len(sources) == 1 else "s", html.escape(", ".join(
                os.path.basename(s) for s in sources[:8]) + (" ..." if len(sources) > 8 else ""))),
        "<h2>Figures and targets</h2>",
        "<table><thead><tr><th>Figure</th><th>Value</th><th>Target</th><th>Result</th>"
        "<th>Source</th></tr></thead><tbody>%s</tbody></table>" % "".join(rows),
        "<p class=summary>Peak: %d alarms in the 10 minutes from %s. Floods: %d. Chattering "
        "episodes: %d.</p>" % (f["peak_10min"], peak_at, f["floods"], f["chattering_episodes"]),
        "<h2>Alarm rate</h2>", charts["rate"],
        "<h2>Bad actors</h2>", charts["pareto"],
        _table(k["bad_actors"], {"share": "{:.1%}".format, "cumulative_share": "{:.1%}".format}),
        "<h2>Priority mix</h2>", charts["priority"],
        _table(mix, {"share": "{:.1%}".format}),
        "<h2>Chattering tags</h2>",
        "<p class=src>Three or more alarms of one tag within 60 seconds.</p>",
        _table(chatter),
        "<h2>Floods</h2>",
        "<p class=src>A flood starts in a 10-minute period with more than %d alarms and ends "
        "with the first period below 5.</p>" % flood_above,
        _table(floods[["start", "end", "minutes", "alarms"]]),
        "<p class=src>Targets: %s; %s. Generated %s by quorvel.</p>" % (
            "ANSI/ISA-18.2-2016 (IEC 62682)", "EEMUA 191",
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
        "</body></html>",
    ]
    return "\n".join(parts)


def _jsonable(v):
    if isinstance(v, pd.Timestamp):
        return v.isoformat()
    if isinstance(v, float) and math.isnan(v):
        return None
    if hasattr(v, "item"):
        return v.item()
    return v


def render_json(k, sources):
    """The figures, targets and tables of alarm_kpis' result k as a JSON text."""
    def records(df):
        return [{c: _jsonable(v) for c, v in row.items()} for row in df.to_dict("records")]
    out = {
        "sources": list(sources),
        "figures": {n: _jsonable(v) for n, v in k["figures"].items()},
        "targets": {n: {a: _jsonable(b) for a, b in t.items()} for n, t in k["targets"].items()},
        "floods": records(k["floods"]),
        "bad_actors": records(k["bad_actors"]),
        "chattering": records(k["chattering"]),
        "priority_mix": records(k["priority_mix"]),
    }
    return json.dumps(out, indent=2, ensure_ascii=False)


def report(paths, output, fmt="html", encoding=None, **kpi_args):
    """Reads the alarm logs, computes their figures and writes the report to output."""
    import quorvel
    frames = [quorvel.read_alarms(p, columns=["timestamp", "tagName", "severity", "transType"],
                                  encoding=encoding) for p in paths]
    df = pd.concat(frames, ignore_index=True) if frames else pd.DataFrame()
    for c in ("tagName", "transType"):
        df[c] = df[c].astype(str)
    k = alarm_kpis(df, **kpi_args)
    text = render_html(k, paths) if fmt == "html" else render_json(k, paths)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return k
