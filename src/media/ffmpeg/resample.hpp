#pragma once

// Mixing decoded frames down to one channel of 32-bit float, converting that to any rate
// (fractional ones included), and keeping the start time of every output piece exact on the
// file's timeline. The two steps are separate so that they can run on different threads.

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::media::ffmpeg {

// A rate as libswresample can take it: integers only. The resampler is run from
// inputRate * denominator to numerator, where numerator / denominator is the requested rate:
// the same ratio as from inputRate to the requested rate, so sample positions never drift from
// time * rate.
struct ScaledRates {
  int input = 0;
  int output = 0;
};
// No audio track runs this slow; a damaged description that says so would have each decoded
// packet converted into millions of samples at once.
inline constexpr int kMinInputRateHz = 1000;

// The closest fraction whose scaled rates fit an int; nothing when the rate cannot be reached
// or the input rate is below the floor.
std::optional<ScaledRates> scaledRates(double rateHz, int inputRateHz);

struct SwrFreer {
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// Frame times may depart this much from where a run of contiguous audio puts them before the
// run is ended: above the rounding of container time scales (half a millisecond in the
// coarsest), below the two-millisecond gap that the timeline fills with silence.
inline constexpr double kRunToleranceSeconds = 0.001;

// One decoded frame mixed to mono float at its own rate, with its start on the file's timeline
// (nothing when the file gives no time).
struct MonoBlock {
  int rateHz = 0;
  std::optional<double> startSeconds;
  std::vector<float> samples;
};

// A mono float converter between the scaled rates: libsoxr where the build has it, FFmpeg's own
// engine otherwise. Nothing when neither can be set up.
SwrPtr makeMonoConverter(const ScaledRates& rates);

// Converts `count` samples through `swr` into `buffer` (resized to hold what may come out): the
// number of samples out, or -1 when the converter fails.
int convertThrough(SwrContext& swr, const float* samples, int count, std::vector<float>& buffer);

// Drains `swr` through `buffer`, handing each piece of its output to `take(samples, count)`.
// False when the converter fails.
template <typename Take>
bool drainConverter(SwrContext& swr, std::vector<float>& buffer, Take&& take) {
  for (;;) {
    const int room = std::max(swr_get_out_samples(&swr, 0), 0) + 256;
    buffer.resize(static_cast<std::size_t>(room));
    auto* outData = reinterpret_cast<std::uint8_t*>(buffer.data());
    const int got = swr_convert(&swr, &outData, room, nullptr, 0);
    if (got < 0) return false;
    if (got == 0) return true;
    take(buffer.data(), got);
  }
}

// Whether input at `rateHz` starting at `startSeconds` continues a run of contiguous input at
// `runRateHz` that started at `runStartSeconds` and has taken `consumed` samples: the same rate,
// and a time (when the input has one) within the tolerance of where the run has got to. Untimed
// input continues any run.
bool continuesRun(int rateHz, std::optional<double> startSeconds, int runRateHz,
                  std::optional<double> runStartSeconds, std::int64_t consumed);

// Mixes frames of any layout and sample format down to mono float, sample for sample (no delay,
// so a block keeps its frame's time).
class Downmixer {
 public:
  Downmixer() = default;
  ~Downmixer() { av_channel_layout_uninit(&layout_); }
  Downmixer(const Downmixer&) = delete;
  Downmixer& operator=(const Downmixer&) = delete;

  // False when the frame's format cannot be mixed down.
  bool mix(const AVFrame& frame, std::vector<float>& out);

 private:
  bool configure(const AVFrame& frame);

  SwrPtr swr_;
  int rate_ = 0;
  int format_ = -1;
  AVChannelLayout layout_{};
};

// Output pieces go to this callback with their start time (nothing when the input gave none).
// The samples are valid during the call only.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void piece(std::optional<double> startSeconds, const float* samples,
                     std::size_t count) = 0;
};

// Converts mono blocks in order to the output rate. Output sample k of a run of contiguous
// input belongs to start + k / rate, where start is the time of the run's first block: the
// resampler is aligned on its input (its filter delay is compensated inside and drained at the
// end). A change of input rate, or a block whose time departs from the run's by more than a
// small tolerance (a gap or an overlap in the file), ends the run: its tail is drained and a new
// run starts at that block's time. The engine is libsoxr where the build has it.
class MonoResampler {
 public:
  explicit MonoResampler(double rateHz) : rateHz_(rateHz) {}

  // False when the resampler cannot be set up for this rate or fails.
  bool push(const MonoBlock& block, PieceSink& sink);
  // Drains the last run.
  bool finish(PieceSink& sink);

 private:
  bool startRun(int inputRateHz, std::optional<double> startSeconds);
  bool drain(PieceSink& sink);
  void emit(const float* samples, int count, PieceSink& sink);

  double rateHz_;
  SwrPtr swr_;
  int inRate_ = 0;
  std::optional<double> runStart_;
  std::int64_t consumed_ = 0;  // input samples of this run
  std::int64_t produced_ = 0;  // output samples of this run
  std::vector<float> out_;
};

}  // namespace corvane::media::ffmpeg
