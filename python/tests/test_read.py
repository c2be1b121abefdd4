"""Reading: every value equals python3-dbfread's reading of the same table, for tables written
by the library (both kinds, versions and layouts) and by independent tools; the columns' types,
the derived timestamp, row ranges and column choices."""
import datetime

import numpy as np
import pandas as pd
import pytest

import quorvel
from conftest import dbfread_rows, log_fields, same_value

LOGS = [(kind, version, layout) for kind in ("alarm", "event") for version in (1, 2)
        for layout in ("current", "legacy")]


def assert_frame_matches(df, rows):
    assert len(df) == len(rows)
    for i, want in enumerate(rows):
        got = df.iloc[i]
        for key, value in want.items():
            assert same_value(value, got[key]), (i, key, value, got[key])


@pytest.mark.parametrize("kind,version,layout", LOGS)
def test_library_logs_equal_dbfread(tmp, kind, version, layout):
    path = quorvel.sample(str(tmp / "log.dbf"), kind, version, 300, seed=7, layout=layout,
                          encoding="cp1252")
    read = quorvel.read_alarms if kind == "alarm" else quorvel.read_events
    df = read(path)
    assert df.attrs["kind"] == kind and df.attrs["version"] == version
    assert df.attrs["widths"] == layout
    assert_frame_matches(df, dbfread_rows(path, "cp1252"))
    # The same values as plain str, and through the numpy output.
    plain = read(path, categories=False)
    assert all(plain[c].dtype == object for c in plain.columns if df[c].dtype == "category")
    cols = read(path, output="numpy")
    for name, values in cols.items():
        assert list(pd.Series(values).astype(object)) == list(df[name].astype(object)), name


@pytest.mark.parametrize("codepage", ["cp437", "cp850", "cp1251", "cp1252"])
def test_python_dbf_tables_equal_dbfread(tmp, pydbf, codepage):
    path = str(tmp / "t.dbf")
    t = pydbf.Table(path, "NAME C(30); QTY N(5,0); PRICE N(9,2); WHEN D; OK L",
                    codepage=codepage, dbf_type="db3")
    t.open(pydbf.READ_WRITE)
    texts = {"cp437": "Temp\u00e9rature \u00bd", "cp850": "Gr\u00f6\u00dfe \u00ae",
             "cp1251": "\u0414\u0430\u0432\u043b\u0435\u043d\u0438\u0435",
             "cp1252": "Niveau \u2013 \u20ac"}[codepage]
    t.append((texts, 12, 3.25, datetime.date(2024, 3, 9), True))
    t.append(("plain", -7, -0.5, datetime.date(1999, 12, 31), False))
    t.append(("", None, None, None, None))
    t.close()
    df = quorvel.read_table(path)
    assert df.attrs["encoding"] == codepage
    assert df.attrs["encoding_source"] == "language driver"
    assert_frame_matches(df, dbfread_rows(path, codepage))
    assert df["QTY"].dtype == "Int64" and df["QTY"].isna().tolist() == [False, False, True]
    assert df["PRICE"].dtype == "float64" and np.isnan(df["PRICE"][2])
    assert df["OK"].tolist()[:2] == [True, False] and pd.isna(df["OK"][2])


def test_shapelib_tables_equal_dbfread(tmp, shapelib):
    path = shapelib(tmp / "s.dbf", ["-s", "Name", "20", "-n", "Count", "5", "0", "-n", "Value",
                                    "10", "3", "-n", "Big", "12", "0"],
                    [["PUMP 1", "12", "3.25", "12345678901"], ["Valve, \"B\"", "-7", "-0.5", "-1"],
                     ["M\xfcller \u00b0C", "0", "100.125", "0"]])
    df = quorvel.read_table(path)
    assert_frame_matches(df, dbfread_rows(path, "utf-8"))
    assert df["Big"].tolist() == [12345678901, -1, 0]


