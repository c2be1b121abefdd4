"""Alarm-management figures of one or more alarm logs, as ANSI/ISA-18.2 and EEMUA 191 define
them: alarm rates per 10 minutes, hour and day, floods, bad actors, chattering alarms and the
priority mix, each beside its published target.

Which rows count: an alarm log has a row per transition of an alarm (ALM: the alarm is raised
and annunciated to the operator, ACK: the operator acknowledged it, RTN: it returned to normal).
Only ALM rows are annunciations, so by default only they are counted; ``annunciated`` takes any
other rule (a function of the DataFrame returning a boolean Series, or a list of transType
values).
"""
import math

import numpy as np
import pandas as pd

__all__ = ["alarm_kpis", "TARGETS", "DEFAULT_PRIORITIES"]

ISA = "ANSI/ISA-18.2-2016, Table 5 (alarm performance metrics)"
EEMUA = "EEMUA 191, 3rd edition (2013)"

#: Published targets: (figure, limit, how it compares, what meeting it means, source).
TARGETS = {
    "alarms_per_10min": (1.0, "<=", "very likely acceptable", ISA),
    "alarms_per_10min_max": (2.0, "<=", "maximum manageable", ISA),
    "alarms_per_hour": (6.0, "<=", "very likely acceptable", ISA),
    "alarms_per_day": (150.0, "<=", "very likely acceptable (about 300 maximum manageable)", ISA),
    "peak_10min": (10.0, "<=", "maximum alarms in 10 minutes", ISA),
    "flood_time_share": (0.01, "<", "less than 1% of the time in flood", ISA),
    "top10_share": (0.05, "<=", "top 10 alarms at most 1%-5% of all", ISA),
    "chattering_tags": (0, "<=", "zero chattering alarms", ISA),
    "priority_low": (0.80, "~", "about 80% low priority", EEMUA),
    "priority_medium": (0.15, "~", "about 15% medium priority", EEMUA),
    "priority_high": (0.05, "~", "about 5% high priority", EEMUA),
}

#: Severity -> priority band of the sample logs and the usual 1-5 scale: 1-2 low, 3 medium,
#: 4-5 high. Pass priorities= to map another scale.
DEFAULT_PRIORITIES = {1: "low", 2: "low", 3: "medium", 4: "high", 5: "high"}

PERIOD = pd.Timedelta(minutes=10)


def _annunciated(df, annunciated):
    if annunciated is None:
        annunciated = ["ALM"]
    if callable(annunciated):
        return annunciated(df)
    return df["transType"].astype(str).str.strip().isin(list(annunciated))


def _to_pandas(df, columns):
    if hasattr(df, "compute") and not isinstance(df, pd.DataFrame):
        return df[columns].compute()
    return df[columns]


def _pass(name, value):
    limit, how = TARGETS[name][0], TARGETS[name][1]
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    if how == "<=":
        return bool(value <= limit)
    if how == "<":
        return bool(value < limit)
    return bool(abs(value - limit) <= 0.05 + 1e-9)  # "about": within 5 percentage points


def _floods(counts, start_above, end_below):
    """Floods in a series of counts per 10-minute period (all periods, zeros included): a flood
    starts in a period with more than start_above alarms and lasts until the first period with
    fewer than end_below, which it does not include."""
    floods = []
    in_flood = False
    for period, n in counts.items():
        if not in_flood and n > start_above:
            in_flood, start, total, periods = True, period, 0, 0
        elif in_flood and n < end_below:
            floods.append((start, period, total, periods))
            in_flood = False
        if in_flood:
            total += int(n)
            periods += 1
    if in_flood:
        floods.append((start, counts.index[-1] + PERIOD, total, periods))
    return pd.DataFrame(floods, columns=["start", "end", "alarms", "periods"])


def _chattering(alarms, count, window):
    """Per tag, the episodes of count or more alarms within window: an episode starts at an
    alarm whose count-1 successors fall within window of it, and goes on while each further
    alarm is within window of the count-1 before it."""
    rows = []
    w = np.int64(window.value)
    for tag, times in alarms.groupby("tagName", observed=True)["timestamp"]:
        t = np.sort(times.to_numpy(dtype="datetime64[ns]").view("int64"))
        n = len(t)
        i = episodes = 0
        in_episodes = 0
        k = count - 1
        while i + k < n:
            if t[i + k] - t[i] <= w:
                j = i + k
                while j + 1 < n and t[j + 1] - t[j + 1 - k] <= w:
                    j += 1
                episodes += 1
                in_episodes += j - i + 1
                i = j + 1
            else:
                i += 1
        if episodes:
            rows.append((tag, episodes, in_episodes, n))
    out = pd.DataFrame(rows, columns=["tagName", "episodes", "alarms_in_episodes", "alarms"])
    return out.sort_values(["episodes", "alarms"], ascending=False, ignore_index=True)


