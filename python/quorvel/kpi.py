"""Alarm-management figures of one or more alarm logs, as ANSI/ISA-18.2-2016 (IEC 62682) and
EEMUA 191 define them, each beside its published target.

What is counted:

- An **alarm** is one ``tagName`` + ``alarmType`` + ``threshNum``: a tag's HI, HIHI and
  rate-of-change alarms are three alarms. Bad actors, the top 10, chattering, fleeting and stale
  alarms and the life cycles are per alarm.
- A log has a row per transition. Rows whose ``transType`` is in ``annunciated`` (default ALM)
  are the annunciated alarms the rates count; ``acknowledged`` (ACK) and ``returned`` (RTN) rows
  complete the life cycles. An ALM of an alarm that is still active (no RTN since its last ALM)
  is a **re-alarm**: it counts as an annunciation but continues the same activation.
- **Rates** are per operator console (``consoles``: glob patterns on ``tagName``, first match
  wins) and plant-wide. Averages divide by the time the logs cover: the span (``start``/``end``,
  else from the first to the last row of any log) less the gaps between logs (holes longer than
  ``min_gap`` between the logs' own spans, told apart by the ``source`` column); a gap is not
  quiet time.
- **Peak** and **floods** use sliding windows: the peak is the most alarms in any 10 minutes,
  whatever the start; a flood starts at the first alarm of a 10-minute window holding more than
  ``flood_above`` alarms and ends at the first moment when the preceding 10 minutes hold fewer
  than ``flood_ends_below``; time in flood is the floods' real durations over the covered time.
  The shares of 10-minute periods with more than ``flood_above`` alarms and of hours with more
  than ``hour_above`` are counted in periods aligned to the (local) clock, as the standard's
  metrics are stated.
- **Time**: ``timestamp`` is the logger's local time. With ``tz`` (a zone name such as
  "Europe/Berlin") times become timezone-aware and the autumn hour that repeats is resolved by
  ``dstFlag``: 'Y' (or '1', 'T') marks daylight-saving time, 'N' (or '0', 'F') standard time, as
  the loggers and ``quorvel sample`` write it; a row in that hour with any other flag, or a time
  that does not exist (the spring gap), cannot be placed and is counted with the rows without
  time. Without ``tz`` local times are used as they stand.
- **Duplicates**: rows of different logs (``source``) with the same content and time are one
  row (redundant logging servers, a log given twice); repeats within one log stay.
"""
import fnmatch
import math
from types import SimpleNamespace

import numpy as np
import pandas as pd

__all__ = ["alarm_kpis", "alarm_now", "AlarmMoments", "TARGETS", "DEFAULT_PRIORITIES",
           "read_consoles"]

ISA = "ANSI/ISA-18.2-2016, Table 5 (alarm performance metrics)"
EEMUA = "EEMUA 191, 3rd edition (2013)"
ISA_EEMUA = "ANSI/ISA-18.2-2016, Table 5; EEMUA 191, 3rd edition (2013)"

#: Published targets: figure -> (limit, comparison, what meeting it means, source). The rate
#: targets hold per operator console: with consoles given, the busiest console is judged.
TARGETS = {
    "alarms_per_10min": (1.0, "<=", "very likely acceptable", ISA),
    "alarms_per_10min_max": (2.0, "<=", "maximum manageable", ISA),
    "alarms_per_hour": (6.0, "<=", "very likely acceptable (12 maximum manageable)", ISA),
    "alarms_per_day": (150.0, "<=", "very likely acceptable (300 maximum manageable)", ISA),
    "share_hours_over_30": (0.01, "<", "about under 1% of the hours", ISA),
    "share_10min_over_10": (0.01, "<", "about under 1% of the 10-minute periods", ISA),
    "peak_10min": (10.0, "<=", "maximum alarms in a 10-minute period", ISA),
    "flood_time_share": (0.01, "<", "time in flood: about under 1%", ISA),
    "top10_share": (0.05, "<=", "top 10 alarms at most 1%-5% of all", ISA),
    "chattering_alarms": (0, "<=", "zero chattering alarms", ISA),
    "fleeting_alarms": (0, "<=", "zero fleeting alarms", ISA),
    "stale_alarms_max_per_day": (5, "<", "present on any day", ISA),
    "priority_low": (0.80, "~", "about 80% low priority", ISA_EEMUA),
    "priority_medium": (0.15, "~", "about 15% medium priority", ISA_EEMUA),
    "priority_high": (0.05, "~", "about 5% high priority", ISA_EEMUA),
}
#: The figures whose targets are per operator console.
PER_CONSOLE = ("alarms_per_10min", "alarms_per_10min_max", "alarms_per_hour", "alarms_per_day",
               "share_hours_over_30", "share_10min_over_10", "peak_10min", "flood_time_share")

#: Severity -> priority band of the sample logs and the usual 1-5 scale: 1-2 low, 3 medium, 4-5
#: high (a higher severity is more urgent). Pass priorities= to map another scale.
DEFAULT_PRIORITIES = {1: "low", 2: "low", 3: "medium", 4: "high", 5: "high"}
BANDS = ("low", "medium", "high")

W10 = pd.Timedelta(minutes=10).value
HOUR = pd.Timedelta(hours=1).value
DAY = pd.Timedelta(days=1).value
PLANT = "plant"
#: An activation not yet acknowledged or not yet back to normal.
NEVER = np.iinfo("int64").max

_DST_YES = {"Y", "y", "1", "T", "t"}
_DST_NO = {"N", "n", "0", "F", "f"}


def read_consoles(path):
    """The console map of a CSV file: a header line ``pattern,console``, then one glob pattern
    on tagName (``*``, ``?``, ``[...]``; case-sensitive) and its console per line, the first
    match wins. Returns a list of (pattern, console) pairs; ValueError names the line that is
    wrong."""
    import csv
    pairs = []
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    if not rows or [c.strip().lower() for c in rows[0]] != ["pattern", "console"]:
        raise ValueError("%s: the first line must be the header 'pattern,console'" % path)
    for n, row in enumerate(rows[1:], 2):
        if not row or all(not c.strip() for c in row):
            continue
        if len(row) != 2 or not row[0].strip() or not row[1].strip():
            raise ValueError("%s, line %d: want 'pattern,console', not %r" % (path, n,
                                                                               ",".join(row)))
        pairs.append((row[0].strip(), row[1].strip()))
    if not pairs:
        raise ValueError("%s: no console patterns" % path)
    return pairs


def _to_pandas(df, columns):
    have = [c for c in columns if c in df.columns]
    if hasattr(df, "compute") and not isinstance(df, pd.DataFrame):
        return df[have].compute()
    return df[have]


def _texts(s):
    """A text column (object, str, string, category) as a numpy array of str without trailing
    blanks, '' for missing. Each distinct text is handled once."""
    codes, uniques = pd.factorize(s)
    clean = np.asarray([str(u).strip() for u in uniques] + [""], dtype=object)
    return clean[np.where(codes < 0, len(uniques), codes)]


def _numbers(s):
    """A numeric column (int64, Int64, float64) as float64 with NaN for missing."""
    return pd.to_numeric(s, errors="coerce").astype("float64").to_numpy()


def _in(values, wanted):
    return np.isin(values, np.asarray(list(wanted), dtype=object))


def _parse_when(value, tz):
    if value is None:
        return None
    t = pd.Timestamp(value)
    if tz is not None:
        t = t.tz_localize(tz) if t.tzinfo is None else t.tz_convert(tz)
    elif t.tzinfo is not None:
        raise ValueError("start/end %s carry a time zone: pass tz= as well" % value)
    return t


def _ns(t):
    """A Timestamp as nanoseconds: since the epoch in UTC when aware, of local time when naive."""
    return int(t.value)


def _stamp(ns, tz):
    if ns is None:
        return None
    t = pd.Timestamp(int(ns))
    return t.tz_localize("UTC").tz_convert(tz) if tz is not None else t


def _index(ns, tz):
    """A DatetimeIndex of nanosecond times (aware in tz when given)."""
    idx = pd.DatetimeIndex(np.asarray(ns, dtype="int64").view("datetime64[ns]"))
    return idx.tz_localize("UTC").tz_convert(tz) if tz is not None else idx


def _local_ns(t_ns, tz):
    """Local wall-clock nanoseconds of times (for clock-aligned periods and calendar days)."""
    if tz is None or len(t_ns) == 0:
        return np.asarray(t_ns, dtype="int64")
    idx = pd.DatetimeIndex(np.asarray(t_ns, dtype="int64").view("datetime64[ns]"), tz="UTC")
    return idx.tz_convert(tz).tz_localize(None).asi8


