#pragma once

// The one kind of queue between the stages of an extraction: items numbered in stream order,
// taken out in that order whoever put them in and in whatever order they came. With one
// producer it is a bounded FIFO; with several workers putting their results in, it puts them
// back in order. A producer may run at most `capacity` items ahead of the next one taken, so
// memory stays bounded, and the next item is always let in, so no stage waits on a later one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::media::ffmpeg {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : slots_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Puts in item `sequence`, waiting while it is `capacity` or more ahead of the next to be
  // taken. False once cancelled (the item is dropped).
  bool push(std::uint64_t sequence, T item) {
    std::unique_lock lock(mutex_);
    roomFreed_.wait(lock, [&] { return sequence < next_ + slots_.size() || cancelled_; });
    if (cancelled_) return false;
    slots_[sequence % slots_.size()] = std::move(item);
    const bool awaited = sequence == next_;
    lock.unlock();
    if (awaited) itemReady_.notify_one();
    return true;
  }

  // The next item in order with its number, waiting for it. Nothing once the channel is closed
  // and the item is not there, or once cancelled.
  std::optional<std::pair<std::uint64_t, T>> pop() {
    std::unique_lock lock(mutex_);
    std::optional<T>* slot = nullptr;
    itemReady_.wait(lock, [&] {
      slot = &slots_[next_ % slots_.size()];
      return slot->has_value() || closed_ || cancelled_;
    });
    if (cancelled_ || !slot->has_value()) return std::nullopt;
    std::pair<std::uint64_t, T> item{next_++, std::move(**slot)};
    slot->reset();
    const bool nextThere = slots_[next_ % slots_.size()].has_value();
    lock.unlock();
    roomFreed_.notify_all();
    if (nextThere) itemReady_.notify_one();
    return item;
  }

  // No more items come (after the producers' last push).
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    itemReady_.notify_all();
  }

  // Drops what is held; push() and pop() return at once from now on.
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      for (std::optional<T>& slot : slots_) slot.reset();
    }
    itemReady_.notify_all();
    roomFreed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Waking only a thread that can go on, and after the lock is let go: on a virtual machine
  // each needless wake-up of a sleeping thread costs more than the handing over itself.
  std::condition_variable itemReady_;  // consumers wait for the next item
  std::condition_variable roomFreed_;  // producers wait for room
  std::vector<std::optional<T>> slots_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

// Work that has to run in order on one state (a decoder, a converter) while the workers of a
// stage take items in any order: item `ticket` waits until the ones before it are done. The
// items are taken from a Channel in order, so the one before is always running or done.
template <typename State>
class Lane {
 public:
  // Runs `work(state)` as the lane's item `ticket` (from 0) once the earlier ones are done;
  // false without running it when `stopped()` turns true while it waits.
  template <typename Work, typename Stopped>
  bool run(std::uint64_t ticket, Work&& work, Stopped&& stopped) {
    {
      std::unique_lock lock(mutex_);
      while (done_ != ticket) {
        if (stopped()) return false;
        changed_.wait_for(lock, kPoll);
      }
    }
    work(state_);
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
    return true;
  }

  // Where a stage is cancelled, the waiting items look again this often.
  static constexpr std::chrono::milliseconds kPoll{20};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_ = 0;
  State state_{};
};

}  // namespace corvane::media::ffmpeg
