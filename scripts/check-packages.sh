#!/usr/bin/env bash
# Builds the release packages twice, from this tree and from a copy of it at another path, each
# from clean build trees, and fails unless the two builds are identical byte for byte. Then
# checks what the packages promise: the .deb is lintian clean of errors and warnings, its man
# page mandoc clean at warning level; the .zip holds both executables, each with its version
# resource, and README.txt and LICENSE.txt with CR LF line ends.
#
#   bash scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
work=$(mktemp -d /tmp/tarnwick-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "Packaging in $here"
bash scripts/package.sh "$work/first" >/dev/null
echo "Packaging again in a copy at $work/copy"
mkdir "$work/copy"
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - | tar -xf - -C "$work/copy"
(cd "$work/copy" && bash scripts/package.sh "$work/second" >/dev/null)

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
    [ "$first" = "$second" ] || fail "$name differs between two builds of one tree"
done

deb=$(ls "$work"/first/*.deb)
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
man=build/package/native/tarnwick.1
mandoc -Tlint -W warning "$man" || fail "mandoc -Tlint reports warnings in the man page"

mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$(ls "$work"/first/*.zip)")
python3 scripts/check_windows_package.py "$work"/zip/* "$(sed -n \
    's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" || fail "the Windows package"

[ "$failures" -eq 0 ] && echo "packages: reproducible and clean"
[ "$failures" -eq 0 ]
