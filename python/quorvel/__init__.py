"""Alarm and event logs of the monitoring system as pandas DataFrames and numpy arrays.

Each log is a dBASE III table; the package reads it through the Quorvel32 library (the
current-layout build, which reads tables of both layouts in full) at millions of rows per
second, decoding the rows in C++ without the GIL.

    import quorvel
    df = quorvel.read_alarms("alarms.dbf")
    high = df[df.severity >= 4]
    high.groupby("tagName", observed=True).size().sort_values(ascending=False).head(10)

Functions: inspect, read_alarms, read_events, read_table, open, write_alarms, write_events,
sample, alarm_kpis (the alarm-management figures) and read_consoles (a console map from a CSV
file); quorvel.dask reads many logs as one dask DataFrame; ``python3 -m quorvel report``
writes the alarm-management report. Failures of a table raise quorvel.Error (a ValueError); a
missing file raises FileNotFoundError.
"""
import errno
import os
import time as _time

import numpy as np
import pandas as pd

from . import _quorvel
from .kpi import alarm_kpis, read_consoles

__all__ = [
    "Error", "inspect", "read_alarms", "read_events", "read_table", "open", "LogFile",
    "write_alarms", "write_events", "sample", "alarm_kpis", "read_consoles", "ALARM_CATEGORIES",
    "EVENT_CATEGORIES",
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


def inspect(path, encoding=None):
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
    return _quorvel.inspect(_check_path(path), encoding)


def _categories_for(kind, categories):
    if categories is False or categories is None and kind == "table":
        return []
    if categories is None or categories is True:
        return list(ALARM_CATEGORIES if kind == "alarm" else EVENT_CATEGORIES
                    if kind == "event" else [])
    return list(categories)


def _column(entry):
    tag = entry[0]
    if tag == "category":
        codes, cats = entry[1], entry[2]
        return pd.Categorical.from_codes(codes, categories=pd.Index(cats, dtype=object))
    values, mask = entry[1], entry[2]
    if mask is not None and mask.any():
        if tag == "int":
            return pd.arrays.IntegerArray(values, mask)
        if tag == "bool":
            return pd.arrays.BooleanArray(values, mask)
        if tag == "float":
            values = values.copy()
            values[mask] = np.nan
    return values


def _read(path, kind, columns, start, stop, encoding, timestamps, output, categories,
          threads=None):
    path = _check_path(path)
    if output not in ("pandas", "numpy"):
        raise ValueError("output must be 'pandas' or 'numpy', not %r" % (output,))
    if isinstance(columns, str):
        columns = [columns]
    want_stamp = bool(timestamps) and kind != "table"
    names = [c for c in (columns or []) if not (want_stamp and c == "timestamp")]
    stamp_asked = columns is None or "timestamp" in columns
    cats = [] if output == "numpy" else _categories_for(kind, categories)
    raw = _quorvel.read(path, kind, names, cats, int(start),
                        None if stop is None else int(stop), encoding, want_stamp and stamp_asked,
                        0 if threads is None else max(1, int(threads)))
    data = {}
    order = list(raw["names"])
    if raw["timestamp"] is not None:
        stamp = raw["timestamp"].view("datetime64[ns]")
        if columns is None:
            order.append("timestamp")
        elif "timestamp" not in order:
            order.insert(list(columns).index("timestamp"), "timestamp")
    for name in raw["names"]:
        entry = raw["columns"][name]
        if output == "numpy":
            values, mask = entry[1], entry[2]
            if mask is not None and mask.any():
                data[name] = np.ma.masked_array(values, mask)
            else:
                data[name] = values
        else:
            data[name] = _column(entry)
    if raw["timestamp"] is not None:
        data["timestamp"] = stamp
    if output == "numpy":
        return {name: data[name] for name in order}
    index = pd.RangeIndex(raw["start"], raw["start"] + _length(data, order))
    df = pd.DataFrame({name: data[name] for name in order}, index=index, copy=False)
    df.attrs.update({
        "path": path, "kind": raw["kind"], "version": raw["version"], "widths": raw["widths"],
        "rows": raw["rows"], "encoding": raw["encoding"],
        "encoding_source": raw["encoding_source"], "problems": raw["problems"],
    })
    return df


def _length(data, order):
    for name in order:
        return len(data[name])
    return 0


_READ_DOC = """

    Parameters
    ----------
    path : str or os.PathLike
    columns : list of str, optional
        Only these columns, in this order (member names for logs: ``date``, ``time``,
        ``militime``, ``transType``, ``tagName``, ...; ``timestamp`` may be named too).
    start, stop : int
        Rows [start, stop) counted from 0, like a slice (negative counts from the end). Rows are
        the whole rows in the file, whatever the header's record count says.
    encoding : str, optional
        Code page of the texts (``'cp1252'``, ``'cp437'``, ``'utf-8'``, any name iconv knows;
        ``'bytes'`` gives bytes objects). Default: the table's .cpg file, else its language-driver
        byte, else UTF-8 for a text that is valid UTF-8 and cp1252 for any other. Bytes that are
        no character of the code page become U+FFFD.
    timestamps : bool
        Add a ``timestamp`` column (logs only; see below).
    output : 'pandas' or 'numpy'
        A DataFrame, or a dict of member name -> numpy array (texts as object arrays of str).
    categories : None, bool or list of str
        Text columns read as pandas Categorical. None (default): the members whose values repeat
        (ALARM_CATEGORIES / EVENT_CATEGORIES: tag names, users, stations, categories, ...);
        False: none, every text column is plain str (object dtype); or a list of names.
    threads : int, optional
        Threads that convert row ranges (without the GIL): one per core by default; ranges are
        at least 16,384 rows, so small reads use one.

    Columns and types
    -----------------
    ``date`` is datetime64[ns]: the calendar date the column holds (NaT for a blank or
    impossible date). Numbers are int64 or float64 and hold the value the column's text holds:
    the 16- and 32-bit narrowing of the C records does not apply (a ``militime`` of 70000 is
    70000). Texts lose their trailing blanks; ``tagType`` and ``dstFlag`` are one-character str
    ('' for a blank).

    ``timestamp`` is the package's own derived column (the library never combines them): the
    date, plus the time of day of the ``time`` text "HH:MM:SS", plus ``militime`` as
    milliseconds when it is 0-999, or when it is 1000-59999 and its thousands equal the seconds
    of ``time`` (milliseconds within the minute); any other militime adds nothing. Local time,
    naive. NaT when the date or the time text does not parse.

    ``df.attrs`` holds path, kind, version, widths, rows, encoding, encoding_source and the
    inspection's problems: a damaged table (a cut last row, a record count that lies) reads
    every whole row, and says what is wrong there.

    Raises
    ------
    FileNotFoundError for a missing file; quorvel.Error for a file that is not a table the
    library reads (or a log of the other kind); KeyError for a column the table lacks.
"""


def read_alarms(path, columns=None, start=0, stop=None, encoding=None, timestamps=True,
                output="pandas", categories=None, threads=None):
    return _read(path, "alarm", columns, start, stop, encoding, timestamps, output, categories,
                 threads)


def read_events(path, columns=None, start=0, stop=None, encoding=None, timestamps=True,
                output="pandas", categories=None, threads=None):
    return _read(path, "event", columns, start, stop, encoding, timestamps, output, categories,
                 threads)


def read_table(path, columns=None, start=0, stop=None, encoding=None, output="pandas",
               categories=False, threads=None):
    return _read(path, "table", columns, start, stop, encoding, False, output, categories,
                 threads)


read_alarms.__doc__ = "An alarm log's rows as a DataFrame (one column per ALMEVENT member)." + _READ_DOC
read_events.__doc__ = "An event log's rows as a DataFrame (one column per LOGEVENT2 member)." + _READ_DOC
read_table.__doc__ = (
    "Any dBASE III table's rows as a DataFrame, by its own column names. C columns are str, "
    "D datetime64[ns], F float64, N int64 (float64 with decimals), L bool; blank numbers and "
    "logicals are missing values (nullable Int64/boolean, NaN for floats)." + _READ_DOC)


class LogFile:
    """An open log: ``len(log)``, ``log[i]`` (a dict keyed by member name; negative i counts
    from the end), iteration over every row in order, and ``follow()`` for rows appended later.
    Made by quorvel.open; use it as a context manager."""

    _CHUNK = 8192

    def __init__(self, path, kind=None, encoding=None):
        self.path = _check_path(path)
        info = inspect(self.path, encoding)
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
        cols = _read(self.path, kind, None, start, stop, self.encoding, True, "numpy", False)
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
        seconds, a row is yielded once it is whole. Ends after ``timeout`` seconds (None: never;
        break out of the loop or press Ctrl-C). A table that shrinks or is replaced is read
        again from its start."""
        start = _time.monotonic()
        nxt = len(self) if from_row is None else int(from_row)
        ident = _ident(self.path)
        while True:
            try:
                info = inspect(self.path, self.encoding)
                rows = info["rows"] if not info["fatal"] else nxt
                now = _ident(self.path)
            except (OSError, Error):
                rows, now = nxt, ident
            if now != ident or rows < nxt:
                ident, nxt = now, 0
            if rows > nxt:
                self._rows = rows
                for rec in self._read(nxt, rows):
                    yield rec
                nxt = rows
            if timeout is not None and _time.monotonic() - start >= timeout:
                return
            _time.sleep(interval if timeout is None
                        else max(0.0, min(interval, timeout - (_time.monotonic() - start))))


def _ident(path):
    st = os.stat(path)
    return (st.st_dev, st.st_ino)


def _phrase(kind):
    return {"alarm": "an alarm log", "event": "an event log"}.get(kind, "a generic table")


def open(path, kind=None, encoding=None):  # noqa: A001 - the package's own open
    """Opens a log (or any table) for reading row by row: a LogFile. ``kind`` ('alarm' or
    'event') refuses a table of another kind with quorvel.Error."""
    return LogFile(path, kind, encoding)


# ---------------------------------------------------------------------------------------------
# Writing

_INT_RANGES = {"word": (0, 65535), "long": (-2**31, 2**31 - 1)}


def _write(path, kind, df, version, layout, append, encoding):
    path = os.fspath(path)
    if version not in (1, 2):
        raise ValueError("version must be 1 or 2")
    if layout not in ("current", "legacy"):
        raise ValueError("layout must be 'current' or 'legacy'")
    if not isinstance(df, pd.DataFrame):
        raise TypeError("write_%ss takes a pandas DataFrame" % kind)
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
            lo, hi = _INT_RANGES[mk]
            values = s.to_numpy(dtype="int64")
            if n and (values.min() < lo or values.max() > hi):
                raise Error("member %r holds values outside %d..%d" % (name, lo, hi))
            columns[name] = values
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

    ``df`` must hold every member of the layout revision (as read_%(k)ss names them; more
    columns, ``timestamp`` among them, are ignored): ``date`` datetime64 (the calendar date,
    none missing: the library writes no empty date; from 1970-01-02 to 2038-01-18, what the
    record's 32-bit time holds), integer members as integers in their range (0-65535 for 16-bit members,
    32-bit signed for ``id``), ``tagValue``/``threshVal`` as numbers, texts as str (None or NaN
    is ''), ``tagType``/``dstFlag`` one character at most. A DataFrame that lacks a member or has
    one of the wrong type or range is refused with quorvel.Error before any file is created.

    The rows go through the library's schemas and table engine, as a logging process writes
    them. Texts longer than their column are cut to its width, as the library cuts them (by
    bytes: a multi-byte UTF-8 character may be cut). ``encoding`` (default cp1252, the
    loggers' own) is the code page the texts are written in; a text with a character the code
    page lacks is refused. A new table records its code page in header byte 29 (or a .cpg file
    for UTF-8). ``append=True`` adds the rows to an existing log of the same version and layout,
    in its own code page. Returns the number of rows written.
"""


def write_alarms(path, df, version=2, layout="current", append=False, encoding=None):
    return _write(path, "alarm", df, version, layout, append, encoding)


def write_events(path, df, version=2, layout="current", append=False, encoding=None):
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
    writes the texts in that code page, some descriptions in national languages. Returns
    path."""
    path = os.fspath(path)
    if kind not in ("alarm", "event"):
        raise ValueError("kind must be 'alarm' or 'event'")
    _quorvel.sample(path, kind, int(version), int(rows), int(seed), layout, encoding, profile)
    return path
