#pragma once

// The fourth stage of an extraction: the rate conversion of the mixed-down runs, in chunks, on
// any of the workers, giving what one converter over each run gives (the same number of
// samples, values within rounding).
//
// Each run of contiguous input is cut into chunks whose lengths hold a whole number of the
// rates' periods (the input samples after which input and output samples line up again), at
// positions counted from the run's start, so where they fall depends on the stream alone. A
// chunk is converted by a fresh converter from a little input before it and a little after it,
// enough for the converter's filter to see what it would see in one pass, and keeps only the
// chunk's own output: its samples depend on its input alone, whichever worker converts it. A
// run's first chunk has nothing before it and its last one is drained, as one pass does. Runs
// whose period is too long to chunk go through one converter in order, a chunk at a time.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/channel.hpp"
#include "media/ffmpeg/resample.hpp"
#include "media/ffmpeg/sample_buffer.hpp"

namespace corvane::media::ffmpeg {

// Mixed-down samples shared between the segment that decoded them and the chunks that convert
// them.
using SharedSamples = std::shared_ptr<const SampleBuffer>;

// Samples [offset, offset + count) of a shared buffer.
struct Span {
  SharedSamples samples;
  std::size_t offset = 0;
  std::size_t count = 0;
};

struct Conversion {
  ScaledRates rates;
  std::int64_t period = 1;     // input samples after which input and output line up again
  std::int64_t outPeriod = 1;  // output samples in a period
};

// The one converter of a run that is not chunked.
struct SerialConverter {
  SwrPtr swr;
};

struct ChunkJob {
  Conversion conversion;
  std::vector<Span> input;  // the context before, the chunk, the context after
  std::int64_t before = 0;  // context before the chunk, whole periods
  std::int64_t chunk = 0;   // the chunk's own samples
  bool runStart = false;    // nothing comes before it
  bool runEnd = false;      // nothing comes after it: drained, as one pass does
  // A run that is not chunked: its converter, and this chunk's turn on it.
  std::shared_ptr<Lane<SerialConverter>> serial;
  std::uint64_t turn = 0;
  // Where the output goes on the timeline: the first chunk of a run carries the run's start
  // (nothing when untimed; `inheritsStart`: where the run before it ended).
  bool beginsRun = false;
  std::optional<double> runStartSeconds;
  bool inheritsStart = false;
};

// The chunk's output samples, into `out`; false when the converter fails, or when `stop` turns
// true while the chunk waits for its turn.
bool convertChunk(const ChunkJob& job, std::vector<float>& out, const std::atomic<bool>& stop);

// Cuts the runs that the placement decides into chunks, in order, handing each to `take`.
class Chunker {
 public:
  Chunker(double rateHz, std::function<bool(ChunkJob)> take)
      : rateHz_(rateHz), take_(std::move(take)) {}

  // Begins a run at `inputRateHz` (ending the one before). False when the rate cannot be
  // converted or `take` refused a chunk.
  bool beginRun(int inputRateHz, std::optional<double> startSeconds, bool inheritsStart);
  // Adds `count` samples of `samples` from `offset` to the run. False when `take` refused.
  bool add(const SharedSamples& samples, std::size_t offset, std::size_t count);
  // Ends the run (what is left goes out, drained).
  bool endRun();

 private:
  bool dispatch(bool runEnd);

  const double rateHz_;
  std::function<bool(ChunkJob)> take_;
  bool inRun_ = false;
  Conversion conversion_;
  bool chunked_ = true;
  std::shared_ptr<Lane<SerialConverter>> serial_;
  std::uint64_t turns_ = 0;
  std::int64_t context_ = 0;
  std::int64_t chunkLength_ = 0;
  std::deque<Span> pending_;       // the run's input from pendingStart_ to pendingEnd_
  std::int64_t pendingStart_ = 0;  // counted from the run's start
  std::int64_t pendingEnd_ = 0;
  std::int64_t chunkStart_ = 0;  // the next chunk's first sample
  bool runBegins_ = false;       // the next chunk is the run's first
  std::optional<double> runStart_;
  bool inheritsStart_ = false;
};

}  // namespace corvane::media::ffmpeg
