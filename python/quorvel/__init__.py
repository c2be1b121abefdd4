"""Alarm and event logs of the monitoring system as pandas DataFrames and numpy arrays.

Each log is a dBASE III table; the package reads it through the Quorvel32 library (the
current-layout build, which reads tables of both layouts in full) at millions of rows per
second, decoding the rows in C++ without the GIL.

    import quorvel
    df = quorvel.read_alarms("alarms.dbf")
    high = df[df.severity >= 4]
    high.groupby("tagName", observed=True).size().sort_values(ascending=False).head(10)

Functions: inspect, read_alarms, read_events, read_table, open, write_alarms, write_events,
sample, alarm_kpis (the alarm-management figures), alarm_now and AlarmMoments (the same rules at
a moment, as the live view shows them) and read_consoles (a console map from a CSV file);
quorvel.dask reads many logs as one dask DataFrame; ``python3 -m quorvel report`` writes the
alarm-management report of a plant or, with --fleet, of many on Dask; ``python3 -m quorvel
serve`` serves the live view of logs as they grow. Failures of a table raise quorvel.Error (a ValueError); a
missing file raises FileNotFoundError.
"""
import errno
import os
import time as _time

import numpy as np
import pandas as pd

from . import _quorvel
from .kpi import AlarmMoments, alarm_kpis, alarm_now, read_consoles

__all__ = [
    "Error", "inspect", "read_alarms", "read_events", "read_table", "open", "LogFile",
    "write_alarms", "write_events", "sample", "alarm_kpis", "alarm_now", "AlarmMoments",
    "read_consoles", "ALARM_CATEGORIES", "EVENT_CATEGORIES", "DTYPES",
]

__version__ = _quorvel.__version__

#: Raised for a file that is not a table the library reads, a log of the other kind, or rows
#: that cannot be written. A subclass of ValueError; the message is the library's reason.
Error = _quorvel.Error

#: Text members of alarm logs whose values repeat, read as pandas Categorical by default.
ALARM_CATEGORIES = ("transType", "tagName", "tagType", "threshLabel", "dstFlag", "userId",
                    "userStn", "loggingStn")
#: Text members of event logs whose values repeat, read as pandas Categorical by default.
EVENT_CATEGORIES = ("dstFlag", "category", "source", "user", "userStn", "loggingStn")


