// Timecode text, the timecode object from made-up samples, and the sample description reader.

#include "media/timecode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "fake_asset.hpp"
#include "media/cli.hpp"

namespace corvane::media {
namespace {

using testing::bigEndian32;
using testing::FakeAsset;
using testing::tmcdSample;

// Nine of the ten minutes skip two frame numbers, so the count is 18000 - 18 = 17982. Six such
// blocks make an hour and 144 a day.
constexpr std::int64_t kTenMinutes30 = 600 * 30 - 18;  // frames of ten minutes at 29.97 DF
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct TextCase {
  std::int64_t frame;
  std::int64_t quanta;
  bool dropFrame;
  const char* text;
};

// Takes a span so that tables of different lengths share one loop. A mismatch prints the three
// inputs, which identify the row.
void expectTexts(std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    EXPECT_EQ(timecodeText(c.frame, c.quanta, c.dropFrame), c.text)
        << c.frame << " " << c.quanta << " " << c.dropFrame;
  }
}

TEST(TimecodeText, FormatsFrameNumbers) {
  // In drop-frame counting the first minute has 1800 frames, and frame 1800 then gets number 1802,
  // shown as 00:01:00;02. The second minute has 1798, so frame 3598 starts minute 2, again at ;02.
  // At 60 the skip is four numbers: frame 3600 becomes ;04. The negative rows have a minus sign in
  // the field itself, because C++ division truncates toward zero and a remainder takes the sign of
  // the dividend; they don't wrap back into the previous day.
  const TextCase cases[] = {
      {1799, 30, true, "00:00:59;29"},
      {1800, 30, true, "00:01:00;02"},
      {kTenMinutes30, 30, true, "00:10:00;00"},
      {6 * kTenMinutes30, 30, true, "01:00:00;00"},
      {144 * kTenMinutes30, 30, true, "00:00:00;00"},  // 24 hours wrap
      {3600, 60, true, "00:01:00;04"},
      {100, 24, true, "00:00:04;04"},
      {1800, 30, false, "00:01:00:00"},
      {90000, 25, false, "01:00:00:00"},
      {5, 0, false, "00:00:05:00"},
      // The ten-minute rule: no numbers skipped at minutes 10, 20, ...; two (four at 60) at the
      // other minutes.
      {kTenMinutes30 - 1, 30, true, "00:09:59;29"},
      {kTenMinutes30 + 1800, 30, true, "00:11:00;02"},
      {2 * kTenMinutes30, 30, true, "00:20:00;00"},
      {3598, 30, true, "00:02:00;02"},
      {600 * 60 - 36, 60, true, "00:10:00;00"},
      {600 * 60 - 37, 60, true, "00:09:59;59"},
      {3599, 60, true, "00:00:59;59"},
      // Below 30 nothing is skipped; quanta 0 and 1 count one frame per second.
      {90000, 25, true, "01:00:00;00"},
      {61, 1, false, "00:01:01:00"},
      {61, 0, true, "00:01:01;00"},
      {-5, 0, false, "00:00:-5:00"},
      // Frames field of three digits.
      {150, 120, false, "00:00:01:30"},
      {119, 120, false, "00:00:00:119"},
      // Late in the day.
      {23 * 108000 + 59 * 1800 + 59 * 30 + 29, 30, false, "23:59:59:29"},
      {144 * kTenMinutes30 - 1, 30, true, "23:59:59;29"},
      // Negative frame numbers are formatted as they come.
      {-1, 30, false, "00:00:00:-1"},
  };
  expectTexts(cases);
}

// Values at the 64-bit limits are the exact results of the arithmetic on unbounded integers
// (worked out separately); none of them overflows.
TEST(TimecodeText, IsExactAtThe64BitLimits) {
  // The quanta reach the limits as well as the frames, so an intermediate product or sum such as a
  // ten-minute block must not be formed in a way that overflows: signed overflow is undefined
  // behaviour in C++.
  const TextCase cases[] = {
      {kMax, 30, true, "22:22:15;29"},    {kMin, 30, true, "-22:-22:-15;-26"},
      {kMax, 60, true, "23:11:07;59"},    {kMax, kMax, true, "00:00:01;00"},
      {kMin, kMin, true, "-6:-12:-8;00"}, {kMax, kMin, true, "00:00:07;00"},
      {kMin, kMax, false, "00:00:-1:-1"}, {kMax, 1, false, "15:30:07:00"},
      {kMin, 0, true, "-15:-30:-8;00"},
  };
  expectTexts(cases);
}

TEST(TimecodeSample, ReadsFrameNumbersOfBothLayouts) {
  const MediaTime frame25 = MediaTime::rational(1, 1, 25);
  // The four bytes are a signed big-endian number, so all ones is -1 and not 4294967295. The text
  // and the seconds both stay negative.
  const auto minusOne = timecodeFromSample(tmcdSample({0xFF, 0xFF, 0xFF, 0xFF}, frame25, 25, 0));
  ASSERT_TRUE(minusOne);
  EXPECT_EQ(minusOne->seconds, -1.0 / 25);
  EXPECT_EQ(minusOne->text, "00:00:00:-1");

  // 0x15F90 is 90000, an hour at 25 fps, here in the eight bytes of the 64-bit layout.
  const auto tc64 = timecodeFromSample(tmcdSample({0, 0, 0, 0, 0, 0x01, 0x5F, 0x90}, frame25, 25, 0,
                                                  MediaTime::ofSeconds(0), kTimecode64Subtype));
  ASSERT_TRUE(tc64);
  EXPECT_EQ(tc64->text, "01:00:00:00");
  EXPECT_EQ(tc64->seconds, 3600);

  // Beyond 32 bits: one day of 25 fps frames, five thousand times, plus one hour.
  const std::int64_t big = 5000LL * 2160000 + 90000;
  std::vector<std::uint8_t> bytes(8);
  // Most significant byte first: the first pass shifts by 56 and the last by 0.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(big >> (56 - 8 * i));
  bytes.push_back(0xAB);  // bytes after the frame number are not looked at
  const auto large = timecodeFromSample(
      tmcdSample(bytes, frame25, 25, 0, MediaTime::ofSeconds(0), kTimecode64Subtype));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->text, "01:00:00:00");
  // Whole days drop out of the text but stay in the seconds. The expected value multiplies the
  // rounded 1/25 just as the code under test must; dividing by 25 instead could differ in the last
  // bit and fail the exact comparison.
  EXPECT_EQ(large->seconds, (1.0 / 25) * static_cast<double>(big));
}

