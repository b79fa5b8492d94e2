/*
 * Tables of inputs and expected results pin down helpers for signed decimals, UTF-8 checking,
 * one-line escaping and menu labels. The escaping test feeds its results back through isValidUtf8,
 * and the label test runs each label through withoutAccessKey to recover the text.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace corvane::common {
namespace {

// The minimum's magnitude is one more than INT64_MAX, so a reader that built the positive value
// first and then negated it would overflow on valid input.
TEST(SignedDecimal, OptionalSignThenDigitsFittingSixtyFourBits) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"+1", 1},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readSignedDecimal(c.text), c.value) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\x99"));
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xc3"));              // cut short
  // The payload bits of C0 AF give 0x2F, a slash, which has to be written as one byte.
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
  // ED A0 80 would decode to U+D800.
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

// A message naming a path stays one line whatever the path holds.
TEST(OneLine, EscapesWhatCouldEndOrDisturbTheLine) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"/home/user/take 1.mov", "/home/user/take 1.mov"},
      {"a\nb", "a\\nb"},
      {"a\tb\rc", "a\\tb\\rc"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"back\\slash", "back\\slash"},  // kept: not a line break
      {"caf\xc3\xa9 \xf0\x9f\x8e\x99", "caf\xc3\xa9 \xf0\x9f\x8e\x99"},
      {"next\xc2\x85line", "next\\u0085line"},  // C1 control NEL
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},  // not UTF-8: byte by byte
      {"\xc0\xaf", "\\xc0\\xaf"},        // overlong
  };
  for (const Case& c : cases) {
    const std::string escaped = escapedForOneLine(c.text);
    EXPECT_EQ(escaped, c.escaped) << ::testing::PrintToString(c.text);
    // The length is given here too, so that NUL belongs to the searched set.
    EXPECT_EQ(escaped.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
    EXPECT_TRUE(isValidUtf8(escaped));
  }
}

TEST(AccessKey, MarksTheFirstMatchingLetterAndKeepsUnderscoresVisible) {
  struct Case {
    const char* text;
    char key;
    const char* label;
  };
  // In "Start Recording" the first r is inside "Start", yet the mark goes to the R that begins a
  // word. "Cut" has no word starting with t, so the letter inside is taken.
  const Case cases[] = {
      {"Edit", 'e', "_Edit"},
      {"Select All", 'a', "Select _All"},            // either case
      {"Start Recording", 'r', "Start _Recording"},  // the start of a word first
      {"Cut", 't', "Cu_t"},
      {"Stop Recorder and Quit\u2026", 'a', "Stop Recorder _and Quit\u2026"},
      {"take_1 ready", 'r', "take__1 _ready"},  // the text's own underscore stays one
      {"Quit", 'z', "Quit"},                    // no such letter: no key
      {"", 'a', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(withAccessKey(c.text, c.key), c.label);
    EXPECT_EQ(withoutAccessKey(c.label), c.text) << "the label shows the text as it was";
  }
}

}  // namespace
}  // namespace corvane::common
