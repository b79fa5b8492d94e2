// The timeline rule of the audio extraction, on made-up buffers, and the rate values the
// extraction cannot convert to.
#include "media/extract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "media/cli.hpp"

namespace corvane::media {
namespace {

struct FakeBuffer {
  std::optional<double> seconds;
  std::size_t samples;
};

// Hands out buffers of ones (so that silence is told apart from audio).
class FakeSource : public DecodedBufferSource {
 public:
  explicit FakeSource(std::vector<FakeBuffer> buffers) : buffers_(std::move(buffers)) {}
  std::optional<DecodedBuffer> nextBuffer() override {
    if (next_ == buffers_.size()) return std::nullopt;
    const FakeBuffer& buffer = buffers_[next_++];
    data_.assign(buffer.samples, 1.0f);
    return DecodedBuffer{buffer.seconds, data_};
  }
  std::size_t delivered() const { return next_; }

 private:
  std::vector<FakeBuffer> buffers_;
  std::size_t next_ = 0;
  std::vector<float> data_;
};

// Records each write: its size and whether it was silence; may fail from a given write on.
class FakeSink : public SampleSink {
 public:
  struct Write {
    std::size_t samples;
    bool silent;
    bool operator==(const Write&) const = default;
  };
  explicit FakeSink(std::optional<std::size_t> failAt = std::nullopt) : failAt_(failAt) {}
  bool write(std::span<const float> samples) override {
    if (failAt_ && writes.size() == *failAt_) return false;
    bool silent = true;
    bool audio = true;
    for (const float s : samples) {
      silent = silent && s == 0.0f;
      audio = audio && s == 1.0f;
    }
    EXPECT_TRUE(silent || audio) << "a write mixes silence and audio";
    writes.push_back({samples.size(), silent});
    return true;
  }
  std::vector<Write> writes;

