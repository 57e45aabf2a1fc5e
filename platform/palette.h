// The console's colours by name, the one home for every attribute the tool, the console library
// and the POSIX layer use. A console attribute's bits 0 to 3 are the foreground (1 blue, 2 green,
// 4 red, 8 bright), bits 4 to 7 the background in the same order. OR-ing kBrightWhite into an
// attribute keeps its background and makes its text bright white.
#pragma once

#include <cstdint>

constexpr std::uint16_t kGreen = 2;
constexpr std::uint16_t kDarkYellow = 6;
constexpr std::uint16_t kNormalAttribute = 7; // grey on black, the console's own
constexpr std::uint16_t kBrightGreen = 10;
constexpr std::uint16_t kBrightCyan = 11;
constexpr std::uint16_t kBrightMagenta = 13;
constexpr std::uint16_t kYellow = 14;
constexpr std::uint16_t kBrightWhite = 15;

constexpr std::uint16_t kBlackBackground = 0;
constexpr std::uint16_t kBlueBackground = 16;
constexpr std::uint16_t kBrightWhiteOnBlue = kBlueBackground | kBrightWhite;
constexpr std::uint16_t kBlackOnGrey = 112;
