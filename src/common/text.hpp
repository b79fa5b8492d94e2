#pragma once

// Small text readers shared by the subsystems.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::common {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Base 10: an optional single "+" or "-", then one or more ASCII digits and nothing else; the
// value must fit a signed 64-bit integer.
std::optional<std::int64_t> readSignedDecimal(std::string_view text);

}  // namespace corvane::common
