#!/usr/bin/env bash
# Runs a host of the C interface on the sample logs and compares its output with
# `quorvel dump --format csv`'s, byte for byte; the append host's rows with what dump and check
# say of them afterwards.
#
# Usage: hosts_test.sh HOST LAYOUT BUILD_DIR SOURCE_DIR TOOL [PROGRAM]
#   HOST    c (PROGRAM: the built dump_csv), append (PROGRAM: the built append_rows),
#           csharp (compiled here with mcs, run with mono), go (built here with go and cgo)
#   LAYOUT  current or legacy: the build the host links
# Exit status 77 (skipped) when the host's compiler is not installed.
#
# A Windows build's programs (TOOL and PROGRAM are .exe files, c and append only) run under the
# emulator given as QUORVEL_EMULATOR (scripts/wine-run), which sees this machine's files through
# drive Z:; QUORVEL_OBJDUMP (the target's objdump) tells which DLL the host imports.
set -euo pipefail

host=$1 layout=$2 build_dir=$3 source_dir=$4 tool_program=$5 program=${6:-}
emulator=${QUORVEL_EMULATOR:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C
export LD_LIBRARY_PATH=$build_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A path as the programs take it, and the tool run as the host is.
if [ -n "$emulator" ]; then
    native() { echo "Z:$1"; }
    tool() { "$emulator" "$tool_program" "$@"; }
else
    native() { echo "$1"; }
    tool() { "$tool_program" "$@"; }
fi

if [ "$layout" = legacy ]; then
    lib=Quorvel32Legacy define=-DQUORVEL32_LEGACY_LAYOUT=1
else
    lib=Quorvel32 define=
fi

# --- The host program ------------------------------------------------------------------------------
case $host in
c | append)
    run=(${emulator:+"$emulator"} "$program")
    ;;
csharp)
    if ! command -v mcs >/dev/null || ! command -v mono >/dev/null; then
        echo "skipped: mcs and mono are not installed (scripts/deps installs mono-mcs, mono-runtime)"
        exit 77
    fi
    defines=()
    [ "$layout" = legacy ] && defines=(-define:QUORVEL32_LEGACY_LAYOUT)
    mcs -nologo -warnaserror+ "${defines[@]}" -out:"$work/DumpCsv.exe" \
        "$source_dir/examples/csharp/DumpCsv.cs" || fail "mcs"
    run=(mono "$work/DumpCsv.exe")
    ;;
go)
    if ! command -v go >/dev/null; then
        echo "skipped: go is not installed (scripts/deps installs golang-go)"
        exit 77
    fi
    # Offline, caches inside the build directory: the first build compiles the runtime's cgo
    # parts once, later ones reuse them.
    export GOCACHE=$build_dir/go/cache GOPATH=$build_dir/go/path GOPROXY=off GOFLAGS=-mod=mod \
        GOTOOLCHAIN=local CGO_ENABLED=1
    export CGO_CFLAGS="-I$source_dir/include -I$source_dir/logs $define"
    export CGO_LDFLAGS="-L$build_dir -l$lib"
    (cd "$source_dir/examples/go/dumpcsv" && go build -o "$work/dumpcsv" .) || fail "go build"
    run=("$work/dumpcsv")
    ;;
*)
    fail "unknown host $host"
    ;;
esac

# The host must load the build it was made for.
if [ -n "$emulator" ]; then
    imports=$("${QUORVEL_OBJDUMP:?no objdump given}" -p "$program" | sed -n 's/^\s*DLL Name: //p')
    grep -qx "$lib.dll" <<<"$imports" || fail "$program does not import $lib.dll"
elif [ "$host" != csharp ]; then
    # (ldd's output is taken whole first: grep -q would end the pipe early, and pipefail fail it.)
    deps=$(ldd "${run[0]}")
    [[ $deps == *"lib$lib.so"* ]] || fail "${run[0]} does not load lib$lib"
fi

# --- Sample logs -----------------------------------------------------------------------------------
sample() {  # NAME KIND VERSION [OPTIONS...]
    local name=$1 kind=$2 version=$3
    shift 3
    tool sample --kind "$kind" --version "$version" --rows 400 --seed 3 "$@" \
        "$(native "$work/$name.dbf")" >/dev/null || fail "sample $name"
    logs+=("$(native "$work/$name.dbf")")
}
logs=()
sample alarm1 alarm 1
sample alarm2 alarm 2 --encoding cp1251
sample alarm2-legacy alarm 2 --layout legacy --encoding cp1252
sample event1 event 1 --encoding utf-8
sample event2 event 2 --encoding cp932
sample event2-legacy event 2 --layout legacy

if [ "$host" = append ]; then
    for log in "${logs[@]}"; do
        before=$(tool dump "$log" --format csv --count 1)
        # (Its line is printed in text mode: CRLF on Windows.)
        out=$("${run[@]}" "$log" 25 | tr -d '\r') || fail "$host $log"
        [ "$out" = "26 rows on disk" ] || fail "$log: $out"
        check=$(tool check "$log") || fail "$log after appending: $check"
        [ "$check" = "$log: clean (426 rows)" ] || fail "$log: $check"
        # The record appended is row 0 again; the cells' rows are as the host set them.
        again=$(tool dump "$log" --format csv --from 400 --count 1 | tail -n 1)
        [ "$again" = "$(tail -n 1 <<<"$before")" ] || fail "$log: row 400 is not row 0: $again"
        last=$(tool dump "$log" --format csv --from 425)
        case $(basename "$log") in
        alarm*) want='2024-03-18,12:00:24,250,ALM,HOST.C.TAG24,36,,100.25,2,HI,3,,operator,1,"Niveau 80 °C, ""cuve"" 12"' ;;
        event*) want='2,1024,2024-03-18,12:00:24,250,,OPERATOR,HOST.C,operator,"Pumpe 3 °C, ""Kreis"" 3"' ;;
        esac
        got=$(tail -n 1 <<<"$last" | tr -d '\r')
        # The columns of revision 2 (userStn, loggingStn) are empty: cut them off.
        got=${got%,,}
        # tagType and dstFlag are raw bytes the host left 0: dump prints them empty.
        [ "$got" = "$want" ] || fail "$log: the last row is $got, not $want"
    done
    echo "$host ($layout): 25 rows and a record appended to each of ${#logs[@]} sample logs"
    exit 0
fi

for log in "${logs[@]}"; do
    for encoding in "" bytes; do
        want=$work/want.csv got=$work/got.csv
        tool dump "$log" --format csv ${encoding:+--encoding "$encoding"} >"$want" ||
            fail "dump $log"
        "${run[@]}" "$log" ${encoding:+"$encoding"} >"$got" || fail "$host $log"
        cmp -s "$want" "$got" || {
            diff <(head -c 2000 "$want") <(head -c 2000 "$got") | head -n 10 >&2 || true
            fail "$host ($layout) differs from dump on $(basename "$log") ${encoding:+(encoding $encoding)}"
        }
    done
done
echo "$host ($layout): the same bytes as quorvel dump --format csv on ${#logs[@]} sample logs, twice each"
