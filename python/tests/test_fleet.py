"""The fleet report: plants computed on a Dask cluster, their figures equal to the single-plant
reports of the same logs, the ranking, the page in a browser, and the fleet files refused."""
import json
import os
import subprocess

import pytest

import quorvel
from quorvel.__main__ import main
from quorvel.fleet import RANK_BY, rank_plants, read_fleet

CONSOLES = "pattern,console\nBOILER*,Boiler\nTURBINE*,Turbine\nFEEDWATER*,Turbine\n" \
           "CONDENSER*,Turbine\nCOOLTOWER*,Turbine\n*,Utilities\n"


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    """Three plants: a good one with a console map, a typical one of two logs (one of them
    given by a second line) with the same map, a bad one without; relative paths."""
    d = tmp_path_factory.mktemp("fleet")
    for sub in ("north", "south/a", "south/b", "east"):
        (d / sub).mkdir(parents=True)
    quorvel.sample(str(d / "north" / "n1.dbf"), "alarm", 2, 9000, seed=31, profile="good")
    quorvel.sample(str(d / "south" / "a" / "s1.dbf"), "alarm", 2, 8000, seed=32)
    quorvel.sample(str(d / "south" / "b" / "s2.dbf"), "alarm", 2, 6000, seed=33)
    quorvel.sample(str(d / "east" / "e1.dbf"), "alarm", 1, 9000, seed=34, profile="bad")
    (d / "maps").mkdir()
    (d / "maps" / "consoles.csv").write_text(CONSOLES)
    (d / "fleet.csv").write_text(
        "plant,logs,consoles\n"
        "North,north/*.dbf,maps/consoles.csv\n"
        "South,south/a/*.dbf,maps/consoles.csv\n"
        "East,east,\n"
        "South,south/b/s2.dbf,\n")
    return d


