"""Tables written by other programs, cell by cell against python3-dbfread: shapelib's
dbfcreate/dbfadd and GDAL's ogr2ogr (NULL numbers and dates, 19-digit integers, far dates, cp1251
column names), python3-dbf (deleted rows, dates 1600/2500/9999), and a table whose number columns
hold texts that are no numbers. Where dbfread gives None the value must be NA; where a value has
no place in pandas (a date datetime64[ns] cannot hold, a text that is no number) it is NA and a
problem in attrs, in the words of ``quorvel check``."""
import datetime
import os
import shutil
import struct
import subprocess

import pandas as pd
import pytest

import quorvel

from conftest import same_value

NA = "NA"


def _shapelib(d):
    path = os.path.join(d, "shapelib.dbf")
    subprocess.run(["dbfcreate", path, "-s", "Name", "10", "-n", "Count", "5", "0", "-n",
                    "Value", "10", "3"], check=True, capture_output=True)
    for row in (["pump", "42", "1.5"], ["valve", "", ""], ["", "-7", "-0.125"]):
        subprocess.run(["dbfadd", path] + row, check=True, capture_output=True)
    return path, None


def _gdal(d):
    if shutil.which("ogr2ogr") is None:
        pytest.skip("GDAL's ogr2ogr is not installed")
    csv = os.path.join(d, "in.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("name,big,d,val,\u0414\u0430\u0442\u0430\n"
                "a,9223372036854775807,1600/01/01,1.5,2024/01/02\n"
                "b,,2500/01/01,,\n"
                "c,9007199254740993,9999/12/31,-2.25,1999/12/31\n"
                "d,-9223372036854775808,2024/02/29,0,\n")
    with open(os.path.join(d, "in.csvt"), "w") as f:
        f.write('"String","Integer64","Date","Real","Date"\n')
    path = os.path.join(d, "gdal.dbf")
    subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=CP1251", path, csv],
                   check=True, capture_output=True)
    return path, "cp1251"


def _pydbf(d):
    dbf = pytest.importorskip("dbf")
    path = os.path.join(d, "pydbf.dbf")
    t = dbf.Table(path, "name C(10); big N(19,0); d D; qty N(5,0)", dbf_type="db3",
                  codepage="cp1251")
    t.open(dbf.READ_WRITE)
    t.append(("a", 1234567890123456789, datetime.date(1600, 1, 1), 5))
    t.append(("gone", 1, datetime.date(2024, 1, 1), 1))
    t.append(("b", -987654321, datetime.date(2500, 1, 1), None))
    t.append(("c", 1, datetime.date(9999, 12, 31), 7))
    dbf.delete(t[1])
    t.close()
    return path, "cp1251"


def _unparseable(d):
    """A dBASE III table made byte by byte (no writer stores such texts in a number column):
    what a hand-edited or damaged table holds."""
    cols = [(b"QTY", b"N", 6, 0), (b"RATE", b"F", 8, 2)]
    rows = [b" " + b"  1,50" + b"    1.25", b" " + b"  12-3" + b"   1e400",
            b" " + b"   abc" + b"    1.5 ", b" " + b"    42" + b"     abc"]
    reclen = 1 + sum(c[2] for c in cols)
    head = struct.pack("<BBBBIHH20x", 3, 124, 1, 1, len(rows), 32 + 32 * len(cols) + 1, reclen)
    desc = b"".join(struct.pack("<11sc4xBB14x", n, t, w, dec) for n, t, w, dec in cols)
    path = os.path.join(d, "raw.dbf")
    with open(path, "wb") as f:
        f.write(head + desc + b"\r" + b"".join(rows) + b"\x1a")
    return path, "ascii"


PEERS = {"shapelib": _shapelib, "gdal": _gdal, "pydbf": _pydbf, "raw": _unparseable}


@pytest.fixture(scope="module")
def peer_tables(tmp_path_factory):
    made = {}

    def get(peer):
        if peer not in made:
            if peer == "shapelib" and shutil.which("dbfcreate") is None:
                pytest.skip("shapelib's tools are not installed")
            made[peer] = PEERS[peer](str(tmp_path_factory.mktemp(peer)))
        return made[peer]

    return get


