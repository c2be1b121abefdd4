"""Writing: rows written through the library's schemas and engine read back equal to the input
(by the package, by python3-dbfread and by the C++ record reader through the quorvel tool);
DataFrames that cannot be written are refused before any file is made; a write or an append
that fails (a file-size limit, as a full disk) leaves the table as it was."""
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvel
from conftest import dbfread_rows, same_value


def frames_equal(a, b):
    assert list(a.columns) == list(b.columns)
    for c in a.columns:
        assert a[c].astype(object).tolist() == b[c].astype(object).tolist(), c


@pytest.mark.parametrize("kind,version,layout", [("alarm", 2, "current"), ("alarm", 1, "legacy"),
                                                 ("event", 2, "legacy"), ("event", 1, "current")])
def test_written_rows_read_back_equal(tmp, kind, version, layout):
    src = quorvel.sample(str(tmp / "src.dbf"), kind, version, 500, seed=3, layout=layout,
                         encoding="cp1252")
    read = quorvel.read_alarms if kind == "alarm" else quorvel.read_events
    write = quorvel.write_alarms if kind == "alarm" else quorvel.write_events
    df = read(src)
    out = str(tmp / "out.dbf")
    assert write(out, df, version=version, layout=layout) == 500
    frames_equal(read(out), df)
    assert open(out, "rb").read()[29] == 0x03  # cp1252's language driver
    # An independent reader sees the same values as in the source table.
    for want, got in zip(dbfread_rows(src, "cp1252"), dbfread_rows(out, "cp1252")):
        assert all(same_value(want[k], got[k]) for k in want), (want, got)


def test_the_record_reader_agrees(tmp):
    tool = os.environ.get("QUORVEL_TOOL")
    if not tool:
        pytest.skip("QUORVEL_TOOL names no quorvel tool")
    src = quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 200, seed=5)
    out = str(tmp / "out.dbf")
    quorvel.write_alarms(quorvel.read_alarms(src), out)

    def dump(path):
        r = subprocess.run([tool, "dump", "--format", "jsonl", path], check=True,
                           capture_output=True, text=True)
        return [json.loads(line) for line in r.stdout.splitlines()]

    assert dump(out) == dump(src)


def test_append_adds_rows_in_the_tables_code_page(tmp):
    src = quorvel.sample(str(tmp / "src.dbf"), "event", 2, 300, seed=9, encoding="cp1251")
    df = quorvel.read_events(src)
    out = str(tmp / "out.dbf")
    quorvel.write_events(df.iloc[:100], out, encoding="cp1251")
    quorvel.write_events(df.iloc[100:], out, append=True)
    assert open(out, "rb").read()[29] == 0xC9
    frames_equal(quorvel.read_events(out), df.reset_index(drop=True))
    with pytest.raises(quorvel.Error, match="not the version 1"):
        quorvel.write_events(df, out, version=1, append=True)


def test_the_old_argument_order_works_and_warns(tmp):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 3))
    out = str(tmp / "out.dbf")
    with pytest.warns(DeprecationWarning, match=r"write_alarms\(df, path\)"):
        assert quorvel.write_alarms(out, df) == 3
    assert len(quorvel.read_alarms(out)) == 3


def test_utf8_is_named_in_a_sidecar(tmp):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 5))
    df["description"] = "\u84b8\u6c17\u5727\u529b \u9ad8"
    out = str(tmp / "out.dbf")
    quorvel.write_alarms(df, out, encoding="utf-8")
    assert open(str(tmp / "out.cpg")).read().strip() == "UTF-8"
    assert quorvel.read_alarms(out)["description"].tolist() == [df["description"][0]] * 5


def broken(df, how):
    df = df.copy()
    if how == "missing":
        del df["severity"]
    elif how == "float severity":
        df["severity"] = df["severity"].astype(float)
    elif how == "militime too big":
        df.loc[0, "militime"] = 70000
    elif how == "text date":
        df["date"] = df["date"].astype(str)
    elif how == "number text":
        df["tagName"] = 5
    elif how == "cyrillic in cp1252":
        df["description"] = "\u0414\u0430\u0432\u043b\u0435\u043d\u0438\u0435"
    elif how == "long tagType":
        df["tagType"] = "AB"
    elif how == "missing date":
        df.loc[1, "date"] = pd.NaT
    elif how == "date before 1970":
        df.loc[2, "date"] = pd.Timestamp("1965-06-01")
    elif how == "severity 12":
        df.loc[3, "severity"] = 12
    elif how == "severity 65535":
        df.loc[1, "severity"] = 65535
    elif how.startswith("tagValue "):
        df["tagValue"] = df["tagValue"].astype(float)
        df.loc[4, "tagValue"] = float(how.split()[1])
    elif how == "NUL in a text":
        df["userId"] = df["userId"].astype(object)
        df.loc[2, "userId"] = "op\x00erator"
    elif how == "description too long":
        df["description"] = df["description"].astype(object)
        df.loc[0, "description"] = "x" * 255
    return df


