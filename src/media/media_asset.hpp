#pragma once

// The media seam: what the probe and the timecode reader need from an opened video file, in
// the product's words. The FFmpeg adapter implements it; tests implement it with made-up
// tracks and samples.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace corvane::media {

// A media time. `valid` false is a time that does not exist (a sample without a presentation
// time, an unknown duration). A valid time may still be infinite or not a number, as an
// infinite time of the platform is.
struct MediaTime {
  bool valid = false;
  double seconds = 0;

  static MediaTime invalid() { return {}; }
  static MediaTime ofSeconds(double seconds) { return {true, seconds}; }
  // value × num ÷ den seconds; value ÷ timescale exactly as a double when num is 1.
  static MediaTime rational(std::int64_t value, std::int64_t num, std::int64_t den) {
    const double scaled = num == 1 ? static_cast<double>(value)
                                   : static_cast<double>(value) * static_cast<double>(num);
    return {true, scaled / static_cast<double>(den)};
  }

  // The seconds, or NaN when the time is not valid.
  double secondsOrNaN() const { return valid ? seconds : std::numeric_limits<double>::quiet_NaN(); }
};

// Four-character media subtypes, as 32-bit numbers (first character most significant).
inline constexpr std::uint32_t kTimecode32Subtype = 0x746D6364;  // 'tmcd'
inline constexpr std::uint32_t kTimecode64Subtype = 0x74633634;  // 'tc64'

// The format description of a timecode track's sample.
struct TimecodeFormat {
  std::uint32_t subtype = 0;
  MediaTime frameDuration;
  std::uint32_t frameQuanta = 0;
  std::uint32_t flags = 0;
};

// The first sample of a timecode track: its format description and its bytes, when it has
// them, and its presentation time on the file's timeline.
struct TimecodeSample {
  std::optional<TimecodeFormat> format;
  std::optional<std::vector<std::uint8_t>> data;
  MediaTime presentationTime;
};

// A start timecode that a file's headers state as numbers rather than in a timecode sample: an
// MXF timecode component, a Broadcast WAV's time reference, an XMP packet's start timecode.
// `count` counts units since midnight, `rateNum` / `rateDen` of them a second. With `quanta` (the
// frames that a label counts in a second) the units are frames, labelled as timecode; a quanta of
// 0 says the file states no frame rate, and the label is the time of day.
struct StatedTimecode {
  std::int64_t count = 0;
  std::int64_t rateNum = 0;
  std::int64_t rateDen = 1;
  std::int64_t quanta = 0;
  bool dropFrame = false;
  double seconds = 0;  // the timecode's time, shifted to time zero of the file's timeline
};

// An audio track: channels per frame of its first format description, or nothing when it has
// no audio stream description.
struct AudioTrack {
  std::optional<std::uint32_t> channelsPerFrame;
};

// A video track: its nominal frame rate (0 when unknown) and the start of its time range.
struct VideoTrack {
  float nominalFrameRate = 0;
  MediaTime start;
};

// An opened media file. Track lists are in the order the file lists them.
class MediaAsset {
 public:
  virtual ~MediaAsset() = default;

  virtual std::vector<AudioTrack> audioTracks() = 0;
  virtual std::vector<VideoTrack> videoTracks() = 0;
  virtual MediaTime duration() = 0;
  // The first sample of the first timecode track; nothing when the file has no timecode track
  // or its first sample cannot be read.
  virtual std::optional<TimecodeSample> firstTimecodeSample() = 0;
  // The start timecode that the file's headers state, for a file whose timecode is not in a
  // readable timecode sample; nothing when they state none.
  virtual std::optional<StatedTimecode> statedTimecode() { return std::nullopt; }
};

}  // namespace corvane::media
