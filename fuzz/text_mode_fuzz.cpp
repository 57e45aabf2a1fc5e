// The text-mode translation (LF -> CR LF) against a byte-by-byte model, for any text cut into
// any chunks, as the standard output stream hands it over, by every way the processor here can
// take (8-byte words, SSE2, AVX2), so that the ways agree with the model and with one another.
// Each chunk is an exact heap copy and its output buffer exactly the 2 * size the contract asks
// for, so a read or write past either is an AddressSanitizer report.
#include "platform/posix/text_mode.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::size_t kLongestChunk = 1024;

std::string Model(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string Translated(TextModeWay way, const std::vector<std::uint8_t>& chunk) {
    char* in = static_cast<char*>(std::malloc(chunk.size()));
    char* out = static_cast<char*>(std::malloc(2 * chunk.size()));
    if (!chunk.empty())
        std::memcpy(in, chunk.data(), chunk.size());
    std::size_t length = ToTextModeBy(way, in, chunk.size(), out);
    if (length > 2 * chunk.size()) {
        std::fprintf(stderr, "text mode: %zu bytes out of %zu\n", length, chunk.size());
        std::abort();
    }
    std::string result(out, length);
    std::free(out);
    std::free(in);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string text;
    std::string translated[kTextModeWays];
    while (input.remaining_bytes() > 0) {
        std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, kLongestChunk);
        std::vector<std::uint8_t> chunk = input.ConsumeBytes<std::uint8_t>(length);
        text.append(chunk.begin(), chunk.end());
        for (int way = 0; way < kTextModeWays; ++way) {
            if (TextModeWayRuns(static_cast<TextModeWay>(way)))
                translated[way] += Translated(static_cast<TextModeWay>(way), chunk);
        }
    }
    std::string model = Model(text);
    for (int way = 0; way < kTextModeWays; ++way) {
        if (TextModeWayRuns(static_cast<TextModeWay>(way)) && translated[way] != model) {
            std::fprintf(stderr, "text mode way %d differs from the model for %zu bytes\n", way,
                         text.size());
            std::abort();
        }
    }
    return 0;
}
