/* quorvel.h: the plain C interface of Quorvel32, for hosts in any language (C, C#, Go, ...).
 *
 * C99; needs no C++ runtime in the host. Every function is exported by both builds of the library
 * under the same name: libQuorvel32 (current record layout) and libQuorvel32Legacy (legacy
 * layout). A host picks the legacy records with QUORVEL32_LEGACY_LAYOUT=1 (pkg-config
 * quorvel32-legacy gives it) and links the legacy build; the record reads check the caller's
 * record size against the build's, so a host of the other layout gets an error, not an overrun.
 *
 * Conventions:
 *   - paths, encodings, kinds, column names and texts are UTF-8, NUL-terminated;
 *   - a function that can fail returns a qv_status: QV_OK (0) on success; any other status
 *     leaves a one-line message, in English, that qv_last_error gives: the handle's (for a
 *     function called on a handle) and this thread's (always). Outputs are written only on
 *     success unless a function says otherwise;
 *   - no C++ exception leaves a function of this interface;
 *   - a handle is used by one thread at a time (calls on one handle from several threads are
 *     serialised by the library, but the texts a handle returns stay valid only until that
 *     handle's next call); different handles may be used by different threads at once.
 *
 * Rows are counted from 0; "rows" are the whole rows the file holds, whatever the header's
 * record count says (a row still being written is not yet one). A row marked deleted is read
 * like any other. Columns are counted from 0: a log's columns are the members of its records in
 * order ("date", "time", "militime", ...; as quorvel dump names them), any other table's are its
 * own columns.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#include "LogRecords.h"

#if !defined(QV_API)
#if defined(_WIN32)
#if defined(QUORVEL32_BUILDING)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#elif defined(QUORVEL32_BUILDING)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call gave. Values are fixed: hosts in other languages copy them. */
typedef enum qv_status {
    QV_OK = 0,
    QV_ERR_ARGUMENT = 1,    /* a null pointer, a column out of range, an unknown kind word */
    QV_ERR_FILE = 2,        /* the file cannot be read or written, or is no table the engine
                               accepts */
    QV_ERR_KIND = 3,        /* a table (or record) of another kind than asked */
    QV_ERR_ENCODING = 4,    /* an encoding name that is not known */
    QV_ERR_ROW = 5,         /* a row past the end (or not wholly in the file) */
    QV_ERR_RECORD_SIZE = 6, /* rec_size is not this build's sizeof of the record */
    QV_ERR_BUFFER = 7,      /* the buffer is too small: it holds a NUL-terminated prefix */
    QV_ERR_TYPE = 8,        /* the column's values are not of the type asked */
    QV_ERR_WRITE = 9,       /* rows could not be appended: nothing of them stays in the table */
    QV_ERR_CHANGED = 10,    /* the table was replaced, shrank or is gone: open it again */
    QV_ERR_REFUSED = 11,    /* a repair refused (another writer, links, a fatal table, ...) */
    QV_ERR_MEMORY = 12,     /* out of memory */
    QV_ERR_INTERNAL = 13    /* anything else the library did not expect */
} qv_status;

/* The name of a status ("QV_OK", "QV_ERR_ROW", ...); "QV_ERR_UNKNOWN" for other values. Static. */
QV_API const char* qv_status_name(int status);

/* An open table: its inspection, its columns, a reader of its rows, and rows waiting to be
 * appended. */
typedef struct qv_table qv_table;

/* The last error's message: the handle's (t) or, for t NULL, this thread's; "" when none. Valid
 * until the next call on that handle (t) or the next failing call in this thread (NULL). */
QV_API const char* qv_last_error(const qv_table* t);

/* Opens the table at path for reading (other readers and writers are not denied).
 * kind: "alarm" or "event" refuse a table of another kind (QV_ERR_KIND), "table" any table but a
 * log, NULL any table. encoding: the code page of the texts, any name quorvel dump --encoding
 * takes ("cp1252", "utf-8", "bytes", ...; an unknown one gives QV_ERR_ENCODING); NULL or "" the
 * table's own (its .cpg file, its language-driver byte, else UTF-8 where valid and cp1252
 * otherwise). On success *out is the handle (close it with qv_close); on failure *out is NULL
 * and this thread's message says why. */
