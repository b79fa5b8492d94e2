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
// Runs whose period is too long to chunk are converted in order on the calling thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "media/ffmpeg/resample.hpp"

namespace corvane::media::ffmpeg {

class ParallelResampler {
 public:
  ParallelResampler(double rateHz, int threads);
  ~ParallelResampler();
  ParallelResampler(const ParallelResampler&) = delete;
  ParallelResampler& operator=(const ParallelResampler&) = delete;

  // As MonoResampler::push; the pieces of earlier blocks come out as their chunks are done.
  bool push(const MonoBlock& block, PieceSink& sink);
  // Converts and hands on everything that is left.
  bool finish(PieceSink& sink);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::media::ffmpeg