def alarm_kpis(df, annunciated=None, priorities=None, operators=1, flood_above=10,
               flood_ends_below=5, chatter_count=3, chatter_window="60s", top=10):
    """The alarm-management figures of alarm rows (a pandas or dask DataFrame from
    quorvel.read_alarms / quorvel.dask.read_alarms, with ``timestamp``, ``tagName``,
    ``severity`` and ``transType``).

    Parameters: ``annunciated`` selects the rows counted as alarms (default: transType "ALM";
    a list of transType values or a function of the frame); ``priorities`` maps severity to
    "low", "medium" or "high" (default DEFAULT_PRIORITIES: 1-2 low, 3 medium, 4-5 high);
    ``operators`` divides the rates when the logs serve several operator positions; a flood
    starts in a 10-minute period with more than ``flood_above`` alarms and ends with the first
    period below ``flood_ends_below``; a tag chatters with ``chatter_count`` alarms within
    ``chatter_window``.

    Periods are fixed 10-minute periods aligned to the clock, from the one of the first alarm to
    the one of the last; alarms are counted by their timestamp (rows without one are left out).

    Returns a dict: ``figures`` (name -> value), ``targets`` (name -> dict of value, target,
    comparison, meaning, source, passed), and tables as DataFrames: ``rate`` (alarms per period),
    ``floods``, ``bad_actors``, ``chattering``, ``priority_mix``.
    """
    pdf = _to_pandas(df, ["timestamp", "tagName", "severity", "transType"])
    alarms = pdf[_annunciated(pdf, annunciated) & pdf["timestamp"].notna()]
    alarms = alarms.sort_values("timestamp", kind="stable")
    total = len(alarms)
    window = pd.Timedelta(chatter_window)
    priorities = dict(DEFAULT_PRIORITIES if priorities is None else priorities)

    if total:
        periods = alarms["timestamp"].dt.floor("10min")
        index = pd.date_range(periods.iloc[0], periods.iloc[-1], freq="10min")
        rate = periods.value_counts().reindex(index, fill_value=0).sort_index()
    else:
        rate = pd.Series([], dtype="int64", index=pd.DatetimeIndex([]))
    rate.index.name = "period"
    rate.name = "alarms"
    n_periods = len(rate)
    per10 = total / n_periods / operators if n_periods else 0.0
    floods = _floods(rate, flood_above, flood_ends_below) if n_periods else _floods(
        pd.Series([], dtype="int64"), flood_above, flood_ends_below)
    flood_periods = int(floods["periods"].sum()) if len(floods) else 0

    by_tag = alarms.groupby("tagName", observed=True).size().rename("alarms").reset_index()
    by_tag["tagName"] = by_tag["tagName"].astype(str)
    # The most alarms first; ties by name, so the same logs give the same list.
    by_tag = by_tag.sort_values(["alarms", "tagName"], ascending=[False, True], ignore_index=True)
    bad = by_tag.head(top).copy()
    bad["share"] = bad["alarms"] / total if total else 0.0
    bad["cumulative_share"] = bad["share"].cumsum()
    top_share = float(bad["alarms"].sum() / total) if total else 0.0

    chatter = _chattering(alarms, chatter_count, window) if total else _chattering(
        alarms.iloc[:0], chatter_count, window)

    sev = alarms["severity"].value_counts().sort_index()
    mix = pd.DataFrame({"severity": sev.index, "alarms": sev.to_numpy()})
    mix["share"] = mix["alarms"] / total if total else 0.0
    mix["priority"] = [priorities.get(int(s), "unmapped") for s in mix["severity"]]
    band = mix.groupby("priority")["alarms"].sum()
    band_share = {b: float(band.get(b, 0) / total) if total else 0.0
                  for b in ("low", "medium", "high")}

    peak = int(rate.max()) if n_periods else 0
    figures = {
        "alarms": int(total),
        "rows": int(len(pdf)),
        "first": alarms["timestamp"].iloc[0] if total else None,
        "last": alarms["timestamp"].iloc[-1] if total else None,
        "periods": int(n_periods),
        "alarms_per_10min": per10,
        "alarms_per_hour": per10 * 6,
        "alarms_per_day": per10 * 144,
        "peak_10min": peak,
        "peak_10min_at": rate.idxmax() if n_periods else None,
        "floods": int(len(floods)),
        "flood_time_share": flood_periods / n_periods if n_periods else 0.0,
        "top10_share": top_share,
        "chattering_tags": int(len(chatter)),
        "chattering_episodes": int(chatter["episodes"].sum()) if len(chatter) else 0,
        "priority_low": band_share["low"],
        "priority_medium": band_share["medium"],
        "priority_high": band_share["high"],
    }
    targets = {}
    for name, (limit, how, meaning, source) in TARGETS.items():
        value = figures["alarms_per_10min" if name == "alarms_per_10min_max" else name]
        targets[name] = {"value": value, "target": limit, "comparison": how, "meaning": meaning,
                         "source": source, "passed": _pass(name, value)}
    return {"figures": figures, "targets": targets, "rate": rate, "floods": floods,
            "bad_actors": bad, "chattering": chatter, "priority_mix": mix}
