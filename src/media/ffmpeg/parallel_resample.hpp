#pragma once

// Rate conversion of the mixed-down track on several threads, giving what one MonoResampler gives
// (the same pieces' times, the same number of samples, values within rounding).
//
// Each run of contiguous input is cut into chunks whose lengths hold a whole number of the
// rates' periods (the input samples after which input and output samples line up again), so a
// chunk's first output sample lies exactly on one. A worker converts a chunk from a little input
// before it and a little after it, enough for the converter's filter to see what it would see in
// one pass, and keeps only the chunk's own output. A run's first chunk is converted from a fresh
// converter and its last one is drained, as one pass does. A worker's converter lives on from
// chunk to chunk (setting one up and filling its filter costs more than a chunk's conversion):
// what it took before is more than the filter's length away from what it keeps.
//
// The input comes from one thread and the output goes to another, in order. The chunks refer to
// the decoded samples rather than copy them. Runs whose period is too long to chunk are
// converted in order on the input's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/resample.hpp"
#include "media/ffmpeg/sample_buffer.hpp"

namespace corvane::media::ffmpeg {

// Mixed-down samples shared between the thread that decoded them and the chunks that convert
// them.
using SharedSamples = std::shared_ptr<const SampleBuffer>;

class ParallelResampler {
 public:
  ParallelResampler(double rateHz, int threads);
  ~ParallelResampler();
  ParallelResampler(const ParallelResampler&) = delete;
  ParallelResampler& operator=(const ParallelResampler&) = delete;

  // ---- the input's thread ----

  // `count` samples of `samples` from `offset`, at `rateHz`, starting at `startSeconds` on the
  // file's timeline (nothing when the file gives no time). Blocks while enough chunks are in
  // flight. False once stopped or after a failure.
  bool push(int rateHz, std::optional<double> startSeconds, const SharedSamples& samples,
            std::size_t offset, std::size_t count);
  // Converts what is left; next() ends after it.
  void finish();

  // ---- the output's thread ----

  struct Piece {
    std::optional<double> startSeconds;
    std::vector<float> samples;
  };
  // The next piece of output in order; nothing at the end, after a failure or once stopped.
  std::optional<Piece> next();
  // Whether a conversion failed (read after next() gave nothing).
  bool failed() const;

  // ---- any thread ----

  // Ends both sides: push() and next() return at once.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::media::ffmpeg