# (peer, column, row of dbfread's live rows, expected): "dbfread" (what dbfread reads), NA
# (dbfread reads None), (NA, the problem's words), or the value itself where dbfread refuses
# the whole table.
CASES = [
    ("shapelib", "Count", 0, "dbfread"),
    ("shapelib", "Count", 1, NA),                      # '*' fill: NULL
    ("shapelib", "Value", 1, NA),
    ("shapelib", "Value", 2, "dbfread"),
    ("gdal", "big", 0, "dbfread"),                     # 9223372036854775807
    ("gdal", "big", 2, "dbfread"),                     # 9007199254740993, above 2^53
    ("gdal", "big", 3, "dbfread"),                     # -9223372036854775808
    ("gdal", "big", 1, NA),
    ("gdal", "val", 1, NA),
    ("gdal", "\u0414\u0430\u0442\u0430", 0, "dbfread"),  # a cp1251 column name
    ("gdal", "\u0414\u0430\u0442\u0430", 1, NA),        # 00000000: NULL date
    ("gdal", "d", 3, "dbfread"),
    ("gdal", "d", 0, (NA, '"16000101" is a date datetime64[ns] cannot hold')),
    ("gdal", "d", 1, (NA, '"25000101" is a date datetime64[ns] cannot hold')),
    ("gdal", "d", 2, (NA, '"99991231" is a date datetime64[ns] cannot hold')),
    ("pydbf", "BIG", 0, "dbfread"),                    # the 19 digits python3-dbf stored
    ("pydbf", "BIG", 1, "dbfread"),
    ("pydbf", "QTY", 1, NA),
    ("pydbf", "NAME", 1, "dbfread"),                   # the row after the deleted one
    ("pydbf", "D", 0, (NA, '"16000101" is a date datetime64[ns] cannot hold')),
    ("pydbf", "D", 1, (NA, '"25000101" is a date datetime64[ns] cannot hold')),
    ("pydbf", "D", 2, (NA, '"99991231" is a date datetime64[ns] cannot hold')),
    ("raw", "QTY", 0, (NA, 'column "QTY": "1,50" is not a number')),
    ("raw", "QTY", 1, (NA, 'column "QTY": "12-3" is not a number')),
    ("raw", "QTY", 2, (NA, 'column "QTY": "abc" is not a number')),
    ("raw", "QTY", 3, 42),                             # dbfread raises on this table

    ("raw", "RATE", 1, (NA, 'column "RATE": "1e400" is beyond the range of a double')),
    ("raw", "RATE", 2, 1.5),
    ("raw", "RATE", 3, (NA, 'column "RATE": "abc" is not a number')),
]


def _dbfread_value(path, encoding, column, row):
    dbfread = pytest.importorskip("dbfread")
    try:
        rows = list(dbfread.DBF(path, encoding=encoding or "ascii"))
    except ValueError:
        return "raises"
    return rows[row][column]


@pytest.mark.parametrize("peer,column,row,expected", CASES,
                         ids=["%s-%s-%d" % c[:3] for c in CASES])
def test_cells_of_other_writers(peer_tables, peer, column, row, expected):
    path, encoding = peer_tables(peer)
    df = quorvel.read_table(path)
    got = df[column].iloc[row]
    file_row = df.index[row]  # deleted rows are skipped: the index keeps the file's numbering
    mine = [p for p in df.attrs["problems"]
            if p["row"] == file_row and p["column"] == list(df.columns).index(column)]
    if expected == "dbfread":
        want = _dbfread_value(path, encoding, column, row)
        assert want is not None and same_value(want, got), (want, got)
        if isinstance(want, int) and not isinstance(want, bool):
            assert int(got) == want, (want, got)  # exactly: same_value compares as floats
        assert not mine
    elif isinstance(expected, (int, float)):
        assert _dbfread_value(path, encoding, column, row) == "raises"
        assert got == expected and not mine
    elif expected == NA:
        assert _dbfread_value(path, encoding, column, row) is None
        assert pd.isna(got)
        assert not mine
    else:
        assert pd.isna(got)
        assert len(mine) == 1 and expected[1] in mine[0]["message"], mine
        assert mine[0]["severity"] == "value"


def test_not_values_are_told_in_the_words_of_check(peer_tables):
    tool = os.environ.get("QUORVEL_TOOL")
    if not tool:
        pytest.skip("QUORVEL_TOOL names no built quorvel tool")
    path, _ = peer_tables("raw")
    df = quorvel.read_table(path)
    out = subprocess.run([tool, "check", path], capture_output=True, text=True).stdout
    told = [p["message"] for p in df.attrs["problems"]]
    assert len(told) == 5
    for message in told:
        assert message in out


@pytest.mark.parametrize("deleted", ["skip", "keep"])
def test_deleted_rows_are_skipped_and_counted_or_kept_and_marked(peer_tables, deleted):
    path, _ = peer_tables("pydbf")
    df = quorvel.read_table(path, deleted=deleted)
    assert df.attrs["deleted_rows"] == 1
    if deleted == "skip":
        assert list(df["NAME"]) == ["a", "b", "c"] and list(df.index) == [0, 2, 3]
        assert "deleted" not in df.columns
    else:
        assert list(df["NAME"]) == ["a", "gone", "b", "c"]
        assert list(df["deleted"]) == [False, True, False, False]


def test_dtypes_follow_the_schema_not_the_rows(peer_tables):
    path, _ = peer_tables("gdal")
    df = quorvel.read_table(path)
    assert [str(t) for t in df.dtypes] == ["object", "Int64", "datetime64[ns]", "float64",
                                           "datetime64[ns]"]
    empty = quorvel.read_table(path, start=0, stop=0)
    assert list(empty.dtypes) == list(df.dtypes)
    info = quorvel.inspect(path)
    assert [c["name"] for c in info["columns"]] == list(df.columns)
    assert info["columns"][4]["name"] == "\u0414\u0430\u0442\u0430"
    with quorvel.open(path) as log:
        assert log[0]["\u0414\u0430\u0442\u0430"] is not None
