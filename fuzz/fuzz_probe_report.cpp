// The probe report of a made-up asset: any track lists, rates, starts, durations and timecode
// samples (raw doubles and floats, so NaN, infinities and huge values come up). The report must
// always be one JSON line that reads back (no number JSON cannot hold), with the keys and
// labels the recorder service reads; an asset with no tracks must fail with the can't-read
// message and nothing else.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform_texts.hpp"
#include "fuzz_check.hpp"
#include "media/cli.hpp"
#include "media/probe.hpp"

namespace {

using namespace corvane::media;

// Copying raw bytes lets every bit pattern of T come up, NaN and infinities included. When fewer
// than sizeof(T) bytes remain, they are still consumed and the result is T's zero value.
template <typename T>
T raw(FuzzedDataProvider& in) {
  T value{};
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof value);
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The flag is drawn first, so an invalid time uses up no double. Once the input has run out, the
// flag reads false and the time is invalid.
MediaTime time(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? MediaTime::ofSeconds(raw<double>(in)) : MediaTime::invalid();
}

class Asset final : public MediaAsset {
 public:
  // Draws happen in statement order, so reordering them changes what a saved input means.
  // Exhausted input yields the lowest value of a range, so an empty input builds an asset with no
  // tracks.
  explicit Asset(FuzzedDataProvider& in) {
    audio_.resize(in.ConsumeIntegralInRange(0, 6));
    for (AudioTrack& track : audio_) {
      // A track can lack a channel count or state 0; the label check below treats both alike.
      if (in.ConsumeBool()) track.channelsPerFrame = in.ConsumeIntegral<std::uint32_t>();
    }
    video_.resize(in.ConsumeIntegralInRange(0, 3));
    for (VideoTrack& track : video_) {
      track.nominalFrameRate = raw<float>(in);
      track.start = time(in);
    }
    duration_ = time(in);
    if (in.ConsumeBool()) {
      TimecodeSample sample;
      TimecodeFormat format;
      format.subtype = in.ConsumeBool() ? kTimecode32Subtype : kTimecode64Subtype;
      format.frameDuration = time(in);
      format.frameQuanta = in.ConsumeIntegral<std::uint8_t>();
      format.flags = in.ConsumeIntegral<std::uint32_t>();
      sample.format = format;
      // Near the end of the input this returns fewer than 8 bytes, whichever subtype was picked,
      // so short samples are covered too.
      sample.data = in.ConsumeBytes<std::uint8_t>(8);
      sample.presentationTime = time(in);
      timecode_ = sample;
    }
  }
  std::vector<AudioTrack> audioTracks() override { return audio_; }
  std::vector<VideoTrack> videoTracks() override { return video_; }
  MediaTime duration() override { return duration_; }
  std::optional<TimecodeSample> firstTimecodeSample() override { return timecode_; }

  // Public so that the entry point can compare the report with the very values it was built from.
  std::vector<AudioTrack> audio_;
  std::vector<VideoTrack> video_;
  MediaTime duration_;
  std::optional<TimecodeSample> timecode_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Asset asset(in);
  const ProbeOutcome outcome = probeReport(asset);
  if (asset.audio_.empty() && asset.video_.empty()) {
    FUZZ_CHECK(!outcome.report && outcome.failure == corvane::common::platformTexts().unreadableMediaFile);
    return 0;
  }
  FUZZ_CHECK(outcome.report && outcome.failure.empty());
  const std::optional<std::string> line = jsonLine(*outcome.report);
  FUZZ_CHECK(line.has_value());
  FUZZ_CHECK(line->find('\n') == std::string::npos);
  // With exceptions off, bad text gives a discarded value, which fails the object check.
  const nlohmann::json back = nlohmann::json::parse(*line, nullptr, false);
  FUZZ_CHECK(back.is_object());
  for (const char* key : {"duration", "has_video", "fps", "video_start", "audio_tracks", "timecode"}) {
    FUZZ_CHECK(back.contains(key));
  }
  FUZZ_CHECK(back["has_video"] == !asset.video_.empty());
  FUZZ_CHECK(back["audio_tracks"].size() == asset.audio_.size());
  for (std::size_t i = 0; i < asset.audio_.size(); ++i) {
    const std::uint32_t channels = asset.audio_[i].channelsPerFrame.value_or(0);
    const nlohmann::json& entry = back["audio_tracks"][i];
    FUZZ_CHECK(entry["channels"] == channels);
    // Labels count from 1: the second track with 6 channels reads "Audio track 2 (6 ch)", and with
    // none "Audio track 2".
    std::string label = "Audio track " + std::to_string(i + 1);
    if (channels != 0) label += " (" + std::to_string(channels) + " ch)";
    FUZZ_CHECK(entry["label"] == label);
  }
  if (!asset.video_.empty()) {
    const double fps = asset.video_.front().nominalFrameRate;
    // The float rate is widened to double before comparing, so the printed number must read back
    // exactly. NaN and infinities must come out as null.
    FUZZ_CHECK(std::isfinite(fps) ? back["fps"] == fps : back["fps"].is_null());
  } else {
    FUZZ_CHECK(back["fps"].is_null() && back["video_start"] == 0);
  }
  return 0;
}
