/*
 * Checks, escapes and converts short texts, with no state kept between calls. isValidUtf8 and
 * escapedForOneLine both walk the text through utf8SequenceAt and differ in what they do at a
 * length of 0: the first refuses the text, the second escapes one byte and goes on. withAccessKey
 * and withoutAccessKey are a pair: for a letter as key, the second gives back the text the first
 * was given.
 */
#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace corvane::common {

namespace {

// The length of the well-formed UTF-8 sequence that starts at `i`, and its code point; a length
// of 0 when the bytes there are not one.
std::pair<std::size_t, char32_t> utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t codePoint = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII, so two-byte
  // sequences need no overlong check further down.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, and F4 90 80 80 to 0x110000,
  // above the last code point.
  const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (overlong || surrogate || codePoint > 0x10FFFF) return {0, 0};
  return {length, codePoint};
}

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  // Highest digit first, zeros kept: 0x1B with two digits gives "1b", using shifts 4 and 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceAt(text, i).first;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string escapedForOneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [length, codePoint] = utf8SequenceAt(text, i);
    if (length == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);  // not UTF-8: the byte
      // Only one byte is skipped, so a good character right after a bad byte survives: FF 41
      // becomes "\xff" followed by "A".
      ++i;
      continue;
    }
    if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      appendHex(out, "\\x", static_cast<unsigned>(codePoint), 2);
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 ||
               codePoint == 0x2029) {
      // C1 controls and the line and paragraph separators end lines for Unicode-aware readers.
      appendHex(out, "\\u", static_cast<unsigned>(codePoint), 4);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::optional<std::int64_t> readSignedDecimal(std::string_view text) {
  // from_chars takes a leading "-" but not "+"; check the sign and the digits ourselves.
  const bool hasSign = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view digits = hasSign ? text.substr(1) : text;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  // "+5" is parsed as "5", while "-5" keeps its sign so that the lowest 64-bit value can be read
  // too.
  const std::string_view parsed = (hasSign && text.front() == '+') ? digits : text;
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  // The digits are already checked, so what is caught here is a value out of range, such as
  // 9223372036854775808.
  if (error != std::errc() || stop != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

std::string withAccessKey(std::string_view text, char key) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // A letter that starts a word reads best as the key ("Start _Recording"); else the first one.
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower(key)) continue;
    if (i == 0 || text[i - 1] == ' ') {
      at = i;
      break;
    }
    // Only a fallback, so the search goes on: in "Start Recording" with key 'r' the match at 3 is
    // remembered, then the word start at 6 replaces it.
    if (at == std::string_view::npos) at = i;
  }
  std::string label;
  label.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With no match `at` stays npos, which no index reaches, so no marker is added.
    if (i == at) label += '_';
    if (text[i] == '_') label += '_';
    label += text[i];
  }
  return label;
}

std::string withoutAccessKey(std::string_view label) {
  std::string text;
  text.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    // "_File" gives "File" and "a__b" gives "a_b". An underscore at the very end has nothing to
    // mark and is kept.
    if (label[i] == '_' && i + 1 < label.size()) ++i;  // the marked letter, or the second '_'
    text += label[i];
  }
  return text;
}

}  // namespace corvane::common
