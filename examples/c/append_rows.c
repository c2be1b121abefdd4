/* append_rows: appends rows to an alarm or event log through the C interface: first a copy of
 * the log's first row as a record (ALMEVENT or LOGEVENT2, this build's layout), then COUNT rows
 * made cell by cell. Prints what qv_flush reports as on disk.
 *
 * Usage: append_rows TABLE COUNT
 * Exit status 0 when every row reached the disk, 1 otherwise, 2 on a usage error. C99.
 */
#include <quorvel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static qv_table* t;

static int fail(const char* what) {
    fprintf(stderr, "append_rows: %s: %s\n", what, qv_last_error(t));
    qv_close(t);
    return 1;
}

/* The column named name, or -1. */
static int column_of(const char* name) {
    int i;
    for (i = 0; i < qv_column_count(t); ++i) {
        if (strcmp(qv_column_name(t, i), name) == 0) {
            return i;
        }
    }
    return -1;
}

static int set_text(const char* name, const char* text) {
    return qv_set_text(t, column_of(name), text) == QV_OK;
}

static int set_int(const char* name, int64_t value) {
    return qv_set_int64(t, column_of(name), value) == QV_OK;
}

int main(int argc, char** argv) {
    long count;
    long i;
    int alarm;
    int64_t written = 0;
    char text[64];

    if (argc != 3 || (count = strtol(argv[2], NULL, 10)) < 0) {
        fprintf(stderr, "usage: append_rows TABLE COUNT\n");
        return 2;
    }
    if (qv_open(argv[1], NULL, NULL, &t) != QV_OK) {
        fprintf(stderr, "append_rows: %s\n", qv_last_error(NULL));
        return 1;
    }
    alarm = qv_table_kind(t) == QV_KIND_ALARM;
    if (!alarm && qv_table_kind(t) != QV_KIND_EVENT) {
        return fail("not a log");
    }

    /* The first row again, as a record. */
    if (qv_row_count(t) > 0) {
        if (alarm) {
            ALMEVENT rec;
            if (qv_read_alarm(t, 0, &rec, sizeof rec) != QV_OK ||
                qv_append_alarm(t, &rec, sizeof rec) != QV_OK) {
                return fail("record");
            }
        } else {
            LOGEVENT2 rec;
            if (qv_read_event(t, 0, &rec, sizeof rec) != QV_OK ||
                qv_append_event(t, &rec, sizeof rec) != QV_OK) {
                return fail("record");
            }
        }
    }

    /* Rows made cell by cell: 2024-03-18 (19800 days after 1970-01-01), 12:00:0i. */
    for (i = 0; i < count; ++i) {
        int ok = qv_set_days(t, column_of("date"), 19800) == QV_OK;
        sprintf(text, "12:00:%02ld", i % 60);
        ok = ok && set_text("time", text) && set_int("militime", 250);
        if (alarm) {
            sprintf(text, "HOST.C.TAG%ld", i);
            ok = ok && set_text("transType", "ALM") && set_text("tagName", text) &&
                 qv_set_double(t, column_of("tagValue"), 1.5 * (double)i) == QV_OK &&
                 qv_set_double(t, column_of("threshVal"), 100.25) == QV_OK &&
                 set_int("threshNum", 2) && set_text("threshLabel", "HI") &&
                 set_int("severity", 3) && set_int("alarmType", 1) &&
                 set_text("userId", "operator") &&
                 set_text("description", "Niveau 80 \xc2\xb0" "C, \"cuve\" 12");
        } else {
            ok = ok && set_int("type", 2) && set_int("id", 1000 + i) &&
                 set_text("category", "OPERATOR") && set_text("source", "HOST.C") &&
                 set_text("user", "operator") &&
                 set_text("description", "Pumpe 3 \xc2\xb0" "C, \"Kreis\" 3");
        }
        if (!ok || qv_append_row(t) != QV_OK) {
            return fail("cells");
        }
    }

    if (qv_flush(t, &written) != QV_OK) {
        return fail("flush");
    }
    printf("%lld rows on disk\n", (long long)written);
    return qv_close(t) == QV_OK ? 0 : 1;
}
