#!/usr/bin/env bash
# Builds the release packages into build/packages: a .deb of the POSIX build, and a .zip with
# the i686 and x86_64 Windows executables and the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build/packages

cmake --preset win64 >/dev/null && cmake --build build/win64
cmake --preset win32 -DTARNWICK_X86_64_EXE="$PWD/build/win64/tarnwick.exe" >/dev/null
cmake --build build/win32
(cd build/win32 && cpack -B "$PWD/../packages" >/dev/null)

cmake --preset native >/dev/null && cmake --build build/native
(cd build/native && cpack -B "$PWD/../packages" >/dev/null)

rm -rf build/packages/_CPack_Packages
ls -l build/packages
