#!/usr/bin/env bash
# The installed tree of a Windows build as hosts use it: installs the build into a temporary
# prefix, checks that bin/ holds every DLL its programs load (the system's aside), builds the
# example host (examples/read_alarms) and the table writer against the installed lib/ and
# include/ with the build's mingw compiler, both directly and through find_package, places the
# programs in bin/ and runs them there under wine on tables written by the installed libraries.
#
# Usage: windows_install_test.sh BUILD_DIR SOURCE_DIR CXX WINE_RUN TOOLCHAIN_FILE
set -euo pipefail

build_dir=$1
source_dir=$2
cxx=$3
wine_run=$4
toolchain=$5
objdump=${cxx%-g++*}-objdump

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export TZ=UTC

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- Install -------------------------------------------------------------------------------------
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for f in bin/Quorvel32.dll bin/Quorvel32Legacy.dll bin/quorvel.exe bin/libstdc++-6.dll \
    bin/libwinpthread-1.dll lib/libQuorvel32.dll.a lib/libQuorvel32Legacy.dll.a \
    lib/Quorvel32.def lib/Quorvel32Legacy.def include/Quorvel32/Quorvel32.h \
    lib/cmake/Quorvel32/Quorvel32Config.cmake README-Windows.txt; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix"/bin/libgcc_s_*.dll >/dev/null 2>&1 || fail "not installed: libgcc_s_*.dll"
for f in LogLayout.h LogReaderOps.h; do
    [ ! -e "$prefix/include/Quorvel32/$f" ] || fail "internal header installed: $f"
done

# Every DLL a program or DLL in bin/ imports is in bin/ or is Windows' own.
system_dlls=" kernel32.dll msvcrt.dll shell32.dll user32.dll advapi32.dll ole32.dll ws2_32.dll "
check_imports() {  # DIR
    local f dll
    for f in "$1"/*.dll "$1"/*.exe; do
        while read -r dll; do
            local lower=${dll,,}
            [[ $system_dlls == *" $lower "* ]] && continue
            [ -n "$(find "$1" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
                fail "$(basename "$f") imports $dll, which bin/ lacks"
        done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p')
    done
}
check_imports "$prefix/bin"

# --- Hosts built against the installed tree, placed in bin/ --------------------------------------
host_build() {  # OUT SOURCE LIBRARY [DEFINE...]
    local out=$1 src=$2 lib=$3
    shift 3
    "$cxx" -std=c++17 -Wall -Wextra -Werror "$@" -I"$prefix/include/Quorvel32" -o "$out" "$src" \
        -L"$prefix/lib" -l"$lib"
}
bin=$prefix/bin
host_build "$bin/make_current.exe" "$source_dir/tests/install/make_alarm_table.cpp" Quorvel32
host_build "$bin/make_legacy.exe" "$source_dir/tests/install/make_alarm_table.cpp" \
    Quorvel32Legacy -DQUORVEL32_LEGACY_LAYOUT=1
host_build "$bin/gcc_current.exe" "$source_dir/examples/read_alarms/main.cpp" Quorvel32
host_build "$bin/gcc_legacy.exe" "$source_dir/examples/read_alarms/main.cpp" Quorvel32Legacy \
    -DQUORVEL32_LEGACY_LAYOUT=1

# find_package through the installed CMake package, with the build's toolchain file.
cmake -S "$source_dir/examples/read_alarms" -B "$work/cmake" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQuorvel32_DIR="$prefix/lib/cmake/Quorvel32" \
    -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$work/cmake" >/dev/null
cp "$work/cmake/read_alarms.exe" "$bin/cmake_current.exe"
cp "$work/cmake/read_alarms_legacy.exe" "$bin/cmake_legacy.exe"
check_imports "$bin"

# --- Tables and expected output -------------------------------------------------------------------
# The programs see the build machine's files through wine's drive Z:.
win() {
    echo "Z:$1"
}
run() {  # PROGRAM ARG...: its standard output without the console's carriage returns
    local program=$1
    shift
    "$wine_run" "$bin/$program" "$@" | tr -d '\r'
}
run make_current.exe "$(win "$work/current.dbf")"
run make_legacy.exe "$(win "$work/legacy.dbf")"
[ -s "$work/current.dbf" ] && [ -s "$work/legacy.dbf" ] || fail "the installed writers wrote nothing"

long_tag=PLANT_NORTH.AREA_07.LINE_3.TANK_12.LEVEL_TRANSMITTER_LT1203.HI
long_text="Level above high-high limit in tank 12 of line 3, area 7 of the north plant; operator \
to check the inlet valve and the transmitter calibration at once.."
expected() {  # TAG_WIDTH TEXT_WIDTH: the rows as read into members of those widths
    echo "alarm log, layout version 2"
    echo "2024-03-15 08:00:01  TANK1.LEVEL  value=12.5  severity=3  High level"
    echo "2024-03-15 08:05:30  PUMP2.PRESSURE  value=-3.25  severity=7  Low pressure"
    echo "2024-03-16 23:59:59  ${long_tag:0:$1}  value=1000  severity=9  ${long_text:0:$2}"
}
full=$(expected 255 254)
cut=$(expected 40 132)

check() {  # PROGRAM TABLE EXPECTED
    local out
    out=$(run "$1" "$(win "$2")") || fail "$1 $2 exited with $?"
    if [ "$out" != "$3" ]; then
        echo "--- $1 $2: expected" >&2
        echo "$3" >&2
        echo "--- got" >&2
        echo "$out" >&2
        fail "$1 $2"
    fi
}
for build in gcc cmake; do
    check "${build}_current.exe" "$work/current.dbf" "$full"
    check "${build}_current.exe" "$work/legacy.dbf" "$cut"
    check "${build}_legacy.exe" "$work/current.dbf" "$cut"
    check "${build}_legacy.exe" "$work/legacy.dbf" "$cut"
done

# --- The installed tool ----------------------------------------------------------------------------
run quorvel.exe sample --kind alarm --version 2 --rows 5 "$(win "$work/sample.dbf")" >/dev/null
for p in gcc_current.exe gcc_legacy.exe cmake_current.exe cmake_legacy.exe; do
    rows=$(run "$p" "$(win "$work/sample.dbf")" | tail -n +2 | wc -l)
    [ "$rows" -eq 5 ] || fail "$p read $rows rows of the tool's 5-row sample"
done

echo "windows install test passed: bin/ complete, mingw hosts (direct and find_package) run from bin/, both layouts"
