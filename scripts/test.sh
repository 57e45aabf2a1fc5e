#!/usr/bin/env bash
# Builds every target and runs every test: the unit tests and the end-to-end suite against the
# native build (its probe cases once more under valgrind), the same end-to-end suite against the
# x86_64 Windows build under Wine, the i686 Windows build against the x86_64 one under Wine, the
# unit and end-to-end tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# release packages built twice and checked (scripts/check-packages.sh), and last a minute of
# coverage-guided fuzzing for each fuzz target (scripts/fuzz.sh). A test tool that is missing
# fails the configuration rather than leaving its suite out. After each stage no process that the
# tests started may be left (scripts/check-leftover-processes.py).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every process the tests start inherits this word, by which the check after each stage finds
# the ones that outlived it.
TARNWICK_TEST_RUN="$(date +%s)-$$-$RANDOM"
export TARNWICK_TEST_RUN

export WINEDEBUG=-all
# Wine 10 (Debian 13) tries Wayland, whose library prints an error into the console when there is
# no runtime folder (as for root without a login session, in CI or a chroot): the screens that the
# tests compare would gain a line.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=${TMPDIR:-/tmp}/tarnwick-runtime-$(id -u)
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi
# The 64-bit loader itself where there is one: with wine32 installed, Debian's wine starts the
# 32-bit loader first, which runs under emulation where the kernel runs no 32-bit code.
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
    echo "Preparing the Wine prefix"
    "$wine64" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
fi

for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset"
done

cmake --preset native -DTARNWICK_REQUIRE_TEST_TOOLS=ON \
    -DTARNWICK_WINDOWS_EXE="$PWD/build/win64/tarnwick.exe" \
    -DTARNWICK_WIN32_EXE="$PWD/build/win32/tarnwick.exe" >/dev/null
cmake --build build/native
ctest --preset native
python3 scripts/check-leftover-processes.py

cmake --preset asan -DTARNWICK_REQUIRE_TEST_TOOLS=ON >/dev/null
cmake --build build/asan
ctest --preset asan
python3 scripts/check-leftover-processes.py

bash scripts/check-packages.sh

bash scripts/fuzz.sh 60
python3 scripts/check-leftover-processes.py
