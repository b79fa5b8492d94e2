// The probe report built from made-up track lists.

#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fake_asset.hpp"
#include "media/cli.hpp"

namespace corvane::media {
namespace {

using testing::bigEndian32;
using testing::FakeAsset;
using testing::tmcdSample;

// Uses EXPECT because ASSERT returns from the function and so needs one that returns void. A
// failed probe is recorded with its failure text, and the caller then gets a null JSON value in
// place of the report.
nlohmann::json reportOf(FakeAsset& asset) {
  const ProbeOutcome outcome = probeReport(asset);
  EXPECT_TRUE(outcome.report) << outcome.failure;
  return outcome.report.value_or(nlohmann::json());
}

TEST(ProbeReport, ListsAudioTracksWithChannelsAndLabels) {
  FakeAsset asset;
  // An unknown channel count and a count of 0 end up the same: 0 channels and a label without the
  // "(n ch)" part. Such tracks still take a number, so the six-channel track is number 5.
  asset.audio = {{2}, {1}, {std::nullopt}, {0}, {6}};
  const nlohmann::json report = reportOf(asset);
  const nlohmann::json expected = nlohmann::json::parse(R"json([
    {"channels": 2, "label": "Audio track 1 (2 ch)"},
    {"channels": 1, "label": "Audio track 2 (1 ch)"},
    {"channels": 0, "label": "Audio track 3"},
    {"channels": 0, "label": "Audio track 4"},
    {"channels": 6, "label": "Audio track 5 (6 ch)"}])json");
  EXPECT_EQ(report["audio_tracks"], expected);
  EXPECT_EQ(report["has_video"], false);
  EXPECT_TRUE(report["fps"].is_null());
  // With no video track the start is 0, not null. Null is what a video track gets when its start
  // is invalid or NaN, as the video test below shows.
  EXPECT_EQ(report["video_start"], 0);
  EXPECT_EQ(report["duration"], 10);
  EXPECT_TRUE(report["timecode"].is_null());
  // The six keys looked up above are the whole report, so a new key has to be counted here too.
  EXPECT_EQ(report.size(), 6u);
}

TEST(ProbeReport, TakesTheTimecodeTheHeadersStateWhenNoSampleGivesOne) {
  // Frame 107892 at 30000/1001 frames per second lies at 107892 × 1001 / 30000 = 3599.9964 s.
  // Counted in drop-frame numbers it is exactly 6 × 17982 frames, hence the label 01:00:00;00.
  const StatedTimecode stated{107892, 30000, 1001, 30, true, 3599.9964};
  const nlohmann::json fromHeaders = nlohmann::json::parse(
      R"json({"seconds": 3599.9964, "text": "01:00:00;00", "fps": 29.97002997002997,
              "drop_frame": true})json");
  struct Case {
    const char* what;
    std::optional<TimecodeSample> sample;
    nlohmann::json timecode;
  };
  const MediaTime frame25 = MediaTime::rational(1, 1, 25);
  const Case cases[] = {
      {"no sample", std::nullopt, fromHeaders},
      {"a sample of an unknown subtype",
       tmcdSample(bigEndian32(1), frame25, 25, 0, MediaTime::ofSeconds(0), 0x74657374),
       fromHeaders},
      {"a sample without its data",
       TimecodeSample{TimecodeFormat{kTimecode32Subtype, frame25, 25, 0}, std::nullopt,
                      MediaTime::ofSeconds(0)},
       fromHeaders},
      // A readable sample is the timecode; the headers are not asked.
      {"a readable sample", tmcdSample(bigEndian32(90000), frame25, 25, 0),
       nlohmann::json::parse(
           R"json({"seconds": 3600.0, "text": "01:00:00:00", "fps": 25.0, "drop_frame": false})json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAsset asset;
    asset.audio = {{2}};
    asset.timecode = c.sample;
    // Set in each case, the last one included, so the 25 fps result there shows that a readable
    // sample wins over the headers.
    asset.stated = stated;
    EXPECT_EQ(reportOf(asset)["timecode"], c.timecode);
  }
  // A time of day: no fps, never drop frame.
  FakeAsset wav;
  wav.audio = {{2}};
  // 64475 s is 17 × 3600 + 54 × 60 + 35, given here as a count of 1/48000 s. The 0 stands where
  // the case above has 30 frames per second; with it the text ends in milliseconds and fps is
  // null.
  wav.stated = StatedTimecode{64475LL * 48000, 48000, 1, 0, false, 64475};
  EXPECT_EQ(reportOf(wav)["timecode"], nlohmann::json::parse(R"json(
      {"seconds": 64475.0, "text": "17:54:35.000", "fps": null, "drop_frame": false})json"));
}

TEST(ProbeReport, TakesTheFirstVideoTrack) {
  struct Case {
    float rate;
    MediaTime start;
    nlohmann::json fps;
    nlohmann::json videoStart;
  };
  const float ntsc = static_cast<float>(30000.0 / 1001.0);
  // A rate of 0 is a number and stays 0.0, while an infinite rate becomes null because JSON can't
  // express it. The start follows the same rule for invalid and NaN times.
  const Case cases[] = {
      {ntsc, MediaTime::ofSeconds(0), static_cast<double>(ntsc), 0.0},
      {25, MediaTime::rational(3, 1, 2), 25.0, 1.5},
      {0, MediaTime::invalid(), 0.0, nullptr},
      {std::numeric_limits<float>::infinity(), MediaTime::ofSeconds(std::nan("")), nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    FakeAsset asset;
    // The second track is there to be ignored: a 50 or a 9 in the report would mean that the wrong
    // track was read.
    asset.video = {{c.rate, c.start}, {50, MediaTime::ofSeconds(9)}};
    const nlohmann::json report = reportOf(asset);
    EXPECT_EQ(report["has_video"], true);
    EXPECT_EQ(report["fps"], c.fps);
    EXPECT_EQ(report["video_start"], c.videoStart);
    EXPECT_EQ(report["audio_tracks"], nlohmann::json::array());
    // What reaches the JSON line is the widened float, not the float's shortest text.
    EXPECT_TRUE(jsonLine(report));
  }
  // Guards the first case: if the float and the exact ratio were equal, that case could not tell
  // which of them the report holds.
  EXPECT_NE(static_cast<double>(ntsc), 30000.0 / 1001.0);
}

TEST(ProbeReport, MapsDurationsThatAreNotNumbersToNull) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const MediaTime duration :
       {MediaTime::invalid(), MediaTime::ofSeconds(inf), MediaTime::ofSeconds(std::nan(""))}) {
    FakeAsset asset;
    asset.audio = {{2}};
    asset.length = duration;
    const nlohmann::json report = reportOf(asset);
    EXPECT_TRUE(report["duration"].is_null());
    // An unusable duration costs just its own field; the tracks are still listed.
    EXPECT_EQ(report["audio_tracks"].size(), 1u);
  }
}

TEST(ProbeReport, HoldsTheTimecodeObjectOrNull) {
  FakeAsset asset;
  asset.video = {{25, MediaTime::ofSeconds(0)}};
  // 90000 frames of 1/25 s make 3600 s, and the sample is shown at 2 s, so the file's zero lies at
  // 3598 s. The text keeps the sample's own label.
  asset.timecode =
      tmcdSample(bigEndian32(90000), MediaTime::rational(1, 1, 25), 25, 0, MediaTime::ofSeconds(2));
  nlohmann::json report = reportOf(asset);
  EXPECT_EQ(report["timecode"],
            nlohmann::json::parse(
                R"({"seconds": 3598.0, "text": "01:00:00:00", "fps": 25.0, "drop_frame": false})"));

  // A timecode whose seconds would be infinite is no timecode; the report still prints.
  asset.timecode->presentationTime = MediaTime::ofSeconds(std::numeric_limits<double>::infinity());
  report = reportOf(asset);
  EXPECT_TRUE(report["timecode"].is_null());
  EXPECT_TRUE(jsonLine(report));
}

TEST(ProbeReport, FailsWithTheTwoMessages) {
  FakeAsset empty;
  // A timecode sample is not enough to make a file readable: with no audio or video track the
  // probe fails, with the same message as for an asset that won't open.
  empty.timecode = tmcdSample(bigEndian32(1), MediaTime::rational(1, 1, 25), 25, 0);
  EXPECT_EQ(probeReport(empty).failure,
            "This file can't be read. Use an MP4, MOV or MXF file from the camera.");
  EXPECT_FALSE(probeReport(empty).report);

  int opened = 0;
  // Counts its calls, so the test can tell whether a file was opened at all.
  const auto open = [&opened](const std::string&) -> std::unique_ptr<MediaAsset> {
    ++opened;
    auto asset = std::make_unique<FakeAsset>();
    asset->audio = {{1}};
    return asset;
  };
  const auto nowhere = [](const std::string&) { return false; };
  const auto everywhere = [](const std::string&) { return true; };

  ProbeOutcome outcome = probeFile("/no/such.mov", nowhere, open);
  EXPECT_EQ(outcome.failure, "file not found: /no/such.mov");
  EXPECT_FALSE(outcome.report);
  // The existence check comes first; a path that fails it is not handed to the opener.
  EXPECT_EQ(opened, 0);

  outcome = probeFile("/folder", everywhere,
                      [](const std::string&) -> std::unique_ptr<MediaAsset> { return nullptr; });
  EXPECT_EQ(outcome.failure,
            "This file can't be read. Use an MP4, MOV or MXF file from the camera.");

  outcome = probeFile("/clip.mov", everywhere, open);
  ASSERT_TRUE(outcome.report);
  // Still one: the null case above used an opener of its own that doesn't count.
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace corvane::media
