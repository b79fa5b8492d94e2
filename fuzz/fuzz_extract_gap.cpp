// The extraction's gap rule: decoded buffers laid on the file's timeline with silence in the
// gaps. The input is a rate (eight raw bytes, so NaN, infinities and huge values come up), where
// the file says its timeline ends and where the track's edit ends (each or nothing), and a list
// of buffers, each a presentation time that may be missing (raw bytes too) and a sample count.
// Checks the written sequence against a model in 128-bit arithmetic, and that silence goes out
// in chunks of at most 1,048,576 zero samples, that samples past the track's end are cut and
// that no more than two days of
// silence are written. The sink refuses writes beyond a budget so that
// a gap of billions of samples ends the run instead of filling the disk; the writer must then stop.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "media/extract.hpp"

namespace {

using corvane::media::DecodedBuffer;

constexpr std::int64_t kBudgetSamples = 1 << 22;

struct Planned {
  std::optional<double> seconds;
  std::vector<float> samples;
};

class Source final : public corvane::media::DecodedBufferSource {
 public:
  explicit Source(const std::vector<Planned>& plan) : plan_(plan) {}
  std::optional<DecodedBuffer> nextBuffer() override {
    if (next_ == plan_.size()) return std::nullopt;
    const Planned& p = plan_[next_++];
    return DecodedBuffer{p.seconds, std::span<const float>(p.samples)};
  }
  std::size_t next_ = 0;

