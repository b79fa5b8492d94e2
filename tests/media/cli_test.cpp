// Argument grammar, option values, number mapping and the JSON line of the media commands.

#include "media/cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::media {
namespace {

using Args = std::vector<std::string>;

// The whole text must be used up: "1e" leaves its "e" over and "16,5" stops at the comma. Leading
// white space needs its own check, because strtod skips it. Hexadecimal floats count, so 0x1p4 is
// 1 times 2 to the 4th, 16.
TEST(MediaCli, ReadsRatesTheWayStrtodDoesInTheCLocale) {
  struct Case {
    std::string text;
    std::optional<double> rate;
  };
  const Case cases[] = {
      {"16000", 16000},          {"1.6e4", 16000},
      {"+16000", 16000},         {"0x1p4", 16},
      {"44100.5", 44100.5},      {".5e3", 500},
      {"16000Hz", std::nullopt}, {" 16000", std::nullopt},
      {"\t16000", std::nullopt}, {"\n1", std::nullopt},
      {"16000 ", std::nullopt},  {"", std::nullopt},
      {"abc", std::nullopt},     {"16,5", std::nullopt},
      {"--track", std::nullopt}, {"1e", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readRate(c.text), c.rate) << "text \"" << c.text << "\"";
  }
  // strtod takes the words for infinity and not-a-number, and any sign, but no rate the
  // extraction can convert comes of them.
  for (const char* text : {"inf", "-infinity", "nan", "-5", "0", ".5", "1e999"}) {
    // 1e999 overflows to infinity. The value .5 parses and is positive but is still refused, so a
    // test for above zero is not enough.
    EXPECT_EQ(readRate(text), std::nullopt) << text;
  }
  // A C-string parse ends at the NUL, so the place where it stopped has to be compared with the
  // string's real length.
  EXPECT_EQ(readRate(std::string("1\0", 2)), std::nullopt);
}

// Negative numbers pass here, since reading only settles the syntax and the 64-bit range, not
// whether such a track exists.
TEST(MediaCli, ReadsTrackIndicesAsSignedDecimal64) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> track;
  };
  const Case cases[] = {
      {"1", 1},
      {"+1", 1},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x1", std::nullopt},
      {"١", std::nullopt},  // a digit, but not an ASCII one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readTrack(c.text), c.track) << "text \"" << c.text << "\"";
  }
}

