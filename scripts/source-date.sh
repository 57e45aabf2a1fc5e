#!/usr/bin/env bash
# Prints the time stamp that the release packages carry (SOURCE_DATE_EPOCH): the one set in the
# environment, else the time of the last commit of the repository this tree is, else the one a
# source package carries in its file SOURCE_DATE_EPOCH (written there when the source package is
# made, see cmake/cpack_project.cmake).
#
#   bash scripts/source-date.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
# Only a repository of this very tree: an unpacked source package may sit inside another one.
elif [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git log -1 --format=%ct
elif [ -f SOURCE_DATE_EPOCH ]; then
    epoch=$(cat SOURCE_DATE_EPOCH)
    [[ "$epoch" =~ ^[0-9]+$ ]] || { echo "SOURCE_DATE_EPOCH: not a time stamp: $epoch" >&2; exit 1; }
    echo "$epoch"
else
    echo "$PWD is neither a git repository nor a source package (no SOURCE_DATE_EPOCH file):" \
        "set SOURCE_DATE_EPOCH" >&2
    exit 1
fi
