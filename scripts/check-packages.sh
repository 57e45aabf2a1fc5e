#!/usr/bin/env bash
# Builds the release packages twice, each from clean build trees, and fails unless the two builds
# are identical byte for byte: once from this tree, and once from its source package, unpacked at
# another path, where package.sh finds no repository and takes the time stamp the source package
# carries. Then checks what the packages promise: the .deb is lintian clean of errors and
# warnings, its man page mandoc clean at every level (style included); the .zip holds both
# executables, each with its version resource, and README.txt and LICENSE.txt with CR LF line
# ends, every title underlined to its length; the i686 executable imports system DLLs only, its
# stand-ins for Windows functions are stdcall, and it needs no instruction beyond i686
# (scripts/check_i686_exe.py).
#
#   bash scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

work=$(mktemp -d /tmp/tarnwick-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "Packaging in $here"
bash scripts/package.sh "$work/first" >/dev/null
echo "Making the source package"
cpack --config build/package/native/CPackSourceConfig.cmake -B "$work/source" >/dev/null
mkdir "$work/unpacked"
tar -xzf "$work"/source/tarnwick-*-Source.tar.gz -C "$work/unpacked"
source_tree=$(echo "$work"/unpacked/tarnwick-*-Source)
echo "Packaging again from the source package, unpacked at $source_tree"
# No time stamp by hand: the unpacked tree has to tell it.
(cd "$source_tree" && env -u SOURCE_DATE_EPOCH bash scripts/package.sh "$work/second" >/dev/null)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for package in "$work"/first/tarnwick_*.deb "$work"/first/tarnwick-*.zip; do
    name=$(basename "$package")
    first=$(sha256sum <"$package" | cut -d' ' -f1)
    second=$(sha256sum <"$work/second/$name" | cut -d' ' -f1)
    echo "$name  $first  $second"
    [ "$first" = "$second" ] || fail "$name differs between the build from this tree and the one from its source package"
done

deb=$(ls "$work"/first/*.deb)
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
man=build/package/native/tarnwick.1
mandoc -Tlint -W all "$man" || fail "mandoc -Tlint reports messages (style or worse) on the man page"

mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$(ls "$work"/first/*.zip)")
python3 scripts/check_windows_package.py "$work"/zip/* "$(sed -n \
    's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" || fail "the Windows package"
python3 scripts/check_i686_exe.py "$work"/zip/*/i686/tarnwick.exe build/package/win32 \
    || fail "the i686 executable needs more than a 32-bit Windows machine has"

[ "$failures" -eq 0 ] && echo "packages: reproducible and clean"
[ "$failures" -eq 0 ]