// The follower is returned as it stands, even when it looks like an option: "--rate --track 2"
// yields "--track". An option in last place has no follower and gives the fallback.
TEST(MediaCli, OptionLookupTakesTheFirstOccurrenceAndItsFollower) {
  struct Case {
    Args arguments;
    std::string expected;
  };
  const Case cases[] = {
      {{"--extract-audio", "in", "out", "--rate", "16000"}, "16000"},
      {{"--extract-audio", "in", "out", "--rate", "16000", "--rate", "48000"}, "16000"},
      {{"--extract-audio", "in", "out", "--rate"}, "8000"},
      {{"--extract-audio", "in", "out", "--rate", "--track", "2"}, "--track"},
      {{"--extract-audio", "in", "out"}, "8000"},
      {{"--extract-audio", "--rate", "out", "x"}, "out"},  // positional elements are walked too
      {{"--extract-audio", "in", "out", "--RATE", "1"}, "8000"},
      {{"--extract-audio", "in", "out", "--rate=1"}, "8000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value(c.arguments, kRateOption, "8000"), c.expected);
  }
}

TEST(MediaCli, ParsesBothCommands) {
  struct Case {
    Args arguments;
    double rate;
    std::int64_t track;
  };
  // Each option is looked up on its own over the full list. In "--rate --track 3" the rate lookup
  // gets "--track", which is no number, so 8000 applies, while the track lookup still finds 3.
  // Unusable values fall back to the defaults instead of failing the command.
  const Case cases[] = {
      {{"--extract-audio", "in", "out"}, 8000, 0},
      {{"--extract-audio", "in", "out", "--track", "2", "--rate", "48000"}, 48000, 2},
      {{"--extract-audio", "in", "out", "--rate", "--track", "3"}, 8000, 3},
      {{"--extract-audio", "in", "out", "--rate", "abc", "--track", "1.0"}, 8000, 0},
      {{"--extract-audio", "in", "out", "--track", "-1", "extra"}, 8000, -1},
      {{"--extract-audio", "in", "out", "--rate", "16000", "--rate", "1"}, 16000, 0},
      {{"--extract-audio", "in", "out", "--track"}, 8000, 0},
  };
  for (const Case& c : cases) {
    const CliCommand command = parseCommand(c.arguments);
    const auto* extract = std::get_if<ExtractCommand>(&command);
    // The assertion ends the test before a null pointer is dereferenced below.
    ASSERT_NE(extract, nullptr);
    EXPECT_EQ(extract->file, "in");
    EXPECT_EQ(extract->out, "out");
    EXPECT_EQ(extract->rateHz, c.rate);
    EXPECT_EQ(extract->trackIndex, c.track);
  }

  const CliCommand probe = parseCommand({"--probe-video", "clip.mov", "ignored"});
  ASSERT_TRUE(std::holds_alternative<ProbeCommand>(probe));
  EXPECT_EQ(std::get<ProbeCommand>(probe).file, "clip.mov");
}

TEST(MediaCli, ReportsUsageAndUnknownModes) {
  struct Case {
    Args arguments;
    std::string message;
  };
  // Mode names are case-sensitive. An empty list counts as an unknown mode with an empty name,
  // which leaves the trailing space in its message.
  const Case cases[] = {
      {{"--probe-video"}, "usage: --probe-video FILE"},
      {{"--extract-audio"}, "usage: --extract-audio FILE OUT --rate HZ --track N"},
      {{"--extract-audio", "in"}, "usage: --extract-audio FILE OUT --rate HZ --track N"},
      {{"--probe"}, "unknown option --probe"},
      {{"--PROBE-VIDEO", "x"}, "unknown option --PROBE-VIDEO"},
      {{}, "unknown option "},
  };
  for (const Case& c : cases) {
    const CliCommand command = parseCommand(c.arguments);
    ASSERT_TRUE(std::holds_alternative<CliFailure>(command));
    EXPECT_EQ(std::get<CliFailure>(command).message, c.message);
  }
}

// JSON has no notation for infinity or NaN, so the value itself must already be null, before
// anything is serialized.
TEST(MediaCli, NumMapsNonFiniteValuesToNull) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(num(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(num(inf).is_null());
  EXPECT_TRUE(num(-inf).is_null());
  for (const double x :
       {0.0, -2.5, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
    const nlohmann::json j = num(x);
    // Even 0.0 must remain a floating-point number and not turn into an integer or null.
    ASSERT_TRUE(j.is_number_float());
    EXPECT_EQ(j.get<double>(), x);
  }
}

TEST(MediaCli, JsonLineIsCompactAndRoundTripsDoubles) {
  const double rate = 30000.0 / 1001.0;
  // The integer under "f" is -(2^53 + 1), which a double cannot hold; passing through one would
  // change its last digit.
  const nlohmann::json object = {{"a", 1},       {"b", true},
                                 {"c", nullptr}, {"d", {1, 2}},
                                 {"e", rate},    {"f", std::int64_t{-9007199254740993}}};
  const std::optional<std::string> line = jsonLine(object);
  ASSERT_TRUE(line);
  // No line feed is included, not even at the end, so whoever prints the line has to add it.
  EXPECT_EQ(line->find_first_of(" \n\t"), std::string::npos);
  const nlohmann::json back = nlohmann::json::parse(*line);
  // 30000/1001 has no finite decimal form, so exact equality requires enough digits in the text to
  // identify the double.
  EXPECT_EQ(back["e"].get<double>(), rate);
  EXPECT_EQ(back["f"].get<std::int64_t>(), -9007199254740993);
  EXPECT_EQ(back["c"], nullptr);
  EXPECT_EQ(back["b"], true);

  // A float widened to double keeps the float's exact value.
  const double widened = static_cast<double>(29.97003f);
  EXPECT_EQ(nlohmann::json::parse(*jsonLine({{"fps", widened}}))["fps"].get<double>(), widened);
}

// The JSON library's own dump would write null for a non-finite number and by default throws on
// invalid UTF-8. Both have to come back as nullopt, also when the bad number sits in a nested
// array.
TEST(MediaCli, JsonLineRefusesWhatCannotBeWritten) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(jsonLine({{"x", inf}}), std::nullopt);
  EXPECT_EQ(jsonLine({{"x", {{"y", {1.0, std::nan("")}}}}}), std::nullopt);
  EXPECT_EQ(jsonLine({{"x", "\xff"}}), std::nullopt);
}

// cliFail ends the process, so EXPECT_EXIT runs it in a child and matches the child's standard
// error against the pattern.
TEST(MediaCliDeathTest, FailureWritesOneLineAndExitsWithOne) {
  EXPECT_EXIT(cliFail("boom"), ::testing::ExitedWithCode(1), "^boom\n$");
  // The four backslashes in the pattern's source are two in the regular expression and match one
  // in the output, where the path's line feed appears as a backslash and an n.
  EXPECT_EXIT(cliFail("can't write /a\nb"), ::testing::ExitedWithCode(1),
              "^can't write /a\\\\nb\n$");
}

}  // namespace
}  // namespace corvane::media