TEST(TimecodeSample, BuildsTheTimecodeObject) {
  const auto nonDrop = timecodeFromSample(tmcdSample(
      bigEndian32(90000), MediaTime::rational(1, 1, 25), 25, 0, MediaTime::ofSeconds(2)));
  ASSERT_TRUE(nonDrop);
  EXPECT_EQ(nonDrop->seconds, 3598);
  EXPECT_EQ(nonDrop->text, "01:00:00:00");
  EXPECT_EQ(nonDrop->fps, 25);
  EXPECT_FALSE(nonDrop->dropFrame);

  // 107892 frames, which the drop-frame label calls one hour.
  const std::int64_t hour = 6 * kTenMinutes30;
  const auto drop = timecodeFromSample(tmcdSample(bigEndian32(static_cast<std::int32_t>(hour)),
                                                  MediaTime::rational(1001, 1, 30000), 30, 1));
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->seconds, (1001.0 / 30000.0) * static_cast<double>(hour));
  // The label says one hour but the real time is 3599.9964 s: drop-frame numbers only approximate
  // the clock, so the seconds must come from the frame count and not from the text.
  EXPECT_LT(drop->seconds, 3600);
  EXPECT_EQ(drop->text, "01:00:00;00");
  // The rate is the reciprocal of the frame duration, written here as the same floating-point
  // expression so that equality can be exact.
  EXPECT_EQ(drop->fps, 1 / (1001.0 / 30000.0));
  EXPECT_TRUE(drop->dropFrame);

  const nlohmann::json object = timecodeJson(*drop);
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object["seconds"].get<double>(), drop->seconds);
  EXPECT_EQ(object["text"], "01:00:00;00");
  EXPECT_EQ(object["fps"].get<double>(), drop->fps);
  EXPECT_EQ(object["drop_frame"], true);
}

