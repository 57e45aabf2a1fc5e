#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# included) and runs each for a bounded time from its committed seed corpus. A crash, a sanitizer
# report, a broken invariant, a leak or an input that hangs fails the run; the input that did it is
# kept under build/fuzz/artifacts/<target>/ and the command that replays it is printed.
#
#   bash scripts/fuzz.sh [seconds per target (default 60)] [target ...]
#
# Inputs found along the way go to build/fuzz/corpus/<target>/, never into the seed directories.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(argument_scan highlighter key_decoder text text_mode)

build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2

failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/$target.log"
    mkdir -p "$corpus" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
             -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")

    echo "Fuzzing $target for ${seconds}s"
    status=0
    "$build/${target}_fuzz" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 ||
        status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
    summary+=("$(printf '%-14s %10s executions  %-10s  exit %d' "$target" "${executions:-?}" \
        "${coverage:-cov: ?}" "$status")")
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "---- $target failed (exit $status); the end of $log:"
        tail -n 60 "$log"
        for input in "$artifacts"/*; do
            [ -f "$input" ] && echo "Replay: $build/${target}_fuzz $input"
        done
    fi
done

echo "---- fuzzing, ${seconds}s per target"
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -gt 0 ] && echo "Failed: ${failed[*]}"
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
