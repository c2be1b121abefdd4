"""The alarm-management figures on a small hand-made log whose floods, chattering tags and bad
actors are known in advance; the report as HTML (opened in headless Chromium) and as JSON."""
import json
import os
import shutil
import subprocess
import sys

import pandas as pd
import pytest

import quorvel

T0 = pd.Timestamp("2024-03-01 08:00:00")


def hand_made_rows():
    """Alarms (ALM) and other transitions, with what the figures must find:
    - 08:00-08:10: 12 ALM of PUMP.A (a flood starts: more than 10), 08:10-08:20: 6 ALM (the
      flood goes on: not below 5), 08:20-08:30: 2 ALM (below 5: the flood ends at 08:20);
    - PUMP.A's 12 ALM come 20 s apart: chattering (3 within 60 s), one episode;
    - VALVE.B: ALM at 09:00:00, 09:00:30, 09:00:50 (one episode), then 09:05:00 (none);
    - TANK.C: ALM every 30 minutes from 09:30 to 11:00 (4 alarms, no chattering);
    - ACK and RTN rows that must not count.
    """
    rows = []
    for i in range(12):
        rows.append((T0 + pd.Timedelta(seconds=20 * i), "PUMP.A", 5, "ALM"))
    for i in range(6):
        rows.append((T0 + pd.Timedelta(minutes=10, seconds=90 * i), "PUMP.B", 3, "ALM"))
    for i in range(2):
        rows.append((T0 + pd.Timedelta(minutes=20, seconds=200 * i), "PUMP.B", 1, "ALM"))
    for s in (0, 30, 50, 300):
        rows.append((pd.Timestamp("2024-03-01 09:00:00") + pd.Timedelta(seconds=s), "VALVE.B", 2,
                     "ALM"))
    for m in (0, 30, 60, 90):
        rows.append((pd.Timestamp("2024-03-01 09:30:00") + pd.Timedelta(minutes=m), "TANK.C", 1,
                     "ALM"))
    for i in range(5):
        rows.append((T0 + pd.Timedelta(minutes=i), "PUMP.A", 5, "ACK"))
        rows.append((T0 + pd.Timedelta(minutes=i, seconds=5), "PUMP.A", 5, "RTN"))
    return rows


def hand_made_log(tmp):
    """The rows above written as a version-2 alarm log, and read back."""
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "base.dbf"), "alarm", 2, 1))
    base = df.iloc[0]
    rows = hand_made_rows()
    frame = pd.DataFrame({c: [base[c]] * len(rows) for c in df.columns if c != "timestamp"})
    for c in frame.columns:
        if frame[c].dtype == object or str(frame[c].dtype) == "category":
            frame[c] = frame[c].astype(object)
    stamps = pd.Series([r[0] for r in rows])
    frame["date"] = stamps.dt.normalize()
    frame["time"] = stamps.dt.strftime("%H:%M:%S")
    frame["militime"] = 0
    frame["tagName"] = [r[1] for r in rows]
    frame["severity"] = [r[2] for r in rows]
    frame["transType"] = [r[3] for r in rows]
    path = str(tmp / "hand.dbf")
    quorvel.write_alarms(path, frame)
    return path


def test_figures_of_the_hand_made_log(tmp):
    k = quorvel.alarm_kpis(quorvel.read_alarms(hand_made_log(tmp)))
    f = k["figures"]
    assert f["alarms"] == 28 and f["rows"] == 38
    # Periods from 08:00 to 11:00: 19 of 10 minutes.
    assert f["periods"] == 19
    assert f["alarms_per_10min"] == pytest.approx(28 / 19)
    assert f["alarms_per_hour"] == pytest.approx(28 / 19 * 6)
    assert f["alarms_per_day"] == pytest.approx(28 / 19 * 144)
    assert f["peak_10min"] == 12 and f["peak_10min_at"] == T0
    floods = k["floods"]
    assert len(floods) == 1
    assert (floods["start"][0], floods["end"][0]) == (T0, T0 + pd.Timedelta(minutes=20))
    assert floods["alarms"][0] == 18
    assert f["flood_time_share"] == pytest.approx(2 / 19)
    bad = k["bad_actors"]
    assert bad["tagName"].tolist() == ["PUMP.A", "PUMP.B", "TANK.C", "VALVE.B"]
    assert bad["alarms"].tolist() == [12, 8, 4, 4]
    assert f["top10_share"] == 1.0
    chatter = k["chattering"].set_index("tagName")
    assert sorted(chatter.index) == ["PUMP.A", "VALVE.B"]
    assert chatter.loc["PUMP.A", "episodes"] == 1 and chatter.loc["PUMP.A", "alarms_in_episodes"] == 12
    assert chatter.loc["VALVE.B", "episodes"] == 1
    assert chatter.loc["VALVE.B", "alarms_in_episodes"] == 3
    # Severity 1-2 low, 3 medium, 4-5 high.
    assert f["priority_low"] == pytest.approx(10 / 28)
    assert f["priority_medium"] == pytest.approx(6 / 28)
    assert f["priority_high"] == pytest.approx(12 / 28)
    t = k["targets"]
    assert t["peak_10min"]["passed"] is False and t["chattering_tags"]["passed"] is False
    assert t["alarms_per_10min_max"]["passed"] is True  # 1.47 <= 2
    assert "ISA-18.2" in t["peak_10min"]["source"]