TEST(TimecodeSample, CountsTheRoundedFrameRateWhenTheQuantaDisagrees) {
  // Timescale, frame duration and stored quanta of the description; frame number and flags of
  // the first sample; the label the camera (and ffprobe) gives it.
  struct Case {
    const char* what;
    std::int64_t timescale, frameDuration;
    std::uint32_t quanta, flags;
    std::int32_t frame;
    const char* text;
  };
  // 90000 / 3003 is 29.97, which rounds to 30 although 29 is stored: 2100244 = 70008 × 30 + 4
  // gives 19:26:48:04, while counting by 29 would be some 40 minutes off. The rate also wins over
  // a stored 30 at 25 fps. One frame in two seconds is 0.5 and rounds up to 1; one in ten seconds
  // is 0.1 and would round to 0, so the stored 1 is kept.
  const Case cases[] = {
      {"action camera 29.97", 90000, 3003, 29, 2, 2100244, "19:26:48:04"},
      {"action camera 59.94", 60000, 1001, 59, 2, 4200488, "19:26:48:08"},
      {"29 at 29.97 drop frame", 30000, 1001, 29, 1, 1800, "00:01:00;02"},
      {"ordinary 29.97", 30000, 1001, 30, 0, 2100244, "19:26:48:04"},
      {"ordinary 29.97 drop frame", 30000, 1001, 30, 1, 107892, "01:00:00;00"},
      {"ordinary 59.94 drop frame", 60000, 1001, 60, 1, 60 * 35964, "10:00:00;00"},
      {"ordinary 23.976", 24000, 1001, 24, 0, 1087111, "12:34:56:07"},
      {"ordinary 25", 25, 1, 25, 0, 2159999, "23:59:59:24"},
      {"ordinary 60", 60, 1, 60, 0, 216000, "01:00:00:00"},
      {"30 at 25 fps", 25, 1, 30, 0, 90000, "01:00:00:00"},
      {"a frame every two seconds", 1, 2, 1, 0, 1800, "00:30:00:00"},
      {"a frame every ten seconds keeps the stored 1", 1, 10, 1, 0, 360, "00:06:00:00"},
  };
  for (const Case& c : cases) {
    const MediaTime frameDuration = MediaTime::rational(c.frameDuration, 1, c.timescale);
    const auto timecode =
        timecodeFromSample(tmcdSample(bigEndian32(c.frame), frameDuration, c.quanta, c.flags));
    ASSERT_TRUE(timecode) << c.what;
    EXPECT_EQ(timecode->text, c.text) << c.what;
    // The seconds and fps come from the frame duration alone.
    EXPECT_EQ(timecode->fps, 1 / frameDuration.seconds) << c.what;
    EXPECT_EQ(timecode->seconds, frameDuration.seconds * c.frame) << c.what;
  }
  // timecodeText itself counts what it is given.
  EXPECT_EQ(timecodeText(2100244, 29, false), "20:07:02:06");
}

TEST(TimecodeSample, UsesOnlyBitZeroOfTheFlagsAndShiftsByThePresentationTime) {
  const MediaTime frame30 = MediaTime::rational(1001, 1, 30000);
  struct Case {
    std::uint32_t flags;
    bool dropFrame;
    const char* text;
  };
  // Frame 1800 is the first one whose label depends on drop frame, so a misread flag shows in the
  // text too. 2, 4 and 6 leave bit 0 clear; 0xFFFFFFFF has it set among the others.
  const Case cases[] = {{0, false, "00:01:00:00"}, {1, true, "00:01:00;02"},
                        {2, false, "00:01:00:00"}, {4, false, "00:01:00:00"},
                        {6, false, "00:01:00:00"}, {0xFFFFFFFF, true, "00:01:00;02"}};
  for (const Case& c : cases) {
    const auto timecode = timecodeFromSample(tmcdSample(bigEndian32(1800), frame30, 30, c.flags));
    ASSERT_TRUE(timecode);
    EXPECT_EQ(timecode->dropFrame, c.dropFrame);
    EXPECT_EQ(timecode->text, c.text);
  }

  const double expected = (1001.0 / 30000.0) * 1800;
  const auto shifted =
      timecodeFromSample(tmcdSample(bigEndian32(1800), frame30, 30, 0, MediaTime::ofSeconds(1.5)));
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->seconds, expected - 1.5);
  EXPECT_EQ(shifted->text, "00:01:00:00");  // the sample's own timecode, not shifted
  // An invalid presentation time counts as no shift. That differs from a valid but infinite or NaN
  // time, which makes the whole timecode unusable in the test below.
  const auto noTime =
      timecodeFromSample(tmcdSample(bigEndian32(1800), frame30, 30, 0, MediaTime::invalid()));
  ASSERT_TRUE(noTime);
  EXPECT_EQ(noTime->seconds, expected);
}

