#!/usr/bin/env bash
# quorvel.h compiles as C99 after <windows.h> (whose LONG is a long), for both layouts, with the
# mingw-w64 compilers where they are installed. Exit status 77 (skipped) when none is.
#   windows_header_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/host.c" <<'C'
#include <windows.h>
#include <quorvel.h>
int main(void) {
    ALMEVENT alarm;
    LOGEVENT2 event;
    LONG n = 0;
    qv_table* t = NULL;
    (void)alarm;
    (void)event;
    (void)n;
    return qv_open("log.dbf", NULL, NULL, &t) == QV_OK ? 0 : 1;
}
C
found=0
for cc in x86_64-w64-mingw32-gcc i686-w64-mingw32-gcc; do
    command -v "$cc" >/dev/null || continue
    found=1
    for define in "" -DQUORVEL32_LEGACY_LAYOUT=1; do
        "$cc" -std=c99 -pedantic -Wall -Wextra -Werror $define -fsyntax-only \
            -I"$source_dir/include" -I"$source_dir/logs" "$work/host.c" ||
            { echo "FAIL: $cc $define"; exit 1; }
        echo "$cc ${define:-(current layout)}: compiles"
    done
done
if [ "$found" = 0 ]; then
    echo "skipped: no mingw-w64 compiler installed (g++-mingw-w64-x86-64-posix)"
    exit 77
fi