QV_API qv_status qv_open(const char* path, const char* kind, const char* encoding, qv_table** out);

/* Writes the rows waiting to be appended (as qv_flush does), then closes the handle and frees it
 * (t NULL: nothing). The handle is gone whatever the status; a failure's message is this
 * thread's. */
QV_API qv_status qv_close(qv_table* t);

/* ---- Facts of the table --------------------------------------------------------------------- */

enum {
    QV_KIND_ALARM = 0, /* an alarm log (ALMEVENT rows) */
    QV_KIND_EVENT = 1, /* an event log (LOGEVENT2 rows) */
    QV_KIND_TABLE = 2  /* any other dBASE III table */
};

/* The whole rows known to the handle: those found when it was opened, or by the last
 * qv_wait_rows. -1 for t NULL. */
QV_API int64_t qv_row_count(const qv_table* t);
/* The columns; -1 for t NULL. */
QV_API int qv_column_count(const qv_table* t);
/* Column column's name (a log's member name, any other table's column name decoded), owned by
 * the handle until qv_close; NULL for a column out of range. */
QV_API const char* qv_column_name(const qv_table* t, int column);
/* The type letter of the column as stored: 'C', 'N', 'F', 'D' or 'L'; 0 out of range. */
QV_API char qv_column_type(const qv_table* t, int column);
/* The width of the column in the table; 0 out of range. */
QV_API int qv_column_width(const qv_table* t, int column);
/* QV_KIND_ALARM, QV_KIND_EVENT or QV_KIND_TABLE; -1 for t NULL. */
QV_API int qv_table_kind(const qv_table* t);
/* The layout revision of a log (1 or 2), 0 for any other table or t NULL. */
QV_API int qv_layout_revision(const qv_table* t);
/* Whose column widths a log has: "current", "legacy", "other"; "none" for any other table. */
QV_API const char* qv_layout_widths(const qv_table* t);
/* The canonical name of the encoding the texts are read in ("cp1252", "utf-8", "auto",
 * "bytes", ...), and how it was chosen ("caller", "sidecar", "language driver", "default").
 * Owned by the handle; "" for t NULL. */
QV_API const char* qv_code_page(const qv_table* t);
QV_API const char* qv_code_page_source(const qv_table* t);

/* A problem of a table: what quorvel check prints for it. */
enum { QV_SEVERITY_FATAL = 0, QV_SEVERITY_DAMAGE = 1, QV_SEVERITY_VALUE = 2 };
typedef struct qv_problem {
    int severity;        /* QV_SEVERITY_* */
    int column;          /* from 0; -1: none */
    int64_t row;         /* from 0; -1: none */
    uint64_t offset;     /* the byte of the file it is at */
    const char* message; /* one line, without the file's name; owned as the function says */
} qv_problem;

/* The problems the inspection found in the structure of the table when it was opened (damage
 * only: a table with a fatal problem does not open); the rows' values are qv_check's. */
QV_API int qv_problem_count(const qv_table* t);
/* Problem i of those; its message is owned by the handle until qv_close. QV_ERR_ARGUMENT for i
 * out of range. */
QV_API qv_status qv_problem_at(const qv_table* t, int i, qv_problem* out);

/* ---- Cells ---------------------------------------------------------------------------------- */

/* What a cell holds. */
enum {
    QV_CELL_MISSING = 0,    /* no value: blanks, a column of '*', the date 00000000, logical '?' */
    QV_CELL_INTEGER = 1,    /* an exact 64-bit integer ('N' without decimals) */
    QV_CELL_FLOAT = 2,      /* a double ('F', 'N' with decimals) */
    QV_CELL_DATE = 3,       /* a calendar date */
    QV_CELL_LOGICAL = 4,    /* true or false */
    QV_CELL_TEXT = 5,       /* a text ('C') */
    QV_CELL_NOT_A_VALUE = 6 /* a text that is no value of its column's type (quorvel check
                               tells it) */
};

/* The kind of value column column holds (QV_CELL_INTEGER ... QV_CELL_TEXT): decided by its
 * descriptor alone. -1 out of range. */