TEST(TimecodeSample, GivesNoTimecodeForUnusableSamples) {
  const double inf = std::numeric_limits<double>::infinity();
  const MediaTime frame25 = MediaTime::rational(1, 1, 25);
  const auto frame = bigEndian32(90000);
  struct Case {
    const char* what;
    TimecodeSample sample;
  };
  // The format and the data are separate optionals, so either one can be missing while the rest of
  // the sample is good.
  TimecodeSample noFormat = tmcdSample(frame, frame25, 25, 0);
  noFormat.format.reset();
  TimecodeSample noData = tmcdSample(frame, frame25, 25, 0);
  noData.data.reset();
  // Quanta 0 is refused even though the frame duration would give a usable rate of 25. The 64-bit
  // layout gets four bytes where it needs eight. In the overflow rows the inputs are finite but
  // the results are not: 1 / 1e-310 and 90000 × 1e305 both exceed the largest double, about
  // 1.8e308.
  const Case cases[] = {
      {"quanta 0", tmcdSample(frame, frame25, 0, 0)},
      {"duration 0", tmcdSample(frame, MediaTime::ofSeconds(0), 25, 0)},
      {"negative duration", tmcdSample(frame, MediaTime::ofSeconds(-0.04), 25, 0)},
      {"invalid duration", tmcdSample(frame, MediaTime::invalid(), 25, 0)},
      {"NaN duration", tmcdSample(frame, MediaTime::ofSeconds(std::nan("")), 25, 0)},
      {"unknown subtype", tmcdSample(frame, frame25, 25, 0, MediaTime::ofSeconds(0), 0x74657374)},
      {"short tmcd", tmcdSample({0, 1, 0x5F}, frame25, 25, 0)},
      {"short tc64",
       tmcdSample(frame, frame25, 25, 0, MediaTime::ofSeconds(0), kTimecode64Subtype)},
      {"no format", noFormat},
      {"no data", noData},
      // Valid but infinite: the seconds or the fps would not be finite numbers.
      {"infinite duration", tmcdSample(frame, MediaTime::ofSeconds(inf), 25, 0)},
      {"infinite presentation", tmcdSample(frame, frame25, 25, 0, MediaTime::ofSeconds(inf))},
      {"NaN presentation", tmcdSample(frame, frame25, 25, 0, MediaTime::ofSeconds(std::nan("")))},
      {"fps overflow", tmcdSample(frame, MediaTime::ofSeconds(1e-310), 25, 0)},
      {"seconds overflow", tmcdSample(frame, MediaTime::ofSeconds(1e305), 25, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timecodeFromSample(c.sample), std::nullopt) << c.what;
  }

  // A sample of frame 0 with an infinite duration would give 0 × ∞ = NaN seconds.
  EXPECT_EQ(timecodeFromSample(tmcdSample(bigEndian32(0), MediaTime::ofSeconds(inf), 25, 0)),
            std::nullopt);
}

TEST(TimecodeSample, ReadsTheAssetsFirstSampleOnce) {
  FakeAsset asset;
  EXPECT_EQ(timecodeInfo(asset), std::nullopt);
  asset.timecode = tmcdSample(bigEndian32(90000), MediaTime::rational(1, 1, 25), 25, 0);
  // Zeroed so that the earlier call on the empty asset doesn't count toward the single read
  // expected below.
  asset.timecodeReads = 0;
  const auto timecode = timecodeInfo(asset);
  ASSERT_TRUE(timecode);
  EXPECT_EQ(timecode->text, "01:00:00:00");
  EXPECT_EQ(asset.timecodeReads, 1);
}

TEST(TimecodeDescription, ReadsTheFieldsAfterTheEntryHeader) {
  // As libavformat keeps it for a 29.97 drop-frame track.
  const std::uint8_t bytes[] = {0,    0,    0, 0, 0,    0,    0,    1, 0, 0,
                                0x75, 0x30, 0, 0, 0x03, 0xE9, 0x1E, 0, 0, 0};
  // Big-endian fields by offset: flags 1 at 4, time scale 0x7530 = 30000 at 8, frame duration
  // 0x03E9 = 1001 at 12, and the quanta 0x1E = 30 in the single byte at 16. What follows is not
  // needed.
  const auto format = timecodeFormatFromDescription(kTimecode32Subtype, bytes, sizeof bytes);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->subtype, kTimecode32Subtype);
  EXPECT_EQ(format->flags, 1u);
  EXPECT_EQ(format->frameQuanta, 30u);
  EXPECT_TRUE(format->frameDuration.valid);
  EXPECT_EQ(format->frameDuration.seconds, 1001.0 / 30000.0);

  // 16 bytes end just before the quanta at offset 16, so 17 is the least that can be read.
  EXPECT_EQ(timecodeFormatFromDescription(kTimecode32Subtype, bytes, 16), std::nullopt);
  EXPECT_EQ(timecodeFormatFromDescription(kTimecode32Subtype, nullptr, 20), std::nullopt);
  std::uint8_t noScale[20];
  std::memcpy(noScale, bytes, sizeof noScale);
  // The upper two bytes of the time scale are 0 already, so this makes it 0. The description is
  // still returned, but with an invalid frame duration instead of a division by zero, and
  // timecodeFromSample gives no timecode for such a duration.
  noScale[10] = noScale[11] = 0;
  const auto invalid = timecodeFormatFromDescription(kTimecode32Subtype, noScale, sizeof noScale);
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(invalid->frameDuration.valid);
}

}  // namespace
}  // namespace corvane::media
