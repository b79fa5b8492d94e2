#pragma once

// Lays decoded audio on the video file's timeline: sample i of the output belongs to time
// i / rate. Before each decoded buffer is written, silence fills the gap between what has been
// written and where the buffer's presentation time says it starts, when that gap is more than
// the tolerance. Samples are never dropped or moved back, so buffers that overlap or start
// before time zero push what follows later.

#include <cstdint>
#include <optional>
#include <span>

namespace corvane::media {

// Silence is written in pieces of at most this many samples, so a long gap needs no buffer of
// its full size.
inline constexpr std::int64_t kSilenceChunkSamples = 1048576;

// One decoded buffer: mono float samples at the output rate, and where it starts on the file's
// timeline (nothing when the file gives no valid time). The samples stay valid until the next
// call on the source.
struct DecodedBuffer {
  std::optional<double> presentationSeconds;
  std::span<const float> samples;
};

// Decoded buffers in time order. Nothing at the end, or when reading stopped on a failure that
// the source keeps to report itself.
class DecodedBufferSource {
 public:
  virtual ~DecodedBufferSource() = default;
  virtual std::optional<DecodedBuffer> nextBuffer() = 0;
};

// Where the samples go, in order. False when a write failed; nothing more is written then.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual bool write(std::span<const float> samples) = 0;
};

// rate * 0.002 (two milliseconds of samples), truncated toward zero, never negative.
std::int64_t gapTolerance(double rateHz);

// rate * seconds rounded to the nearest integer, halves away from zero; nothing when the
// product is not a finite number that fits a signed 64-bit integer.
std::optional<std::int64_t> expectedPosition(double rateHz, double seconds);

struct TimelineResult {
  std::int64_t samples = 0;  // written, silence included
  bool writeFailed = false;
  bool beyondEnd = false;    // stopped where the output would pass the end of the file's timeline
  bool silenceTooLong = false;  // stopped where the silence would pass kMaxSilenceSeconds
};

// A buffer may start this long after the file's stated end before its time is taken for damage.
inline constexpr double kBeyondEndSlackSeconds = 1.0;

// No recording runs for two days: silence longer than this comes from a damaged file, whether or
// not the file states a duration, and is refused rather than written. It counts all the silence
// of a run, a single gap or many: one damaged sample duration repeats for every sample.
inline constexpr double kMaxSilenceSeconds = 48.0 * 3600.0;

// What the file says about the extent of its timeline and of the track.
struct TimelineBounds {
  // Where the file says its timeline ends: the output never grows past it plus the slack.
  std::optional<double> statedEndSeconds = std::nullopt;
  // Where the track's last edit ends: samples whose own time is at or past it are not on the
  // timeline (encoder padding written after the edit) and are cut.
  std::optional<double> trackEndSeconds = std::nullopt;
};

// Pulls every buffer from `source`, fills gaps with silence and writes both to `sink` as they
// come. Stops at the first failed write. With a stated end the run also stops, before writing,
// as soon as the file would grow past that end plus the slack, whether by silence or by decoded
// samples: such output comes from a damaged file (a time far past its end, a sample rate that
// makes its audio far longer), and writing it could fill the disk. Silence beyond
// kMaxSilenceSeconds stops it the same way, stated end or not.
TimelineResult writeTimeline(DecodedBufferSource& source, SampleSink& sink, double rateHz,
                             const TimelineBounds& bounds = {});

}  // namespace corvane::media
