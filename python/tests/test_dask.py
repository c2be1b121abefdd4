"""Many logs on a real dask.distributed LocalCluster (worker processes, scheduler on
127.0.0.1): the frame equals pandas' concatenation of the package's readings, and a groupby and
a 10-minute resample give pandas' results."""
import pandas as pd
import pytest

import quorvel

distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")
import quorvel.dask  # noqa: E402  (needs dask)

# Eight logs: both layouts, both versions, different lengths.
LOGS = [(version, layout, rows) for version, layout, rows in (
    (2, "current", 3000), (1, "current", 500), (2, "legacy", 1200), (1, "legacy", 40),
    (2, "current", 0), (2, "current", 2500), (1, "current", 800), (2, "legacy", 1500))]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def logs(tmp_path_factory):
    d = tmp_path_factory.mktemp("fleet")
    return [quorvel.sample(str(d / ("log%02d.dbf" % i)), "alarm", v, n, seed=i, layout=lay)
            for i, (v, lay, n) in enumerate(LOGS)]


def expected(paths, **kw):
    frames = []
    for p in paths:
        df = quorvel.read_alarms(p, categories=False, **kw)
        for c in ("userStn", "loggingStn"):
            if c not in df.columns:
                df[c] = ""
        df["source"] = p
        frames.append(df)
    out = pd.concat(frames, ignore_index=True)
    return out[[c for c in frames[0].columns]]


def test_frame_equals_pandas_concat(client, logs):
    ddf = quorvel.dask.read_alarms(logs)
    assert ddf.npartitions == 8
    got = ddf.compute().reset_index(drop=True)
    want = expected(logs)
    assert list(got.columns) == list(ddf.columns) == list(want[got.columns].columns)
    pd.testing.assert_frame_equal(got, want[got.columns], check_dtype=True)


def test_glob_directory_and_partitions_of_rows(client, logs):
    folder = logs[0].rsplit("/", 1)[0]
    by_dir = quorvel.dask.read_alarms(folder, columns=["tagName", "severity", "timestamp"])
    by_glob = quorvel.dask.read_alarms(folder + "/log0*.dbf",
                                       columns=["tagName", "severity", "timestamp"],
                                       rows_per_partition=700)
    assert list(by_dir.columns) == ["tagName", "severity", "timestamp", "source"]
    assert by_glob.npartitions > 8
    a = by_dir.compute().reset_index(drop=True)
    b = by_glob.compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(a, b)
    assert len(a) == sum(n for _, _, n in LOGS)


def test_groupby_and_resample_agree_with_pandas(client, logs):
    ddf = quorvel.dask.read_alarms(logs, columns=["tagName", "severity", "timestamp"])
    pdf = expected(logs)
    per_tag = ddf.groupby("tagName").severity.agg(["count", "mean"]).compute().sort_index()
    want = pdf.groupby("tagName").severity.agg(["count", "mean"]).sort_index()
    pd.testing.assert_frame_equal(per_tag, want)
    rate = (ddf.set_index("timestamp", sorted=False).severity.resample("10min").count()
            .compute())
    want_rate = pdf.set_index("timestamp").sort_index().severity.resample("10min").count()
    pd.testing.assert_series_equal(rate[rate > 0], want_rate[want_rate > 0],
                                   check_freq=False)


def test_alarm_kpis_take_a_dask_frame(client, logs):
    consoles = [("BOILER*", "Boiler"), ("TURBINE*", "Turbine"), ("*", "Other")]
    ddf = quorvel.dask.read_alarms(logs)
    a = quorvel.alarm_kpis(ddf, consoles=consoles, tz="Europe/Berlin")
    b = quorvel.alarm_kpis(expected(logs), consoles=consoles, tz="Europe/Berlin")
    assert a["figures"] == b["figures"] and a["targets"] == b["targets"]
    for table in ("floods", "bad_actors", "chattering", "stale", "ack_times", "consoles",
                  "daily", "related_pairs"):
        pd.testing.assert_frame_equal(a[table], b[table])


def test_meta_comes_without_reading_rows(tmp_path):
    # No file is opened to know the columns: a missing file fails only when computed.
    missing = str(tmp_path / "gone.dbf")
    ddf = quorvel.dask.read_alarms([missing], columns=["tagName", "date"])
    assert list(ddf.columns) == ["tagName", "date", "source"]
    assert str(ddf.dtypes["date"]) == "datetime64[ns]"
    with pytest.raises(FileNotFoundError):
        ddf.compute(scheduler="sync")
    with pytest.raises(KeyError, match="no column 'nope'"):
        quorvel.dask.read_alarms([missing], columns=["nope"])