def test_numbers_keep_the_value_of_their_text(tmp, pydbf):
    # Wider than the C records' members: an Id past 32 bits, a Militime past 16.
    path = str(tmp / "e.dbf")
    t = pydbf.Table(path, log_fields("event", 1), dbf_type="db3")
    t.open(pydbf.READ_WRITE)
    t.append((1, 3000000000, datetime.date(2024, 3, 1), "12:00:05", 70000, "N", "System",
              "SCADA", "op", "start"))
    t.close()
    df = quorvel.read_events(path)
    assert df["id"].tolist() == [3000000000]
    assert df["militime"].tolist() == [70000]
    assert df["timestamp"][0] == pd.Timestamp("2024-03-01 12:00:05")


@pytest.mark.parametrize("time,militime,date,want", [
    ("12:00:05", 250, datetime.date(2024, 3, 1), "2024-03-01 12:00:05.250"),
    ("12:00:05", 0, datetime.date(2024, 3, 1), "2024-03-01 12:00:05"),
    ("12:00:05", 5250, datetime.date(2024, 3, 1), "2024-03-01 12:00:05.250"),  # within minute
    ("12:00:05", 7250, datetime.date(2024, 3, 1), "2024-03-01 12:00:05"),  # other second
    ("23:59:59", 999, datetime.date(2024, 2, 29), "2024-02-29 23:59:59.999"),
    ("12:00:05", 70000, datetime.date(2024, 3, 1), "2024-03-01 12:00:05"),
    ("25:00:00", 0, datetime.date(2024, 3, 1), None),
    ("noon", 0, datetime.date(2024, 3, 1), None),
    ("12:00:05", 0, None, None),
])
def test_timestamp_combines_date_time_and_militime(tmp, pydbf, time, militime, date, want):
    # An event log (python3-dbf writes no 20-digit floats, which alarm logs have).
    path = str(tmp / "e.dbf")
    t = pydbf.Table(path, log_fields("event", 1), dbf_type="db3")
    t.open(pydbf.READ_WRITE)
    t.append((1, 1, date, time, militime, "N", "System", "SCADA", "op", "d"))
    t.close()
    stamp = quorvel.read_events(path)["timestamp"][0]
    if want is None:
        assert pd.isna(stamp)
    else:
        assert stamp == pd.Timestamp(want)
    assert "timestamp" not in quorvel.read_events(path, timestamps=False).columns


def test_rows_and_columns_are_chosen(tmp):
    path = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 50)
    full = quorvel.read_alarms(path)
    part = quorvel.read_alarms(path, columns=["severity", "tagName", "timestamp"], start=10,
                               stop=-5)
    assert list(part.columns) == ["severity", "tagName", "timestamp"]
    assert list(part.index) == list(range(10, 45))
    assert part["severity"].tolist() == full["severity"][10:45].tolist()
    assert part["timestamp"].tolist() == full["timestamp"][10:45].tolist()
    assert len(quorvel.read_alarms(path, start=60)) == 0
    with pytest.raises(quorvel.Error, match="no column 'nope'"):
        quorvel.read_alarms(path, columns=["nope"])


def test_undecodable_bytes_become_replacement_characters(tmp, shapelib):
    path = shapelib(tmp / "s.dbf", ["-s", "Name", "10"], [["x\x81y"]])
    # shapelib writes the str as UTF-8; put the raw byte in place of its two bytes.
    data = bytearray(open(path, "rb").read())
    at = data.index(b"x\xc2\x81y")
    data[at:at + 4] = b"x\x81y "
    open(path, "wb").write(bytes(data))
    assert quorvel.read_table(path)["Name"][0] == "x\ufffdy"
    assert quorvel.read_table(path, encoding="cp437")["Name"][0] == "x\u00fcy"
    assert quorvel.read_table(path, encoding="bytes")["Name"][0] == b"x\x81y"


def test_open_reads_rows_as_dicts(tmp):
    path = quorvel.sample(str(tmp / "e.dbf"), "event", 2, 20000)
    df = quorvel.read_events(path)
    with quorvel.open(path) as log:
        assert log.kind == "event" and len(log) == 20000
        first, last = log[0], log[-1]
        assert first["id"] == df["id"][0] and last["source"] == df["source"][19999]
        assert first["timestamp"] == df["timestamp"][0]
        rows = list(log)
    assert len(rows) == 20000 and rows[12345]["description"] == df["description"][12345]
    with pytest.raises(IndexError):
        log[20000]
    with pytest.raises(quorvel.Error, match="is an event log, not an alarm log"):
        quorvel.open(path, kind="alarm")


