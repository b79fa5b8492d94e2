#pragma once

// Reference models for the fuzz targets, written from the rules rather than from the product's
// code, so that a target can compare the two on every input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

// Well-formed UTF-8 by the table of well-formed byte sequences of the Unicode standard
// (Table 3-7), which leaves out overlong forms, surrogates and everything above U+10FFFF.
inline bool wellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  while (i < text.size()) {
    const unsigned char b0 = at(i);
    std::size_t need = 0;
    unsigned lo1 = 0x80, hi1 = 0xBF;
    if (b0 <= 0x7F) {
      need = 0;
    } else if (in(b0, 0xC2, 0xDF)) {
      need = 1;
    } else if (b0 == 0xE0) {
      need = 2, lo1 = 0xA0;
    } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
      need = 2;
    } else if (b0 == 0xED) {
      need = 2, hi1 = 0x9F;
    } else if (b0 == 0xF0) {
      need = 3, lo1 = 0x90;
    } else if (in(b0, 0xF1, 0xF3)) {
      need = 3;
    } else if (b0 == 0xF4) {
      need = 3, hi1 = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i - 1 < need) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const unsigned lo = k == 1 ? lo1 : 0x80;
      const unsigned hi = k == 1 ? hi1 : 0xBF;
      if (!in(at(i + k), lo, hi)) return false;
    }
    i += need + 1;
  }
  return true;
}

// Base 10 with an optional single sign, ASCII digits only, in the signed 64-bit range; built
// digit by digit in 128 bits.
inline std::optional<std::int64_t> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  __int128 value = 0;
  const __int128 limit = static_cast<__int128>(INT64_MAX) + 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Splits fuzz input into pieces at `separator`; an input of n separators gives n + 1 pieces.
inline std::vector<std::string> splitAt(std::string_view data, char separator) {
  std::vector<std::string> pieces;
  while (true) {
    const auto at = data.find(separator);
    pieces.emplace_back(data.substr(0, at));
    if (at == std::string_view::npos) break;
    data.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace corvane::fuzz
