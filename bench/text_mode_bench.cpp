// The text-mode translation alone (LF -> CR LF), in the pieces the standard output stream hands
// it: 32 KiB of text at a time, as one receive brings, by each way the processor here can take
// (way 0: 8-byte words, 1: SSE2, 2: AVX2). Throughput in bytes of input per second.
//
//   cmake --preset native -B build/microbench -DTARNWICK_BENCH=ON -DBUILD_TESTING=OFF &&
//   cmake --build build/microbench --target text_mode_bench &&
//   build/microbench/bench/text_mode_bench
#include "platform/posix/text_mode.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

const std::size_t kPiece = 32768;

// Printable text in lines of the given length, the last byte of each a line feed; no line
// feeds at all for length 0.
std::vector<char> Lines(std::size_t length) {
    std::vector<char> text(kPiece);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('A' + i % 26);
    for (std::size_t i = length - 1; length > 0 && i < text.size(); i += length)
        text[i] = '\n';
    return text;
}

void Translate(benchmark::State& state) {
    TextModeWay way = static_cast<TextModeWay>(state.range(1));
    if (!TextModeWayRuns(way)) {
        state.SkipWithError("this way does not run here");
        return;
    }
    std::vector<char> text = Lines(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(2 * text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToTextModeBy(way, text.data(), text.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(Translate)
    ->ArgNames({"line", "way"})
    ->ArgsProduct({{65, 4096, 0, 8, 2}, {kTextModeWords, kTextModeSse2, kTextModeAvx2}});

BENCHMARK_MAIN();
