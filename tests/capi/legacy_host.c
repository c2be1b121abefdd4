/* A host compiled with the legacy records (QUORVEL32_LEGACY_LAYOUT=1) but linked, by mistake, to
 * the current build: every record it hands the library is the legacy size, in a heap block of
 * exactly that size (so that a sanitizer sees any byte written past it). The record reads and
 * appends must fail with QV_ERR_RECORD_SIZE and leave the record as it was.
 *
 * Usage: legacy_host DIR (a directory to make a log in). Exit status 0 when every call was
 * refused as it must be.
 */
#include <quorvel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "legacy_host: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char path[4096];
    qv_table* t = NULL;
    ALMEVENT* alarm;
    unsigned char* copy;
    qv_status status;
    int64_t written = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: legacy_host DIR\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s/legacy_host.dbf", argv[1]);
    remove(path);
    if (qv_create_log(path, "alarm", 2, NULL) != QV_OK ||
        qv_open(path, "alarm", NULL, &t) != QV_OK) {
        fprintf(stderr, "legacy_host: %s\n", qv_last_error(NULL));
        return 1;
    }
    /* One row, by cells: they do not depend on the record layout. */
    expect(qv_set_text(t, 4, "TANK1.LEVEL") == QV_OK && qv_append_row(t) == QV_OK &&
               qv_flush(t, &written) == QV_OK && written == 1 &&
               qv_wait_rows(t, 0, &written) == QV_OK && written == 1,
           "the row made of cells was not appended");

    alarm = malloc(sizeof *alarm);
    copy = malloc(sizeof *alarm);
    if (alarm == NULL || copy == NULL) {
        return 1;
    }
    memset(alarm, 0xAB, sizeof *alarm);
    memcpy(copy, alarm, sizeof *alarm);

    status = qv_read_alarm(t, 0, alarm, sizeof *alarm);
    printf("qv_read_alarm with a %u-byte record: %s: %s\n", (unsigned)sizeof *alarm,
           qv_status_name(status), qv_last_error(t));
    expect(status == QV_ERR_RECORD_SIZE, "qv_read_alarm did not refuse the record size");
    expect(memcmp(alarm, copy, sizeof *alarm) == 0, "qv_read_alarm wrote into the record");

    status = qv_append_alarm(t, alarm, sizeof *alarm);
    printf("qv_append_alarm with a %u-byte record: %s\n", (unsigned)sizeof *alarm,
           qv_status_name(status));
    expect(status == QV_ERR_RECORD_SIZE, "qv_append_alarm did not refuse the record size");
    expect(qv_flush(t, &written) == QV_OK && written == 1, "a refused record was written");

    free(alarm);
    free(copy);
    expect(qv_close(t) == QV_OK, "qv_close failed");
    remove(path);
    return failures == 0 ? 0 : 1;
}
