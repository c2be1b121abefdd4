"""Fixtures of the package's tests: logs written by the library, tables written by independent
tools (shapelib's dbfcreate/dbfadd, python3-dbf), and python3-dbfread's reading of them."""
import datetime
import os
import shutil
import subprocess

import pytest

import quorvel


def member_names(path):
    """dbfread's column names of a log -> the package's member names, by column order."""
    info = quorvel.inspect(path)
    if info["kind"] not in ("alarm", "event"):
        return {c["name"]: c["name"] for c in info["columns"]}
    members = quorvel._quorvel.layout(info["kind"], info["version"])["members"]
    return {c["name"]: m["member"] for c, m in zip(info["columns"], members)}


def dbfread_rows(path, encoding):
    """python3-dbfread's rows, keyed by member name, deleted rows included."""
    dbfread = pytest.importorskip("dbfread")
    names = member_names(path)
    table = dbfread.DBF(path, encoding=encoding, char_decode_errors="strict",
                        ignore_missing_memofile=True)
    rows = list(table) + list(table.deleted)
    return [{names[k]: v for k, v in r.items()} for r in rows]


def same_value(want, got):
    """Whether dbfread's value equals ours (a date against a Timestamp, None against NaT/NaN)."""
    import pandas as pd
    if want is None:
        return got is None or pd.isna(got) or got == ""
    if isinstance(want, datetime.date):
        return not pd.isna(got) and pd.Timestamp(got).date() == want
    if isinstance(want, bool):
        return bool(got) is want
    if isinstance(want, (int, float)):
        return float(want) == float(got)
    return want == got


@pytest.fixture
def tmp(tmp_path):
    return tmp_path


@pytest.fixture
def chromium():
    """The path of chromium; the test is skipped without it, except in CI (CI set), where
    scripts/deps installs it and a browser test that does not run is a failure."""
    path = shutil.which("chromium")
    if path is None:
        if os.environ.get("CI"):
            pytest.fail("chromium is not installed (scripts/deps installs it)")
        pytest.skip("chromium is not installed")
    return path


@pytest.fixture
def shapelib():
    """Runs shapelib's dbfcreate/dbfadd; skips when they are not installed."""
    if shutil.which("dbfcreate") is None or shutil.which("dbfadd") is None:
        pytest.skip("shapelib's tools are not installed")

    def make(path, columns, rows):
        subprocess.run(["dbfcreate", str(path)] + columns, check=True, capture_output=True)
        for row in rows:
            subprocess.run(["dbfadd", str(path)] + row, check=True, capture_output=True)
        return str(path)

    return make


@pytest.fixture
def pydbf():
    """python3-dbf, an independent writer of dBASE tables."""
    return pytest.importorskip("dbf")


def log_fields(kind, version, layout="current"):
    """python3-dbf's field list of a log's columns, taken from a table the library wrote."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.dbf")
        quorvel.sample(path, kind, version, 1, layout=layout)
        cols = quorvel.inspect(path)["columns"]
    parts = []
    for c in cols:
        if c["type"] == "D":
            parts.append("%s D" % c["name"])
        else:
            parts.append("%s %s(%d,%d)" % (c["name"], c["type"], c["width"], c["decimals"])
                         if c["type"] in "NF" else "%s C(%d)" % (c["name"], c["width"]))
    return "; ".join(parts)
