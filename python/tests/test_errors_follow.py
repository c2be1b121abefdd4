"""Bad input gets a clear exception, damaged tables read every whole row with the problems in
df.attrs, and follow() sees rows another process appends."""
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import quorvel


def test_missing_file(tmp):
    with pytest.raises(FileNotFoundError):
        quorvel.read_alarms(str(tmp / "nope.dbf"))
    with pytest.raises(FileNotFoundError):
        quorvel.inspect(str(tmp / "nope.dbf"))


def test_directory(tmp):
    with pytest.raises(IsADirectoryError):
        quorvel.read_table(str(tmp))


@pytest.mark.parametrize("content,message", [
    (b"Alarm report\nBOILER1.DRUM.PRESS HIHI 142.5 bar\n", "ends inside the descriptor"),
    (b"", "is empty, not a table file"),
    (b"\x03\x7c\x03", "ends inside the 32-byte header"),
])
def test_not_a_table(tmp, content, message):
    path = tmp / "t.dbf"
    path.write_bytes(content)
    with pytest.raises(quorvel.Error, match=message):
        quorvel.read_table(str(path))
    assert issubclass(quorvel.Error, ValueError)


def test_log_of_the_other_kind(tmp):
    path = quorvel.sample(str(tmp / "e.dbf"), "event", 2, 5)
    with pytest.raises(quorvel.Error, match="is an event log, not an alarm log"):
        quorvel.read_alarms(path)
    table = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 5)
    with pytest.raises(quorvel.Error, match="is an alarm log, not an event log"):
        quorvel.read_events(table)
    assert len(quorvel.read_table(table)) == 5  # any table reads as a table


def test_damaged_table_reads_whole_rows(tmp):
    path = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 10)
    data = open(path, "rb").read()
    info = quorvel.inspect(path)
    cut = info["header_length"] + 7 * info["record_length"] + 30  # row 7 cut short
    open(path, "wb").write(data[:cut])
    df = quorvel.read_alarms(path)
    assert len(df) == 7
    messages = [p["message"] for p in df.attrs["problems"]]
    assert any("cut short" in m for m in messages), messages
    assert any("counts 10 rows, but 7" in m for m in messages), messages
    assert {p["severity"] for p in df.attrs["problems"]} == {"damage"}


def test_inspect_tells_the_encoding(tmp):
    path = quorvel.sample(str(tmp / "a.dbf"), "alarm", 1, 3, layout="legacy", encoding="cp437")
    info = quorvel.inspect(path)
    assert (info["kind"], info["version"], info["widths"], info["rows"]) == ("alarm", 1,
                                                                            "legacy", 3)
    assert (info["encoding"], info["encoding_source"]) == ("cp437", "language driver")
    assert quorvel.inspect(path, encoding="utf-8")["encoding_source"] == "caller"
    assert info["columns"][0] == {"name": "Date", "type": "D", "width": 8, "decimals": 0,
                                  "member": "date", "member_kind": "date", "values": "date"}
    with pytest.raises(ValueError, match="unknown encoding"):
        quorvel.inspect(path, encoding="klingon")


WRITER = textwrap.dedent("""
    import sys, time
    import quorvel
    path, src = sys.argv[1], sys.argv[2]
    df = quorvel.read_alarms(src)
    for i in range(0, 300, 50):
        time.sleep(0.15)
        quorvel.write_alarms(df.iloc[i:i + 50], path, append=True)
""")


def test_follow_sees_rows_another_process_appends(tmp):
    src = quorvel.sample(str(tmp / "src.dbf"), "alarm", 2, 300, seed=4)
    path = str(tmp / "live.dbf")
    df = quorvel.read_alarms(src)
    quorvel.write_alarms(df.iloc[:0], path)  # the logger starts with an empty table
    env = dict(os.environ)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, path, src], env=env)
    seen = []
    try:
        with quorvel.open(path) as log:
            for rec in log.follow(interval=0.05, timeout=30):
                seen.append(rec)
                if len(seen) == 300:
                    break
    finally:
        assert writer.wait(timeout=60) == 0
    assert [r["tagName"] for r in seen] == df["tagName"].astype(object).tolist()
    assert [r["timestamp"] for r in seen] == df["timestamp"].tolist()


@pytest.mark.parametrize("where", ["table", "sidecar"])
def test_a_fifo_is_refused_without_waiting(tmp, where):
    # In a child under a time limit: an open that waits for the FIFO's writer never returns.
    path = tmp / "t.dbf"
    if where == "table":
        os.mkfifo(str(path))
        message = "is a FIFO, not a table file"
    else:
        quorvel.sample(str(path), "alarm", 2, 3)
        os.mkfifo(str(tmp / "t.cpg"))
        message = "the sidecar .*t.cpg is a FIFO, not a file"
    code = textwrap.dedent("""
        import sys, quorvel
        for f in (quorvel.inspect, quorvel.read_alarms, quorvel.read_table, quorvel.open):
            try:
                f(sys.argv[1])
                print("read")
            except quorvel.Error as e:
                print(e)
    """)
    r = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True,
                       timeout=60)
    lines = r.stdout.splitlines()
    assert len(lines) == 4, r.stdout + r.stderr
    assert all(re.search(message, line) for line in lines), lines


SWAPPER = textwrap.dedent("""
    import os, sys, time
    path, a, b, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    end = time.monotonic() + seconds
    k = 0
    while time.monotonic() < end:
        src = (a, b)[k % 2]
        tmp = path + ".new"
        with open(src, "rb") as f, open(tmp, "wb") as g:
            g.write(f.read())
        os.rename(tmp, path)
        k += 1
""")


def test_a_table_replaced_while_threads_read_it_is_one_table_or_an_error(tmp):
    # Two tables of different columns swapped by rename while reads on two threads run: each
    # read returns one whole table's rows, or raises quorvel.Error; it never crashes.
    a = quorvel.sample(str(tmp / "a.dbf"), "alarm", 2, 40000, seed=1)
    b = quorvel.sample(str(tmp / "b.dbf"), "event", 1, 40000, seed=2)
    path = str(tmp / "live.dbf")
    shutil.copy(a, path)
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, path, a, b, "60"])
    outcomes = {"alarm": 0, "event": 0, "error": 0}
    try:
        for _ in range(50):
            try:
                df = quorvel.read_table(path, threads=2)
            except quorvel.Error as e:
                assert "replaced" in str(e) or "changed" in str(e) or "shrank" in str(e), e
                outcomes["error"] += 1
                continue
            kind = "alarm" if "TagName" in df.columns else "event"
            assert len(df) == 40000 and len(df.columns) == (17 if kind == "alarm" else 10)
            outcomes[kind] += 1
    finally:
        swapper.kill()
        swapper.wait()
    assert sum(outcomes.values()) == 50
