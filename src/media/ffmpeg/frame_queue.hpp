#pragma once

// Batches of decoded, mixed-down frames handed from the decoding threads to the converting one.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "media/ffmpeg/resample.hpp"

namespace corvane::media::ffmpeg {

using FrameBatch = std::vector<MonoBlock>;

// Decoded frames gather into blocks of contiguous audio and blocks into batches of about this
// many samples: memory stays flat however long the file is, the threads wake each other rarely,
// and the resampler takes long blocks. Both pipelines batch the same way, so the resampler sees
// the same blocks from either.
inline constexpr std::int64_t kBatchSamples = 32768;
inline constexpr std::size_t kQueuedBatches = 4;

class FrameBatcher {
 public:
  // Adds a mixed-down frame; returns the batch that it completed, if it did.
  std::optional<FrameBatch> add(int rateHz, std::optional<double> startSeconds,
                                const float* samples, std::size_t count);
  // What is left, possibly nothing.
  FrameBatch rest() { return std::move(batch_); }

 private:
  FrameBatch batch_;
  std::int64_t batchSamples_ = 0;
};

class FrameQueue {
 public:
  // Blocks while the queue is full. False once the consumer has stopped.
  bool push(FrameBatch batch) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return batches_.size() < kQueuedBatches || stopped_; });
    if (stopped_) return false;
    batches_.push_back(std::move(batch));
    notEmpty_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_one();
  }
  // An empty batch once the producer has closed the queue and it is empty.
  FrameBatch pop() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !batches_.empty() || closed_; });
    if (batches_.empty()) return {};
    FrameBatch batch = std::move(batches_.front());
    batches_.pop_front();
    notFull_.notify_one();
    return batch;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    batches_.clear();
    notFull_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<FrameBatch> batches_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace corvane::media::ffmpeg