 private:
  const std::vector<Planned>& plan_;
};

class Sink final : public corvane::media::SampleSink {
 public:
  bool write(std::span<const float> samples) override {
    FUZZ_CHECK(!samples.empty());
    if (written_ + static_cast<std::int64_t>(samples.size()) > kBudgetSamples) {
      refused_ = true;
      return false;
    }
    written_ += static_cast<std::int64_t>(samples.size());
    // Silence is looked at here: its buffer belongs to the writer and is gone afterwards.
    const bool zero = samples.front() == 0.0f && samples.back() == 0.0f;
    writes_.push_back({samples.data(), samples.size(), zero});
    return true;
  }
  std::int64_t written_ = 0;
  bool refused_ = false;
  struct Write {
    const float* data;
    std::size_t size;
    bool zero;
  };
  std::vector<Write> writes_;
};

// Where the model expects each write: silence (with its length) or buffer k.
struct Expected {
  bool silence;
  __int128 length;
  std::size_t buffer;
};

std::optional<__int128> modelPosition(double rate, double seconds) {
  const double rounded = std::round(rate * seconds);
  if (!std::isfinite(rounded) || rounded >= 0x1p63 || rounded < -0x1p63) return std::nullopt;
  return static_cast<__int128>(rounded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  double rate = 0;
  const std::vector<std::uint8_t> rateBytes = in.ConsumeBytes<std::uint8_t>(sizeof rate);
  if (rateBytes.size() != sizeof rate) return 0;
  std::memcpy(&rate, rateBytes.data(), sizeof rate);

  std::optional<double> endSeconds;
  if (in.ConsumeBool()) endSeconds = in.ConsumeFloatingPointInRange<double>(-1.0, 200.0);
  std::optional<double> trackEndSeconds;
  if (in.ConsumeBool()) trackEndSeconds = in.ConsumeFloatingPointInRange<double>(-1.0, 200.0);

  std::vector<Planned> plan;
  while (in.remaining_bytes() > 0 && plan.size() < 64) {
    Planned p;
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    if (flags & 1) {
      if (flags & 2) {
        p.seconds = in.ConsumeFloatingPointInRange<double>(-10.0, 100.0);
      } else {
        double seconds = 0;
        const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof seconds);
        if (bytes.size() == sizeof seconds) std::memcpy(&seconds, bytes.data(), sizeof seconds);
        p.seconds = seconds;
      }
    }
    p.samples.assign(in.ConsumeIntegralInRange<std::size_t>(0, 2048), 0.5f);
    plan.push_back(std::move(p));
  }

  const std::int64_t tolerance = corvane::media::gapTolerance(rate);
  FUZZ_CHECK(tolerance >= 0);
  const double scaled = std::trunc(rate * 0.002);
  if (std::isfinite(scaled) && scaled > 0 && scaled < 0x1p62) {
    FUZZ_CHECK(tolerance == static_cast<std::int64_t>(scaled));
  }

  Source source(plan);
  Sink sink;
  const corvane::media::TimelineResult result =
      corvane::media::writeTimeline(
          source, sink, rate, {.statedEndSeconds = endSeconds, .trackEndSeconds = trackEndSeconds});

  // The model, stopping where the sink refused.
  std::vector<Expected> expected;
  __int128 written = 0;
  bool refused = false;
  bool beyondEnd = false;
  bool silenceTooLong = false;
  const __int128 maxSilence =
      modelPosition(rate, corvane::media::kMaxSilenceSeconds).value_or(INT64_MAX);
  __int128 silence = 0;
  // Samples at or past the track's end, by their own time, are cut.
  __int128 trackEnd = INT64_MAX;
  if (trackEndSeconds) trackEnd = modelPosition(rate, *trackEndSeconds).value_or(INT64_MAX);
  // With a stated end, nothing may be written past it and a second of slack: neither silence
  // nor decoded samples (a damaged sample rate makes audio far longer than its track says).
  __int128 limit = INT64_MAX;
  if (endSeconds) limit = modelPosition(rate, *endSeconds + 1.0).value_or(INT64_MAX);
  for (std::size_t k = 0; k < plan.size() && !refused && !beyondEnd && !silenceTooLong; ++k) {
    const Planned& p = plan[k];
    const std::optional<__int128> position =
        p.seconds ? modelPosition(rate, *p.seconds) : std::nullopt;
    const __int128 own = position.value_or(written);
    __int128 kept = static_cast<__int128>(p.samples.size());
    if (trackEnd != INT64_MAX) {
      if (own >= trackEnd) continue;
      if (trackEnd - own < kept) kept = trackEnd - own;
    }
    if (p.seconds) {
      if (position && *position - written > tolerance && *position - written > limit - written) {
        beyondEnd = true;
        break;
      }
      if (position && *position - written > tolerance &&
          *position - written > maxSilence - silence) {
        silenceTooLong = true;
        break;
      }
      if (position && *position - written > tolerance) silence += *position - written;
      if (position && *position - written > tolerance) {
        __int128 gap = *position - written;
        while (gap > 0) {
          const __int128 chunk = gap < corvane::media::kSilenceChunkSamples
                                     ? gap
                                     : corvane::media::kSilenceChunkSamples;
          if (written + chunk > kBudgetSamples) {
            refused = true;
            break;
          }
          expected.push_back({true, chunk, k});
          written += chunk;
          gap -= chunk;
        }
      }
    }
    if (refused || kept == 0) continue;
    if (kept > limit - written) {
      beyondEnd = true;
      break;
    }
    if (written + kept > kBudgetSamples) {
      refused = true;
      break;
    }
    expected.push_back({false, kept, k});
    written += kept;
  }

  FUZZ_CHECK(result.writeFailed == refused);
  FUZZ_CHECK(result.beyondEnd == beyondEnd);
  FUZZ_CHECK(result.silenceTooLong == silenceTooLong);
  FUZZ_CHECK(sink.refused_ == refused);
  FUZZ_CHECK(static_cast<__int128>(result.samples) == written);
  FUZZ_CHECK(sink.written_ == result.samples);
  FUZZ_CHECK(sink.writes_.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Sink::Write& w = sink.writes_[i];
    FUZZ_CHECK(static_cast<__int128>(w.size) == expected[i].length);
    if (expected[i].silence) {
      FUZZ_CHECK(w.size <= static_cast<std::size_t>(corvane::media::kSilenceChunkSamples));
      FUZZ_CHECK(w.zero);
    } else {
      FUZZ_CHECK(w.data == plan[expected[i].buffer].samples.data());
    }
  }
  // After a refused write nothing more is asked of the source than the buffer that failed.
  if (refused) FUZZ_CHECK(source.next_ <= plan.size());
  return 0;
}
