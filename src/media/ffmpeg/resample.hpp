#pragma once

// Mixing decoded frames down to one channel of 32-bit float at any rate, fractional ones
// included, and keeping the start time of every output piece exact on the file's timeline.

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::media::ffmpeg {

// A rate as an exact fraction numerator / denominator for libswresample, which takes integer
// rates only. The resampler is run from inputRate * denominator to numerator: the same ratio
// as from inputRate to the requested rate, so sample positions never drift from time * rate.
struct ScaledRates {
  int input = 0;
  int output = 0;
};
// The closest fraction whose scaled rates fit an int; nothing when the rate cannot be reached.
std::optional<ScaledRates> scaledRates(double rateHz, int inputRateHz);

struct SwrFreer {
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// Output pieces go to this callback with their start time (nothing when the input gave none).
// The samples are valid during the call only.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void piece(std::optional<double> startSeconds, const float* samples,
                     std::size_t count) = 0;
};

// Converts frames in order. Output sample k of a run of contiguous input belongs to
// start + k / rate, where start is the time of the run's first input frame: the resampler is
// aligned on its input (its filter delay is compensated inside and drained at the end).
// A change of input format, or a frame whose time departs from the run's by more than a
// small tolerance (a gap or an overlap in the file), ends the run: its tail is drained and a
// new run starts at that frame's time.
class MonoResampler {
 public:
  explicit MonoResampler(double rateHz) : rateHz_(rateHz) {}
  ~MonoResampler() { av_channel_layout_uninit(&inLayout_); }
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;

  // False when the resampler cannot be set up for this frame's format or fails.
  bool push(const AVFrame& frame, std::optional<double> startSeconds, PieceSink& sink);
  // Drains the last run.
  bool finish(PieceSink& sink);

  // Which engine was used for the last run (for the benchmark's record).
  bool usesSoxr() const { return soxr_; }

 private:
  bool startRun(const AVFrame& frame, std::optional<double> startSeconds);
  bool drain(PieceSink& sink);
  void emit(const float* samples, int count, PieceSink& sink);

  double rateHz_;
  SwrPtr swr_;
  bool soxr_ = false;
  int inRate_ = 0;
  int inFormat_ = -1;
  AVChannelLayout inLayout_{};
  std::optional<double> runStart_;
  std::int64_t consumed_ = 0;  // input samples of this run
  std::int64_t produced_ = 0;  // output samples of this run
  std::vector<float> out_;
};

}  // namespace corvane::media::ffmpeg