@pytest.fixture(scope="module")
def cluster():
    """A cluster of two worker processes on 127.0.0.1: the runs below use it by --scheduler."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  silence_logs=50) as c:
        yield c.scheduler_address


def test_fleet_json_equals_the_single_plant_reports(fleet, cluster, tmp):
    out = tmp / "fleet.json"
    assert main(["report", "--fleet", str(fleet / "fleet.csv"), "-o", str(out), "--format",
                 "json", "--scheduler", cluster, "--stale-after", "12h"]) == 0
    data = json.loads(out.read_text())
    assert [p["plant"] for p in data["plants"]] == ["North", "South", "East"]
    for plant in data["plants"]:
        single = tmp / ("%s.json" % plant["plant"])
        args = ["report", *plant["logs"], "-o", str(single), "--format", "json",
                "--stale-after", "12h"]
        if plant["consoles_file"]:
            args += ["--consoles", plant["consoles_file"]]
        assert main(args) == 0
        want = json.loads(single.read_text())
        assert plant["figures"] == want["figures"], plant["plant"]
        for key in ("consoles", "targets", "monthly", "comparison", "bad_actors",
                    "priority_mix", "warnings"):
            assert plant[key] == want[key], (plant["plant"], key)
    south = data["plants"][1]
    assert [os.path.basename(x) for x in south["logs"]] == ["s1.dbf", "s2.dbf"]
    assert [c["console"] for c in south["consoles"]] == ["Boiler", "Turbine", "Utilities"]
    assert [c["console"] for c in data["plants"][2]["consoles"]] == ["plant"]
    assert data["plants"][0]["figures"]["rows"] == 9000
    # Worst first, by the rule the page states.
    reports = {p["plant"]: p for p in data["plants"]}
    assert data["ranking"] == rank_plants(reports) == ["East", "South", "North"]
    assert [reports[n]["rank"] for n in data["ranking"]] == [1, 2, 3]
    assert "15 published targets" in data["ranking_rule"]
    assert "average alarm rate per 10 minutes in the bands" in data["ranking_rule"]
    assert "above 2, the maximum manageable" in data["ranking_rule"]
    assert {p["worker"] for p in data["plants"]} <= set(_workers(cluster))
    assert data["parameters"]["stale_after"] == 12 * 3600


def _workers(address):
    from distributed import Client
    with Client(address) as c:
        return list(c.scheduler_info()["workers"])


def test_the_ranking_rule_ties_and_order():
    def rep(rate, flood, failed):
        t = {"t%d" % i: {"passed": i >= failed, "value": 1} for i in range(13)}
        t.update({"alarms_per_10min": {"passed": True, "value": rate},
                  "flood_time_share": {"passed": True, "value": flood}})
        return {"targets": t}
    reports = {
        "calm": rep(0.5, 0.0, 1), "calm but failing": rep(0.9, 0.0, 5),
        "manageable, floods": rep(1.5, 0.02, 3), "manageable": rep(1.9, 0.0, 3),
        "over, floods often": rep(2.5, 0.30, 6), "over, floods rarely": rep(7.0, 0.01, 9),
        "over, floods rarely, B": rep(7.0, 0.01, 9), "no alarms": rep(None, None, 0)}
    assert RANK_BY[0] == "rate band"
    assert rank_plants(reports) == [
        "over, floods often", "over, floods rarely", "over, floods rarely, B",
        "manageable, floods", "manageable", "calm but failing", "calm", "no alarms"]


def test_fleet_page_in_a_browser(fleet, cluster, tmp, chromium):
    cdp = pytest.importorskip("cdp")
    out = tmp / "out" / "fleet.html"
    out.parent.mkdir()
    assert main(["report", "--fleet", str(fleet / "fleet.csv"), "-o", str(out), "--scheduler",
                 cluster, "--flood-above", "12"]) == 0
    page = out.read_text(encoding="utf-8")
    for ref in ("src=\"http", "href=\"http", "<script", "<link", "@import", "url(http"):
        assert ref not in page, ref
    plants = sorted(os.listdir(tmp / "out" / "fleet.plants"))
    assert plants == ["01-North.html", "02-South.html", "03-East.html"]
    assert 'href="fleet.plants/03-East.html"' in page
    with cdp.Chromium(tmp / "chromium") as browser:
        browser.navigate(out.as_uri())
        text = browser.evaluate("document.body.innerText")
        rows = browser.evaluate("Array.from(document.querySelectorAll('table')[0]"
                                ".querySelectorAll('tbody tr')).map(r => r.cells[1]"
                                ".querySelector('a').textContent)")
        assert rows == ["East", "South", "North"]
        for want in ("Alarm performance of the fleet", "Worst first", "Consoles side by side",
                     "Month by month", "This period against the previous",
                     "a flood above 12 alarms", "of 15"):
            assert want in text, want
        # The plants' own pages by their relative links.
        links = browser.evaluate("Array.from(document.querySelectorAll('a')).map(a => a.href)")
    assert sorted(set(links)) == sorted((out.parent / "fleet.plants" / p).as_uri()
                                        for p in plants)
    east = (out.parent / "fleet.plants" / "03-East.html").read_text(encoding="utf-8")
    assert "Alarm management report" in east and "more than 12 alarms" in east


@pytest.mark.parametrize("text, why", [
    ("plants,logs\nA,x\n", "header"),
    ("plant,logs\nA\n", "line 2"),
    ("plant,logs\nA,\n", "line 2"),
    ("plant,logs,consoles\nA,*.dbf,c1.csv,extra\n", "line 2"),
    ("plant,logs\n", "no plants"),
    ("plant,logs,consoles\nA,a/*.dbf,c1.csv\nA,b/*.dbf,c2.csv\n", "two console maps"),
    ("plant,logs,consoles\nA,*.dbf,nope.csv\n", "nope.csv"),
])
def test_fleet_files_refused(tmp, text, why):
    (tmp / "c1.csv").write_text(CONSOLES)
    (tmp / "c2.csv").write_text(CONSOLES)
    (tmp / "f.csv").write_text(text)
    with pytest.raises(ValueError, match=why):
        read_fleet(str(tmp / "f.csv"))


def test_fleet_errors_on_the_command_line(fleet, cluster, tmp, capsys):
    (tmp / "f.csv").write_text("plant,logs\nGhost,%s\n" % (tmp / "none" / "*.dbf"))
    (tmp / "page.plants").symlink_to(tmp)  # a link planted at the pages' folder
    cases = [
        (["--fleet", str(tmp / "f.csv"), "--scheduler", cluster, "--format", "json"],
         "plant 'Ghost': no table files"),
        (["--fleet", str(fleet / "fleet.csv"), "--consoles", str(fleet / "maps/consoles.csv")],
         "--consoles"),
        (["--fleet", str(fleet / "fleet.csv"), "--workers", "0"], "--workers"),
        (["--fleet", str(fleet / "fleet.csv"), "x.dbf"], "x.dbf"),
        (["x.dbf", "--workers", "2"], "--fleet"),
        (["--fleet", str(tmp / "missing.csv")], "missing.csv"),
        (["--fleet", str(fleet / "fleet.csv"), "--scheduler", "nonsense"],
         "--scheduler nonsense: missing port"),
        (["--fleet", str(fleet / "fleet.csv"), "--scheduler", cluster, "-o",
          str(tmp / "page.html")], "page.plants"),
    ]
    for args, why in cases:
        if "-o" not in args:
            args = args + ["-o", str(tmp / "out.html")]
        assert main(["report"] + args) == 1, args
        err = capsys.readouterr().err
        assert why in err and len(err.strip().splitlines()) == 1, (args, err)
    assert not os.path.exists(tmp / "out.html") and os.listdir(tmp / "page.plants")


def test_fleet_with_a_local_cluster(fleet, tmp):
    # No --scheduler: a LocalCluster of its own on 127.0.0.1, stopped afterwards.
    out = tmp / "f.json"
    r = subprocess.run([os.sys.executable, "-m", "quorvel", "report", "--fleet",
                        str(fleet / "fleet.csv"), "-o", str(out), "--format", "json",
                        "--workers", "1"], capture_output=True, text=True, timeout=300,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    assert "worst first: East, South, North" in r.stderr
    data = json.loads(out.read_text())
    assert data["run"]["workers"] == 1 and data["run"]["scheduler"].startswith("LocalCluster")