 private:
  std::optional<std::size_t> failAt_;
};

using W = FakeSink::Write;

TEST(ExtractTimeline, GapToleranceIsTwoMillisecondsTruncated) {
  EXPECT_EQ(gapTolerance(8000), 16);
  EXPECT_EQ(gapTolerance(48000), 96);
  EXPECT_EQ(gapTolerance(22050), 44);  // 44.1
  EXPECT_EQ(gapTolerance(499), 0);     // 0.998
  EXPECT_EQ(gapTolerance(-8000), 0);
}

TEST(ExtractTimeline, ExpectedPositionRoundsHalvesAwayFromZero) {
  EXPECT_EQ(expectedPosition(1, 2.5), 3);
  EXPECT_EQ(expectedPosition(1, -2.5), -3);
  EXPECT_EQ(expectedPosition(8000, 0.5), 4000);
  EXPECT_EQ(expectedPosition(8000, 1e300), std::nullopt);
  EXPECT_EQ(expectedPosition(8000, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

struct TimelineCase {
  const char* name;
  double rate;
  std::vector<FakeBuffer> buffers;
  std::vector<W> writes;
  std::int64_t samples;
};

class ExtractTimelineCases : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ExtractTimelineCases, WritesSilenceByTheGapRule) {
  const TimelineCase& c = GetParam();
  FakeSource source(c.buffers);
  FakeSink sink;
  const TimelineResult result = writeTimeline(source, sink, c.rate);
  EXPECT_FALSE(result.writeFailed);
  EXPECT_EQ(result.samples, c.samples);
  EXPECT_EQ(sink.writes, c.writes);
  std::int64_t total = 0;
  for (const W& w : sink.writes) total += static_cast<std::int64_t>(w.samples);
  EXPECT_EQ(total, result.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTimelineCases,
    ::testing::Values(
        TimelineCase{"WorkedExample",
                     8000,
                     {{0.0, 1024}, {0.128, 1024}, {0.5, 1024}},
                     {{1024, false}, {1024, false}, {1952, true}, {1024, false}},
                     4000 + 1024},
        // 16 samples late at 8000 Hz is within the tolerance; 17 is not.
        TimelineCase{"GapOfExactlyTheTolerance",
                     8000,
                     {{0.0, 100}, {116.0 / 8000, 10}},
                     {{100, false}, {10, false}},
                     110},
        TimelineCase{"GapOfOneMore",
                     8000,
                     {{0.0, 100}, {117.0 / 8000, 10}},
                     {{100, false}, {17, true}, {10, false}},
                     127},
        // Expected positions 2.5 and -2.5 (rate 1, tolerance 0): 3 and -3.
        TimelineCase{"HalfRoundsUp", 1, {{2.5, 1}}, {{3, true}, {1, false}}, 4},
        TimelineCase{"NegativeHalfWritesNothingBefore", 1, {{-2.5, 1}}, {{1, false}}, 1},
        TimelineCase{"NegativeStartBeginsTheFile",
                     8000,
                     {{-0.25, 1000}, {-0.125, 1000}},
                     {{1000, false}, {1000, false}},
                     2000},
        // Overlap: the second buffer starts before the first ends and is pushed later.
        TimelineCase{"OverlapIsNeverMovedBack",
                     8000,
                     {{0.0, 1000}, {0.0625, 1000}, {0.375, 10}},
                     {{1000, false}, {1000, false}, {1000, true}, {10, false}},
                     3010},
        TimelineCase{"BuffersWithoutTimeAreAppended",
                     8000,
                     {{std::nullopt, 10}, {0.5, 10}, {std::nullopt, 10}},
                     {{10, false}, {3990, true}, {10, false}, {10, false}},
                     4020},
        // An empty buffer adds nothing, but the silence made for its time stays.
        TimelineCase{"EmptyBufferKeepsItsSilence",
                     8000,
                     {{0.01, 0}, {std::nullopt, 5}},
                     {{80, true}, {5, false}},
                     85},
        // 3,000,000 samples of gap at rate 100: two full chunks and the rest.
        TimelineCase{"LongGapInChunks",
                     100,
                     {{30000.0, 1}},
                     {{1048576, true}, {1048576, true}, {902848, true}, {1, false}},
                     3000001}),
    [](const ::testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

TEST(ExtractTimeline, StopsAtTheFirstFailedWrite) {
  FakeSource source({{0.0, 10}, {0.5, 10}, {1.0, 10}, {2.0, 10}});
  FakeSink sink(/*failAt=*/2);  // the buffer after the first silence
  const TimelineResult result = writeTimeline(source, sink, 8000);
  EXPECT_TRUE(result.writeFailed);
  EXPECT_EQ(result.samples, 4000);
  EXPECT_EQ(source.delivered(), 2u);
}

TEST(ExtractTimeline, OutputPastTheEndOfTheFileStopsTheRun) {
  // The file says it is 2 s long: a buffer at 2.9 s is still taken, one at 3.5 s is damage.
  FakeSource source({{0.0, 10}, {2.9, 10}, {3.5, 10}, {4.0, 10}});
  FakeSink sink;
  const TimelineResult result = writeTimeline(source, sink, 8000, {.statedEndSeconds = 2.0});
  EXPECT_TRUE(result.beyondEnd);
  EXPECT_FALSE(result.writeFailed);
  EXPECT_EQ(sink.writes, (std::vector<W>{{10, false}, {23190, true}, {10, false}}));
  EXPECT_EQ(result.samples, 23210);

  // Audio far longer than the file says it is (a damaged sample rate) stops before it is written.
  FakeSource longAudio({{0.0, 10}, {std::nullopt, 30000}});
  FakeSink cut;
  const TimelineResult stopped = writeTimeline(longAudio, cut, 8000, {.statedEndSeconds = 2.0});
  EXPECT_TRUE(stopped.beyondEnd);
  EXPECT_EQ(cut.writes, (std::vector<W>{{10, false}}));

  // Without a known end the rule is unchanged.
  FakeSource unbounded({{0.0, 10}, {3.5, 10}});
  FakeSink all;
  const TimelineResult whole = writeTimeline(unbounded, all, 8000);
  EXPECT_FALSE(whole.beyondEnd);
  EXPECT_EQ(whole.samples, 28010);
}

// Samples whose own time is at or past the end of the track's last edit are cut; what comes
// before it is laid out as always.
TEST(ExtractTimeline, SamplesPastTheTracksEditEndAreCut) {
  const struct {
    const char* name;
    std::vector<FakeBuffer> buffers;
    std::vector<W> writes;
  } cases[] = {
      // The edit ends at 0.25 s (2000 samples): the second buffer is cut short, the third dropped
      // with the silence its time would have asked for.
      {"TailCut", {{0.0, 1024}, {0.128, 1024}, {0.5, 1024}}, {{1024, false}, {976, false}}},
      {"UntimedFollowOn", {{0.0, 1500}, {std::nullopt, 1000}}, {{1500, false}, {500, false}}},
      // An overlap pushes the written position later, but each buffer's own time decides the cut.
      {"OverlapCutByOwnTime", {{0.0, 1500}, {0.125, 1000}}, {{1500, false}, {1000, false}}},
      {"BeforeTheEndUntouched",
       {{0.0, 1000}, {0.2, 100}},
       {{1000, false}, {600, true}, {100, false}}},
  };
  for (const auto& c : cases) {
    FakeSource source(c.buffers);
    FakeSink sink;
    const TimelineResult result =
        writeTimeline(source, sink, 8000, {.statedEndSeconds = 10.0, .trackEndSeconds = 0.25});
    EXPECT_FALSE(result.beyondEnd || result.silenceTooLong || result.writeFailed) << c.name;
    EXPECT_EQ(sink.writes, c.writes) << c.name;
  }
}

// No more than two days of silence are written, in one gap or in many, whether or not the file
// states an end.
TEST(ExtractTimeline, SilenceLongerThanTwoDaysIsRefused) {
  constexpr double kRate = 1;  // one sample a second keeps the allowed silence small to write
  const double limit = kMaxSilenceSeconds;
  FakeSource atLimit({{0.0, 1}, {1.0 + limit, 1}});
  FakeSink all;
  const TimelineResult whole = writeTimeline(atLimit, all, kRate);
  EXPECT_FALSE(whole.silenceTooLong);
  EXPECT_EQ(whole.samples, static_cast<std::int64_t>(limit) + 2);

  FakeSource pastLimit({{0.0, 1}, {2.0 + limit, 1}});
  FakeSink cut;
  const TimelineResult stopped = writeTimeline(pastLimit, cut, kRate);
  EXPECT_TRUE(stopped.silenceTooLong);
  EXPECT_EQ(cut.writes, (std::vector<W>{{1, false}}));

  // Two gaps of 30 hours each, as one garbled sample duration repeats: the second is refused.
  FakeSource repeated({{0.0, 1}, {1.0 + 30 * 3600, 1}, {2.0 + 60 * 3600, 1}});
  FakeSink first;
  EXPECT_TRUE(writeTimeline(repeated, first, kRate).silenceTooLong);
  EXPECT_EQ(first.writes, (std::vector<W>{{1, false}, {30 * 3600, true}, {1, false}}));

  // At a real rate: audio placed three days in, as a garbled time scale places it.
  FakeSource late({{3 * 86400.0, 1024}});
  FakeSink none;
  EXPECT_TRUE(writeTimeline(late, none, 48000).silenceTooLong);
  EXPECT_TRUE(none.writes.empty());
}

// Rates the extraction cannot convert to do not read, so the default 8000 applies.
TEST(ExtractRate, RatesThatCannotBeConvertedDoNotRead) {
  const struct {
    const char* text;
    std::optional<double> rate;
  } cases[] = {
      {"16000", 16000},     {"22050.5", 22050.5}, {"1", 1},
      {"1e6", 1e6},         {"0", std::nullopt},  {"-8000", std::nullopt},
      {"-0", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt},
      {"nan", std::nullopt}, {"1e300", std::nullopt}, {"0.5", std::nullopt},
      {"1000001", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readRate(c.text), c.rate) << c.text;

  const CliCommand command =
      parseCommand({"--extract-audio", "in.mov", "out.f32", "--rate", "nan"});
  ASSERT_TRUE(std::holds_alternative<ExtractCommand>(command));
  EXPECT_EQ(std::get<ExtractCommand>(command).rateHz, 8000);
}

}  // namespace
}  // namespace corvane::media