def test_help_says_it_all():
    for f in (quorvel.read_alarms, quorvel.read_events, quorvel.read_table, quorvel.open,
              quorvel.write_alarms, quorvel.write_events, quorvel.inspect, quorvel.sample):
        assert f.__doc__ and len(f.__doc__) > 100, f.__name__
    assert quorvel.__version__.count(".") == 2


@pytest.mark.parametrize("kind", ["alarm", "event"])
def test_threads_give_the_same_frame(tmp, kind):
    path = quorvel.sample(str(tmp / "big.dbf"), kind, 2, 70000, seed=2, encoding="cp1252")
    read = quorvel.read_alarms if kind == "alarm" else quorvel.read_events
    one = read(path, threads=1)
    for threads in (2, 3):
        many = read(path, threads=threads)
        for c in one.columns:
            assert many[c].astype(object).tolist() == one[c].astype(object).tolist(), c
            assert many[c].dtype == one[c].dtype
    part = read(path, start=1000, stop=60000, threads=4, output="numpy")
    assert part["description"].tolist() == one["description"][1000:60000].tolist()
    # Texts keyed by their raw bytes, handed out as plain str range by range.
    plain = read(path, threads=2, categories=False)
    for c in one.columns:
        assert plain[c].astype(object).tolist() == one[c].astype(object).tolist(), c


def _raw_table(path, name, width, texts):
    """A one-column C table made byte by byte: texts no writer would mix (two spellings)."""
    import struct
    head = struct.pack("<BBBBIHH20x", 3, 124, 1, 1, len(texts), 32 + 32 + 1, 1 + width)
    desc = struct.pack("<11sc4xBB14x", name, b"C", width, 0)
    rows = b"".join(b" " + t.ljust(width, b" ") for t in texts)
    with open(path, "wb") as f:
        f.write(head + desc + b"\r" + rows + b"\x1a")
    return str(path)


def test_categories_are_keyed_by_the_decoded_text(tmp):
    # The default reading takes valid UTF-8 as UTF-8 and anything else as cp1252: both
    # spellings are CAFé, one category.
    path = _raw_table(tmp / "t.dbf", b"NAME", 8, [b"CAF\xc3\xa9", b"CAF\xe9", b"TEA"] * 20000)
    df = quorvel.read_table(path, categories=["NAME"], threads=2)
    assert list(df["NAME"].cat.categories) == ["CAF\u00e9", "TEA"]
    assert (df["NAME"] == "CAF\u00e9").sum() == 40000


@pytest.mark.parametrize("kwargs,error,words", [
    ({"columns": [1]}, TypeError, "columns must be names"),
    ({"columns": "nope"}, quorvel.Error, "no column 'nope'"),
    ({"columns": ["tagName", "tagName"]}, quorvel.Error, "'tagName' named more than once"),
    ({"start": "0"}, TypeError, "start must be an int"),
    ({"threads": 0}, ValueError, "threads must be at least 1"),
    ({"deleted": "drop"}, ValueError, "deleted must be 'skip' or 'keep'"),
    ({"output": "arrow"}, ValueError, "output must be 'pandas' or 'numpy'"),
])
def test_wrong_arguments_raise_python_errors(tmp, kwargs, error, words):
    path = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 10)
    with pytest.raises(error, match=words):
        quorvel.read_alarms(path, **kwargs)


def test_columns_are_exact_and_start_may_be_huge(tmp):
    path = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 10)
    assert list(quorvel.read_alarms(path, columns=["timestamp"]).columns) == ["timestamp"]
    assert quorvel.read_alarms(path, columns=[]).shape == (10, 0)
    assert len(quorvel.read_alarms(path, start=2**63)) == 0
    assert list(quorvel.read_table(path, columns=["TagName"]).columns) == ["TagName"]
    with pytest.raises(TypeError):
        quorvel.read_alarms(path, None)  # options are keyword-only