def _check_path(path):
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not os.access(path, os.R_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
    return path


def inspect(path, *, encoding=None):
    """What a table file is, as the library's inspection tells it.

    Returns a dict: ``kind`` ('alarm', 'event' or 'table'), ``version`` (layout revision 1 or 2
    of a log, 0 otherwise), ``widths`` ('current', 'legacy', 'other'; None for other tables),
    ``rows`` (whole rows in the file), ``header_rows`` (the header's record count),
    ``encoding`` and ``encoding_source`` (the code page of the texts and what decided it:
    'caller', 'sidecar' (a .cpg file), 'language driver' (header byte 29) or 'default', which
    reads UTF-8 where a text is valid UTF-8 and cp1252 otherwise), ``columns`` (dicts of name,
    type, width, decimals), ``problems`` (dicts of offset, row, column, severity ('fatal',
    'damage', 'value'), message) and ``fatal`` (the reason the engine refuses the table, or
    None). ``encoding`` overrides the code page, as in read_alarms.
    """
    if encoding is not None and not isinstance(encoding, str):
        raise TypeError("encoding must be a str, not %s" % type(encoding).__name__)
    return _quorvel.inspect(_check_path(path), encoding)


# How each kind of column value reaches pandas: decided by the table's schema (its column types
# and decimals, a log's members) alone, never by the rows, so that frames of many tables concat
# and dask's metadata hold.
#   integer ('N' without decimals; a log's 16- and 32-bit members)  Int64 (nullable)
#   float ('F', 'N' with decimals; tagValue, threshVal)              float64, NaN when missing
#   date ('D')                                                       datetime64[ns], NaT
#   logical ('L')                                                    boolean (nullable)
#   text ('C')                                                       object (str), or category
DTYPES = {"integer": "Int64", "float": "float64", "date": "datetime64[ns]",
          "logical": "boolean", "text": "object"}

# How the compiled reader hands out each kind of value.
_OUT = {"integer": "int", "float": "float", "date": "date", "logical": "bool"}

_DELETED = ("skip", "keep")


def _phrase(kind):
    return {"alarm": "an alarm log", "event": "an event log"}.get(kind, "a generic table")


def _int_arg(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    return int(value)


def _categories_for(kind, categories):
    if categories is None or categories is True:
        return set(ALARM_CATEGORIES if kind == "alarm" else EVENT_CATEGORIES
                   if kind == "event" else ())
    if categories is False:
        return set()
    if isinstance(categories, str) or not all(isinstance(c, str) for c in categories):
        raise TypeError("categories must be None, a bool or a list of column names")
    return set(categories)


def _column_names(info, by_member):
    """The names a read gives the table's columns: a log's members (read_alarms, read_events) or
    the table's own column names (read_table)."""
    return [c["member"] if by_member and c["member"] else c["name"] for c in info["columns"]]


def _chosen(names, columns, derived):
    """The columns asked for, in order: indexes into the table's columns, and whether the derived
    timestamp is asked for. One ValueError for every unknown or repeated name."""
    if columns is None:
        return list(range(len(names))), derived is not None
    if isinstance(columns, str):
        columns = [columns]
    if not isinstance(columns, (list, tuple, pd.Index, np.ndarray)):
        raise TypeError("columns must be a list of column names, not %s" % type(columns).__name__)
    wrong = [c for c in columns if not isinstance(c, str)]
    if wrong:
        raise TypeError("columns must be names (str), not %r" % (wrong[0],))
    known = list(names) + ([derived] if derived else [])
    unknown = [c for c in columns if c not in known]
    repeated = sorted({c for c in columns if list(columns).count(c) > 1})
    if unknown or repeated:
        what = []
        if unknown:
            what.append("no column %s" % ", ".join(repr(c) for c in unknown))
        if repeated:
            what.append("%s named more than once" % ", ".join(repr(c) for c in repeated))
        raise Error("columns: %s; the table has %s" % ("; ".join(what), ", ".join(known)))
    return [names.index(c) for c in columns if c != derived], derived in columns


def _problem_dicts(raw):
    return [{"offset": off, "row": row, "column": col, "severity": "value", "message": msg}
            for row, col, off, msg in raw]


def _read(path, kind, columns, start, stop, encoding, timestamps, output, categories,
          threads, deleted):
    path = _check_path(path)
    if output not in ("pandas", "numpy"):
        raise ValueError("output must be 'pandas' or 'numpy', not %r" % (output,))
    if deleted not in _DELETED:
        raise ValueError("deleted must be 'skip' or 'keep', not %r" % (deleted,))
    if encoding is not None and not isinstance(encoding, str):
        raise TypeError("encoding must be a str, not %s" % type(encoding).__name__)
    start = _int_arg("start", start)
    stop = None if stop is None else _int_arg("stop", stop)
    if threads is not None:
        threads = _int_arg("threads", threads)
        if threads < 1:
            raise ValueError("threads must be at least 1")
    table = _quorvel.Table(path, encoding)
    info = table.info()
    if kind in ("alarm", "event") and info["kind"] != kind:
        raise Error("%s: is %s, not %s" % (path, _phrase(info["kind"]), _phrase(kind)))
    is_log = info["kind"] in ("alarm", "event")
    by_member = kind != "table"
    names = _column_names(info, by_member)
    derived = "timestamp" if is_log and by_member and "timestamp" not in names else None
    if derived and not timestamps and columns is None:
        derived = None
    picks, want_stamp = _chosen(names, columns, derived)

    rows = info["rows"]
    first, last, _ = slice(start, stop).indices(rows)
    last = max(first, last)
    cats = _categories_for(kind if by_member else "table", categories)
    repeating = set(ALARM_CATEGORIES if info["kind"] == "alarm" else EVENT_CATEGORIES
                    if info["kind"] == "event" else ()) if by_member else set()
    chosen = []
    for i in picks:
        col, name = info["columns"][i], names[i]
        out = _OUT.get(col["values"])
        if out is None:
            out = ("category" if output == "pandas" and name in cats
                   else "shared" if name in repeating or name in cats else "text")
        chosen.append((i, out))
    raw = table.read(chosen, bool(want_stamp), first, last,
                     0 if threads is None else threads)

    flags = raw["deleted"]
    keep = None
    if deleted == "skip" and flags.any():
        keep = ~flags
    data = {}
    order = []
    for (i, out), entry in zip(chosen, raw["columns"]):
        name = names[i]
        order.append(name)
        data[name] = _values(entry, output, keep)
    if want_stamp:
        stamp = raw["timestamp"].view("datetime64[ns]")
        data["timestamp"] = stamp if keep is None else stamp[keep]
        at = len(order) if columns is None else [c for c in columns].index("timestamp")
        order.insert(at, "timestamp")
    if deleted == "keep":
        data["deleted"] = flags
        order.append("deleted")
    problems = info["problems"] + _problem_dicts(raw["problems"])
    if output == "numpy":
        return {name: data[name] for name in order}
    if keep is None:
        index = pd.RangeIndex(first, last)
    else:
        index = pd.Index(np.arange(first, last, dtype="int64")[keep])
    df = pd.DataFrame({name: data[name] for name in order}, index=index, copy=False)
    if not order:
        df = pd.DataFrame(index=index)
    df.attrs.update({
        "path": path, "kind": info["kind"], "version": info["version"],
        "widths": info["widths"], "rows": rows, "encoding": info["encoding"],
        "encoding_source": info["encoding_source"], "problems": problems,
        "problem_count": len(info["problems"]) + raw["problem_count"],
        "deleted_rows": int(flags.sum()),
    })
    return df


def _values(entry, output, keep):
    tag = entry[0]
    if tag == "category":
        codes, cats = entry[1], entry[2]
        if keep is not None:
            codes = codes[keep]
        return pd.Categorical.from_codes(codes, categories=pd.Index(cats, dtype=object))
    values, mask = entry[1], entry[2]
    if tag == "date":
        values = values.view("datetime64[ns]")
    if keep is not None:
        values = values[keep]
        mask = None if mask is None else mask[keep]
    if output == "numpy":
        if mask is not None and mask.any():
            return np.ma.masked_array(values, mask)
        return values
    if tag == "int":
        return pd.arrays.IntegerArray(values, mask)
    if tag == "bool":
        return pd.arrays.BooleanArray(values, mask)
    return values


_READ_DOC = """

    Parameters
    ----------
    path : str or os.PathLike
    columns : list of str, optional (keyword-only, as every argument after the path)
        Only these columns, in this order; ``[]`` gives none. Names are the member names for
        read_alarms / read_events (``date``, ``time``, ``militime``, ``transType``, ``tagName``,
        ...) and the table's own column names for read_table; ``timestamp`` (logs) may be
        named alone or with others. A name the table lacks, or one named twice, raises
        quorvel.Error listing the table's columns.
    start, stop : int
        Rows [start, stop) counted from 0, like a slice (negative counts from the end). Rows are
        the whole rows in the file, whatever the header's record count says.
    encoding : str, optional
        Code page of the texts (``'cp1252'``, ``'cp437'``, ``'utf-8'``, any name iconv knows;
        ``'bytes'`` gives bytes objects). Default: the table's .cpg file, else its language-driver
        byte, else UTF-8 for a text that is valid UTF-8 and cp1252 for any other. Bytes that are
        no character of the code page become U+FFFD. Column names are decoded the same way.
    timestamps : bool
        Add the derived ``timestamp`` column when ``columns`` is not given (logs only).
    output : 'pandas' or 'numpy'
        A DataFrame, or a dict of name -> numpy array (texts as object arrays of str; a column
        with missing values as a numpy masked array).
    categories : None, bool or list of str
        Text columns read as pandas Categorical. None (default): the members whose values repeat
        (ALARM_CATEGORIES / EVENT_CATEGORIES: tag names, users, stations, categories, ...);
        False: none, every text column is plain str (object dtype); or a list of names.
        Categories are the decoded texts, each once.
    threads : int, optional
        Threads that convert row ranges (without the GIL): one per core by default; ranges are
        at least 16,384 rows, so small reads use one.
    deleted : 'skip' or 'keep'
        Rows marked deleted ('*') are left out (default; ``df.attrs["deleted_rows"]`` counts
        them, and the index keeps the row numbers of the file), or kept with a boolean
        ``deleted`` column.

    Columns and types
    -----------------
    Each column's dtype follows from the table's schema alone (quorvel.DTYPES): integer columns
    ('N' without decimals, a log's ``militime``, ``severity``, ``id``, ...) are nullable
    ``Int64``, exact to 64 bits; float columns ('F', 'N' with decimals, ``tagValue``) ``float64``;
    dates ``datetime64[ns]`` (the calendar date the column holds); logicals nullable
    ``boolean``; texts ``object`` (str) or ``category``. A missing value (blanks, a column of
    '*' as shapelib and GDAL write a NULL number, the empty date 00000000, the logical '?') is
    NA (NaN, NaT). A text that is not a value of its column's type (``1,50`` in a number
    column, a date 20230229, a number beyond 64 bits or beyond a double) is NA too, and is told
    in ``df.attrs["problems"]`` with its row, column, byte offset and the words of
    ``quorvel check``; so is a date that datetime64[ns] cannot hold (before 1677-09-22 or after
    2262-04-11), which reads as NaT. Numbers hold the value the column's text holds: the 16-
    and 32-bit narrowing of the C records does not apply. Texts lose their trailing blanks;
    ``tagType`` and ``dstFlag`` are one-character str ('' for a blank).

    ``timestamp`` is the package's own derived column (the library never combines them): the
    date, plus the time of day of the ``time`` text "HH:MM:SS", plus ``militime`` as
    milliseconds when it is 0-999, or when it is 1000-59999 and its thousands equal the seconds
    of ``time`` (milliseconds within the minute); any other militime adds nothing. Local time,
    naive. NaT when the date or the time text has no value.

    ``df.attrs`` holds path, kind, version, widths, rows, encoding, encoding_source,
    ``problems`` (the inspection's and the read's, at most 10,000 per range of rows read),
    ``problem_count`` (all of them) and ``deleted_rows``: a damaged table (a cut last row, a
    record count that lies) reads every whole row, and says what is wrong there.

    The table is inspected once for the whole read; every thread reads that same table, and a
    table replaced or changed meanwhile raises quorvel.Error instead of mixing two tables.

    Raises
    ------
    FileNotFoundError for a missing file; quorvel.Error (a ValueError) for a file that is not a
    table the library reads, a log of the other kind, unknown or repeated column names, or a
    table that changed while it was read; TypeError for an argument of the wrong type.
"""


def read_alarms(path, *, columns=None, start=0, stop=None, encoding=None, timestamps=True,
                output="pandas", categories=None, threads=None, deleted="skip"):
    return _read(path, "alarm", columns, start, stop, encoding, timestamps, output, categories,
                 threads, deleted)


def read_events(path, *, columns=None, start=0, stop=None, encoding=None, timestamps=True,
                output="pandas", categories=None, threads=None, deleted="skip"):
    return _read(path, "event", columns, start, stop, encoding, timestamps, output, categories,
                 threads, deleted)


def read_table(path, *, columns=None, start=0, stop=None, encoding=None, output="pandas",
               categories=False, threads=None, deleted="skip"):
    return _read(path, "table", columns, start, stop, encoding, False, output, categories,
                 threads, deleted)


read_alarms.__doc__ = ("An alarm log's rows as a DataFrame (one column per ALMEVENT member, "
                       "and the derived timestamp)." + _READ_DOC)
read_events.__doc__ = ("An event log's rows as a DataFrame (one column per LOGEVENT2 member, "
                       "and the derived timestamp)." + _READ_DOC)
read_table.__doc__ = (
    "Any dBASE III table's rows as a DataFrame, by the table's own column names (a log's too: "
    "``Date``, ``TagName``, ...), without a derived timestamp." + _READ_DOC)


class LogFile:
    """An open log: ``len(log)``, ``log[i]`` (a dict keyed by member name; negative i counts
    from the end), iteration over every row in order, and ``follow()`` for rows appended later.
    Made by quorvel.open; use it as a context manager."""

    _CHUNK = 8192

    def __init__(self, path, kind=None, encoding=None):
        self.path = _check_path(path)
        info = inspect(self.path, encoding=encoding)
        if info["fatal"]:
            raise Error(self.path + ": " + info["fatal"])
        if kind is not None and kind != info["kind"]:
            raise Error("%s: is %s, not %s" % (self.path, _phrase(info["kind"]), _phrase(kind)))
        self.kind = info["kind"]
        self.version = info["version"]
        self.encoding = encoding
        self._rows = info["rows"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Nothing is held open between reads; kept for the context manager."""

    def __len__(self):
        return self._rows

    def _read(self, start, stop):
        kind = self.kind if self.kind in ("alarm", "event") else "table"
        cols = _read(self.path, kind, None, start, stop, self.encoding, True, "numpy", False,
                     None, "keep")
        names = list(cols)
        n = len(cols[names[0]]) if names else 0
        lists = {k: v.tolist() for k, v in cols.items()}
        for name, values in lists.items():
            if cols[name].dtype.kind == "M":
                lists[name] = [None if pd.isna(v) else pd.Timestamp(v) for v in cols[name]]
        return [{k: lists[k][i] for k in names} for i in range(n)]

    def __getitem__(self, i):
        if not isinstance(i, (int, np.integer)):
            raise TypeError("rows are numbered by int")
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("row %d of %d" % (i, n))
        return self._read(i, i + 1)[0]

    def __iter__(self):
        for first in range(0, len(self), self._CHUNK):
            yield from self._read(first, min(first + self._CHUNK, len(self)))

    def follow(self, interval=0.2, timeout=None, from_row=None):
        """Yields the rows appended after the ones present when follow starts (or from row
        ``from_row``), like ``quorvel dump --follow``: the file is looked at every ``interval``
        seconds (see look), a row is yielded once it is whole. Ends after ``timeout`` seconds
        (None: never; break out of the loop or press Ctrl-C). A table that shrinks or is
        replaced is read again from its start."""
        start = _time.monotonic()
        self.follow_from(len(self) if from_row is None else from_row)
        while True:
            first, stop, _ = self.look()
            if stop > first:
                for rec in self._read(first, stop):
                    yield rec
            if timeout is not None and _time.monotonic() - start >= timeout:
                return
            _time.sleep(interval if timeout is None
                        else max(0.0, min(interval, timeout - (_time.monotonic() - start))))

    def follow_from(self, row):
        """Makes the next look (and follow) start at row, the file now at the path being the
        one looked at."""
        self._next = int(row)
        self._seen = _ident(self.path)

    def look(self):
        """One look at the table, as follow takes them; nothing is held open afterwards.
        Returns (first, stop, change): the rows [first, stop) not yet looked at (from the
        rows present when the LogFile was made, or from follow_from's row), and why the rows
        looked at before no longer count: None; 'cut' (the table holds fewer rows than were
        looked at) or 'replaced' (another file is at the path), when first is 0 and every row
        is new again; or the reason the table cannot be read just now (missing, refused: a
        writer's moment or damage), when no row is new. The inspection's problems of the last
        look are in ``problems``."""
        if not hasattr(self, "_next"):
            self.follow_from(len(self))
        nxt = self._next
        try:
            before = _ident(self.path)
            info = inspect(self.path, encoding=self.encoding)
            if _ident(self.path) != before:
                return nxt, nxt, "replaced while looked at"
        except (OSError, Error) as e:
            return nxt, nxt, str(e)
        if info["fatal"]:
            return nxt, nxt, info["fatal"]
        change = None
        if before != self._seen:
            change, nxt = "replaced", 0
        elif info["rows"] < nxt:
            change, nxt = "cut", 0
        self._seen = before
        self._rows = info["rows"]
        self.problems = info["problems"]
        self._next = max(nxt, info["rows"])
        return nxt, self._next, change


def _ident(path):
    st = os.stat(path)
    return (st.st_dev, st.st_ino)


def open(path, *, kind=None, encoding=None):  # noqa: A001 - the package's own open
    """Opens a log (or any table) for reading row by row: a LogFile. ``kind`` ('alarm' or
    'event') refuses a table of another kind with quorvel.Error."""
    return LogFile(path, kind, encoding)


# ---------------------------------------------------------------------------------------------
# Writing

def _frame_and_path(kind, df, path):
    """(df, path), also from the old order (path, df), which warns."""
    if isinstance(path, pd.DataFrame) and not isinstance(df, pd.DataFrame):
        import warnings
        warnings.warn("write_%ss(path, df) is deprecated: write_%ss(df, path), as pandas' to_* "
                      "and pyogrio's write_dataframe take them" % (kind, kind),
                      DeprecationWarning, stacklevel=3)
        df, path = path, df
    if not isinstance(df, pd.DataFrame):
        raise TypeError("write_%ss takes a pandas DataFrame, not %s" % (kind, type(df).__name__))
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError("the path must be a str or os.PathLike, not %s" % type(path).__name__)
    return df, os.fspath(path)


def _write(path, kind, df, version, layout, append, encoding):
    if version not in (1, 2):
        raise ValueError("version must be 1 or 2")
    if layout not in ("current", "legacy"):
        raise ValueError("layout must be 'current' or 'legacy'")
    members = _quorvel.layout(kind, version)["members"]
    if append:
        info = inspect(_check_path(path))
        if info["fatal"]:
            raise Error(path + ": " + info["fatal"])
        if info["kind"] != kind or info["version"] != version or info["widths"] != layout:
            raise Error("%s: is %s, version %d, %s widths; not the version %d %s-layout %s log "
                        "asked for" % (path, _phrase(info["kind"]), info["version"],
                                       info["widths"], version, layout, kind))
        if encoding is None:
            encoding = info["encoding"]
            if encoding == "auto":
                encoding = "cp1252"
    elif encoding is None:
        encoding = "cp1252"
    if encoding in ("auto", "bytes"):
        raise ValueError("encoding must name one code page, not %r" % encoding)
    _quorvel.check_encoding(encoding)
    columns = {}
    n = len(df)
    for m in members:
        name, mk = m["member"], m["kind"]
        if name not in df.columns:
            raise Error("the DataFrame lacks the member %r (a version-%d %s log has %s)"
                        % (name, version, kind, ", ".join(x["member"] for x in members)))
        s = df[name]
        if mk == "date":
            if not pd.api.types.is_datetime64_any_dtype(s):
                raise Error("member %r must be datetime64, not %s" % (name, s.dtype))
            if getattr(s.dt, "tz", None) is not None:
                s = s.dt.tz_localize(None)
            if s.isna().any():
                # The engine writes a record's date value 0 as the epoch's date, not blanks.
                raise Error("member %r has missing dates (NaT): the library writes no empty "
                            "date" % name)
            columns[name] = s.dt.normalize().to_numpy(dtype="datetime64[ns]").view("int64")
        elif mk in ("word", "long"):
            if not pd.api.types.is_integer_dtype(s) or s.isna().any():
                raise Error("member %r must be integers without missing values, not %s"
                            % (name, s.dtype))
            # Ranges and column widths are checked with the row and value by the compiled writer.
            columns[name] = s.to_numpy(dtype="int64")
        elif mk == "double":
            if not (pd.api.types.is_float_dtype(s) or pd.api.types.is_integer_dtype(s)):
                raise Error("member %r must be numbers, not %s" % (name, s.dtype))
            columns[name] = s.to_numpy(dtype="float64", na_value=np.nan)
        else:
            if not (pd.api.types.is_object_dtype(s) or pd.api.types.is_string_dtype(s)
                    or isinstance(s.dtype, pd.CategoricalDtype)):
                raise Error("member %r must be text, not %s" % (name, s.dtype))
            texts = []
            for v in s.astype(object).tolist():
                if v is None or (isinstance(v, float) and np.isnan(v)):
                    v = ""
                if not isinstance(v, str):
                    raise Error("member %r must be text, not %r" % (name, v))
                if mk == "raw" and len(v) > 1:
                    raise Error("member %r holds one character, not %r" % (name, v))
                try:
                    texts.append(_quorvel.encode(v, encoding))
                except Error:
                    raise Error("member %r: the text %r has characters %s lacks (write with "
                                "encoding='utf-8')" % (name, v, encoding)) from None
            columns[name] = texts
    return _quorvel.write(path, kind, version, layout, bool(append), columns, n,
                          "" if append else encoding)


_WRITE_DOC = """

    Takes the frame first, as pandas' ``to_*`` and pyogrio's ``write_dataframe`` do; the old
    order ``(path, df)`` still works and warns (DeprecationWarning). Options are keyword-only.

    ``df`` must hold every member of the layout revision (as read_%(k)ss names them; more
    columns, ``timestamp`` among them, are ignored): ``date`` datetime64 (the calendar date,
    none missing: the library writes no empty date; from 1970-01-02 to 2038-01-18, what the
    record's 32-bit time holds), integer members as integers without missing values,
    ``tagValue``/``threshVal`` as finite numbers, texts as str (None or NaN is ''),
    ``tagType``/``dstFlag`` one character at most.

    Every value must fit its member and its column as the table stores it: an integer its
    member's range (0-65535 for 16-bit members, 32-bit signed for ``id``) and its column's
    width (``severity`` is one digit, 0-9; ``id`` ten characters, so -2147483648 does not
    fit); a number its column's width with its decimals (``tagValue`` is 20 wide with 10
    decimals: at most 9 integer digits, sign included); a text its column's width in bytes
    once encoded, without a NUL; a one-character member one byte once encoded. Anything else
    (NaN and infinities too) is refused with quorvel.Error naming the column, the row and the
    value, before any file is created or opened for writing: nothing is cut or rounded away.

    The rows go through the library's schemas and table engine, as a logging process writes
    them. ``encoding`` (default cp1252, the loggers' own) is the code page the texts are written
    in: UTF-8 or a single-byte code page that keeps ASCII (cp1252, cp1251, cp850,
    iso-8859-1, ...); another (utf-16, a multi-byte Asian code page) raises ValueError. A text
    with a character the code page lacks is refused. A new table records its code page in
    header byte 29 (or a .cpg file for UTF-8). ``append=True`` adds the rows to an existing log
    of the same version and layout, in its own code page. Returns the number of rows written.

    Nothing is left half done. A new table is written beside ``path`` (``PATH.write-PID-XXXXXX``,
    made only where no name exists) and renamed over it only when complete, with the
    permissions of the table it replaces; a failure (a full disk, a file-size limit) leaves the
    old table as it was, and the next write removes what a killed one left. A symbolic link at
    ``path``, a FIFO or a device is refused. An append that fails is cut off again and the old
    header put back; appending to a table with damage at its end that the rows would overwrite
    (rows the header does not count, a cut row) is refused: repair it first (``quorvel
    repair``).
"""


def write_alarms(df, path, *, version=2, layout="current", append=False, encoding=None):
    df, path = _frame_and_path("alarm", df, path)
    return _write(path, "alarm", df, version, layout, append, encoding)


def write_events(df, path, *, version=2, layout="current", append=False, encoding=None):
    df, path = _frame_and_path("event", df, path)
    return _write(path, "event", df, version, layout, append, encoding)


write_alarms.__doc__ = ("Writes a DataFrame of alarm rows as an alarm log (a new table, or "
                        "appended)." + _WRITE_DOC % {"k": "alarm"})
write_events.__doc__ = ("Writes a DataFrame of event rows as an event log (a new table, or "
                        "appended)." + _WRITE_DOC % {"k": "event"})


def sample(path, kind="alarm", version=2, rows=1000, seed=1, layout="current", encoding=None,
           profile="typical"):
    """Writes a log of made-up but realistic rows (what ``quorvel sample`` writes). Alarm logs
    come from a power plant with three operator consoles (tags BOILER*; TURBINE*, FEEDWATER*,
    CONDENSER*, COOLTOWER*; the others) whose alarms live: each occurrence of an alarm
    (tagName + alarmType + threshNum) is raised (ALM), acknowledged by the operator on shift at
    the console's station (ACK) and returns to normal (RTN), or stays standing; unit trips flood
    the operator with the same consequential alarms in the same order, some alarms chatter,
    some are fleeting, a few stay active for days. ``profile`` says how well the plant is run:
    'good' (meets most published targets), 'typical' or 'bad' (fails them); the span follows
    from ``rows`` and the profile (about 650, 1,350 and 3,100 rows a day). Event logs hold
    system and operator events over days. The same seed gives the same table. ``encoding``
    writes the texts in that code page, some descriptions in national languages. The table is
    written beside path and renamed over it when complete, as write_alarms does. Returns
    path."""
    path = os.fspath(path)
    if kind not in ("alarm", "event"):
        raise ValueError("kind must be 'alarm' or 'event'")
    _quorvel.sample(path, kind, int(version), int(rows), int(seed), layout, encoding, profile)
    return path
