// The stepped main queue that the shell's tests drive: its clock and order must be what the real
// one gives, or those tests would pass against a different world.

#include "support/fake_main_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

TEST(FakeMainQueue, PostedBlocksWaitForRunPendingAndKeepTheirOrder) {
  FakeMainQueue queue;
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.pendingCount(), 2u);
  EXPECT_EQ(queue.runPending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FakeMainQueue, AdvanceRunsDelaysAndTicksInTimeOrder) {
  FakeMainQueue queue;
  std::vector<std::string> events;
  auto log = [&](const std::string& what) {
    events.push_back(what + "@" + std::to_string(queue.now()));
  };
  auto poll = queue.startRepeating(1.5, [&] { log("poll"); });
  queue.postAfter(2.0, [&] {
    log("retry");
    queue.post([&] { log("after-retry"); });
  });
  queue.postAfter(3.0, [&] { log("tie"); });  // scheduled before the tick due at 3.0
  EXPECT_EQ(queue.delayedSeconds(), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(queue.timerIntervals(), (std::vector<double>{1.5}));
  queue.advance(3.0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"poll@1.500000", "retry@2.000000", "after-retry@2.000000",
                                      "tie@3.000000", "poll@3.000000"}));
  EXPECT_EQ(queue.now(), 3.0);
}

TEST(FakeMainQueue, ADroppedTimerStopsEvenWithinOneAdvance) {
  FakeMainQueue queue;
  int ticks = 0;
  std::unique_ptr<service::RepeatingTimer> timer = queue.startRepeating(1.0, [&] { ++ticks; });
  queue.postAfter(2.5, [&] { timer.reset(); });
  queue.advance(10);
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(queue.timerIntervals().empty());
}

}  // namespace
}  // namespace corvane::testing