QV_API int qv_column_kind(const qv_table* t, int column);
/* The kind of the cell (QV_CELL_*). */
QV_API qv_status qv_cell_kind(qv_table* t, int64_t row, int column, int* kind);

/* The cell as quorvel dump --format csv writes it, unquoted, UTF-8 (with the encoding "bytes",
 * the bytes as stored): numbers exact and shortest, dates YYYY-MM-DD, logicals "true" and
 * "false", texts without their trailing blanks; a missing value, and a text that is no value of
 * its column's type, is an empty text.
 * *needed is always set (when needed is not NULL) to the text's bytes including the NUL, also on
 * failure (0 when the cell cannot be read). A buffer of *needed bytes always succeeds; a smaller
 * one gets the longest prefix that fits, NUL-terminated, and QV_ERR_BUFFER (buf may be NULL when
 * size is 0: then nothing is written). */
QV_API qv_status qv_cell_text(qv_table* t, int64_t row, int column, char* buf, size_t size,
                              size_t* needed);

/* Typed reads. *missing (not NULL) is set to 0 for a value, 1 for a missing value and 2 for a
 * text that is no value of its column's type; *value is then 0. A column of another type gives
 * QV_ERR_TYPE and writes nothing.
 * qv_cell_int64: integer and logical (0, 1) columns. qv_cell_double: integer and float columns
 * (integers beyond 2^53 rounded). qv_cell_days: date columns, as days since 1970-01-01
 * (negative before); qv_cell_epoch: the same day's 00:00 UTC, in seconds since 1970-01-01
 * 00:00 UTC. */
QV_API qv_status qv_cell_int64(qv_table* t, int64_t row, int column, int64_t* value, int* missing);
QV_API qv_status qv_cell_double(qv_table* t, int64_t row, int column, double* value, int* missing);
QV_API qv_status qv_cell_days(qv_table* t, int64_t row, int column, int32_t* value, int* missing);
QV_API qv_status qv_cell_epoch(qv_table* t, int64_t row, int column, int64_t* value, int* missing);
/* Whether the row is marked deleted (1) or not (0). */
QV_API qv_status qv_row_deleted(qv_table* t, int64_t row, int* deleted);

/* ---- Records -------------------------------------------------------------------------------- */

/* Row row of an alarm (event) log converted into the build's record, as LgaDbfFile::ReadRecord
 * (LgeDbfFile::ReadRecord) converts it: the legacy build cuts the four wide members of a
 * current-width table to its own. rec_size must be sizeof(ALMEVENT) (sizeof(LOGEVENT2)) of this
 * build: any other value (QV_ERR_RECORD_SIZE), a table of the other kind (QV_ERR_KIND) or a row
 * past the end (QV_ERR_ROW) fails and writes nothing to rec. */
QV_API qv_status qv_read_alarm(qv_table* t, int64_t row, ALMEVENT* rec, size_t rec_size);
QV_API qv_status qv_read_event(qv_table* t, int64_t row, LOGEVENT2* rec, size_t rec_size);

/* ---- Following a table as it grows ---------------------------------------------------------- */

/* Waits until the table holds more whole rows than qv_row_count says, for at most
 * timeout_seconds (0: just look), looking at the file every 50 ms. QV_OK with *rows (not NULL)
 * the rows now known (the same as before when none came in time; qv_row_count says the same).
 * QV_ERR_CHANGED when the file at the path was replaced, shrank or is gone: open it again. */
QV_API qv_status qv_wait_rows(qv_table* t, double timeout_seconds, int64_t* rows);

/* ---- Appending rows to a log ---------------------------------------------------------------- */

/* Makes a new, empty log at path (nothing may exist there): kind "alarm" or "event", revision 1
 * or 2, in the build's widths, its code page recorded as encoding says (NULL or "": none recorded,
 * texts then read as UTF-8 where valid and cp1252 otherwise). The table appears at its name only
 * complete. */
QV_API qv_status qv_create_log(const char* path, const char* kind, int revision,
                               const char* encoding);

