"""Many logs as one dask DataFrame: one partition per file (or per ``rows_per_partition`` rows of
a large file), each read by quorvel's reader inside the worker.

    import quorvel.dask
    from dask.distributed import Client
    client = Client("tcp://scheduler:8786")          # or LocalCluster() on one machine
    df = quorvel.dask.read_alarms("/plant/logs/*.dbf")
    df.groupby("tagName").size().nlargest(10).compute()

Workers open the files by the paths given here: on a cluster the logs must be on storage every
worker sees at the same path (NFS, a shared volume), and the quorvel package installed on every
worker. The column names and types (the meta) come from the layouts, without reading a row:
tables of both layouts and both versions mix in one frame (version-1 logs have empty
``userStn``/``loggingStn``); texts are plain str (categories differ from file to file); a
``source`` column names the file each row came from.
"""
import glob as _glob
import os

import pandas as pd

import quorvel

__all__ = ["read_alarms", "read_events", "log_paths"]


def log_paths(paths):
    """The table files a glob, a directory (its *.dbf files) or a list of paths name, sorted."""
    if isinstance(paths, (str, os.PathLike)):
        p = os.fspath(paths)
        if os.path.isdir(p):
            found = [os.path.join(p, n) for n in os.listdir(p) if n.lower().endswith(".dbf")]
        elif any(ch in p for ch in "*?["):
            found = _glob.glob(p)
        else:
            found = [p]
        found = sorted(found)
    else:
        found = [os.fspath(x) for x in paths]
    if not found:
        raise FileNotFoundError("no table files in %r" % (paths,))
    return found


_DTYPES = {"date": "datetime64[ns]", "word": "Int64", "long": "Int64", "double": "float64",
           "text": object, "raw": object}


def _meta(kind, columns, timestamps):
    """The empty frame of a log of the newest layout revision, as the reader gives it."""
    members = quorvel._quorvel.layout(kind, 2)["members"]
    names = [m["member"] for m in members]
    dtypes = {m["member"]: _DTYPES[m["kind"]] for m in members}
    if timestamps:
        names.append("timestamp")
        dtypes["timestamp"] = "datetime64[ns]"
    if columns is not None:
        unknown = [c for c in columns if c not in dtypes and c != "source"]
        if unknown:
            raise KeyError("no column %r in %s logs (they have %s)"
                           % (unknown[0], kind, ", ".join(names)))
        names = [c for c in columns if c != "source"]
    names.append("source")
    dtypes["source"] = object
    return pd.DataFrame({n: pd.Series(dtype=dtypes[n]) for n in names}), names


def present_columns(path, kind, columns):
    """The columns (member names, or timestamp) of the list that the log at path has: a
    version-1 log lacks userStn and loggingStn. None stays None (every column)."""
    if columns is None:
        return None
    info = quorvel.inspect(path)
    if info["kind"] != kind or info["version"] != 1:
        return list(columns)  # the reader refuses a table of another kind itself
    have = {m["member"] for m in quorvel._quorvel.layout(kind, 1)["members"]}
    have.add("timestamp")
    return [c for c in columns if c in have]


def _read_part(part, kind, columns, encoding, timestamps, meta_names):
    path, start, stop = part
    read = quorvel.read_alarms if kind == "alarm" else quorvel.read_events
    want = None if columns is None else [c for c in columns if c != "source"]
    want_read = present_columns(path, kind, want)  # the others are filled below
    df = read(path, columns=want_read, start=start, stop=stop, encoding=encoding,
              timestamps=timestamps, categories=False, threads=1)
    for name in meta_names:
        if name == "source":
            continue
        if name not in df.columns:
            df[name] = ""  # userStn, loggingStn of a version-1 log
    df["source"] = path
    df = df[meta_names]
    df.attrs = {}
    return df


def _read(kind, paths, columns, encoding, timestamps, rows_per_partition):
    import dask.dataframe as dd

    meta, names = _meta(kind, columns, timestamps)
    parts = []
    for path in log_paths(paths):
        if rows_per_partition:
            rows = quorvel.inspect(path)["rows"]
            step = int(rows_per_partition)
            if step <= 0:
                raise ValueError("rows_per_partition must be positive")
            for start in range(0, max(rows, 1), step):
                parts.append((path, start, min(start + step, rows)))
        else:
            parts.append((path, 0, None))
    return dd.from_map(_read_part, parts, kind=kind, columns=columns, encoding=encoding,
                       timestamps=timestamps, meta_names=names, meta=meta,
                       label="quorvel-read-" + kind, enforce_metadata=False)


def read_alarms(paths, columns=None, encoding=None, timestamps=True, rows_per_partition=None):
    """Alarm logs as one dask DataFrame: ``paths`` is a glob ("/logs/*.dbf"), a directory (its
    .dbf files) or a list of paths. One partition per file, or per ``rows_per_partition`` rows
    of a large file. Columns, types, ``encoding`` and ``timestamps`` as in
    quorvel.read_alarms (texts plain str), plus ``source``, the file's path. Workers read the
    files themselves: on a cluster the paths must reach the same files on every worker."""
    return _read("alarm", paths, columns, encoding, timestamps, rows_per_partition)


def read_events(paths, columns=None, encoding=None, timestamps=True, rows_per_partition=None):
    """Event logs as one dask DataFrame; see read_alarms."""
    return _read("event", paths, columns, encoding, timestamps, rows_per_partition)
