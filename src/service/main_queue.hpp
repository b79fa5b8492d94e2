#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::service {

// A repeating timer; it stops when this object is destroyed.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// The main thread's queue: where all application state lives and every deferred callback runs.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  // Runs `block` on the main thread later, after what is already queued. Callable from any thread.
  virtual void post(std::function<void()> block) = 0;

  // Runs `block` once on the main thread `delaySeconds` from now. Callable from any thread.
  virtual void postAfter(double delaySeconds, std::function<void()> block) = 0;

  // Calls `tick` on the main thread every `intervalSeconds`, first one interval from now, until
  // the returned timer is destroyed. Main thread only.
  virtual std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds,
                                                         std::function<void()> tick) = 0;

  // Seconds on a monotonic clock that the wall clock's changes do not move; the same clock the
  // delays above run on, so a test's fake queue can step both together.
  virtual double monotonicSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace corvane::service