@pytest.mark.parametrize("how,message", [
    ("missing", "lacks the member 'severity'"),
    ("float severity", "'severity' must be integers"),
    ("militime too big", "column 'militime', row 0: 70000 is outside the member's range 0..65535"),
    ("text date", "'date' must be datetime64"),
    ("number text", "'tagName' must be text"),
    ("cyrillic in cp1252", "characters cp1252 lacks"),
    ("long tagType", "'tagType' holds one character"),
    ("missing date", "'date' has missing dates"),
    ("date before 1970", "'date' of row 2 is a date the record's 32-bit time cannot hold"),
    ("severity 12", "column 'severity', row 3: 12 does not fit its N column of width 1"),
    ("severity 65535", "column 'severity', row 1: 65535 does not fit its N column of width 1"),
    ("tagValue nan", "column 'tagValue', row 4: nan is not a number a table can hold"),
    ("tagValue inf", "column 'tagValue', row 4: inf is not a number a table can hold"),
    ("tagValue 1e300", "column 'tagValue', row 4: 1.0000000000000001e\\+300 does not fit its F "
                       "column of width 20 and 10 decimals"),
    ("NUL in a text", "column 'userId', row 2: 'op\\\\x00erator' holds a NUL character"),
    ("description too long", "column 'description', row 0: 'x{40}...' is 255 bytes encoded, "
                             "more than the 254 bytes of its C column of width 254"),
])
def test_bad_frames_are_refused_before_any_file(tmp, how, message):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 5))
    out = tmp / "out.dbf"
    with pytest.raises(quorvel.Error, match=message):
        quorvel.write_alarms(broken(df, how), str(out))
    assert not out.exists()


def test_missing_values_write_as_blanks(tmp):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 2),
                             categories=False)
    df.loc[0, "userId"] = None
    df.loc[1, "threshLabel"] = np.nan
    out = str(tmp / "out.dbf")
    quorvel.write_alarms(df, out)
    back = quorvel.read_alarms(out)
    assert back["userId"][0] == "" and back["threshLabel"][1] == ""


@pytest.mark.parametrize("kind,member,value,message", [
    ("event", "id", -2147483648, "column 'id', row 0: -2147483648 does not fit its N column of "
                                 "width 10"),
    ("alarm", "tagType", "\u00e9", "column 'tagType', row 0: '\\\\xc3\\\\xa9' is 2 bytes "
                                    "encoded, more than the 1 byte"),
])
def test_values_that_do_not_fit_their_column_are_refused(tmp, kind, member, value, message):
    df = getattr(quorvel, "read_%ss" % kind)(quorvel.sample(str(tmp / "src.dbf"), kind, 2, 3))
    df[member] = df[member].astype(object if isinstance(value, str) else "int64")
    df.loc[0, member] = value
    out = tmp / "out.dbf"
    with pytest.raises(quorvel.Error, match=message):
        getattr(quorvel, "write_%ss" % kind)(df, str(out), encoding="utf-8")
    assert not out.exists()


@pytest.mark.parametrize("encoding", ["utf-16", "utf-32", "gbk", "shift_jis"])
def test_encodings_that_are_not_single_byte_or_utf8_are_refused(tmp, encoding):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 3))
    out = tmp / "out.dbf"
    with pytest.raises(ValueError, match="UTF-8 or in a single-byte code page"):
        quorvel.write_alarms(df, str(out), encoding=encoding)
    assert not out.exists()


# ---------------------------------------------------------------------------------------------
# Failures leave nothing half done

def _run_limited(limit, code):
    """Runs code in a new interpreter whose files may not grow past limit bytes (ulimit -f);
    the interpreter ignores SIGXFSZ, so a write past it fails with EFBIG, as on a full disk."""
    import resource

    def limit_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([sys.executable, "-c", "import quorvel, pandas\n" + code],
                          preexec_fn=limit_size, capture_output=True, text=True, timeout=120)


def _leftovers(tmp):
    return sorted(p.name for p in tmp.iterdir() if ".write-" in p.name)


