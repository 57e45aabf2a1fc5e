// The text-mode translation alone (LF -> CR LF), in the pieces the standard output stream hands
// it: 32 KiB of text at a time, as one receive brings. Throughput in bytes of input per second.
//
//   cmake -S bench -B build/microbench -G Ninja && cmake --build build/microbench &&
//   build/microbench/text_mode_bench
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
    std::vector<char> text = Lines(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(2 * text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToTextMode(text.data(), text.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(Translate)->ArgName("line")->Arg(65)->Arg(4096)->Arg(0)->Arg(8)->Arg(2);

BENCHMARK_MAIN();
