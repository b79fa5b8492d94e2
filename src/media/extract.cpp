#include "media/extract.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::media {
namespace {

constexpr double kGapToleranceSeconds = 0.002;
// 2^63 as a double: products at or beyond it do not fit a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

}  // namespace

std::int64_t gapTolerance(double rateHz) {
  const double samples = std::trunc(rateHz * kGapToleranceSeconds);
  if (!(samples > 0)) return 0;  // negative or NaN
  if (samples >= kInt64Bound) return INT64_MAX;
  return static_cast<std::int64_t>(samples);
}

std::optional<std::int64_t> expectedPosition(double rateHz, double seconds) {
  const double position = std::round(rateHz * seconds);  // halves away from zero
  if (!std::isfinite(position) || position >= kInt64Bound || position < -kInt64Bound) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(position);
}

TimelineResult writeTimeline(DecodedBufferSource& source, SampleSink& sink, double rateHz,
                             const TimelineBounds& bounds) {
  const std::int64_t tolerance = gapTolerance(rateHz);
  // The most the file's stated timeline can hold, with the slack; no limit when it states no end.
  const std::int64_t limit =
      bounds.statedEndSeconds
          ? expectedPosition(rateHz, *bounds.statedEndSeconds + kBeyondEndSlackSeconds)
                .value_or(INT64_MAX)
          : INT64_MAX;
  const std::int64_t maxSilence = expectedPosition(rateHz, kMaxSilenceSeconds).value_or(INT64_MAX);
  std::int64_t silenceWritten = 0;
  // Samples at or past this position of their own are cut; none when the track states no end.
  const std::int64_t trackEnd =
      bounds.trackEndSeconds ? expectedPosition(rateHz, *bounds.trackEndSeconds).value_or(INT64_MAX)
                             : INT64_MAX;
  TimelineResult result;
  // What is written never passes the limit, so the difference cannot overflow.
  const auto passesLimit = [&](std::int64_t count) { return count > limit - result.samples; };
  std::vector<float> silence;  // grown on the first gap, never beyond one chunk
  while (const std::optional<DecodedBuffer> buffer = source.nextBuffer()) {
    // Where the buffer's time puts it; untimed buffers (and unrepresentable times) follow on.
    std::int64_t start = result.samples;
    bool timed = false;
    if (buffer->presentationSeconds) {
      if (const std::optional<std::int64_t> expected =
              expectedPosition(rateHz, *buffer->presentationSeconds)) {
        start = *expected;
        timed = true;
      }
    }
    std::span<const float> samples = buffer->samples;
    if (trackEnd != INT64_MAX) {
      // The buffer's own place on the timeline decides, not where earlier overlaps pushed it.
      if (start >= trackEnd) continue;
      const std::uint64_t room =
          static_cast<std::uint64_t>(trackEnd) - static_cast<std::uint64_t>(start);
      if (room < samples.size()) samples = samples.first(static_cast<std::size_t>(room));
    }
    // A gap at or below the tolerance, negative ones included, changes nothing.
    std::int64_t gap = 0;
    if (timed && start > result.samples) gap = start - result.samples;
    if (gap > tolerance) {
      if (passesLimit(gap)) {
        result.beyondEnd = true;
        return result;
      }
      if (gap > maxSilence - silenceWritten) {
        result.silenceTooLong = true;
        return result;
      }
      silenceWritten += gap;
      const auto chunk = static_cast<std::size_t>(std::min(gap, kSilenceChunkSamples));
      if (silence.size() < chunk) silence.assign(chunk, 0.0f);
      while (gap > 0) {
        const auto count = static_cast<std::size_t>(std::min(gap, kSilenceChunkSamples));
        if (!sink.write(std::span<const float>(silence.data(), count))) {
          result.writeFailed = true;
          return result;
        }
        gap -= static_cast<std::int64_t>(count);
        result.samples += static_cast<std::int64_t>(count);
      }
    }
    if (samples.empty()) continue;
    if (passesLimit(static_cast<std::int64_t>(samples.size()))) {
      result.beyondEnd = true;
      return result;
    }
    if (!sink.write(samples)) {
      result.writeFailed = true;
      return result;
    }
    result.samples += static_cast<std::int64_t>(samples.size());
  }
  return result;
}

}  // namespace corvane::media
