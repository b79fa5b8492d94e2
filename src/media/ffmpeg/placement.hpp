#pragma once

// Where the mixed-down frames go on the timeline, decided once, in stream order, from their
// rates, times and lengths only: whether a frame continues the run of contiguous audio before
// it or starts a run of its own at its own time (a gap or an overlap in the file, a change of
// rate). The rate is converted run by run, and each run's output is laid from its start.
//
// The decision is the one that a single decoding thread makes: frames gather into blocks of
// contiguous audio within batches of about kBatchSamples samples, a frame joining a block when
// its time lies within the tolerance of the block's end, and a block continuing the run when
// its time lies within the tolerance of where the run has got to. Drifting packet times thus end
// a run once they have drifted past the tolerance, wherever the stream is cut into segments.

#include <cstdint>
#include <optional>

namespace corvane::media::ffmpeg {

// Frame times may depart this much from where a run of contiguous audio puts them before the
// run is ended: above the rounding of container time scales (half a millisecond in the
// coarsest), below the two-millisecond gap that the timeline fills with silence.
inline constexpr double kRunToleranceSeconds = 0.001;
// Samples of the frames counted into a batch before the next one begins.
inline constexpr std::int64_t kBatchSamples = 32768;

// Whether input at `rateHz` starting at `startSeconds` continues a run of contiguous input at
// `runRateHz` that started at `runStartSeconds` and has taken `consumed` samples: the same rate,
// and a time (when the input has one) within the tolerance of where the run has got to. Untimed
// input continues any run.
bool continuesRun(int rateHz, std::optional<double> startSeconds, int runRateHz,
                  std::optional<double> runStartSeconds, std::int64_t consumed);

class Placement {
 public:
  // Where a frame goes.
  struct Decision {
    bool newRun = false;  // it starts a run; the run before it (if any) ends before it
    // The new run's start: the frame's own time, or nothing for an untimed frame, whose run
    // continues the timing of the run before it after that one's last output sample (when that
    // one had a time: `inheritsStart`).
    std::optional<double> runStartSeconds;
    bool inheritsStart = false;
  };

  // The decision for the next frame of `count` samples at `rateHz`, starting at `startSeconds`.
  Decision add(int rateHz, std::optional<double> startSeconds, std::int64_t count);

 private:
  // The block that the frames of this batch are gathering into.
  bool blockOpen_ = false;
  int blockRate_ = 0;
  std::optional<double> blockStart_;
  std::int64_t blockSamples_ = 0;
  std::int64_t batchSamples_ = 0;
  // The run.
  bool inRun_ = false;
  bool begunAnyRun_ = false;
  int runRate_ = 0;
  std::optional<double> runStart_;
  std::int64_t consumed_ = 0;
};

}  // namespace corvane::media::ffmpeg
