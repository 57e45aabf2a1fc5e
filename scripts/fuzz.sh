#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, as the main project configured with
# TARNWICK_FUZZ (AddressSanitizer and UndefinedBehaviorSanitizer included), and runs each for a
# bounded time from its committed seed corpus. A crash, a sanitizer
# report, a broken invariant, a leak or an input that hangs fails the run; the input that did it is
# kept under build/fuzz/artifacts/<target>/ and the command that replays it is printed.
#
#   bash scripts/fuzz.sh [seconds per target (default 60)] [target ...]
#
# The seeds are copied to build/fuzz/corpus/<target>/, the only corpus the fuzzer is given, so the
# inputs it finds go there and never into the committed seed directories.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(argument_scan highlighter key_decoder text text_mode cursor_model)

build=build/fuzz
# A folder configured from another source tree (fuzz/ alone, as it once was) is configured anew.
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target tarnwick_fuzz

failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    log="$build/$target.log"
    mkdir -p "$corpus" "$artifacts"
    cp -n "fuzz/corpus/$target"/* "$corpus"/
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
             -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")

    if [ ! -x "$build/fuzz/${target}_fuzz" ]; then
        echo "---- $target was not built (its library is missing: see the configure warnings)"
        failed+=("$target")
        summary+=("$(printf '%-14s not built' "$target")")
        continue
    fi
    echo "Fuzzing $target for ${seconds}s"
    status=0
    "$build/fuzz/${target}_fuzz" "${options[@]}" "$corpus" >"$log" 2>&1 ||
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
            [ -f "$input" ] && echo "Replay: $build/fuzz/${target}_fuzz $input"
        done
    fi
done

echo "---- fuzzing, ${seconds}s per target"
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -gt 0 ] && echo "Failed: ${failed[*]}"
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
