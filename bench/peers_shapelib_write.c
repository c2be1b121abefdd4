/* peers_shapelib_write: writes a table of a given column layout through shapelib, with random
 * but realistic values: texts of varying length (tag names of 10 to 60 characters from a pool of
 * 400, descriptions of 20 to 200, users, stations), floats with all their decimals used,
 * integers across their width, dates of ten years, times of day. It is the independent writer
 * of the second benchmark table: the data's shape (text lengths, digits) decides branches in
 * every reader, so a benchmark on the library's own sample table alone would flatter it.
 *
 * Usage: peers_shapelib_write OUT ROWS SEED NAME:TYPE:WIDTH:DECIMALS...
 * (the column list as quorvel info prints a log's columns; bench/peers passes it). */
#include <shapefil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long long g_state;

static unsigned long long Next(void) {
    unsigned long long z = (g_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

static long Below(long n) {
    return (long)(Next() % (unsigned long long)n);
}

static const char* const kWords[] = {
    "pressure", "level",  "flow",    "temperature", "pump",     "valve",   "drum",   "boiler",
    "turbine",  "high",   "low",     "deviation",   "feed",     "water",   "steam",  "header",
    "outlet",   "inlet",  "bearing", "vibration",   "trip",     "failure", "motor",  "current",
    "cooling",  "tower",  "basin",   "condenser",   "vacuum",   "stack",   "oxygen", "furnace",
    "alarm",    "return", "normal",  "limit",       "setpoint", "north",   "south",  "unit"};

/* Words joined by blanks, n characters at most, at least min. */
static void Words(char* out, int min, int n) {
    int len = 0;
    out[0] = '\0';
    const int want = min + (int)Below(n - min + 1);
    while (len < want) {
        const char* w = kWords[Below(sizeof kWords / sizeof kWords[0])];
        const int wl = (int)strlen(w);
        if (len + wl + 1 > n) {
            break;
        }
        if (len > 0) {
            out[len++] = ' ';
        }
        memcpy(out + len, w, (size_t)wl);
        len += wl;
        out[len] = '\0';
    }
}

static char g_tags[400][64];

static void MakeTags(void) {
    for (int i = 0; i < 400; ++i) {
        const int parts = 2 + (int)Below(4);
        int len = 0;
        for (int p = 0; p < parts && len < 50; ++p) {
            const char* w = kWords[Below(sizeof kWords / sizeof kWords[0])];
            len += snprintf(g_tags[i] + len, sizeof g_tags[i] - (size_t)len, "%s%s%ld",
                            p ? "." : "", w, Below(20));
        }
        for (char* c = g_tags[i]; *c; ++c) {
            if (*c >= 'a' && *c <= 'z') {
                *c = (char)(*c - 'a' + 'A');
            }
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: peers_shapelib_write OUT ROWS SEED NAME:TYPE:WIDTH:DECIMALS...\n");
        return 2;
    }
    const long rows = strtol(argv[2], NULL, 10);
    g_state = strtoull(argv[3], NULL, 10);
    MakeTags();
    DBFHandle h = DBFCreate(argv[1]);
    if (h == NULL) {
        fprintf(stderr, "peers_shapelib_write: cannot create %s\n", argv[1]);
        return 1;
    }
    const int nCols = argc - 4;
    char names[256][16];
    char types[256];
    int widths[256];
    int decimals[256];
    for (int i = 0; i < nCols && i < 256; ++i) {
        char name[16];
        char type;
        int w, d;
        if (sscanf(argv[4 + i], "%11[^:]:%c:%d:%d", name, &type, &w, &d) != 4 ||
            DBFAddNativeFieldType(h, name, type, w, d) < 0) {
            fprintf(stderr, "peers_shapelib_write: bad column %s\n", argv[4 + i]);
            return 1;
        }
        strcpy(names[i], name);
        types[i] = type;
        widths[i] = w;
        decimals[i] = d;
    }
    char text[512];
    for (long r = 0; r < rows; ++r) {
        for (int i = 0; i < nCols; ++i) {
            const char* n = names[i];
            const int w = widths[i];
            switch (types[i]) {
                case 'D':
                    snprintf(text, sizeof text, "%04ld%02ld%02ld", 2015 + Below(11), 1 + Below(12),
                             1 + Below(28));
                    break;
                case 'F':
                case 'N':
                    if (decimals[i] > 0) {
                        /* Values of every size, all decimals used. */
                        const double scale = (double)(1L << Below(20));
                        const double v = ((double)(Next() >> 11) / 9007199254740992.0 - 0.3) * scale;
                        snprintf(text, sizeof text, "%*.*f", w, decimals[i], v);
                    } else {
                        long limit = 1;
                        for (int k = 0; k < w && k < 9; ++k) {
                            limit *= 10;
                        }
                        snprintf(text, sizeof text, "%*ld", w, Below(limit));
                    }
                    break;
                default:
                    if (strcmp(n, "Time") == 0) {
                        snprintf(text, sizeof text, "%02ld:%02ld:%02ld", Below(24), Below(60),
                                 Below(60));
                    } else if (strcmp(n, "TransType") == 0) {
                        static const char* const t[] = {"ALM", "ACK", "RTN"};
                        strcpy(text, t[Below(3)]);
                    } else if (strcmp(n, "TagName") == 0 || strcmp(n, "Source") == 0) {
                        snprintf(text, sizeof text, "%.*s", w, g_tags[Below(400)]);
                    } else if (w == 1) {
                        text[0] = "ADYN"[Below(4)];
                        text[1] = '\0';
                    } else if (w >= 100) {
                        Words(text, 20, w < 200 ? w : 200);
                    } else {
                        Words(text, 0, w);
                    }
                    break;
            }
            if (!DBFWriteAttributeDirectly(h, (int)r, i, text)) {
                fprintf(stderr, "peers_shapelib_write: cannot write row %ld\n", r);
                return 1;
            }
        }
    }
    DBFClose(h);
    return 0;
}