@pytest.mark.parametrize("limit", [400, 20000, 150000])
def test_a_write_that_fails_leaves_the_old_table(tmp, limit):
    out = quorvel.sample(str(tmp / "out.dbf"), "alarm", 2, 20, seed=1)
    before = open(out, "rb").read()
    quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 400, seed=2)
    r = _run_limited(limit, "df = quorvel.read_alarms(%r)\n"
                            "try:\n"
                            "    quorvel.write_alarms(df, %r)\n"
                            "except quorvel.Error as e:\n"
                            "    print(e)\n" % (str(tmp / "src.dbf"), out))
    assert r.returncode == 0, r.stderr
    assert "full" in r.stdout, r.stdout
    assert open(out, "rb").read() == before
    assert _leftovers(tmp) == []


@pytest.mark.parametrize("extra", [0, 100, 630 * 7 + 5])
def test_an_append_that_fails_leaves_the_table_as_it_was(tmp, extra):
    out = quorvel.sample(str(tmp / "out.dbf"), "alarm", 2, 20, seed=1)
    before = open(out, "rb").read()
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 300, seed=2))
    df.to_pickle(str(tmp / "df.pkl"))
    r = _run_limited(len(before) + extra,
                     "df = pandas.read_pickle(%r)\n"
                     "try:\n"
                     "    quorvel.write_alarms(df, %r, append=True)\n"
                     "except quorvel.Error as e:\n"
                     "    print(e)\n" % (str(tmp / "df.pkl"), out))
    assert r.returncode == 0, r.stderr
    assert "full" in r.stdout, r.stdout
    assert open(out, "rb").read() == before
    assert quorvel.inspect(out)["problems"] == []


def test_a_sample_that_fails_leaves_the_old_table(tmp):
    out = quorvel.sample(str(tmp / "out.dbf"), "event", 2, 10, seed=1)
    before = open(out, "rb").read()
    r = _run_limited(30000, "quorvel.sample(%r, 'event', 2, 2000)\n" % out)
    assert r.returncode == 1 and "quorvel.Error" in r.stderr, r.stderr
    assert open(out, "rb").read() == before
    assert _leftovers(tmp) == []


def test_quorvel_sample_that_fails_leaves_the_old_table(tmp):
    tool = os.environ.get("QUORVEL_TOOL")
    if not tool:
        pytest.skip("QUORVEL_TOOL names no quorvel tool")
    import resource
    out = quorvel.sample(str(tmp / "out.dbf"), "alarm", 2, 10, seed=1)
    before = open(out, "rb").read()
    r = subprocess.run([tool, "sample", "--kind", "alarm", "--version", "2", "--rows", "5000",
                        "--force", out], capture_output=True, text=True,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                             (50000, 50000)))
    assert r.returncode == 1, r.stderr
    assert r.stderr.startswith("quorvel: %s: " % out), r.stderr
    assert open(out, "rb").read() == before
    assert _leftovers(tmp) == []


def test_leftovers_of_a_killed_writer_are_removed(tmp):
    # A process id larger than any the kernel hands out: its writer is gone.
    stale = tmp / "out.dbf.write-4194305-Xy7Ab2"
    stale.write_bytes(b"half a table")
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 5))
    quorvel.write_alarms(df, str(tmp / "out.dbf"))
    assert not stale.exists()
    assert len(quorvel.read_alarms(str(tmp / "out.dbf"))) == 5


def test_a_replaced_table_keeps_its_permissions_and_links_are_not_followed(tmp):
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 5))
    out = tmp / "out.dbf"
    quorvel.write_alarms(df.iloc[:2], str(out))
    os.chmod(str(out), 0o640)
    quorvel.write_alarms(df, str(out))
    assert os.stat(str(out)).st_mode & 0o7777 == 0o640
    assert len(quorvel.read_alarms(str(out))) == 5
    # A link at the name: neither followed nor replaced.
    os.symlink("out.dbf", str(tmp / "link.dbf"))
    with pytest.raises(quorvel.Error, match="is a symbolic link"):
        quorvel.write_alarms(df.iloc[:1], str(tmp / "link.dbf"))
    assert os.path.islink(str(tmp / "link.dbf")) and len(quorvel.read_alarms(str(out))) == 5


def test_an_append_to_a_damaged_table_is_refused(tmp):
    out = quorvel.sample(str(tmp / "out.dbf"), "alarm", 2, 10)
    data = open(out, "rb").read()
    open(out, "wb").write(data[:-100])  # the last row cut short
    df = quorvel.read_alarms(quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 3))
    with pytest.raises(quorvel.Error, match="has damage at its end.*repair it first"):
        quorvel.write_alarms(df, out, append=True)
    assert open(out, "rb").read() == data[:-100]
