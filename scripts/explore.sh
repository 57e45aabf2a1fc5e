#!/usr/bin/env bash
# Plays new scenarios of the console host's explorer (tests/e2e/console_explorer.py) by hand,
# beyond the fixed seeds of the test command: random seeds from a random start, in tmux and in
# GNU screen, against the native build (built first). Each failing scenario prints the command
# that replays it; keep the seed as a fixed seed once the fault is understood.
#
#   bash scripts/explore.sh [N | Nm]     N scenarios per terminal (default 20), or Nm minutes
#   bash scripts/explore.sh 90m --terminal tmux --first 5000
#
# The rest of the arguments go to the explorer (--terminal, --first).
set -euo pipefail
cd "$(dirname "$0")/.."

amount=${1:-20}
[ $# -gt 0 ] && shift
case "$amount" in
    *m) run=(--minutes "${amount%m}") ;;
    *) run=(--count "$amount") ;;
esac

cmake --preset native >/dev/null
cmake --build build/native --target tarnwick
exec python3 tests/e2e/console_explorer.py --tool build/native/tarnwick "${run[@]}" "$@"
