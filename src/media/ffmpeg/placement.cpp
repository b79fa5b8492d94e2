#include "media/ffmpeg/placement.hpp"

#include <cmath>

namespace corvane::media::ffmpeg {

bool continuesRun(int rateHz, std::optional<double> startSeconds, int runRateHz,
                  std::optional<double> runStartSeconds, std::int64_t consumed) {
  if (rateHz != runRateHz) return false;
  if (!startSeconds) return true;
  if (!runStartSeconds) return false;  // the first timed input after untimed input
  const double expected = *runStartSeconds + static_cast<double>(consumed) / runRateHz;
  return !(std::fabs(*startSeconds - expected) > kRunToleranceSeconds);
}

Placement::Decision Placement::add(int rateHz, std::optional<double> startSeconds,
                                   std::int64_t count) {
  batchSamples_ += count;
  const bool wasEmpty = !blockOpen_ || blockSamples_ == 0;
  // A frame joins the block when it follows it without a gap or an overlap, both timed or both
  // untimed.
  bool joins =
      blockOpen_ && rateHz == blockRate_ && blockStart_.has_value() == startSeconds.has_value();
  if (joins && blockStart_) {
    const double end = *blockStart_ + static_cast<double>(blockSamples_) / blockRate_;
    joins = std::fabs(*startSeconds - end) <= kRunToleranceSeconds;
  }
  bool check = false;  // the block has just got its first samples: does it continue the run?
  if (joins) {
    blockSamples_ += count;
    check = wasEmpty && count > 0;
  } else {
    blockOpen_ = true;
    blockRate_ = rateHz;
    blockStart_ = startSeconds;
    blockSamples_ = count;
    check = count > 0;
  }
  Decision decision;
  if (check &&
      (!inRun_ || !continuesRun(blockRate_, blockStart_, runRate_, runStart_, consumed_))) {
    decision.newRun = true;
    decision.runStartSeconds = blockStart_;
    // An untimed run after a timed one takes its time from where that one's output ends, which
    // only its conversion tells: placement goes on as for an untimed run.
    decision.inheritsStart = !blockStart_ && begunAnyRun_ && runStart_.has_value();
    inRun_ = true;
    begunAnyRun_ = true;
    runRate_ = blockRate_;
    runStart_ = blockStart_;
    // The block's samples before this frame (an empty start) are none.
    consumed_ = 0;
  }
  if (inRun_) consumed_ += count;
  if (batchSamples_ >= kBatchSamples) {
    blockOpen_ = false;
    batchSamples_ = 0;
  }
  return decision;
}

}  // namespace corvane::media::ffmpeg
