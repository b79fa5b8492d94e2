/*
 * Answers the MediaAsset calls from public fields that a test fills in, so code written against
 * that interface runs without a real file. Each override hands back a copy of its field, and
 * timecodeReads counts the sample reads, so a test can check how often the sample was asked for.
 * The free functions build the bytes and the sample to put in those fields.
 */
#pragma once

// A made-up media file: tracks, duration and timecode sample as the test sets them.

#include "media/media_asset.hpp"

namespace corvane::media::testing {

class FakeAsset : public MediaAsset {
 public:
  std::vector<AudioTrack> audio;
  std::vector<VideoTrack> video;
  MediaTime length = MediaTime::ofSeconds(10);
  std::optional<TimecodeSample> timecode;
  std::optional<StatedTimecode> stated;  // what the headers state, behind the sample
  int timecodeReads = 0;

  std::vector<AudioTrack> audioTracks() override { return audio; }
  std::vector<VideoTrack> videoTracks() override { return video; }
  MediaTime duration() override { return length; }
  std::optional<TimecodeSample> firstTimecodeSample() override {
    ++timecodeReads;
    return timecode;
  }
  std::optional<StatedTimecode> statedTimecode() override { return stated; }
};

inline TimecodeSample tmcdSample(std::vector<std::uint8_t> bytes, MediaTime frameDuration,
                                 std::uint32_t quanta, std::uint32_t flags,
                                 MediaTime presentation = MediaTime::ofSeconds(0),
                                 std::uint32_t subtype = kTimecode32Subtype) {
  TimecodeSample sample;
  sample.format = TimecodeFormat{subtype, frameDuration, quanta, flags};
  sample.data = std::move(bytes);
  sample.presentationTime = presentation;
  return sample;
}

// Going through the unsigned type keeps the bits of a negative value: -2 gives FF FF FF FE.
inline std::vector<std::uint8_t> bigEndian32(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace corvane::media::testing