def _localize(ts, dst, tz):
    """Naive local timestamps -> UTC nanoseconds, the repeated autumn hour placed by dstFlag.
    Returns (ns with NaT for rows that cannot be placed, count of such rows)."""
    flags = np.full(len(ts), np.nan)
    if dst is not None:
        flags[_in(dst, _DST_YES)] = 1.0
        flags[_in(dst, _DST_NO)] = 0.0
    idx = pd.DatetimeIndex(ts)
    try:
        aware = idx.tz_localize(tz, ambiguous="raise", nonexistent="NaT")
        return aware.tz_convert("UTC").tz_localize(None).asi8, int(aware.isna().sum()
                                                                   - idx.isna().sum())
    except Exception:  # an ambiguous time: resolve each by its flag
        pass
    ambiguous = flags == 1.0
    aware = idx.tz_localize(tz, ambiguous=ambiguous, nonexistent="NaT")
    ns = aware.tz_convert("UTC").tz_localize(None).asi8.copy()
    # Rows of the repeated hour whose flag says nothing: the two readings differ.
    other = idx.tz_localize(tz, ambiguous=~ambiguous, nonexistent="NaT").tz_convert(
        "UTC").tz_localize(None).asi8
    unknown = np.isnan(flags) & (ns != other)
    ns[unknown] = np.iinfo("int64").min
    lost = int((ns == np.iinfo("int64").min).sum() - idx.isna().sum())
    return ns, lost


def _windows_forward(a, width):
    """For sorted times a: alarms in [a_i, a_i + width) for each i."""
    return np.searchsorted(a, a + width, side="left") - np.arange(len(a))


def _peak(a):
    if len(a) == 0:
        return 0, None
    c = _windows_forward(a, W10)
    i = int(np.argmax(c))
    return int(c[i]), int(a[i])


def _floods(a, above, below, span_end):
    """Floods in sorted alarm times a (all before span_end): list of (start, end, ongoing),
    the end of one still on at span_end being span_end."""
    n = len(a)
    if n == 0:
        return []
    idx = np.arange(n)
    first_in = np.searchsorted(a, a - W10, side="right")  # window (a_i - W, a_i]
    trailing = idx - first_in + 1
    over = np.flatnonzero(trailing > above)
    if len(over) == 0:
        return []
    exits = a + W10  # at a_k + W alarm k leaves the preceding 10 minutes
    held = np.searchsorted(a, exits, side="right") - np.searchsorted(a, a, side="right")
    quiet = np.flatnonzero(held < below)
    floods = []
    pos = 0
    prev_end = None
    while pos < len(over):
        i = over[pos]
        start = int(a[first_in[i]])
        if prev_end is not None:
            start = max(start, prev_end)
        k0 = np.searchsorted(exits, a[i], side="left")
        q = np.searchsorted(quiet, k0, side="left")
        # The flood ends at the first quiet moment; one after the span's end (the alarms known
        # leave the window only then) or none at all means it is still on when the span ends.
        end = int(exits[quiet[q]]) if q < len(quiet) else None
        ongoing = end is None or end > span_end
        end = int(span_end) if ongoing else end
        floods.append((start, max(end, start), ongoing))
        prev_end = end
        pos = np.searchsorted(over, np.searchsorted(a, end, side="right"), side="left")
        if ongoing:
            break
    return floods


