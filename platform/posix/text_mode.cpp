// The LF -> CR LF translation of text-mode output, at memory speed: the text of a flood is mostly
// long runs without a line feed, so the runs are found and copied a block at a time and only the
// line feeds themselves cost a step each.
//
// Three ways give the same bytes. On x86-64 a block is 64 bytes: compared in two 32-byte vectors
// where the processor has AVX2 (asked at run time, so that one program runs on every x86-64),
// else in four 16-byte ones (SSE2, which every x86-64 has). Elsewhere a block is 8 bytes tested
// as one word, so the function runs on every processor the builds target, i686 ones without
// SSE2 among them. The wider ways leave the last bytes of a text to the narrower ones.
#include "platform/posix/text_mode.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Each byte in turn, for what is left after the blocks and for a word that holds a line feed.
char* TranslateBytes(const char* data, const char* end, char* out) {
    for (; data < end; ++data) {
        if (*data == '\n')
            *out++ = '\r';
        *out++ = *data;
    }
    return out;
}

const std::size_t kWord = sizeof(std::uint64_t);

// Whether any of the eight bytes of word is a line feed: a byte is zero after the exclusive or
// exactly when it was one, and only a zero byte borrows into its own top bit.
bool HasLineFeed(std::uint64_t word) {
    const std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t x = word ^ (ones * '\n');
    return ((x - ones) & ~x & (ones * 0x80)) != 0;
}

const char* TranslateWords(const char* data, const char* end, char** out) {
    char* o = *out;
    while (static_cast<std::size_t>(end - data) >= kWord) {
        std::uint64_t word;
        std::memcpy(&word, data, kWord);
        if (HasLineFeed(word)) {
            o = TranslateBytes(data, data + kWord, o);
        } else {
            std::memcpy(o, &word, kWord);
            o += kWord;
        }
        data += kWord;
    }
    *out = o;
    return data;
}

#if defined(__SSE2__) || defined(__x86_64__)
const std::size_t kBlock = 64;
#endif

#if defined(__SSE2__)

// Loads the 64 bytes at data into bytes; returns a mask with bit i set when byte i is a line
// feed. A block without any, the common case, costs a single move mask.
std::uint64_t LineFeedMask(const char* data, __m128i* bytes) {
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    __m128i found[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + i);
        found[i] = _mm_cmpeq_epi8(bytes[i], lineFeeds);
    }
    __m128i any = _mm_or_si128(_mm_or_si128(found[0], found[1]), _mm_or_si128(found[2], found[3]));
    if (_mm_movemask_epi8(any) == 0)
        return 0;
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(found[i]))} << (16 * i);
    return mask;
}

// Copies size bytes (at least one) in whole vectors: up to 15 bytes more are read and written.
void CopyVectors(const char* from, char* to, std::size_t size) {
    for (std::size_t done = 0; done < size; done += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
}

// Each step stores a whole block as it is, which is right up to its first line feed. Each line
// feed then gets its CR, and the part from it to the next one is stored again one further on.
// The last such store may reach 15 bytes past the step's output, and its load 15 past the block:
// a step starts only with kBlock + 16 bytes of input left, so the load stays within the input,
// and out's room of 2 * size covers the store.
const char* TranslateSse2Blocks(const char* data, const char* end, char** out) {
    char* o = *out;
    while (static_cast<std::size_t>(end - data) >= kBlock + 16) {
        __m128i bytes[4];
        std::uint64_t mask = LineFeedMask(data, bytes);
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o) + i, bytes[i]);
        std::size_t inserted = 0;
        while (mask != 0) {
            std::size_t at = static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            std::size_t next = mask != 0 ? static_cast<std::size_t>(__builtin_ctzll(mask)) : kBlock;
            o[at + inserted] = '\r';
            ++inserted;
            CopyVectors(data + at, o + at + inserted, next - at);
        }
        data += kBlock;
        o += kBlock + inserted;
    }
    *out = o;
    return data;
}

#endif

#if defined(__x86_64__)

// As the SSE2 step, in two 32-byte vectors, and with a fixed copy for each line feed: the 64
// bytes from it on, which always reach past the block's end. A fixed copy costs more stores than
// the part up to the next line feed would, but no branch that the text's line lengths can make
// the processor guess wrong. The copy's load reaches up to 126 bytes past the block's start and
// its store up to 127 past the step's output: a step starts only with 2 * kBlock bytes of input
// left, and out's room of 2 * size covers the store.
[[gnu::target("avx2")]] const char* TranslateAvx2Blocks(const char* data, const char* end,
                                                        char** out) {
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    char* o = *out;
    while (static_cast<std::size_t>(end - data) >= 2 * kBlock) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), high);
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lineFeeds))) |
            std::uint64_t{static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lineFeeds)))}
                << 32;
        std::size_t inserted = 0;
        while (mask != 0) {
            std::size_t at = static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            o[at + inserted] = '\r';
            ++inserted;
            char* to = o + at + inserted;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to + 32),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32)));
        }
        data += kBlock;
        o += kBlock + inserted;
    }
    *out = o;
    return data;
}

#endif

TextModeWay WidestWay() {
    if (TextModeWayRuns(kTextModeAvx2))
        return kTextModeAvx2;
    return TextModeWayRuns(kTextModeSse2) ? kTextModeSse2 : kTextModeWords;
}

} // namespace

bool TextModeWayRuns(TextModeWay way) {
    switch (way) {
    case kTextModeWords:
        return true;
    case kTextModeSse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case kTextModeAvx2:
#if defined(__x86_64__)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    default:
        return false;
    }
}

std::size_t ToTextModeBy(TextModeWay way, const char* data, std::size_t size, char* out) {
    const char* end = data + size;
    char* o = out;
#if defined(__x86_64__)
    if (way == kTextModeAvx2)
        data = TranslateAvx2Blocks(data, end, &o);
#endif
#if defined(__SSE2__)
    if (way == kTextModeAvx2 || way == kTextModeSse2)
        data = TranslateSse2Blocks(data, end, &o);
#endif
    data = TranslateWords(data, end, &o);
    o = TranslateBytes(data, end, o);
    return static_cast<std::size_t>(o - out);
}

std::size_t ToTextMode(const char* data, std::size_t size, char* out) {
    return ToTextModeBy(WidestWay(), data, size, out);
}
