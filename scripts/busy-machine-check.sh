#!/usr/bin/env bash
# Runs the README's test command, bash scripts/test.sh, several times in a row on a busy machine:
# in a fresh clone of the current commit (in a temporary folder), while two CPU hogs at normal
# priority keep two cores busy the whole time. A test that leans on timing fails here sooner
# than on a quiet machine. Prints each run's result and duration and a summary; exits non-zero
# if any run failed. Takes hours with the real command. Not part of the test run.
#
#   bash scripts/busy-machine-check.sh [--command COMMAND] [runs (default 5)]
#
# --command runs COMMAND in the clone instead of the test command (a dry run of this script,
# e.g. --command true). Each run's output goes to build/busy-machine/run-N.log of this tree; the
# clone is removed at the end (KEEP=1 keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."

command="bash scripts/test.sh"
if [ "${1:-}" = --command ]; then
    command=${2:?"--command needs a command"}
    shift 2
fi
runs=${1:-5}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [--command COMMAND] [runs]" >&2; exit 2; }

commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "note: the work tree has changes that are not committed; the clone has commit $commit only"
logs=$PWD/build/busy-machine
mkdir -p "$logs"
rm -f "$logs"/run-*.log
clone=$(mktemp -d /tmp/tarnwick-busy.XXXXXX)

hogs=()
run_group=""
cleanup() {
    local hog
    if [ -n "$run_group" ]; then
        kill -TERM -- "-$run_group" 2>/dev/null || true
        wait "$run_group" 2>/dev/null || true
    fi
    for hog in "${hogs[@]}"; do
        kill "$hog" 2>/dev/null || true
    done
    for hog in "${hogs[@]}"; do
        wait "$hog" 2>/dev/null || true
    done
    if [ "${KEEP:-0}" = 1 ]; then echo "kept: $clone"; else rm -rf "$clone"; fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

git clone -q --no-checkout "$PWD" "$clone"
git -C "$clone" checkout -q --detach "$commit"

# The hogs die with this script even when it is killed outright and no trap runs.
for _ in 1 2; do
    setpriv --pdeathsig KILL sh -c 'while :; do :; done' &
    hogs+=($!)
done
echo "commit $commit in $clone; CPU hogs ${hogs[*]} on $(nproc) cores"
echo "command: $command, $runs runs"

passed=0
failed=0
durations=()
for run in $(seq "$runs"); do
    log=$logs/run-$run.log
    started=$SECONDS
    status=0
    # A process group of its own, waited for in the background, so that a signal to this script
    # is handled at once and ends the whole run.
    (cd "$clone" && exec setsid bash -c "$command") >"$log" 2>&1 </dev/null &
    run_group=$!
    wait "$run_group" || status=$?
    run_group=""
    seconds=$((SECONDS - started))
    durations+=("$seconds")
    for hog in "${hogs[@]}"; do
        kill -0 "$hog" 2>/dev/null || { echo "CPU hog $hog is gone: the machine was not kept busy"; exit 1; }
    done
    if [ "$status" -eq 0 ]; then
        result=passed
        passed=$((passed + 1))
    else
        result="FAILED (exit $status)"
        failed=$((failed + 1))
    fi
    echo "run $run/$runs: $result in ${seconds} s, load average $(cut -d' ' -f1 /proc/loadavg)," \
        "log $log"
done

sorted=$(printf '%s\n' "${durations[@]}" | sort -n)
echo "---- $runs runs of \`$command\` at commit ${commit:0:12} with two CPU hogs"
echo "durations: shortest $(head -n 1 <<<"$sorted") s, median $(sed -n "$(((runs + 1) / 2))p" \
    <<<"$sorted") s, longest $(tail -n 1 <<<"$sorted") s"
echo "busy machine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