class _Span:
    """The analysed time: [start, end) less the gaps between logs."""

    def __init__(self, start, end, gaps):
        self.start, self.end = int(start), int(end)
        self.gaps = [(max(g0, self.start), min(g1, self.end)) for g0, g1 in gaps
                     if min(g1, self.end) > max(g0, self.start)]

    def covered(self, lo=None, hi=None):
        lo = self.start if lo is None else max(lo, self.start)
        hi = self.end if hi is None else min(hi, self.end)
        if hi <= lo:
            return 0
        out = hi - lo
        for g0, g1 in self.gaps:
            out -= max(0, min(g1, hi) - max(g0, lo))
        return out

    def periods(self, width, origin):
        """Clock-aligned periods of width (from origin) that the covered time touches: their
        start times."""
        first = origin + ((self.start - origin) // width) * width
        starts = np.arange(first, self.end, width, dtype="int64")
        if not self.gaps or len(starts) == 0:
            return starts
        keep = np.ones(len(starts), dtype=bool)
        for g0, g1 in self.gaps:
            keep &= ~((starts >= g0) & (starts + width <= g1))
        return starts[keep]


def _clock_origin(span_start, tz):
    """A time at which the local clock shows a whole day (periods and hours align to it)."""
    local = _local_ns(np.array([span_start], dtype="int64"), tz)[0]
    return span_start - (local - (local // DAY) * DAY)


def _share_over(a, span, width, origin, above):
    starts = span.periods(width, origin)
    if len(starts) == 0:
        return 0.0, starts, np.zeros(0, dtype="int64")
    counts = np.bincount(np.searchsorted(starts, a, side="right") - 1,
                         minlength=len(starts))[:len(starts)] if len(a) else np.zeros(
        len(starts), dtype="int64")
    # Alarms before the first period (none inside the span) would index -1: bincount drops
    # negatives only by error, so a is always within the span here.
    return float((counts > above).sum() / len(starts)), starts, counts


def _rates(a, span, origin, p):
    """The rate figures of sorted alarm times a over span."""
    covered = span.covered()
    n = len(a)
    per10 = n / (covered / W10) if covered > 0 else 0.0
    peak, peak_at = _peak(a)
    floods = _floods(a, p["flood_above"], p["flood_ends_below"], span.end)
    flood_ns = sum(e - s for s, e, _ in floods)
    share10, starts10, counts10 = _share_over(a, span, W10, origin, p["flood_above"])
    shareh, _, _ = _share_over(a, span, HOUR, origin, p["hour_above"])
    return {
        "alarms": int(n),
        "alarms_per_10min": per10,
        "alarms_per_hour": per10 * 6,
        "alarms_per_day": per10 * 144,
        "peak_10min": peak,
        "peak_10min_at": peak_at,
        "floods": len(floods),
        "flood_time_share": flood_ns / covered if covered > 0 else 0.0,
        "share_10min_over_10": share10,
        "share_hours_over_30": shareh,
        "_floods": floods,
        "_periods": (starts10, counts10),
    }


def _chattering(codes, t, count, window):
    """Episodes of count or more alarms of one alarm within window. codes/t sorted by (code,
    t). Returns per code: (episodes, alarms in episodes)."""
    n = len(t)
    k = count - 1
    if n <= k or k < 0:
        return {}
    if k == 0:
        starts = np.ones(n, dtype=bool)
    else:
        starts = np.zeros(n, dtype=bool)
        starts[:n - k] = (codes[k:] == codes[:n - k]) & (t[k:] - t[:n - k] <= window)
    if not starts.any():
        return {}
    delta = np.zeros(n + 1, dtype="int64")
    s = np.flatnonzero(starts)
    np.add.at(delta, s, 1)
    np.add.at(delta, s + k + 1, -1)
    covered = np.cumsum(delta[:n]) > 0
    begin = covered & ~np.concatenate(([False], covered[:-1]))
    begin |= covered & np.concatenate(([False], codes[1:] != codes[:-1]))
    out = {}
    ep = pd.Series(begin[covered]).groupby(codes[covered]).agg(["sum", "size"])
    for c, row in ep.iterrows():
        out[int(c)] = (int(row["sum"]), int(row["size"]))
    return out


def _band_rank(band):
    return {"low": 0, "medium": 1, "high": 2}.get(band)


def priority_direction(priorities):
    """'higher severity is more urgent', 'lower severity is more urgent' or 'mixed' for a
    severity -> band map."""
    ranks = [_band_rank(b) for _, b in sorted(priorities.items())]
    ranks = [r for r in ranks if r is not None]
    if ranks == sorted(ranks):
        return "higher severity is more urgent"
    if ranks == sorted(ranks, reverse=True):
        return "lower severity is more urgent"
    return "mixed"


def _quantile(x, q):
    return float(np.quantile(x, q)) if len(x) else None


def alarm_kpis(df, annunciated=None, priorities=None, consoles=None, start=None, end=None,
               tz=None, dedupe=True, min_gap="1h", flood_above=10, flood_ends_below=5,
               hour_above=30, chatter_count=3, chatter_window="60s", fleeting_under="1s",
               stale_after="24h", related_within="30s", related_min=3, top=10,
               acknowledged=("ACK",), returned=("RTN",), priority_tolerance=0.05, min_days=30,
               problems=None):
    """The alarm-management figures of alarm rows: a pandas or dask DataFrame from
    quorvel.read_alarms / quorvel.dask.read_alarms with ``timestamp``, ``transType``,
    ``tagName``, ``alarmType``, ``threshNum`` and ``severity`` (``dstFlag`` for ``tz``,
    ``source`` to tell logs apart; more columns make the duplicates' content).

    Parameters
    ----------
    annunciated : list of transType values, or a function of the frame giving a boolean
        Series: the rows counted as annunciated alarms (default ["ALM"]).
    acknowledged, returned : transType values of acknowledgements and returns to normal.
    priorities : dict severity -> "low", "medium" or "high" (default DEFAULT_PRIORITIES; a
        severity outside the map is shown as unmapped and left out of the bands' shares).
    consoles : list of (glob pattern, console) pairs or a dict in that order (first match on
        tagName wins; see read_consoles). None: every alarm on one console, "plant".
    start, end : the span analysed, [start, end) (ISO texts or Timestamps); default from the
        first to the last row of any log. Rows outside it are left out (rows before start give
        the previous period of the comparison).
    tz : time-zone name making timestamps aware (the autumn hour placed by dstFlag).
    dedupe : remove rows of one log repeated in another (same content and time).
    min_gap : a hole between the logs' spans longer than this is a gap, not quiet time.
    flood_above, flood_ends_below : the flood rule (more than / fewer than, in 10 minutes).
    hour_above : the hours counted in share_hours_over_30 hold more than this.
    chatter_count, chatter_window : an alarm chatters with this many alarms within the window.
    fleeting_under : an activation back to normal sooner is fleeting.
    stale_after : an alarm active longer is stale.
    related_within, related_min : pairs of alarms (A then B) within this lag, shown when seen
        at least related_min times.
    top : rows of the bad-actor and related-pair tables (top10_share, the standard's figure, is
        always the share of the 10 most frequent alarms).
    priority_tolerance : how far a band's share may be from the guidance and pass.
    min_days : covered days below which the figures carry a warning.
    problems : the readers' problems (dicts as read_alarms' attrs["problems"]); default
        df.attrs["problems"] when present.

    Returns a dict: ``figures`` (name -> value, plant-wide), ``targets`` (name -> value,
    target, comparison, meaning, source, passed and, with consoles, the console judged),
    ``parameters`` (every rule the figures were computed with), ``warnings`` (texts) and tables
    as DataFrames: ``rate`` (alarms per clock-aligned 10-minute period, plant-wide),
    ``console_rate`` (the same per console), ``floods`` (each console's, with its first alarm,
    top contributors and distinct alarms; ``ongoing`` when it has not ended by the span's end),
    ``bad_actors``, ``chattering``, ``priority_mix``, ``stale``, ``fleeting``, ``ack_times``,
    ``related_pairs``, ``daily``, ``monthly`` (the days summed by calendar month),
    ``consoles`` (per console: the rates, floods, standing, stale and chattering alarms, its
    most frequent alarm and priority mix), ``gaps``, ``comparison``, ``standing`` (alarms
    active per hour), ``problems``.
    """
    given = {name: value for name, value in locals().items() if name not in ("df", "problems")}
    p = _parameters(given)
    if problems is None:
        problems = list(getattr(df, "attrs", {}).get("problems", []) or [])
    priorities = p["priorities"]
    consoles = p["consoles"]
    tz = p["tz"]

    r = _prepare(df, p)
    span, origin, s0, s1 = _span_of(r, p)
    span_start, span_end = span.start, span.end
    t_all, codes, ident = r.t_all, r.codes, r.ident
    inside = r.keep & (t_all >= span_start) & (t_all < span_end)
    rows_outside = int((r.keep & ~inside).sum())
    a_t, a_code, a_sev, a_console = _alarms_inside(r, inside)
    total = len(a_t)

    # Rates, plant-wide and per console.
    plant = _rates(a_t, span, origin, p)
    console_rates = {}
    for name in _console_names(p, a_console):
        console_rates[name] = _rates(a_t[a_console == name], span, origin, p) if consoles \
            else plant

    starts10, counts10 = plant["_periods"]
    rate = pd.Series(counts10, index=_index(starts10, tz), name="alarms", dtype="int64")
    rate.index.name = "period"

    # Each console's floods (the plant's without a console map) and what they hold.
    flood_parts = []
    for name, cr in console_rates.items():
        mine = a_console == name
        part = _flood_table(cr["_floods"], a_t[mine], a_code[mine], ident, tz)
        part.insert(0, "console", name)
        flood_parts.append(part)
    floods_df = pd.concat(flood_parts, ignore_index=True).sort_values(
        "start", kind="stable").reset_index(drop=True) if flood_parts else _flood_table(
        [], a_t, a_code, ident, tz)
    console_rate = pd.DataFrame({name: pd.Series(cr["_periods"][1], index=_index(
        cr["_periods"][0], tz)) for name, cr in console_rates.items()})

    # Bad actors.
    bad, top_share, per_code = _bad_actors(a_code, a_sev, ident, p["top"], priorities)

    # Chattering, per alarm.
    o = np.lexsort((a_t, a_code))
    chat = _chattering(a_code[o], a_t[o], p["chatter_count"], p["chatter_window"].value)
    chatter = ident.loc[list(chat)].copy() if chat else ident.iloc[:0].copy()
    chatter["episodes"] = [chat[c][0] for c in chatter.index]
    chatter["alarms_in_episodes"] = [chat[c][1] for c in chatter.index]
    chatter["alarms"] = per_code[list(chat)] if chat else np.zeros(0, dtype="int64")
    chatter = chatter.sort_values(["episodes", "alarms", "tagName"],
                                  ascending=[False, False, True]).reset_index(drop=True)

    # Priority mix: the map's bands over the mapped alarms; unmapped severities apart.
    mix = _priority_mix(a_sev, priorities, total)
    band_share, mapped = _band_shares(mix)
    unmapped = total - mapped

    # Life cycles.
    act = _activations(r, inside)
    life = _life_cycles(act, span, origin, p, tz, ident, priorities)

    # Related pairs.
    related = _related(a_t, a_code, ident, per_code, p)

    # Day by day, month by month.
    daily = _daily(a_t, span, tz, plant["_floods"], life["_standing_days"], life["_stale_days"],
                   origin)
    monthly = _monthly(daily)

    stale_max_day = int(daily["stale"].max()) if len(daily) else 0

    # The consoles side by side.
    consoles_df = _console_table(console_rates, a_console, a_code, a_sev, act, span, ident,
                                 chatter, life, p)

    # This period and the previous one.
    comparison = _comparison(t_all, r.keep & r.ann, codes, span, r.log_spans, r.gaps, origin,
                             p, tz)

    covered = span.covered()
    covered_days = covered / DAY
    warnings = []
    if covered_days < p["min_days"]:
        warnings.append("%.1f days of data: the published targets are meant for at least %g "
                        "days" % (covered_days, p["min_days"]))
    if tz is None:
        warnings.append("local times were used as logged (no time zone given): in the autumn "
                        "hour that repeats, two hours are counted as one")
    if span.gaps:
        warnings.append("%d gap%s between logs (%.1f hours) left out of the covered time"
                        % (len(span.gaps), "" if len(span.gaps) == 1 else "s",
                           sum(g1 - g0 for g0, g1 in span.gaps) / HOUR))
    if r.rows_no_time:
        warnings.append("%d rows without a usable time left out" % r.rows_no_time)
    if problems:
        warnings.append("the readers reported %d problem%s in the logs"
                        % (len(problems), "" if len(problems) == 1 else "s"))
    if unmapped:
        warnings.append("%d alarms have severities outside the priority map" % unmapped)

    figures = {
        "alarms": int(total),
        "rows": int(r.rows_total),
        "first": _stamp(a_t[0], tz) if total else None,
        "last": _stamp(a_t[-1], tz) if total else None,
        "span_start": _stamp(span.start, tz) if r.log_spans or s0 is not None else None,
        "span_end": _stamp(span.end, tz) if r.log_spans or s1 is not None else None,
        "covered_days": covered_days,
        "periods": int(len(starts10)),
        "consoles": len(console_rates),
        "alarms_per_10min": plant["alarms_per_10min"],
        "alarms_per_hour": plant["alarms_per_hour"],
        "alarms_per_day": plant["alarms_per_day"],
        "peak_10min": plant["peak_10min"],
        "peak_10min_at": _stamp(plant["peak_10min_at"], tz),
        "floods": plant["floods"],
        "console_floods": int(len(floods_df)),
        "flood_time_share": plant["flood_time_share"],
        "share_10min_over_10": plant["share_10min_over_10"],
        "share_hours_over_30": plant["share_hours_over_30"],
        "top10_share": top_share,
        "chattering_alarms": int(len(chatter)),
        "chattering_tags": int(chatter["tagName"].nunique()) if len(chatter) else 0,
        "chattering_episodes": int(chatter["episodes"].sum()) if len(chatter) else 0,
        "fleeting_alarms": life["fleeting_alarms"],
        "stale_alarms": life["stale_alarms"],
        "stale_alarms_max_per_day": stale_max_day,
        "standing_alarms_max": life["standing_max"],
        "standing_alarms_avg": life["standing_avg"],
        "standing_at_end": life["standing_at_end"],
        "unacknowledged_at_end": life["unacknowledged_at_end"],
        "realarms": life["realarms"],
        "priority_low": band_share["low"],
        "priority_medium": band_share["medium"],
        "priority_high": band_share["high"],
        "priority_unmapped": unmapped / total if total else 0.0,
        "duplicates_removed": int(r.dup_removed),
        "rows_without_time": int(r.rows_no_time),
        "rows_outside_span": rows_outside,
        "gaps": len(span.gaps),
        "problems": len(problems),
        "time_zone": tz,
    }
    targets = {}
    for name, (limit, how, meaning, src) in TARGETS.items():
        fig = "alarms_per_10min" if name == "alarms_per_10min_max" else name
        value, judged = figures[fig], None
        if name in PER_CONSOLE and consoles and console_rates:
            judged, cr = max(console_rates.items(), key=lambda kv: kv[1][fig])
            value = cr[fig]
        targets[name] = {"value": value, "target": limit, "comparison": how, "meaning": meaning,
                         "source": src, "passed": _pass(how, limit, value,
                                                        p["priority_tolerance"]),
                         "console": judged}
    problems_df = pd.DataFrame(problems) if problems else pd.DataFrame(
        columns=["source", "row", "column", "severity", "message"])
    return {"figures": figures, "targets": targets, "parameters": p, "warnings": warnings,
            "rate": rate, "console_rate": console_rate, "floods": floods_df, "bad_actors": bad,
            "chattering": chatter, "priority_mix": mix, "stale": life["stale"],
            "fleeting": life["fleeting"], "ack_times": life["ack_times"],
            "related_pairs": related, "daily": daily, "monthly": monthly,
            "consoles": consoles_df, "gaps": pd.DataFrame(
                [{"start": _stamp(g0, tz), "end": _stamp(g1, tz), "hours": (g1 - g0) / HOUR}
                 for g0, g1 in span.gaps], columns=["start", "end", "hours"]),
            "comparison": comparison, "standing": life["standing"], "problems": problems_df}


def _parameters(given):
    """The rules the figures are computed with: alarm_kpis' parameters (given: name -> value,
    the others at alarm_kpis' defaults, the one place they are written), checked and in the
    types the computations use."""
    import inspect
    known = inspect.signature(alarm_kpis).parameters
    unknown = sorted(set(given) - set(known) | (set(given) & {"df", "problems"}))
    if unknown:
        raise TypeError("unknown parameter %s (alarm_kpis takes %s)" % (
            ", ".join(unknown), ", ".join(n for n in known if n not in ("df", "problems"))))
    a = {n: v.default for n, v in known.items() if n not in ("df", "problems")}
    a.update(given)
    priorities = dict(DEFAULT_PRIORITIES if a["priorities"] is None else a["priorities"])
    consoles = a["consoles"]
    if isinstance(consoles, dict):
        consoles = list(consoles.items())
    consoles = [(str(pat), str(name)) for pat, name in (consoles or [])]
    annunciated = a["annunciated"]
    p = {
        "annunciated": annunciated if callable(annunciated) else list(annunciated or ["ALM"]),
        "acknowledged": list(a["acknowledged"]), "returned": list(a["returned"]),
        "priorities": priorities, "priority_direction": priority_direction(priorities),
        "priority_tolerance": float(a["priority_tolerance"]), "consoles": consoles,
        "start": a["start"], "end": a["end"], "tz": a["tz"], "dedupe": bool(a["dedupe"]),
        "min_gap": pd.Timedelta(a["min_gap"]), "flood_above": int(a["flood_above"]),
        "flood_ends_below": int(a["flood_ends_below"]), "hour_above": int(a["hour_above"]),
        "chatter_count": int(a["chatter_count"]),
        "chatter_window": pd.Timedelta(a["chatter_window"]),
        "fleeting_under": pd.Timedelta(a["fleeting_under"]),
        "stale_after": pd.Timedelta(a["stale_after"]),
        "related_within": pd.Timedelta(a["related_within"]),
        "related_min": int(a["related_min"]), "top": int(a["top"]),
        "min_days": float(a["min_days"]),
    }
    if p["chatter_count"] < 1 or p["flood_above"] < 0 or p["top"] < 0:
        raise ValueError("chatter_count must be at least 1, flood_above and top at least 0")
    return p


def _prepare(df, p):
    """The rows as arrays, whatever the span: times (nanoseconds, UTC with tz), which rows are
    kept (a usable time, not a duplicate), alarm identities (codes into ident), each row's
    console and transition, the logs' spans and the gaps between them."""
    tz = p["tz"]
    want = ["timestamp", "transType", "tagName", "alarmType", "threshNum", "severity",
            "tagValue", "threshVal", "threshLabel", "dstFlag", "userId", "userStn", "militime",
            "source"]
    pdf = _to_pandas(df, want)
    for c in ("timestamp", "transType", "tagName", "alarmType", "threshNum", "severity"):
        if c not in pdf.columns:
            raise KeyError("alarm_kpis needs the column %r (it has %s)"
                           % (c, ", ".join(map(str, pdf.columns))))
    if tz is not None and "dstFlag" not in pdf.columns:
        raise KeyError("tz needs the column 'dstFlag' to place the autumn hour")
    pdf = pdf.reset_index(drop=True)
    r = SimpleNamespace()
    r.rows_total = rows_total = len(pdf)

    # Times.
    ts = pd.to_datetime(pdf["timestamp"])
    if getattr(ts.dt, "tz", None) is not None:
        ts = ts.dt.tz_convert("UTC").dt.tz_localize(None) if tz is not None else \
            ts.dt.tz_localize(None)
        aware_input = True
    else:
        aware_input = False
    nat = ts.isna().to_numpy()
    rows_no_time = int(nat.sum())
    if tz is not None and not aware_input:
        t_all, unplaced = _localize(ts.to_numpy(dtype="datetime64[ns]"),
                                    _texts(pdf["dstFlag"]), tz)
        rows_no_time += unplaced
        nat = t_all == np.iinfo("int64").min
    else:
        t_all = ts.to_numpy(dtype="datetime64[ns]").view("int64")
    r.t_all = t_all
    r.rows_no_time = rows_no_time

    source = _texts(pdf["source"]) if "source" in pdf.columns else np.full(rows_total, "",
                                                                            dtype=object)
    trans = _texts(pdf["transType"])
    tag = _texts(pdf["tagName"])
    atype = _numbers(pdf["alarmType"])
    thresh = _numbers(pdf["threshNum"])
    r.sev = _numbers(pdf["severity"])

    keep = ~nat
    # Duplicates across logs: only logs whose spans overlap can share rows.
    r.dup_removed = 0
    sources = pd.unique(source[keep])
    if p["dedupe"] and len(sources) > 1:
        r.dup_removed, drop = _duplicates(pdf, keep, t_all, source, sources)
        keep &= ~drop
    r.keep = keep

    # The logs' spans and the gaps between them.
    t_kept = t_all[keep]
    log_spans = []
    if len(t_kept):
        g = pd.DataFrame({"s": source[keep], "t": t_kept}).groupby("s", sort=False)["t"]
        log_spans = sorted(zip(g.min().to_numpy(), g.max().to_numpy()))
    r.log_spans = log_spans
    r.gaps = _gaps(log_spans, p["min_gap"].value)

    # Alarm identities and consoles.
    tag_codes, tag_names = pd.factorize(tag)
    type_codes, _ = pd.factorize(atype)
    thresh_codes, _ = pd.factorize(thresh)
    combined = ((tag_codes.astype("int64") * (type_codes.max(initial=0) + 2) + type_codes + 1)
                * (thresh_codes.max(initial=0) + 2) + thresh_codes + 1)
    codes, _ = pd.factorize(combined)
    r.codes = np.asarray(codes, dtype="int64")
    first_row = np.unique(r.codes, return_index=True)[1]
    ident = pd.DataFrame({
        "tagName": tag[first_row],
        "alarmType": pd.Series(atype[first_row]).round().astype("Int64"),
        "threshNum": pd.Series(thresh[first_row]).round().astype("Int64")})
    if p["consoles"]:
        per_name = _console_map(np.asarray(tag_names, dtype=object), p["consoles"])
        r.console = np.asarray([per_name[x] for x in tag_names], dtype=object)[tag_codes] \
            if len(tag_names) else np.zeros(0, dtype=object)
        ident["console"] = [per_name[x] for x in ident["tagName"]]
        r.code_console = ident["console"].to_numpy(dtype=object)
    else:
        r.console = np.full(rows_total, PLANT, dtype=object)
        r.code_console = np.full(len(ident), PLANT, dtype=object)
    r.ident = ident

    if callable(p["annunciated"]):
        r.ann = np.asarray(p["annunciated"](pdf), dtype=bool)
    else:
        r.ann = _in(trans, p["annunciated"])
    r.is_ack = _in(trans, p["acknowledged"])
    r.is_rtn = _in(trans, p["returned"])
    return r


def _span_of(r, p, end_ns=None):
    """The span analysed (start/end of p, or the logs' first and last rows; end_ns, when
    given, ends it instead), with the gaps; the clock's origin; the parsed start and end."""
    tz = p["tz"]
    s0 = _parse_when(p["start"], tz)
    s1 = _parse_when(p["end"], tz) if end_ns is None else _stamp(end_ns, tz)
    log_spans = r.log_spans
    span_start = _ns(s0) if s0 is not None else (int(min(a for a, _ in log_spans))
                                                 if log_spans else 0)
    span_end = _ns(s1) if s1 is not None else (int(max(b for _, b in log_spans)) + 1
                                               if log_spans else 0)
    if span_end < span_start:
        raise ValueError("end %s is before start %s" % (s1, s0))
    span = _Span(span_start, span_end, r.gaps)
    return span, _clock_origin(span_start, tz), s0, s1


def _alarms_inside(r, inside):
    """The annunciated alarms inside the span in time order: times, codes, severities,
    consoles."""
    sel = inside & r.ann
    order = np.argsort(r.t_all[sel], kind="stable")
    return (r.t_all[sel][order], r.codes[sel][order], r.sev[sel][order],
            r.console[sel][order])


def _console_names(p, a_console):
    """The consoles in the map's order, then "(none)" when some alarms match no pattern;
    without a map the one console "plant"."""
    if not p["consoles"]:
        return [PLANT]
    names = list(dict.fromkeys(c for _, c in p["consoles"]))
    if (a_console == "(none)").any():
        names.append("(none)")
    return names


def _bad_actors(a_code, a_sev, ident, top, priorities):
    """The most frequent alarms of a_code, most first (the top rows), the share of the 10 most
    frequent (the standard's figure, whatever top is) and the alarms per code."""
    total = len(a_code)
    per_code = np.bincount(a_code, minlength=len(ident)) if total else np.zeros(len(ident),
                                                                                 dtype="int64")
    bad = ident.copy()
    bad["alarms"] = per_code
    bad = bad[bad["alarms"] > 0]
    bad = bad.sort_values(["alarms", "tagName", "alarmType", "threshNum"],
                          ascending=[False, True, True, True], kind="stable")
    top_share = float(bad["alarms"].head(10).sum() / total) if total else 0.0
    bad = bad.head(top).copy()
    first_sev = _first_severity(a_code, a_sev, len(ident))
    bad["priority"] = [_band(first_sev[c], priorities) for c in bad.index]
    bad = bad.reset_index(drop=True)
    bad["share"] = bad["alarms"] / total if total else 0.0
    bad["cumulative_share"] = bad["share"].cumsum()
    return bad, top_share, per_code


def _band_shares(mix):
    """Each band's share of the mapped alarms of a priority-mix table, and the mapped count."""
    mapped = int(mix.loc[mix["priority"] != "unmapped", "alarms"].sum())
    return {b: float(mix.loc[mix["priority"] == b, "alarms"].sum() / mapped) if mapped
            else 0.0 for b in BANDS}, mapped


def _console_table(console_rates, a_console, a_code, a_sev, act, span, ident, chatter, life, p):
    """One row per console: its rates and floods, its alarms standing at the end and at most,
    its stale and chattering alarms, its most frequent alarm and its priority mix."""
    tz = p["tz"]
    act_console = ident["console"].to_numpy(dtype=object)[act.code] if p["consoles"] else \
        np.full(len(act.code), PLANT, dtype=object)
    stale_mask = _stale(act, span.end, p)
    chat_console = chatter["console"].to_numpy(dtype=object) if p["consoles"] else \
        np.full(len(chatter), PLANT, dtype=object)
    rows = []
    for name, cr in console_rates.items():
        row = {"console": name, **{k: v for k, v in cr.items() if not k.startswith("_")}}
        row["peak_10min_at"] = _stamp(row["peak_10min_at"], tz)
        mine = act_console == name
        _, level = _standing_level(act.start[mine], act.end[mine], act.returned[mine])
        row["standing_max"] = int(level.max()) if len(level) else 0
        row["standing_at_end"] = int((mine & ~act.returned).sum())
        row["stale_alarms"] = int(len(np.unique(act.code[mine & stale_mask])))
        row["chattering_alarms"] = int((chat_console == name).sum())
        alarms = a_console == name
        bad, _, _ = _bad_actors(a_code[alarms], a_sev[alarms], ident, 1, p["priorities"])
        row["top_alarm"] = {"tagName": bad["tagName"][0],
                            "alarmType": _int_or_none(bad["alarmType"][0]),
                            "threshNum": _int_or_none(bad["threshNum"][0]),
                            "alarms": int(bad["alarms"][0])} if len(bad) else None
        shares, _ = _band_shares(_priority_mix(a_sev[alarms], p["priorities"],
                                               int(alarms.sum())))
        for b in BANDS:
            row["priority_" + b] = shares[b]
        rows.append(row)
    return pd.DataFrame(rows, columns=[
        "console", "alarms", "alarms_per_10min", "alarms_per_hour", "alarms_per_day",
        "peak_10min", "peak_10min_at", "floods", "flood_time_share", "share_10min_over_10",
        "share_hours_over_30", "standing_max", "standing_at_end", "stale_alarms",
        "chattering_alarms", "top_alarm"] + ["priority_" + b for b in BANDS])


def target_passed(name, value, tolerance=0.05):
    """Whether value meets the published target of the figure name (TARGETS); None without a
    value. tolerance: how far a priority band's share may be from the guidance."""
    limit, how = TARGETS[name][:2]
    return _pass(how, limit, value, tolerance)


def _pass(how, limit, value, tolerance):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    if how == "<=":
        return bool(value <= limit)
    if how == "<":
        return bool(value < limit)
    return bool(abs(value - limit) <= tolerance + 1e-9)


def _band(severity, priorities):
    if severity is None or (isinstance(severity, float) and math.isnan(severity)):
        return "unmapped"
    return priorities.get(int(severity), "unmapped")


def _bands(severities, priorities):
    """The bands of an array of severities (float, NaN for missing)."""
    values = np.unique(severities[~np.isnan(severities)]) if len(severities) else []
    out = np.full(len(severities), "unmapped", dtype=object)
    for v in values:
        out[severities == v] = priorities.get(int(v), "unmapped")
    return out


def _first_severity(codes, sev, n):
    out = np.full(n, np.nan)
    if len(codes):
        rev = slice(None, None, -1)
        out[codes[rev]] = sev[rev]  # the first alarm's severity wins
    return out


def _priority_mix(a_sev, priorities, total):
    s = pd.Series(a_sev)
    counts = s.value_counts(dropna=False).sort_index()
    rows = []
    for severity, n in counts.items():
        sv = None if pd.isna(severity) else int(severity)
        rows.append({"severity": sv, "priority": _band(sv, priorities), "alarms": int(n),
                     "share": n / total if total else 0.0})
    return pd.DataFrame(rows, columns=["severity", "priority", "alarms", "share"])


def _console_map(tags, consoles):
    out = {}
    if not consoles:
        return out
    for x in pd.unique(tags):
        for pat, name in consoles:
            if fnmatch.fnmatchcase(x, pat):
                out[x] = name
                break
        else:
            out[x] = "(none)"
    return out


def _gaps(log_spans, min_gap):
    gaps = []
    if not log_spans:
        return gaps
    reach = log_spans[0][1]
    for a, b in log_spans[1:]:
        if a - reach > min_gap:
            gaps.append((int(reach), int(a)))
        reach = max(reach, b)
    return gaps


def _duplicates(pdf, keep, t_all, source, sources):
    """Rows repeated in another log: (count, mask of rows to drop). Only times where two logs'
    spans overlap are compared; within each log repeats are kept (the n-th copy of a row in a
    log matches the n-th copy in another)."""
    frame = pd.DataFrame({"s": source[keep], "t": t_all[keep]})
    spans = frame.groupby("s", sort=False)["t"].agg(["min", "max"]).sort_values("min")
    overlaps = []
    reach = None
    for _, row in spans.iterrows():
        if reach is not None and row["min"] <= reach:
            overlaps.append((row["min"], min(row["max"], reach)))
        reach = row["max"] if reach is None else max(reach, row["max"])
    drop = np.zeros(len(pdf), dtype=bool)
    if not overlaps:
        return 0, drop
    cand = np.zeros(len(pdf), dtype=bool)
    for a, b in overlaps:
        cand |= keep & (t_all >= a) & (t_all <= b)
    idx = np.flatnonzero(cand)
    content = pdf.iloc[idx].drop(columns=["source"], errors="ignore")
    content = content.assign(_t=t_all[idx])
    # Rows grouped by a 64-bit hash of their content; each row found a copy of is compared
    # with it column by column below, so a collision of hashes drops nothing.
    group, _ = pd.factorize(pd.util.hash_pandas_object(content, index=False).to_numpy())
    src, _ = pd.factorize(source[idx])
    order = np.lexsort((np.arange(len(idx)), src, group))
    g = group[order].astype("int64") * (int(src.max(initial=0)) + 1) + src[order]
    pos = np.arange(len(g))
    run_start = np.maximum.accumulate(np.where(np.r_[True, g[1:] != g[:-1]], pos, 0))
    nth = pos - run_start  # the n-th copy of the content in its log
    key = group[order].astype("int64") * (int(nth.max(initial=0)) + 1) + nth
    _, first, inverse = np.unique(key, return_index=True, return_inverse=True)
    kept = first[inverse]
    dup = kept != pos  # a copy of a row of an earlier log
    rows, twins = order[dup], order[kept[dup]]
    same = np.ones(len(rows), dtype=bool)
    for c in content.columns:
        col = content[c].to_numpy(dtype=object) if content[c].dtype == object or isinstance(
            content[c].dtype, pd.CategoricalDtype) else content[c].to_numpy()
        a, b = col[rows], col[twins]
        same &= np.asarray((a == b) | (pd.isna(a) & pd.isna(b)), dtype=bool)
    drop[idx[rows[same]]] = True
    return int(same.sum()), drop


def _flood_table(floods, a_t, a_code, ident, tz):
    tags = ident["tagName"].to_numpy()
    types = ident["alarmType"].to_numpy()
    threshes = ident["threshNum"].to_numpy()

    def one(c, **more):
        return {"tagName": tags[c], "alarmType": _int_or_none(types[c]),
                "threshNum": _int_or_none(threshes[c]), **more}

    rows = []
    for s, e, ongoing in floods:
        i0 = np.searchsorted(a_t, s, side="left")
        i1 = np.searchsorted(a_t, e, side="left")
        codes = a_code[i0:i1]
        distinct, counts = np.unique(codes, return_counts=True)
        order = np.lexsort((distinct, -counts))[:3]
        rows.append({
            "start": _stamp(s, tz), "end": _stamp(e, tz), "minutes": (e - s) / 60e9,
            "alarms": int(len(codes)), "distinct": int(len(distinct)),
            "first": one(int(codes[0])) if len(codes) else None,
            "top": [one(int(distinct[j]), alarms=int(counts[j])) for j in order],
            "ongoing": bool(ongoing)})
    return pd.DataFrame(rows, columns=["start", "end", "minutes", "alarms", "distinct", "first",
                                       "top", "ongoing"])


def _int_or_none(v):
    return None if v is None or pd.isna(v) else int(v)


def _activations(r, inside):
    """Activations per alarm from its ALM/ACK/RTN rows inside the span: an activation starts
    with an ALM while the alarm is not active (a later ALM before its RTN is a re-alarm), is
    acknowledged by the first ACK after it and ends with the next RTN. Returns the rows in
    (alarm, time) order with their kinds and states, and per activation its start, code,
    severity, end and acknowledgement (NEVER when none yet)."""
    t_all, codes = r.t_all, r.codes
    sel = inside & (r.ann | r.is_ack | r.is_rtn)
    idx = np.flatnonzero(sel)
    o = np.lexsort((t_all[idx], codes[idx]))
    idx = idx[o]
    c = codes[idx]
    t = t_all[idx]
    kind = np.where(r.ann[idx], 0, np.where(r.is_rtn[idx], 2, 1))  # 0 ALM, 1 ACK, 2 RTN
    n = len(idx)
    new_code = np.ones(n, dtype=bool)
    new_code[1:] = c[1:] != c[:-1]

    # Active state after each ALM/RTN row, carried over ACK rows, per alarm.
    # Rows are sorted by alarm: the last row at or before each one that set the state, not
    # looking past the alarm's first row.
    pos = np.arange(n)
    state = np.where(kind == 0, 1.0, np.where(kind == 2, 0.0, np.nan))
    setter = np.maximum.accumulate(np.where(~np.isnan(state) | new_code, pos, 0)) if n else pos
    st = state[setter]
    prev_state = np.concatenate(([np.nan], st[:-1]))
    prev_state[new_code] = np.nan
    is_alm = kind == 0
    realarm = is_alm & (prev_state == 1.0)
    act_start = is_alm & ~realarm
    act_end = (kind == 2) & (prev_state == 1.0)
    act_id = np.cumsum(act_start) - 1
    # Rows of an alarm before its first activation belong to none.
    owner_code = np.where(act_id >= 0, c[np.flatnonzero(act_start)][np.maximum(act_id, 0)]
                          if act_start.any() else -1, -1)
    valid = (act_id >= 0) & (owner_code == c)
    n_act = int(act_start.sum())
    a_end = np.full(n_act, NEVER)
    ends = valid & act_end
    a_end[act_id[ends]] = t[ends]
    a_ack = np.full(n_act, NEVER)
    acks = valid & (kind == 1)
    if acks.any():
        ai = act_id[acks]
        at = t[acks]
        first = np.unique(ai, return_index=True)[1]
        a_ack[ai[first]] = at[first]
    return SimpleNamespace(
        n=n, c=c, kind=kind, pos=pos, new_code=new_code, st=st, is_alm=is_alm,
        realarms=int(realarm.sum()), start=t[act_start], code=c[act_start],
        sev=r.sev[idx][act_start], end=a_end, ack=a_ack, returned=a_end != NEVER,
        acked=a_ack != NEVER)


def _durations(act, span_end):
    """Each activation's time active: to its return, or to the span's end when still
    active."""
    return np.where(act.returned, act.end - act.start, span_end - act.start)


def _stale(act, span_end, p):
    """The activations active longer than stale_after (by the span's end)."""
    return _durations(act, span_end) > p["stale_after"].value


def _standing_level(start, end, returned):
    """Alarms active at once: the times it changes and the level from each on."""
    ev_t = np.concatenate((start, end[returned]))
    ev_d = np.concatenate((np.ones(len(start), dtype="int64"),
                           -np.ones(int(returned.sum()), dtype="int64")))
    o = np.argsort(ev_t, kind="stable")
    return ev_t[o], np.cumsum(ev_d[o])


def _life_cycles(act, span, origin, p, tz, ident, priorities):
    """Stale and fleeting alarms, times to acknowledge and to return, standing alarms over
    time and at the end, of the activations act."""
    a_start, a_code, a_sev, a_end, a_ack = act.start, act.code, act.sev, act.end, act.ack
    returned, acked = act.returned, act.acked
    dur = _durations(act, span.end)
    stale_ns = p["stale_after"].value
    stale_mask = _stale(act, span.end, p)
    fleet_mask = returned & (dur < p["fleeting_under"].value)

    def table(mask, extra):
        rows = ident.iloc[a_code[mask]].reset_index(drop=True).copy()
        for k, v in extra.items():
            rows[k] = v
        return rows

    stale = table(stale_mask, {
        "priority": _bands(a_sev[stale_mask], priorities),
        "raised": [_stamp(v, tz) for v in a_start[stale_mask]],
        "returned": [_stamp(v, tz) if r else None
                     for v, r in zip(a_end[stale_mask], returned[stale_mask])],
        "hours_active": dur[stale_mask] / HOUR,
        "still_active": ~returned[stale_mask],
        "acknowledged": acked[stale_mask]})
    stale = stale.sort_values("hours_active", ascending=False, kind="stable") \
        .reset_index(drop=True)

    if fleet_mask.any():
        fl = pd.DataFrame({"code": a_code[fleet_mask], "ms": dur[fleet_mask] / 1e6})
        g = fl.groupby("code")["ms"].agg(["size", "min", "median"])
        acts = np.bincount(a_code, minlength=len(ident))
        fleeting = ident.iloc[g.index].reset_index(drop=True).copy()
        fleeting["fleeting"] = g["size"].to_numpy()
        fleeting["activations"] = acts[g.index]
        fleeting["shortest_ms"] = g["min"].to_numpy()
        fleeting["median_ms"] = g["median"].to_numpy()
        fleeting = fleeting.sort_values(["fleeting", "tagName"], ascending=[False, True]) \
            .reset_index(drop=True)
    else:
        fleeting = ident.iloc[:0].copy()
        for col in ("fleeting", "activations", "shortest_ms", "median_ms"):
            fleeting[col] = pd.Series(dtype="float64")

    # Time to acknowledge and to return, per priority band.
    bands = _bands(a_sev, priorities)
    ack_rows = []
    for b in list(BANDS) + sorted(set(bands) - set(BANDS)):
        m = bands == b
        if not m.any() and b not in BANDS:
            continue
        ack_s = (a_ack[m & acked] - a_start[m & acked]) / 1e9
        rtn_s = (a_end[m & returned] - a_start[m & returned]) / 1e9
        ack_rows.append({"priority": b, "count": int(m.sum()), "acknowledged": int(len(ack_s)),
                         "median_s": _quantile(ack_s, 0.5), "p90_s": _quantile(ack_s, 0.9),
                         "returned": int(len(rtn_s)), "return_median_s": _quantile(rtn_s, 0.5),
                         "return_p90_s": _quantile(rtn_s, 0.9)})
    ack_times = pd.DataFrame(ack_rows, columns=[
        "priority", "count", "acknowledged", "median_s", "p90_s", "returned",
        "return_median_s", "return_p90_s"])

    # Standing alarms over time: +1 at an activation's start, -1 at its return.
    ev_t, level = _standing_level(a_start, a_end, returned)
    standing_max = int(level.max()) if len(level) else 0
    covered = span.covered()
    if len(ev_t):
        durs = np.diff(np.concatenate((ev_t, [span.end])))
        standing_avg = float((level * np.maximum(durs, 0)).sum() / covered) if covered else 0.0
    else:
        standing_avg = 0.0
    # Per hour: the most alarms active at once, for the chart.
    hours = np.arange(origin + (span.start - origin) // HOUR * HOUR, span.end, HOUR,
                      dtype="int64") if span.end > span.start else np.zeros(0, dtype="int64")
    if len(hours) and len(ev_t):
        at_start = np.concatenate(([0], level))[np.searchsorted(ev_t, hours, side="right")]
        hmax = at_start.copy()
        hb = np.searchsorted(hours, ev_t, side="right") - 1
        okh = hb >= 0
        np.maximum.at(hmax, hb[okh], level[okh])
    else:
        hmax = np.zeros(len(hours), dtype="int64")
    standing = pd.Series(hmax, index=_index(hours, tz), name="standing")

    # Stale alarms present per day: an activation is stale from stale_after on, until it
    # returns (or the span ends).
    st_from = a_start[stale_mask] + stale_ns
    st_to = np.where(returned[stale_mask], a_end[stale_mask], span.end)

    # At the end of the data: the last ALM of an alarm without a later ACK.
    n, c, pos, kind = act.n, act.c, act.pos, act.kind
    last_row = np.ones(n, dtype=bool)
    last_row[:-1] = c[1:] != c[:-1]
    unacked = 0
    if n:
        first_of_alarm = np.maximum.accumulate(np.where(act.new_code, pos, 0))
        last_alm = np.maximum.accumulate(np.where(act.is_alm, pos, -1))
        last_ack = np.maximum.accumulate(np.where(kind == 1, pos, -1))
        # Positions before the alarm's first row belong to another alarm: none.
        last_alm = np.where(last_alm >= first_of_alarm, last_alm, -1)
        last_ack = np.where(last_ack >= first_of_alarm, last_ack, -1)
        unacked = int(((last_alm > last_ack) & (last_alm >= 0) & last_row).sum())

    return {
        "stale": stale, "fleeting": fleeting, "ack_times": ack_times, "standing": standing,
        "stale_alarms": int(len(np.unique(a_code[stale_mask]))),
        "fleeting_alarms": int(len(fleeting)),
        "standing_max": standing_max, "standing_avg": standing_avg,
        "standing_at_end": int((~returned).sum()), "unacknowledged_at_end": unacked,
        "realarms": act.realarms, "_standing_days": (ev_t, level),
        "_stale_days": (st_from, st_to),
    }


def _related(a_t, a_code, ident, per_code, p):
    """Pairs (A, then B) of different alarms, B within related_within after A."""
    cols = ["tagName", "alarmType", "threshNum", "then_tagName", "then_alarmType",
            "then_threshNum", "count", "share_of_first"]
    n = len(a_t)
    lag = p["related_within"].value
    if n < 2 or lag <= 0:
        return pd.DataFrame(columns=cols)
    reach = np.searchsorted(a_t, a_t + lag, side="right")
    most = int((reach - np.arange(n)).max()) - 1
    most = min(most, 200)  # a burst wider than that adds no pair worth telling
    m = len(ident)
    parts = []
    for d in range(1, most + 1):
        i = np.flatnonzero(np.arange(n) + d < reach)
        if len(i) == 0:
            break
        a, b = a_code[i], a_code[i + d]
        k = a[a != b] * m + b[a != b]
        if len(k):
            parts.append(pd.Series(k).value_counts())
    if not parts:
        return pd.DataFrame(columns=cols)
    counts = pd.concat(parts).groupby(level=0).sum()
    counts = counts[counts >= p["related_min"]]
    if counts.empty:
        return pd.DataFrame(columns=cols)
    keys = counts.index.to_numpy()
    first, then = keys // m, keys % m
    out = pd.DataFrame({
        "tagName": ident["tagName"].to_numpy()[first],
        "alarmType": ident["alarmType"].to_numpy()[first],
        "threshNum": ident["threshNum"].to_numpy()[first],
        "then_tagName": ident["tagName"].to_numpy()[then],
        "then_alarmType": ident["alarmType"].to_numpy()[then],
        "then_threshNum": ident["threshNum"].to_numpy()[then],
        "count": counts.to_numpy(),
        "share_of_first": counts.to_numpy() / per_code[first],
    })
    return out.sort_values(["count", "tagName", "then_tagName"],
                           ascending=[False, True, True]).head(p["top"]).reset_index(drop=True)


def _daily(a_t, span, tz, floods, standing, stale, origin):
    cols = ["date", "hours", "alarms", "alarms_per_10min", "peak_10min", "floods",
            "flood_minutes", "standing_max", "standing_avg", "stale"]
    if span.end <= span.start:
        return pd.DataFrame(columns=cols)
    day_starts = np.arange(origin, span.end, DAY, dtype="int64")
    if tz is not None:
        # Calendar days in the zone: 23 or 25 hours at the changes of time.
        first = _stamp(origin, tz).normalize()
        last = _stamp(span.end - 1, tz).normalize()
        days = pd.date_range(first, last, freq="D")
        day_starts = days.tz_convert("UTC").tz_localize(None).asi8
    ends = np.concatenate((day_starts[1:], [max(span.end, day_starts[-1] + 1)]))
    d_of = np.searchsorted(day_starts, a_t, side="right") - 1
    alarms = np.bincount(d_of[d_of >= 0], minlength=len(day_starts))[:len(day_starts)] \
        if len(a_t) else np.zeros(len(day_starts), dtype="int64")
    fwd = _windows_forward(a_t, W10) if len(a_t) else np.zeros(0, dtype="int64")
    peak = np.zeros(len(day_starts), dtype="int64")
    if len(a_t):
        np.maximum.at(peak, d_of[d_of >= 0], fwd[d_of >= 0])
    fl_n = np.zeros(len(day_starts), dtype="int64")
    fl_min = np.zeros(len(day_starts))
    for s, e, _ in floods:
        d = np.searchsorted(day_starts, s, side="right") - 1
        if d >= 0:
            fl_n[d] += 1
        k = max(d, 0)
        while k < len(day_starts) and day_starts[k] < e:
            fl_min[k] += max(0, min(e, ends[k]) - max(s, day_starts[k])) / 60e9
            k += 1
    ev_t, level = standing
    smax = np.zeros(len(day_starts), dtype="int64")
    savg = np.zeros(len(day_starts))
    if len(ev_t):
        lv = np.concatenate(([0], level))
        at_start = lv[np.searchsorted(ev_t, day_starts, side="right")]
        smax = at_start.copy()
        de = np.searchsorted(day_starts, ev_t, side="right") - 1
        ok = de >= 0
        np.maximum.at(smax, de[ok], level[ok])
        # Time-weighted average: integrate the level over each day.
        pts = np.concatenate((ev_t, day_starts))
        o = np.argsort(pts, kind="stable")
        pts = pts[o]
        lev = lv[np.searchsorted(ev_t, pts, side="right")]
        dur = np.diff(np.concatenate((pts, [ends[-1]])))
        dd = np.searchsorted(day_starts, pts, side="right") - 1
        ok = dd >= 0
        np.add.at(savg, dd[ok], lev[ok] * np.maximum(dur[ok], 0))
        savg = savg / np.maximum(ends - day_starts, 1)
    st_from, st_to = stale
    stale_n = np.zeros(len(day_starts), dtype="int64")
    for a, b in zip(st_from, st_to):
        lo = max(np.searchsorted(day_starts, a, side="right") - 1, 0)
        hi = np.searchsorted(day_starts, b - 1, side="right") - 1
        if hi >= lo and a < b:
            stale_n[lo:hi + 1] += 1
    hours = np.array([span.covered(s, e) / HOUR for s, e in zip(day_starts, ends)])
    out = pd.DataFrame({
        "date": [_stamp(v, tz).date() for v in day_starts], "hours": hours, "alarms": alarms,
        "alarms_per_10min": np.where(hours > 0, alarms / np.maximum(hours * 6, 1e-9), 0.0),
        "peak_10min": peak, "floods": fl_n, "flood_minutes": fl_min, "standing_max": smax,
        "standing_avg": savg, "stale": stale_n})
    return out[out["hours"] > 0].reset_index(drop=True)


def _comparison(t_all, alarm_rows, codes, span, log_spans, gaps, origin, p, tz):
    """The analysed period against the previous one of the same length: the rows before the
    span when the frame holds them, else the span's second half against its first."""
    length = span.end - span.start
    cols = ["figure", "this_period", "previous_period", "change"]
    if length <= 0:
        return pd.DataFrame(columns=cols)
    earliest = min((a for a, _ in log_spans), default=span.start)
    if earliest < span.start:
        this = (span.start, span.end)
        # Before the first log there is no data: that time is not covered.
        prev = (max(span.start - length, earliest), span.start)
        label = "the span against the same length before it (as far as the logs reach)"
    else:
        mid = span.start + length // 2
        this = (mid, span.end)
        prev = (span.start, mid)
        label = "the span's second half against its first (the logs hold nothing before it)"
    out = []
    figs = {}
    for name, (lo, hi) in (("this", this), ("prev", prev)):
        m = alarm_rows & (t_all >= lo) & (t_all < hi)
        o = np.argsort(t_all[m], kind="stable")
        a = t_all[m][o]
        cs = codes[m][o]
        sp = _Span(lo, hi, gaps)
        r = _rates(a, sp, origin, p)
        ol = np.lexsort((a, cs))
        chat = _chattering(cs[ol], a[ol], p["chatter_count"], p["chatter_window"].value)
        r["chattering_alarms"] = len(chat)
        r["covered_days"] = sp.covered() / DAY
        r["from"] = _stamp(lo, tz)
        r["to"] = _stamp(hi, tz)
        figs[name] = r
    for f in ("from", "to", "covered_days", "alarms", "alarms_per_10min", "peak_10min", "floods",
              "flood_time_share", "share_10min_over_10", "chattering_alarms"):
        a, b = figs["this"][f], figs["prev"][f]
        change = None
        if isinstance(a, (int, float, np.integer, np.floating)) and not isinstance(a, bool):
            change = round(float(a) - float(b), 9)
        out.append({"figure": f, "this_period": a, "previous_period": b, "change": change})
    df = pd.DataFrame(out, columns=cols)
    df.attrs["basis"] = label
    return df


def _monthly(daily):
    """The days of the daily table summed by calendar month: hours covered, alarms and their
    average per 10 minutes, the month's peak, its floods and time in flood, the most alarms
    standing and stale on one of its days."""
    cols = ["month", "days", "hours", "alarms", "alarms_per_10min", "peak_10min", "floods",
            "flood_time_share", "standing_max", "stale_max"]
    if daily.empty:
        return pd.DataFrame(columns=cols)
    g = daily.groupby([d.strftime("%Y-%m") for d in daily["date"]], sort=True)
    out = pd.DataFrame({
        "month": g.size().index, "days": g.size().to_numpy(),
        "hours": g["hours"].sum().to_numpy(), "alarms": g["alarms"].sum().to_numpy(),
        "peak_10min": g["peak_10min"].max().to_numpy(), "floods": g["floods"].sum().to_numpy(),
        "standing_max": g["standing_max"].max().to_numpy(),
        "stale_max": g["stale"].max().to_numpy()})
    hours = out["hours"].to_numpy()
    minutes = g["flood_minutes"].sum().to_numpy()
    out["alarms_per_10min"] = np.where(hours > 0, out["alarms"] / np.maximum(hours * 6, 1e-9),
                                       0.0)
    out["flood_time_share"] = np.where(hours > 0, minutes / np.maximum(hours * 60, 1e-9), 0.0)
    return out[cols]


class AlarmMoments:
    """Alarm rows prepared once for the figures at many moments, as a live view asks them:
    ``at(moment)`` gives, per console, what alarm_kpis computes on the rows before that moment
    (with end=moment), by the same rules. Takes alarm_kpis' parameters but ``end``."""

    def __init__(self, df, **kpi_args):
        if "end" in kpi_args:
            raise TypeError("the moment ends the span: pass it to at(), not end=")
        self.parameters = _parameters(kpi_args)
        self._rows = _prepare(df, self.parameters)

    @property
    def newest(self):
        """The time of the newest row with a usable time (None without one)."""
        r = self._rows
        t = r.t_all[r.keep]
        return _stamp(int(t.max()), self.parameters["tz"]) if len(t) else None

    def at(self, moment=None, newest=10):
        """The figures at moment (a Timestamp or ISO text, in the logs' local time or in tz;
        default just after the newest row): a dict of ``at``, ``day_start`` (the calendar day's
        start, local), ``parameters`` and ``consoles``, per console in the map's order a dict
        of ``console``; ``last_10min``, the alarms of the 10 minutes before the moment;
        ``flood``, None or the flood on at the moment (``since``, ``alarms`` so far); the
        ``standing`` alarms (activations not back to normal) oldest first, with
        ``raised``, ``age_s``, ``acknowledged`` and ``stale``; ``stale``, those active over
        stale_after; ``newest``, the newest alarms first; ``bad_actors_today``, the most
        frequent alarms since day_start (the top rows)."""
        r, p = self._rows, self.parameters
        tz = p["tz"]
        if moment is None:
            t = r.t_all[r.keep]
            at_ns = int(t.max()) + 1 if len(t) else 0
        else:
            at_ns = _ns(_parse_when(moment, tz))
        span, _, _, _ = _span_of(r, p, end_ns=at_ns)
        inside = r.keep & (r.t_all >= span.start) & (r.t_all < span.end)
        a_t, a_code, a_sev, a_console = _alarms_inside(r, inside)
        act = _activations(r, inside)
        ident = r.ident
        act_console = r.code_console[act.code]
        stale_mask = _stale(act, span.end, p)
        day0 = _ns(_stamp(at_ns, tz).normalize())
        consoles = []
        for name in _console_names(p, a_console):
            mine = a_console == name
            t = a_t[mine]
            floods = _floods(t, p["flood_above"], p["flood_ends_below"], span.end)
            flood = None
            if floods and floods[-1][2]:
                since = floods[-1][0]
                flood = {"since": _stamp(since, tz),
                         "alarms": int(len(t) - np.searchsorted(t, since, side="left"))}
            # Activations not back to normal: the oldest first.
            open_ = np.flatnonzero((act_console == name) & ~act.returned)
            open_ = open_[np.lexsort((act.code[open_], act.start[open_]))]
            standing = ident.iloc[act.code[open_]].reset_index(drop=True).copy()
            standing["priority"] = _bands(act.sev[open_], p["priorities"])
            standing["raised"] = [_stamp(v, tz) for v in act.start[open_]]
            standing["age_s"] = (at_ns - act.start[open_]) / 1e9
            standing["acknowledged"] = act.acked[open_]
            standing["stale"] = stale_mask[open_]
            last = np.flatnonzero(mine)[::-1][:max(0, int(newest))]
            latest = ident.iloc[a_code[last]].reset_index(drop=True).copy()
            latest.insert(0, "time", [_stamp(v, tz) for v in a_t[last]])
            latest["priority"] = _bands(a_sev[last], p["priorities"])
            today = mine & (a_t >= day0)
            bad, _, _ = _bad_actors(a_code[today], a_sev[today], ident, p["top"],
                                    p["priorities"])
            consoles.append({
                "console": name, "last_10min": int(len(t) - np.searchsorted(t, at_ns - W10)),
                "flood": flood, "standing": standing,
                "stale": standing[standing["stale"]].reset_index(drop=True),
                "newest": latest, "bad_actors_today": bad[[
                    c for c in bad.columns if c not in ("share", "cumulative_share")]]})
        return {"at": _stamp(at_ns, tz), "day_start": _stamp(day0, tz), "parameters": p,
                "alarms": int(len(a_t)), "rows": int(r.rows_total), "consoles": consoles}


def alarm_now(df, at=None, newest=10, **kpi_args):
    """What an operators' lead sees at the moment ``at`` (default just after the newest row)
    of alarm rows: AlarmMoments(df, **kpi_args).at(at, newest)."""
    return AlarmMoments(df, **kpi_args).at(at, newest)
