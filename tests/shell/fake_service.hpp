#pragma once

// A main queue with a virtual clock and an HTTP transport that keeps every request until the
// test answers it.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/http_transport.hpp"
#include "service/main_queue.hpp"

namespace corvane::testing {

class ManualMainQueue : public service::MainQueue {
 public:
  void post(std::function<void()> block) override { ready_.push_back(std::move(block)); }

  void postAfter(double delaySeconds, std::function<void()> block) override {
    timers_.push_back(Timer{now_ + delaySeconds, nextSeq_++, 0, std::move(block), nullptr});
  }

  std::unique_ptr<service::RepeatingTimer> startRepeating(double intervalSeconds,
                                                          std::function<void()> tick) override {
    auto alive = std::make_shared<bool>(true);
    timers_.push_back(Timer{now_ + intervalSeconds, nextSeq_++, intervalSeconds, std::move(tick),
                            alive});
    ++repeatingStarted;
    lastInterval = intervalSeconds;
    return std::make_unique<Repeating>(alive);
  }

  // Runs what is queued now, and what that queues in turn.
  void runReady() {
    while (!ready_.empty()) {
      auto block = std::move(ready_.front());
      ready_.pop_front();
      block();
    }
  }

  // Moves the clock forward, running every timer that comes due on the way, in time order.
  void advance(double seconds) {
    const double end = now_ + seconds;
    runReady();
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (due == timers_.end() || due->at > end + 1e-9) break;
      Timer timer = std::move(*due);
      timers_.erase(due);
      now_ = timer.at;
      if (timer.alive && !*timer.alive) continue;
      if (timer.interval > 0) {
        timers_.push_back(Timer{timer.at + timer.interval, nextSeq_++, timer.interval, timer.block,
                                timer.alive});
      }
      timer.block();
      runReady();
    }
    now_ = end;
  }

  // One-shot blocks still waiting.
  std::size_t pendingDelayed() const {
    return static_cast<std::size_t>(std::count_if(
        timers_.begin(), timers_.end(), [](const Timer& t) { return t.interval == 0; }));
  }

  double now() const { return now_; }
  int repeatingStarted = 0;
  double lastInterval = 0;

 private:
  struct Timer {
    double at;
    long seq;
    double interval;  // 0: one-shot
    std::function<void()> block;
    std::shared_ptr<bool> alive;
  };
  struct Repeating : service::RepeatingTimer {
    explicit Repeating(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Repeating() override { *alive_ = false; }
    std::shared_ptr<bool> alive_;
  };

  double now_ = 0;
  long nextSeq_ = 0;
  std::deque<std::function<void()>> ready_;
  std::vector<Timer> timers_;
};

class ManualTransport : public service::HttpTransport {
 public:
  struct Sent {
    service::HttpRequest request;
    std::function<void(std::optional<std::string>)> complete;
    bool answered = false;
  };

  // A URL here is "http://" host ":" digits "/"...; anything else is refused.
  bool isValidUrl(const std::string& text) const override {
    const std::string prefix = "http://";
    if (text.rfind(prefix, 0) != 0) return false;
    const std::size_t colon = text.find(':', prefix.size());
    const std::size_t slash = text.find('/', prefix.size());
    if (colon == std::string::npos || colon > slash) return true;
    const std::string port = text.substr(colon + 1, slash - colon - 1);
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stol(port) <= 65535;
  }

  void send(service::HttpRequest request,
            std::function<void(std::optional<std::string>)> complete) override {
    sent.push_back(Sent{std::move(request), std::move(complete)});
  }

  // The unanswered requests whose URL ends with `path`, oldest first.
  std::vector<std::size_t> pending(const std::string& path) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const std::string& url = sent[i].request.url;
      if (!sent[i].answered && url.size() >= path.size() &&
          url.compare(url.size() - path.size(), path.size(), path) == 0) {
        found.push_back(i);
      }
    }
    return found;
  }

  // Answers the oldest unanswered request for `path`; false when there is none.
  bool answer(const std::string& path, std::optional<std::string> body) {
    const std::vector<std::size_t> found = pending(path);
    if (found.empty()) return false;
    Sent& s = sent[found.front()];
    s.answered = true;
    // Moved out first: the completion may send new requests, which reallocates the list.
    auto complete = std::move(s.complete);
    complete(std::move(body));
    return true;
  }

  std::size_t count(const std::string& path) const {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) {
      const std::string& url = s.request.url;
      return url.size() >= path.size() &&
             url.compare(url.size() - path.size(), path.size(), path) == 0;
    }));
  }

  std::vector<Sent> sent;
};

}  // namespace corvane::testing
