/* dump_csv: prints a table as `quorvel dump --format csv` does, through the C interface.
 *
 * Usage: dump_csv TABLE [ENCODING]
 * A header line of the column names, then one line per row; RFC 4180 fields (quoted where they
 * hold a comma, a quote, CR or LF), CRLF line ends. Exit status 0 when the table was read, 1 when
 * it could not be, 2 on a usage error. C99; built with gcc -std=c99 -pedantic.
 */
#include <quorvel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/* One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF. */
static void put_field(const char* text) {
    const char* p;
    if (strpbrk(text, ",\"\r\n") == NULL) {
        fputs(text, stdout);
        return;
    }
    putchar('"');
    for (p = text; *p != '\0'; ++p) {
        if (*p == '"') {
            putchar('"');
        }
        putchar(*p);
    }
    putchar('"');
}

int main(int argc, char** argv) {
    qv_table* t = NULL;
    char* buf = NULL;
    size_t size = 0;
    int64_t row;
    int column;
    int columns;

    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: dump_csv TABLE [ENCODING]\n");
        return 2;
    }
#ifdef _WIN32
    /* The CSV's CRLF line ends and UTF-8 bytes go out as written: no text-mode "\n" -> "\r\n". */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (qv_open(argv[1], NULL, argc == 3 ? argv[2] : NULL, &t) != QV_OK) {
        fprintf(stderr, "dump_csv: %s\n", qv_last_error(NULL));
        return 1;
    }
    columns = qv_column_count(t);
    for (column = 0; column < columns; ++column) {
        if (column != 0) {
            putchar(',');
        }
        put_field(qv_column_name(t, column));
    }
    fputs("\r\n", stdout);

    for (row = 0; row < qv_row_count(t); ++row) {
        for (column = 0; column < columns; ++column) {
            size_t needed = 0;
            qv_status status = qv_cell_text(t, row, column, buf, size, &needed);
            if (status == QV_ERR_BUFFER) {
                /* The buffer grows to what the cell needs, NUL included, and the read is
                 * repeated: a buffer of *needed bytes always succeeds. */
                char* bigger = realloc(buf, needed);
                if (bigger == NULL) {
                    fprintf(stderr, "dump_csv: out of memory\n");
                    free(buf);
                    qv_close(t);
                    return 1;
                }
                buf = bigger;
                size = needed;
                status = qv_cell_text(t, row, column, buf, size, &needed);
            }
            if (status != QV_OK) {
                fprintf(stderr, "dump_csv: row %lld: %s\n", (long long)row, qv_last_error(t));
                free(buf);
                qv_close(t);
                return 1;
            }
            if (column != 0) {
                putchar(',');
            }
            put_field(buf);
        }
        fputs("\r\n", stdout);
    }
    free(buf);
    if (qv_close(t) != QV_OK || fflush(stdout) != 0) {
        fprintf(stderr, "dump_csv: %s\n", qv_last_error(NULL));
        return 1;
    }
    return 0;
}
