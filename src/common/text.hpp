#pragma once

// Small text readers shared by the subsystems.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::common {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text with every character that could end or disturb a line written as an escape: line
// feed, tab and carriage return as \n, \t and \r, other C0 controls and DEL as \xNN, C1
// controls and U+2028/U+2029 as \uNNNN, and bytes that are not UTF-8 as \xNN. Everything else,
// backslashes included, stays as it is. For messages of one line that name a path.
std::string escapedForOneLine(std::string_view text);

// Base 10: an optional single "+" or "-", then one or more ASCII digits and nothing else; the
// value must fit a signed 64-bit integer.
std::optional<std::int64_t> readSignedDecimal(std::string_view text);

// A menu or button label with an access key, as GTK reads labels: underscores already in the
// text are doubled so they show as themselves, then an underscore goes before the letter `key`
// (either case): the first that starts a word, else the first (none when there is no such letter).
std::string withAccessKey(std::string_view text, char key);

// What a label with access keys shows: a single underscore marks the next letter and is not
// shown, a doubled one shows as one.
std::string withoutAccessKey(std::string_view label);

}  // namespace corvane::common