/* A row to append to the log the handle has open, kept by the handle until qv_flush (or
 * qv_close) writes it; more than 4096 waiting rows are written at once (a failure then is this
 * call's). rec_size as for the reads; a table of the other kind gives QV_ERR_KIND. */
QV_API qv_status qv_append_alarm(qv_table* t, const ALMEVENT* rec, size_t rec_size);
QV_API qv_status qv_append_event(qv_table* t, const LOGEVENT2* rec, size_t rec_size);

/* Cells of the next row, by column (the log's member order, as qv_column_name names them);
 * columns not set are empty (texts), 0 (numbers) or 1970-01-01 (dates). Nothing is cut or
 * rounded away: a value the column cannot hold as given is refused with QV_ERR_ARGUMENT and
 * leaves the row as it was. qv_set_text: text columns (UTF-8, written in the table's code page:
 * a text with characters it lacks, or longer encoded than the column, is refused) and the
 * one-byte columns (a text of at most one byte encoded). qv_set_int64: number columns (in the
 * member's range and the column's width). qv_set_double: float columns (finite, within the
 * column's width and decimals). qv_set_days: date columns, days since 1970-01-01.
 * qv_append_row queues the row so made and starts a new one. */
QV_API qv_status qv_set_text(qv_table* t, int column, const char* utf8);
QV_API qv_status qv_set_int64(qv_table* t, int column, int64_t value);
QV_API qv_status qv_set_double(qv_table* t, int column, double value);
QV_API qv_status qv_set_days(qv_table* t, int column, int32_t days);
QV_API qv_status qv_append_row(qv_table* t);

/* Writes the waiting rows to the end of the table through the table engine and makes them
 * durable. *rows_written (not NULL) is set to the rows this handle has put on disk since it was
 * opened, also on failure. A failure (QV_ERR_WRITE: a full disk, a size limit, a table changed
 * so that rows would overwrite damage) leaves the table as it was before this flush, and the
 * rows still waiting (a later flush tries them again). */
QV_API qv_status qv_flush(qv_table* t, int64_t* rows_written);

/* ---- Check and repair ----------------------------------------------------------------------- */

/* What qv_check or qv_repair found or did. */
typedef struct qv_report qv_report;

/* quorvel check of one table: the structure's problems, then the rows' (values not of their
 * column's type, texts not valid in the code page: encoding as for qv_open), then those after the
 * last whole row, in the order the tool prints them. QV_OK when the table was checked, clean
 * or not (qv_report_problem_count tells); QV_ERR_FILE when it cannot be read at all (the tool's
 * "cannot read" exit). *out is the report (qv_report_free it); NULL on failure. */
QV_API qv_status qv_check(const char* path, const char* encoding, qv_report** out);

/* quorvel repair of one table. backup_suffix: the original is kept as path + suffix (NULL: not
 * kept; "" is refused). flags: QV_REPAIR_DRY_RUN tells what would be done and changes nothing;
 * QV_REPAIR_FORCE repairs where another writer cannot be ruled out. QV_OK when the table is sound
 * afterwards (or was already); QV_ERR_REFUSED (or QV_ERR_FILE) when it could not be repaired:
 * the table is then as it was. The report's lines are the tool's, without "FILE: " before them;
 * *out is set in both cases (NULL only for an argument error or no memory). */
enum { QV_REPAIR_DRY_RUN = 1, QV_REPAIR_FORCE = 2 };
QV_API qv_status qv_repair(const char* path, const char* backup_suffix, int flags, qv_report** out);

/* The whole rows of the table (check: as inspected; repair: of the repaired table). */
QV_API int64_t qv_report_rows(const qv_report* r);
/* Problems (check) and their details; a problem's message is owned by the report. */
QV_API int64_t qv_report_problem_count(const qv_report* r);
QV_API qv_status qv_report_problem(const qv_report* r, int64_t i, qv_problem* out);
/* Lines as the tool prints them after "FILE: " (check: one per problem, then the summary;
 * repair: notes, actions, where things went, the outcome); owned by the report. */
QV_API int64_t qv_report_line_count(const qv_report* r);
QV_API const char* qv_report_line(const qv_report* r, int64_t i);
QV_API void qv_report_free(qv_report* r);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
