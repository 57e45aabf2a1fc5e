#!/usr/bin/env bash
# Builds the release packages from clean build trees:
#   a .deb of the POSIX build (Debian's hardening flags, stripped, with its man page), and
#   a .zip for Windows: i686 and x86_64 executables, README.txt and LICENSE.txt.
#
#   bash scripts/package.sh [output folder (default build/packages)]
#
# SOURCE_DATE_EPOCH (unless already set, the time of the last commit, or in an unpacked source
# package the time it carries; see scripts/source-date.sh) fixes every time stamp in the packages
# and in the executables, so two builds of one commit give identical files, from git or from the
# source package.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/packages}")

bash scripts/install-deps.sh --package
SOURCE_DATE_EPOCH=$(bash scripts/source-date.sh)
export SOURCE_DATE_EPOCH

trees=build/package
rm -rf "$trees" "$out/_CPack_Packages"
rm -f "$out"/tarnwick_*.deb "$out"/tarnwick-*.zip
mkdir -p "$out"

cpack_into() { # build tree
    (cd "$1" && cpack -B "$out" >/dev/null)
}

# Windows: the x86_64 executable rides in the i686 tree's package.
cmake --preset win64 -B "$trees/win64" >/dev/null
cmake --build "$trees/win64"
cmake --preset win32 -B "$trees/win32" -DTARNWICK_X86_64_EXE="$PWD/$trees/win64/tarnwick.exe" \
    >/dev/null
cmake --build "$trees/win32"
cpack_into "$trees/win32"

# POSIX: Debian's compiler and linker flags with every hardening feature.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake --preset native -B "$trees/native" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$trees/native"
cpack_into "$trees/native"

rm -rf "$out/_CPack_Packages"
# Without dpkg-shlibdeps the .deb would come out without its Depends line, silently.
deb=$(ls "$out"/tarnwick_*.deb)
dpkg-deb --field "$deb" Depends | grep -q libc6 || { echo "$deb: no Depends on libc6"; exit 1; }
ls -l "$out"/tarnwick_*.deb "$out"/tarnwick-*.zip
