#!/usr/bin/env bash
# The README's C and C# examples of the C interface, as they stand there: the C host is
# compiled (C99, pedantic, warnings as errors) and linked by the C compiler against each build
# and run on a sample alarm log; the C# host is compiled with mcs where it is installed.
#   readme_examples_test.sh BUILD_DIR SOURCE_DIR TOOL CC
set -euo pipefail
build_dir=$1 source_dir=$2 tool=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LD_LIBRARY_PATH=$build_dir TZ=UTC

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The fenced block that follows the marker line.
extract() {  # MARKER OUT
    awk -v marker="<!-- $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$source_dir/README.md" >"$2"
    [ -s "$2" ] || fail "no $1 in README.md"
}

extract c-example "$work/tags.c"
"$tool" sample --kind alarm --version 2 --rows 20 "$work/alarms.dbf" >/dev/null
want=$("$tool" dump "$work/alarms.dbf" --format csv --columns tagName | tail -n +2 | tr -d '\r')
for lib in Quorvel32 Quorvel32Legacy; do
    define=
    [ $lib = Quorvel32Legacy ] && define=-DQUORVEL32_LEGACY_LAYOUT=1
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror $define -I"$source_dir/include" \
        -I"$source_dir/logs" -o "$work/tags" "$work/tags.c" -L"$build_dir" -l$lib ||
        fail "the README's C example does not build against $lib"
    out=$("$work/tags" "$work/alarms.dbf") || fail "tags ($lib) exited with $?"
    [ "$(head -n 20 <<<"$out" | cut -d' ' -f1)" = "$want" ] || fail "tags ($lib): $out"
    [[ $(tail -n 1 <<<"$out") == "first: $(head -n 1 <<<"$want") severity "* ]] ||
        fail "tags ($lib): $(tail -n 1 <<<"$out")"
done
echo "the README's C example builds and runs against both builds"

if command -v mcs >/dev/null; then
    extract csharp-example "$work/Tags.cs"
    mcs -nologo -warnaserror+ -out:"$work/Tags.exe" "$work/Tags.cs" || fail "the C# example"
    if command -v mono >/dev/null; then
        out=$(mono "$work/Tags.exe" "$work/alarms.dbf") || fail "Tags.exe exited with $?"
        [ "$out" = "$want" ] || fail "Tags.exe: $out"
    fi
    echo "the README's C# example builds and runs"
else
    echo "mcs is not installed: the README's C# example not compiled"
fi
