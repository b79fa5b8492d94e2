#pragma once

// A main queue that a test steps by hand: posted blocks wait until runPending(); delayed blocks
// and repeating timers run on a virtual clock that only advance() moves. Nothing runs by itself.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "service/main_queue.hpp"

namespace corvane::testing {

class FakeMainQueue final : public service::MainQueue {
 public:
  // post may come from another thread (a fake transport completing on a worker, say); all the
  // rest belongs to the test's thread.
  void post(std::function<void()> block) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(block));
  }

  void postAfter(double delaySeconds, std::function<void()> block) override {
    std::lock_guard<std::mutex> lock(mutex_);
    delayed_.push_back({now_ + std::max(0.0, delaySeconds), nextOrder_++, std::move(block)});
  }

  std::unique_ptr<service::RepeatingTimer> startRepeating(double intervalSeconds,
                                                          std::function<void()> tick) override {
    auto timer = std::make_shared<Timer>();
    timer->intervalSeconds = intervalSeconds;
    timer->nextSeconds = now_ + intervalSeconds;
    timer->order = nextOrder_++;
    timer->tick = std::move(tick);
    timers_.push_back(timer);
    return std::make_unique<Handle>(timer);
  }

  // The virtual clock, in seconds since the queue was made.
  double now() const { return now_; }
  double monotonicSeconds() const override { return now_; }

  // Runs posted blocks in order, also those posted while it runs, until none is left. Returns how
  // many ran.
  std::size_t runPending() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
  }

  // Runs the oldest posted block, if there is one.
  bool runOne() {
    std::function<void()> block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return false;
      block = std::move(posted_.front());
      posted_.pop_front();
    }
    block();
    return true;
  }

  // Moves the clock forward, running every delayed block and timer tick that falls due, in time
  // order (ties in the order they were scheduled), each followed by the posted blocks it caused.
  // Posted blocks waiting before the call run first.
  void advance(double seconds) {
    const double target = now_ + std::max(0.0, seconds);
    runPending();
    while (true) {
      auto [dueSeconds, run] = takeNextDue(target);
      if (!run) break;
      now_ = dueSeconds;
      run();
      runPending();
    }
    now_ = target;
  }

  std::size_t pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }

  // Delays (from now) of the delayed blocks not yet run, in the order they were scheduled.
  std::vector<double> delayedSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> delays;
    for (const Delayed& delayed : delayed_) delays.push_back(delayed.dueSeconds - now_);
    return delays;
  }

  // Intervals of the repeating timers that are still running.
  std::vector<double> timerIntervals() const {
    std::vector<double> intervals;
    for (const auto& timer : timers_) {
      if (timer->running) intervals.push_back(timer->intervalSeconds);
    }
    return intervals;
  }

 private:
  struct Delayed {
    double dueSeconds;
    std::size_t order;
    std::function<void()> block;
  };
  struct Timer {
    double intervalSeconds = 0;
    double nextSeconds = 0;
    std::size_t order = 0;
    bool running = true;
    std::function<void()> tick;
  };
  // The timer stops when the test's handle goes, even after the queue itself is gone.
  class Handle final : public service::RepeatingTimer {
   public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~Handle() override { timer_->running = false; }

   private:
    std::shared_ptr<Timer> timer_;
  };

  // The earliest due event at or before `target`, taken off its list (a timer is rescheduled).
  std::pair<double, std::function<void()>> takeNextDue(double target) {
    std::unique_lock<std::mutex> lock(mutex_);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const auto& timer) { return !timer->running; }),
                  timers_.end());
    double bestSeconds = std::numeric_limits<double>::infinity();
    std::size_t bestOrder = std::numeric_limits<std::size_t>::max();
    auto delayed = delayed_.end();
    std::shared_ptr<Timer> timer;
    auto better = [&](double seconds, std::size_t order) {
      return seconds < bestSeconds || (seconds == bestSeconds && order < bestOrder);
    };
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
      if (better(it->dueSeconds, it->order)) {
        bestSeconds = it->dueSeconds;
        bestOrder = it->order;
        delayed = it;
      }
    }
    for (const auto& candidate : timers_) {
      // A timer without a positive interval would fire without end; here it never fires.
      if (candidate->intervalSeconds <= 0) continue;
      if (better(candidate->nextSeconds, candidate->order)) {
        bestSeconds = candidate->nextSeconds;
        bestOrder = candidate->order;
        timer = candidate;
        delayed = delayed_.end();
      }
    }
    if (bestSeconds > target) return {0, {}};
    if (timer) {
      const double due = timer->nextSeconds;
      timer->nextSeconds += timer->intervalSeconds;
      timer->order = nextOrder_++;
      lock.unlock();
      // The tick runs only while the timer is still running: a handle dropped by an earlier
      // event of the same advance() stops it.
      return {due, [timer] {
                if (timer->running) timer->tick();
              }};
    }
    Delayed taken = std::move(*delayed);
    delayed_.erase(delayed);
    return {taken.dueSeconds, std::move(taken.block)};
  }

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Delayed> delayed_;
  std::vector<std::shared_ptr<Timer>> timers_;
  double now_ = 0;
  std::size_t nextOrder_ = 0;
};

}  // namespace corvane::testing
