"""The alarm-management figures on small hand-made logs whose figures are known by construction
(a burst across a clock boundary, one tag with three alarms, life cycles, a duplicated log, two
consoles, a gap between logs, the autumn hour), the sample plant's profiles, and the report as
JSON and as HTML (opened in headless Chromium)."""
import inspect
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvel
from quorvel.__main__ import KPI_OPTIONS, main
from quorvel.report import read_logs

DAY = pd.Timestamp("2024-03-01")


def ts(text):
    return pd.Timestamp("2024-03-01 " + text) if len(text) <= 12 else pd.Timestamp(text)


def write_log(tmp, name, rows):
    """A version-2 alarm log of rows: dicts with t (Timestamp), tag and optionally trans (ALM),
    type (1), thresh (2), sev (1), dst ('N'), time (the time text, default from t)."""
    base = quorvel.read_alarms(quorvel.sample(str(tmp / "base.dbf"), "alarm", 2, 1),
                               categories=False).iloc[0]
    n = len(rows)
    frame = pd.DataFrame({c: [base[c]] * n for c in base.index if c != "timestamp"})
    stamps = pd.Series([r["t"] for r in rows])
    frame["date"] = stamps.dt.normalize()
    frame["time"] = [r.get("time", r["t"].strftime("%H:%M:%S")) for r in rows]
    frame["militime"] = [r.get("ms", r["t"].microsecond // 1000) for r in rows]
    frame["transType"] = [r.get("trans", "ALM") for r in rows]
    frame["tagName"] = [r["tag"] for r in rows]
    frame["alarmType"] = [r.get("type", 1) for r in rows]
    frame["threshNum"] = [r.get("thresh", 2) for r in rows]
    frame["severity"] = [r.get("sev", 1) for r in rows]
    frame["dstFlag"] = [r.get("dst", "N") for r in rows]
    frame["userId"] = ""
    path = str(tmp / name)
    quorvel.write_alarms(frame, path)
    return path


def kpis(paths, **kw):
    df, problems = read_logs(paths)
    return quorvel.alarm_kpis(df, problems=problems, **kw)


def test_a_burst_across_a_clock_boundary(tmp):
    # 20 alarms of 20 tags, 30 s apart from 08:05:00 to 08:14:30; the clock periods 08:00 and
    # 08:10 hold 10 each. Quiet alarms at 07:00 and 10:00 make the span three hours.
    rows = [{"t": ts("07:00:00"), "tag": "Q.A"}, {"t": ts("10:00:00"), "tag": "Q.B"}]
    rows += [{"t": ts("08:05:00") + pd.Timedelta(seconds=30 * i), "tag": "U.T%02d" % i}
             for i in range(20)]
    k = kpis([write_log(tmp, "burst.dbf", rows)])
    f = k["figures"]
    assert f["peak_10min"] == 20 and f["peak_10min_at"] == ts("08:05:00")
    assert f["share_10min_over_10"] == 0.0  # no clock period holds more than 10
    floods = k["floods"]
    assert len(floods) == 1
    # The flood ends when the 10 minutes before hold 4: the last four alarms are 08:13:00 to
    # 08:14:30, so at 08:22:30.
    assert floods["start"][0] == ts("08:05:00") and floods["end"][0] == ts("08:22:30")
    assert floods["alarms"][0] == 20 and floods["distinct"][0] == 20
    assert floods["first"][0] == {"tagName": "U.T00", "alarmType": 1, "threshNum": 2}
    covered = pd.Timedelta("3h").value + 1
    assert f["flood_time_share"] == pytest.approx(pd.Timedelta("17min 30s").value / covered)
    assert f["alarms_per_10min"] == pytest.approx(22 / (covered / pd.Timedelta("10min").value))
    assert k["targets"]["peak_10min"]["passed"] is False
    assert k["targets"]["share_10min_over_10"]["passed"] is True
    # The page's words follow the rule: a flood above 25 finds none.
    assert kpis([str(tmp / "burst.dbf")], flood_above=25)["floods"].empty


def test_one_tag_three_alarms_and_a_chattering_one(tmp):
    rows = [  # one excursion through HI, HIHI and rate of change: three alarms, no chattering
        {"t": ts("09:00:00"), "tag": "TANK.LEVEL", "type": 1, "thresh": 2},
        {"t": ts("09:00:20"), "tag": "TANK.LEVEL", "type": 1, "thresh": 1, "sev": 5},
        {"t": ts("09:00:35"), "tag": "TANK.LEVEL", "type": 2, "thresh": 1, "sev": 3},
    ]
    rows += [{"t": ts("10:00:%02d" % s), "tag": "VALVE.B"} for s in (0, 20, 40)]
    k = kpis([write_log(tmp, "ident.dbf", rows)])
    chatter = k["chattering"]
    assert chatter[["tagName", "alarmType", "threshNum", "episodes", "alarms_in_episodes"]] \
        .astype(object).values.tolist() == [["VALVE.B", 1, 2, 1, 3]]
    assert k["figures"]["chattering_alarms"] == 1
    bad = k["bad_actors"]
    assert sorted(map(tuple, bad[["tagName", "alarmType", "threshNum", "alarms"]]
                      .astype(object).values.tolist())) == [
        ("TANK.LEVEL", 1, 1, 1), ("TANK.LEVEL", 1, 2, 1), ("TANK.LEVEL", 2, 1, 1),
        ("VALVE.B", 1, 2, 3)]
    # The three alarms of the tag follow each other: related pairs, seen once each.
    pairs = kpis([str(tmp / "ident.dbf")], related_min=1)["related_pairs"]
    assert ("TANK.LEVEL", 1, 2, "TANK.LEVEL", 1, 1, 1) in [
        tuple(r) for r in pairs[["tagName", "alarmType", "threshNum", "then_tagName",
                                 "then_alarmType", "then_threshNum", "count"]]
        .astype(object).values.tolist()]


def life_rows():
    t0 = ts("06:00:00")
    s, m, h = (pd.Timedelta(seconds=1), pd.Timedelta(minutes=1), pd.Timedelta(hours=1))
    end = t0 + 72 * h
    return t0, end, [
        # A, low: acknowledged after 30 s, back after 5 minutes.
        {"t": t0, "tag": "A"}, {"t": t0 + 30 * s, "tag": "A", "trans": "ACK"},
        {"t": t0 + 5 * m, "tag": "A", "trans": "RTN"},
        # B, high: acknowledged after 90 s, back after 26 hours: stale.
        {"t": t0 + m, "tag": "B", "thresh": 1, "sev": 5},
        {"t": t0 + m + 90 * s, "tag": "B", "thresh": 1, "sev": 5, "trans": "ACK"},
        {"t": t0 + m + 26 * h, "tag": "B", "thresh": 1, "sev": 5, "trans": "RTN"},
        # C, medium: back after 400 ms (militime), acknowledged 10 s after the alarm: fleeting.
        {"t": t0 + 2 * m + pd.Timedelta(milliseconds=100), "tag": "C", "type": 4,
         "thresh": 1, "sev": 3},
        {"t": t0 + 2 * m + pd.Timedelta(milliseconds=500), "tag": "C", "type": 4,
         "thresh": 1, "sev": 3, "trans": "RTN"},
        {"t": t0 + 2 * m + 10 * s + pd.Timedelta(milliseconds=100), "tag": "C", "type": 4,
         "thresh": 1, "sev": 3, "trans": "ACK"},
        # D, low: acknowledged after 60 s, never back; a re-alarm a day later, acknowledged.
        {"t": t0 + 3 * m, "tag": "D", "thresh": 3, "sev": 2},
        {"t": t0 + 4 * m, "tag": "D", "thresh": 3, "sev": 2, "trans": "ACK"},
        {"t": t0 + 3 * m + 24 * h, "tag": "D", "thresh": 3, "sev": 2},
        {"t": t0 + 3 * m + 24 * h + 20 * s, "tag": "D", "thresh": 3, "sev": 2, "trans": "ACK"},
        # E, medium: raised at the end of the data, nobody acknowledged it yet.
        {"t": end, "tag": "E", "sev": 3},
    ]


def test_life_cycles(tmp):
    t0, end, rows = life_rows()
    k = kpis([write_log(tmp, "life.dbf", rows)])
    f = k["figures"]
    assert f["alarms"] == 6  # five ALM of activations, one re-alarm
    assert f["realarms"] == 1
    assert f["stale_alarms"] == 2 and f["fleeting_alarms"] == 1
    stale = k["stale"].set_index("tagName")
    assert stale.loc["B", "hours_active"] == pytest.approx(26)
    assert not stale.loc["B", "still_active"] and stale.loc["D", "still_active"]
    assert pd.isna(stale.loc["D", "returned"])
    assert stale.loc["D", "hours_active"] == pytest.approx(
        (end - t0 - pd.Timedelta(minutes=3)).value / 3.6e12 + 1e-9 / 3.6)
    fleeting = k["fleeting"]
    assert fleeting["tagName"].tolist() == ["C"] and fleeting["shortest_ms"][0] == 400
    acks = k["ack_times"].set_index("priority")
    assert acks.loc["low", "median_s"] == 45 and acks.loc["low", "p90_s"] == pytest.approx(57)
    assert acks.loc["high", "median_s"] == 90 and acks.loc["medium", "median_s"] == 10
    assert acks.loc["medium", "count"] == 2 and acks.loc["medium", "acknowledged"] == 1
    assert acks.loc["low", "return_median_s"] == 300
    assert f["unacknowledged_at_end"] == 1  # E
    assert f["standing_at_end"] == 2  # D and E
    assert f["standing_alarms_max"] == 3  # A, B and D between 06:03 and 06:05 (C was back)
    # B is stale from 06:01 on day 2 to 08:01, D from 06:03 on day 2 on: two stale on days
    # 2 and 3.
    assert f["stale_alarms_max_per_day"] == 2
    assert k["daily"]["stale"].tolist() == [0, 2, 1, 1]
    assert k["targets"]["fleeting_alarms"]["passed"] is False
    # Other rules, other figures: stale after 30 hours, fleeting under 100 ms.
    k2 = kpis([str(tmp / "life.dbf")], stale_after="30h", fleeting_under="100ms")
    assert k2["figures"]["stale_alarms"] == 1 and k2["figures"]["fleeting_alarms"] == 0


def test_a_duplicated_log_is_counted_once(tmp):
    rows = [{"t": ts("08:00:00") + pd.Timedelta(minutes=i), "tag": "T%d" % (i % 4)}
            for i in range(30)]
    a = write_log(tmp, "a.dbf", rows)
    # A redundant server's log: the last 20 rows of a, and 5 more.
    b = write_log(tmp, "b.dbf", rows[10:] + [{"t": ts("08:40:00") + pd.Timedelta(minutes=i),
                                              "tag": "T9"} for i in range(5)])
    one = kpis([a])["figures"]
    twice = kpis([a, a])["figures"]
    assert twice["duplicates_removed"] == 30 and twice["alarms"] == one["alarms"] == 30
    assert twice["rows"] == 60 and one["rows"] == 30
    assert {n: v for n, v in twice.items() if n not in ("duplicates_removed", "rows")} == \
        {n: v for n, v in one.items() if n not in ("duplicates_removed", "rows")}
    both = kpis([a, b])["figures"]
    assert both["duplicates_removed"] == 20 and both["alarms"] == 35
    kept = kpis([a, b], dedupe=False)["figures"]
    assert kept["duplicates_removed"] == 0 and kept["alarms"] == 55


def test_two_consoles(tmp):
    rows = [{"t": ts("08:00:00") + pd.Timedelta(seconds=20 * i), "tag": "B1.P%d" % i}
            for i in range(12)]
    rows += [{"t": ts("08:30:00") + pd.Timedelta(minutes=i), "tag": "T1.S%d" % i}
             for i in range(6)]
    rows.append({"t": ts("11:00:00"), "tag": "T1.END"})
    path = write_log(tmp, "consoles.dbf", rows)
    csv = tmp / "consoles.csv"
    csv.write_text("pattern,console\nB*,Boiler\n*,Turbine\n")  # B1.* matches both: Boiler
    k = kpis([path], consoles=quorvel.read_consoles(str(csv)))
    c = k["consoles"].set_index("console")
    assert c.loc["Boiler", "alarms"] == 12 and c.loc["Turbine", "alarms"] == 7
    assert c.loc["Boiler", "peak_10min"] == 12 and c.loc["Turbine", "peak_10min"] == 6
    assert c.loc["Boiler", "floods"] == 1 and c.loc["Turbine", "floods"] == 0
    periods = (pd.Timedelta("3h").value + 1) / pd.Timedelta("10min").value
    assert c.loc["Turbine", "alarms_per_10min"] == pytest.approx(7 / periods)
    f, t = k["figures"], k["targets"]
    assert f["alarms"] == 19 and f["alarms_per_10min"] == pytest.approx(19 / periods)
    # The per-console targets judge the busiest console.
    assert t["peak_10min"]["console"] == "Boiler" and t["peak_10min"]["value"] == 12
    assert t["alarms_per_10min"]["value"] == pytest.approx(12 / periods)
    assert k["floods"]["console"].tolist() == ["Boiler"]
    assert k["bad_actors"]["console"].iloc[0] == "Boiler"  # B1.P0: first of the ties
    for text, why in (("pattern;console\n*,A\n", "header"), ("pattern,console\nB*\n", "line 2")):
        csv.write_text(text)
        with pytest.raises(ValueError, match=why):
            quorvel.read_consoles(str(csv))


def test_a_gap_between_logs_is_not_quiet_time(tmp):
    first = write_log(tmp, "1.dbf", [{"t": ts("00:00:00") + pd.Timedelta(hours=h), "tag": "A"}
                                     for h in range(7)])  # 00:00 to 06:00
    second = write_log(tmp, "2.dbf", [{"t": ts("12:00:00") + pd.Timedelta(hours=h), "tag": "B"}
                                      for h in range(7)])  # 12:00 to 18:00
    k = kpis([first, second])
    f = k["figures"]
    assert f["gaps"] == 1
    gap = k["gaps"].iloc[0]
    assert (gap["start"], gap["end"], gap["hours"]) == (ts("06:00:00"), ts("12:00:00"), 6)
    assert f["covered_days"] == pytest.approx((12 * 3600e9 + 1) / 86400e9)
    assert f["alarms_per_10min"] == pytest.approx(14 / ((12 * 3600e9 + 1) / 600e9))
    # A span given: its ends are covered, the hole between the logs is still a gap.
    given = kpis([first, second], start="2024-03-01", end="2024-03-02")["figures"]
    assert given["covered_days"] == pytest.approx(18 / 24)
    assert kpis([first, second], min_gap="7h")["figures"]["gaps"] == 0


def test_the_autumn_hour_is_placed_by_dst_flag(tmp):
    # 27 October 2024 in Berlin: 02:00-03:00 comes twice, first daylight-saving (Y), then
    # standard time (N). Six alarms in each pass of 02:05-02:10, and one whose flag says
    # nothing.
    day = "2024-10-27 "
    rows = [{"t": pd.Timestamp(day + "00:30:00"), "tag": "S", "dst": "Y"}]
    for flag in ("Y", "N"):
        rows += [{"t": pd.Timestamp(day + "02:05:00") + pd.Timedelta(seconds=50 * i),
                  "tag": "%s%d" % (flag, i), "dst": flag} for i in range(6)]
    rows.append({"t": pd.Timestamp(day + "02:30:00"), "tag": "X", "dst": " "})
    rows.append({"t": pd.Timestamp(day + "05:00:00"), "tag": "E", "dst": "N"})
    path = write_log(tmp, "autumn.dbf", rows)
    local = kpis([path])
    assert local["figures"]["peak_10min"] == 12 and local["figures"]["floods"] == 1
    assert any("local times" in w for w in local["warnings"])
    aware = kpis([path], tz="Europe/Berlin")
    f = aware["figures"]
    assert f["peak_10min"] == 6 and f["floods"] == 0
    assert f["rows_without_time"] == 1  # X: in the repeated hour, no usable flag
    assert str(f["peak_10min_at"]) == "2024-10-27 02:05:00+02:00"
    # 00:30 CEST to 05:00 CET is five and a half hours, not four and a half.
    assert f["covered_days"] == pytest.approx((5.5 * 3600e9 + 1) / 86400e9)


def test_rows_without_time_and_damaged_logs_are_counted(tmp):
    rows = [{"t": ts("08:00:%02d" % i), "tag": "T"} for i in range(5)]
    rows[2]["time"] = "xx:00:00"
    path = write_log(tmp, "t.dbf", rows)
    with open(path, "r+b") as fh:  # a cut last row: the reader reads the whole ones
        fh.truncate(os.path.getsize(path) - 100)
    k = kpis([path])
    f = k["figures"]
    assert f["rows_without_time"] == 1 and f["rows"] == 4 and f["problems"] >= 1
    assert k["problems"]["source"].tolist()[0] == path
    assert any("without a usable time" in w for w in k["warnings"])


def test_priorities_map_direction_and_unmapped(tmp):
    rows = [{"t": ts("08:00:00") + pd.Timedelta(minutes=i), "tag": "T%d" % i, "sev": s}
            for i, s in enumerate([1, 1, 1, 1, 2, 2, 3, 5, 0, 7])]
    path = write_log(tmp, "p.dbf", rows)
    k = kpis([path])
    f = k["figures"]
    assert f["priority_unmapped"] == pytest.approx(0.2)  # severities 0 and 7
    assert f["priority_low"] == pytest.approx(6 / 8) and f["priority_high"] == pytest.approx(1 / 8)
    mix = k["priority_mix"].set_index("severity")
    assert mix.loc[7, "priority"] == "unmapped" and mix.loc[0, "alarms"] == 1
    assert k["parameters"]["priority_direction"] == "higher severity is more urgent"
    reverse = kpis([path], priorities={1: "high", 2: "medium", 3: "low", 5: "low"})
    assert reverse["parameters"]["priority_direction"] == "lower severity is more urgent"
    assert reverse["figures"]["priority_high"] == pytest.approx(4 / 8)


@pytest.fixture(scope="module")
def profiles(tmp_path_factory):
    d = tmp_path_factory.mktemp("plant")
    return {p: quorvel.sample(str(d / (p + ".dbf")), "alarm", 2, rows, seed=3, profile=p)
            for p, rows in (("good", 22000), ("typical", 55000), ("bad", 60000))}


CONSOLES = [("BOILER*", "Boiler"), ("TURBINE*", "Turbine"), ("FEEDWATER*", "Turbine"),
            ("CONDENSER*", "Turbine"), ("COOLTOWER*", "Turbine"), ("*", "Utilities")]


def test_sample_plant_alarms_live(profiles):
    for path in profiles.values():
        df = quorvel.read_alarms(path, categories=False)
        t = df["timestamp"]
        assert t.notna().all() and (t.diff().dropna() >= pd.Timedelta(0)).all()
        # Each alarm: ALM, then its ACK and RTN; no ACK or RTN of an alarm not raised.
        active = {}
        for key, trans in zip(zip(df.tagName, df.alarmType, df.threshNum), df.transType):
            if trans == "ALM":
                active[key] = True
            else:
                assert key in active, (key, trans)
                if trans == "RTN":
                    active[key] = False
        acks = df[df.transType == "ACK"]
        assert (acks.userId != "").all() and (acks.userStn != "").all()
        assert df.tagName.str.match(r"^(BOILER|TURBINE|FEEDWATER|CONDENSER|COOLTOWER|SUBSTATION|"
                                    r"STACK|WATERTREAT|COMPRESSOR)").all()


def test_good_plants_pass_bad_plants_fail(profiles):
    results = {}
    for name, path in profiles.items():
        k = quorvel.alarm_kpis(quorvel.read_alarms(path), consoles=CONSOLES)
        results[name] = [t["passed"] for t in k["targets"].values()]
        f = k["figures"]
        if name != "bad":
            assert f["covered_days"] >= 30, name
        else:
            assert any("days of data" in w for w in k["warnings"])
        if name != "good":
            assert f["floods"] > 0 and f["chattering_alarms"] > 0 and f["fleeting_alarms"] > 0
            assert f["stale_alarms"] > 0 and f["realarms"] > 0
    assert sum(results["good"]) >= len(results["good"]) - 2
    assert sum(results["typical"]) < sum(results["good"])
    assert not any(results["bad"])


def test_the_same_seed_gives_the_same_plant(tmp):
    a = quorvel.read_alarms(quorvel.sample(str(tmp / "a.dbf"), "alarm", 1, 3000, seed=9,
                                           profile="bad"))
    b = quorvel.read_alarms(quorvel.sample(str(tmp / "b.dbf"), "alarm", 1, 3000, seed=9,
                                           profile="bad"))
    pd.testing.assert_frame_equal(a, b)
    with pytest.raises(ValueError, match="profile"):
        quorvel.sample(str(tmp / "c.dbf"), "alarm", 2, 10, profile="awful")


def run_report(args):
    return subprocess.run([sys.executable, "-m", "quorvel", "report"] + args,
                          capture_output=True, text=True, env=dict(os.environ))


def test_every_parameter_is_on_the_command_line():
    params = set(inspect.signature(quorvel.alarm_kpis).parameters) - {"df", "problems"}
    assert params == {dest for _, dest, _, _ in KPI_OPTIONS}


def test_json_report_holds_the_figures(tmp, capsys):
    t0, end, rows = life_rows()
    path = write_log(tmp, "life.dbf", rows)
    consoles = tmp / "c.csv"
    consoles.write_text("pattern,console\n[AB]*,One\n*,Two\n")
    out = str(tmp / "r.json")
    r = run_report([path, "-o", out, "--format", "json", "--consoles", str(consoles),
                    "--from", "2024-03-01", "--to", "2024-03-05T00:00", "--tz", "UTC",
                    "--stale-after", "30h", "--flood-above", "12"])
    assert r.returncode == 0, r.stderr
    data = json.load(open(out))
    for key in ("sources", "figures", "targets", "floods", "bad_actors", "chattering",
                "priority_mix", "stale", "fleeting", "ack_times", "related_pairs", "daily",
                "consoles", "gaps"):
        assert key in data, key
    f = data["figures"]
    for key in ("peak_10min", "peak_10min_at", "flood_time_share", "share_10min_over_10",
                "share_hours_over_30", "stale_alarms", "fleeting_alarms", "standing_alarms_max",
                "chattering_alarms", "unacknowledged_at_end", "duplicates_removed",
                "rows_without_time"):
        assert key in f, key
    assert f["alarms"] == 6 and f["stale_alarms"] == 1 and f["covered_days"] == 4
    assert f["span_start"] == "2024-03-01T00:00:00+00:00"
    assert data["parameters"]["flood_above"] == 12
    assert [c["console"] for c in data["consoles"]] == ["One", "Two"]
    for table in ("bad_actors", "stale", "fleeting"):
        for row in data[table]:
            assert {"tagName", "alarmType", "threshNum"} <= set(row), table
    assert set(data["ack_times"][0]) >= {"priority", "median_s", "p90_s", "count"}
    for args, why in (([str(tmp / "nope.dbf")], "nope.dbf"),
                      ([path, "--consoles", str(tmp / "none.csv")], "none.csv"),
                      ([path, "--from", "yesterday-ish"], "--from"),
                      ([path, "--tz", "Mars/Olympus"], "--tz"),
                      ([path, "--chatter-window", "soon"], "--chatter-window")):
        assert main(["report", "-o", out] + args) == 1, args
        assert why in capsys.readouterr().err, args


CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]


def test_html_report_opens_in_a_browser(tmp, profiles, chromium):
    consoles = tmp / "c.csv"
    consoles.write_text("pattern,console\n" + "".join("%s,%s\n" % c for c in CONSOLES))
    out = tmp / "report.html"
    log = profiles["typical"]
    assert main(["report", log, "-o", str(out), "--consoles", str(consoles), "--flood-above",
                 "11", "--chatter-window", "45s"]) == 0
    page = out.read_text(encoding="utf-8")
    # Self-contained: nothing fetched.
    for ref in ("src=\"http", "href=\"http", "<script", "<link", "@import", "url(http"):
        assert ref not in page, ref
    k = quorvel.alarm_kpis(quorvel.read_alarms(log), consoles=CONSOLES, flood_above=11,
                           chatter_window="45s")
    browser = [chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + str(tmp / "profile")]
    dom = subprocess.run(browser + ["--dump-dom", out.as_uri()], capture_output=True,
                         text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr
    text = dom.stdout
    f = k["figures"]
    for want in ("Alarm management report", "Average alarm rate per 10 minutes",
                 "%.2f" % k["targets"]["alarms_per_10min"]["value"],
                 "Peak alarms in any 10 minutes", str(k["targets"]["peak_10min"]["value"]),
                 "Time in flood", "more than 11 alarms", "3 or more in 45 seconds",
                 "flood: more than 11 in 10 minutes", k["bad_actors"]["tagName"].iloc[0],
                 "Chattering alarms", "Floods", "Stale", "Turbine", "Utilities",
                 "Local times were used", "ANSI/ISA-18.2-2016", "EEMUA 191", "<svg",
                 "%d stale alarms" % f["stale_alarms"]):
        assert want in text, want
    assert "more than 10 alarms" not in text
    shot = tmp / "report.png"
    r = subprocess.run(browser + ["--window-size=1200,2400", "--screenshot=" + str(shot),
                                  out.as_uri()], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and shot.stat().st_size > 50000
