#pragma once

// What a media file's own headers state, as the header readers (MXF, WAV/RF64/BW64) give it:
// every field of the probe report that the headers hold. Nothing is decoded to learn them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/media_asset.hpp"

namespace corvane::media {

struct HeaderFacts {
  std::optional<double> durationSeconds;  // nothing when the headers state no length
  bool hasVideo = false;
  // The first video track's frame rate, frameRateNum / frameRateDen; 0/0 when not stated.
  std::int64_t frameRateNum = 0;
  std::int64_t frameRateDen = 0;
  double videoStartSeconds = 0;
  // One entry per audio track, in the order the probe lists them: its channel count, or
  // nothing when the headers give none.
  std::vector<std::optional<std::uint32_t>> audioChannels;
  std::optional<StatedTimecode> timecode;
  // Why the probe's own readers leave the file to FFmpeg after all (a codec whose samples are not
  // stored as they decode, a length the headers do not state): empty when these facts are every
  // field of the report as the demuxer arrives at it.
  std::string_view doubt;
};

// An opened file seen through the seam from its header facts alone: for a file that the
// demuxer does not open (an MXF file cut off after its header metadata).
class HeaderFactsAsset final : public MediaAsset {
 public:
  explicit HeaderFactsAsset(HeaderFacts facts) : facts_(std::move(facts)) {}

  std::vector<AudioTrack> audioTracks() override {
    std::vector<AudioTrack> tracks;
    for (const std::optional<std::uint32_t>& channels : facts_.audioChannels) {
      tracks.push_back({channels});
    }
    return tracks;
  }
  std::vector<VideoTrack> videoTracks() override {
    if (!facts_.hasVideo) return {};
    const float rate = facts_.frameRateNum > 0 && facts_.frameRateDen > 0
                           ? static_cast<float>(static_cast<double>(facts_.frameRateNum) /
                                                static_cast<double>(facts_.frameRateDen))
                           : 0;
    return {{rate, MediaTime::ofSeconds(facts_.videoStartSeconds)}};
  }
  MediaTime duration() override {
    return facts_.durationSeconds ? MediaTime::ofSeconds(*facts_.durationSeconds)
                                  : MediaTime::invalid();
  }
  std::optional<TimecodeSample> firstTimecodeSample() override { return std::nullopt; }
  std::optional<StatedTimecode> statedTimecode() override { return facts_.timecode; }

 private:
  HeaderFacts facts_;
};

}  // namespace corvane::media
