#include "media/ffmpeg/frame_queue.hpp"

#include <cmath>
#include <utility>

namespace corvane::media::ffmpeg {
namespace {

// Whether a frame follows the block without a gap or an overlap that the resampler would start
// a new run for.
bool continues(const MonoBlock& block, int rateHz, std::optional<double> startSeconds) {
  if (rateHz != block.rateHz || block.startSeconds.has_value() != startSeconds.has_value()) {
    return false;
  }
  if (!block.startSeconds) return true;
  const double end = *block.startSeconds + static_cast<double>(block.samples.size()) / block.rateHz;
  return std::fabs(*startSeconds - end) <= kRunToleranceSeconds;
}

}  // namespace

std::optional<FrameBatch> FrameBatcher::add(int rateHz, std::optional<double> startSeconds,
                                            const float* samples, std::size_t count) {
  batchSamples_ += static_cast<std::int64_t>(count);
  if (!batch_.empty() && continues(batch_.back(), rateHz, startSeconds)) {
    // One longer block costs the resampler one call instead of many.
    batch_.back().samples.insert(batch_.back().samples.end(), samples, samples + count);
  } else {
    MonoBlock block;
    block.rateHz = rateHz;
    block.startSeconds = startSeconds;
    block.samples.assign(samples, samples + count);
    batch_.push_back(std::move(block));
  }
  if (batchSamples_ < kBatchSamples) return std::nullopt;
  batchSamples_ = 0;
  return std::exchange(batch_, FrameBatch());
}

}  // namespace corvane::media::ffmpeg
