// The GLib main queue on the default main context, run by a GMainLoop as the application runs it.

#include "service/glib/main_queue_glib.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace corvane::service::glib {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the default main context for `seconds`, or until quit() is called from a block.
class LoopRun {
 public:
  LoopRun() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~LoopRun() { g_main_loop_unref(loop_); }
  void run(double seconds) {
    // A time limit, so that a block which never calls quit() fails its test instead of hanging it:
    // run(5) stops after 5000 ms. The lambda captures nothing, as a C callback requires, and gets
    // the loop as its argument.
    const guint stop = g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer loop) noexcept -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    g_main_loop_run(loop_);
    g_source_remove(stop);
  }
  void quit() { g_main_loop_quit(loop_); }

 private:
  GMainLoop* loop_;
};

TEST(GlibMainQueue, PostRunsLaterInOrderOnTheMainThread) {
  GlibMainQueue queue;
  LoopRun loop;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnMain = true;
  queue.post([&] { order.push_back(1); });
  queue.post([&] {
    order.push_back(2);
    queue.post([&] {  // after what is already queued, the worker's block too
      order.push_back(4);
      loop.quit();
    });
  });
  queue.post([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty()) << "a post never runs inside the call that made it";
  std::thread worker([&] {
    queue.post([&] {
      allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
      order.push_back(5);
    });
  });
  // Joining before the loop runs fixes the place of the worker's block: it is queued fourth,
  // behind 1, 2 and 3. Block 4 is posted only while 2 runs, so it comes after 5.
  worker.join();
  loop.run(5);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(GlibMainQueue, PostAfterWaitsItsDelay) {
  GlibMainQueue queue;
  LoopRun loop;
  const Clock::time_point start = Clock::now();
  std::vector<std::pair<int, double>> ran;
  auto record = [&](int which) {
    ran.emplace_back(which, std::chrono::duration<double>(Clock::now() - start).count());
  };
  // The longer delay is posted first, so the expected order can come only from the delays and not
  // from the order of posting.
  queue.postAfter(0.3, [&] {
    record(2);
    loop.quit();
  });
  queue.postAfter(0.1, [&] { record(1); });
  std::thread worker([&] { queue.postAfter(0.0, [&] { record(0); }); });
  worker.join();
  loop.run(5);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, 0);
  EXPECT_EQ(ran[1].first, 1);
  // Only lower bounds are checked, since a busy machine may run a block late. `start` is read
  // before any post, so the measured time covers the whole delay.
  EXPECT_GE(ran[1].second, 0.1);
  EXPECT_EQ(ran[2].first, 2);
  EXPECT_GE(ran[2].second, 0.3);
}

TEST(GlibMainQueue, RepeatingTimerTicksUntilItIsDestroyed) {
  GlibMainQueue queue;
  LoopRun loop;
  int ticks = 0;
  std::unique_ptr<RepeatingTimer> timer;
  timer = queue.startRepeating(0.02, [&] {
    // The reset destroys the timer while its own block is running. The loop goes on for 0.3 s,
    // room for about 15 ticks of 0.02 s, so a timer that failed to stop would push the count past
    // 3.
    if (++ticks == 3) timer.reset();  // stopping from inside its own tick
  });
  EXPECT_EQ(ticks, 0) << "the first tick comes one interval later";
  loop.run(0.3);
  EXPECT_EQ(ticks, 3);

  int otherTicks = 0;
  auto other = queue.startRepeating(0.02, [&] { ++otherTicks; });
  loop.run(0.15);
  other.reset();
  // No loop runs between the reset and this read, so any later increase must come from a tick
  // after destruction.
  const int seen = otherTicks;
  EXPECT_GE(seen, 2);
  loop.run(0.1);
  EXPECT_EQ(otherTicks, seen);
}

TEST(GlibMainQueue, DelaysBecomeWholeMillisecondsRoundedUp) {
  // 0.0001 s is 0.1 ms and becomes 1, so a short positive delay does not turn into none. Negative
  // and NaN delays give 0, and 1e300 is held at the largest unsigned value.
  const std::pair<double, unsigned int> cases[] = {
      {1.5, 1500u},
      {2.0, 2000u},
      {0.0001, 1u},
      {0, 0u},
      {-3, 0u},
      {std::numeric_limits<double>::quiet_NaN(), 0u},
      {1e300, std::numeric_limits<unsigned int>::max()},
  };
  for (const auto& [seconds, milliseconds] : cases) {
    EXPECT_EQ(timeoutMilliseconds(seconds), milliseconds) << seconds;
  }
}

}  // namespace
}  // namespace corvane::service::glib