def test_parameters_change_what_counts(tmp):
    df = quorvel.read_alarms(hand_made_log(tmp))
    every = quorvel.alarm_kpis(df, annunciated=["ALM", "ACK", "RTN"])
    assert every["figures"]["alarms"] == 38
    banded = quorvel.alarm_kpis(df, priorities={1: "high", 2: "high", 3: "low", 5: "low"})
    assert banded["figures"]["priority_high"] == pytest.approx(10 / 28)  # severities 1 and 2
    strict = quorvel.alarm_kpis(df, flood_above=12, chatter_count=4)
    assert strict["figures"]["floods"] == 0
    assert strict["chattering"]["tagName"].tolist() == ["PUMP.A"]


def test_sample_logs_have_upsets(tmp):
    k = quorvel.alarm_kpis(quorvel.read_alarms(quorvel.sample(str(tmp / "s.dbf"), "alarm", 2,
                                                              20000)))
    assert k["figures"]["floods"] > 0
    assert k["figures"]["chattering_tags"] > 0
    assert k["bad_actors"]["share"].iloc[0] > 2 * k["bad_actors"]["share"].iloc[-1]


def run_report(args):
    return subprocess.run([sys.executable, "-m", "quorvel", "report"] + args,
                          capture_output=True, text=True, env=dict(os.environ))


def test_json_report_holds_the_figures(tmp):
    path = hand_made_log(tmp)
    out = str(tmp / "r.json")
    r = run_report([path, "-o", out, "--format", "json"])
    assert r.returncode == 0, r.stderr
    data = json.load(open(out))
    assert data["figures"]["alarms"] == 28 and data["figures"]["peak_10min"] == 12
    assert data["floods"][0]["start"] == "2024-03-01T08:00:00"
    assert data["targets"]["flood_time_share"]["passed"] is False
    bad = run_report([str(tmp / "nope.dbf"), "-o", out])
    assert bad.returncode == 1 and "nope.dbf" in bad.stderr


CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]


def test_html_report_opens_in_a_browser(tmp):
    chromium = shutil.which("chromium")
    if chromium is None:
        pytest.skip("chromium is not installed")
    logs = [quorvel.sample(str(tmp / ("a%d.dbf" % i)), "alarm", 2, 3000, seed=i) for i in (1, 2)]
    out = tmp / "report.html"
    r = run_report(logs + ["-o", str(out)])
    assert r.returncode == 0, r.stderr
    page = out.read_text(encoding="utf-8")
    # Self-contained: nothing fetched.
    for ref in ("src=\"http", "href=\"http", "<script", "<link", "@import", "url(http"):
        assert ref not in page, ref
    k = quorvel.alarm_kpis(pd.concat([quorvel.read_alarms(p) for p in logs]))
    browser = [chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + str(tmp / "profile")]
    dom = subprocess.run(browser + ["--dump-dom", out.as_uri()], capture_output=True,
                         text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr
    text = dom.stdout
    f = k["figures"]
    for want in ("Alarm management report", "Average alarm rate per 10 minutes",
                 "%.2f" % f["alarms_per_10min"], "Peak alarms in 10 minutes",
                 str(f["peak_10min"]), "Time in flood", "%.1f%%" % (100 * f["flood_time_share"]),
                 k["bad_actors"]["tagName"].iloc[0], "Chattering tags", "Floods",
                 "ANSI/ISA-18.2-2016", "EEMUA 191", "<svg"):
        assert want in text, want
    shot = tmp / "report.png"
    r = subprocess.run(browser + ["--window-size=1200,2400", "--screenshot=" + str(shot),
                                  out.as_uri()], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and shot.stat().st_size > 50000
