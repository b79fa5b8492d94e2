// The client over the real libsoup transport and GLib main queue, against loopback servers.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "service/glib/main_queue_glib.hpp"
#include "service/recorder.hpp"
#include "service/soup/soup_transport.hpp"

namespace corvane::service {
namespace {

using nlohmann::json;
using testing::httpReply;
using testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change to the system time during a test cannot distort the measured
// delays.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one done call saw.
struct Delivery {
  Reply reply;
  bool onMainThread = false;
  // Counted from the call to deliverTo, which the tests make in the argument list of get or post,
  // so it covers the whole request.
  double afterSeconds = 0;
};

// Wires a real Recorder to the real transport and main queue. Tests pass deliverTo handlers to the
// client, then call runLoopUntil to let replies arrive, since nothing is dispatched from the main
// context between those runs.
class RecorderSoupTest : public ::testing::Test {
 protected:
  void SetUp() override { mainThread_ = std::this_thread::get_id(); }

  // A done that records its reply, whether it ran on the main thread inside the main loop, and
  // when.
  ReplyHandler deliverTo(std::vector<Delivery>& deliveries) {
    const Clock::time_point start = Clock::now();
    // The vector is captured by reference, so it has to outlive the reply; the start time is
    // copied, so each handler measures from its own creation.
    return [this, &deliveries, start](Reply reply) {
      // The thread id alone would not tell a queued done from one called directly inside get,
      // because both run on the test's thread. loopRunning_ separates them, and the ownership
      // check confirms that this thread holds the default context while the handler runs.
      deliveries.push_back({std::move(reply),
                            std::this_thread::get_id() == mainThread_ && loopRunning_ &&
                                g_main_context_is_owner(g_main_context_default()),
                            secondsSince(start)});
    };
  }

  // Runs the default main context in a GMainLoop until `finished` holds or `seconds` pass.
  void runLoopUntil(const std::function<bool()>& finished, double seconds) {
    // GLib takes a plain function pointer, so the lambda below cannot capture; what it needs
    // travels through this struct as the data pointer.
    struct Wait {
      GMainLoop* loop;
      const std::function<bool()>* finished;
      Clock::time_point deadline;
    };
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Wait wait{loop, &finished,
              Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds))};
    // The check wakes the loop every 5 ms, so the loop ends soon after the condition holds, and
    // the deadline is noticed even when no other event arrives.
    const guint check = g_timeout_add(
        5,
        [](gpointer data) noexcept -> gboolean {
          auto* wait = static_cast<Wait*>(data);
          if ((*wait->finished)() || Clock::now() >= wait->deadline) g_main_loop_quit(wait->loop);
          // The source stays installed after quitting, because g_source_remove below expects its
          // id to be valid still.
          return G_SOURCE_CONTINUE;
        },
        &wait);
    loopRunning_ = true;
    // A condition that already holds skips the loop altogether. The return does not say whether
    // the condition or the deadline ended the wait, so callers check their counts afterwards.
    if (!finished()) g_main_loop_run(loop);
    loopRunning_ = false;
    // The source points at the local wait, so it must be gone before this function returns.
    g_source_remove(check);
    g_main_loop_unref(loop);
  }

  void runLoopFor(double seconds) {
    // The condition never holds, so the deadline alone ends the loop.
    runLoopUntil([] { return false; }, seconds);
  }

  std::thread::id mainThread_;
  bool loopRunning_ = false;
  soup::SoupTransport transport_;
  glib::GlibMainQueue queue_;
  // Declared after transport_ and queue_ because it is built from them: members are initialised in
  // declaration order and destroyed in reverse, so the client goes first.
  Recorder rec_{transport_, queue_};
};

struct ReplyCase {
  const char* name;
  std::string response;
  Reply expected;
};

TEST_F(RecorderSoupTest, RepliesAreJsonObjectsOrNothing) {
  // The expected value depends on the body and not on the status: a 500 with an object is still a
  // reply, while a 200 with an array is nothing. In the cut-short case the header declares 50
  // bytes but 9 arrive, and in the last case the two bytes sent would parse as an object on their
  // own.
  const ReplyCase cases[] = {
      {"empty object", httpReply(200, "{}"), json::object()},
      {"status object", httpReply(200, R"({"state":"recording","take":{"elapsed":12.5}})"),
       json{{"state", "recording"}, {"take", {{"elapsed", 12.5}}}}},
      {"array", httpReply(200, R"([{"state":"ready"}])"), std::nullopt},
      {"empty body", httpReply(200, ""), std::nullopt},
      {"plain text", httpReply(200, "ready", "text/plain"), std::nullopt},
      {"bare number", httpReply(200, "1"), std::nullopt},
      {"error status with an object", httpReply(500, R"({"ok":false,"error":"No input"})"),
       json{{"ok", false}, {"error", "No input"}}},
      {"not found with an object", httpReply(404, R"({"error":"nope"})"), json{{"error", "nope"}}},
      {"error status with text", httpReply(503, "Service Unavailable", "text/plain"), std::nullopt},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"state\":", std::nullopt},
      {"not http", "hello\r\n", std::nullopt},
      // No reply of the service is megabytes long; such a body is not read whole.
      {"object too large to be a reply",
       httpReply(200, "{\"pad\":\"" + std::string(5 << 20, 'x') + "\"}"), std::nullopt},
      {"declared length too large", "HTTP/1.1 200 OK\r\nContent-Length: 8000000000\r\n\r\n{}",
       std::nullopt},
  };
  for (const ReplyCase& testCase : cases) {
    // Each case gets its own server, and the same response answers both the get and the post, so
    // the two paths are held to one rule.
    LoopbackServer server([&](const testing::ReceivedRequest&) { return testCase.response; });
    rec_.setPort(server.port());
    std::vector<Delivery> got;
    rec_.get("/api/status", deliverTo(got));
    rec_.post("/api/record", json::object(), deliverTo(got));
    EXPECT_TRUE(got.empty()) << testCase.name << ": done must come later, from the main loop";
    // The 10 seconds are a limit for a stuck run; normally the loop ends as soon as both replies
    // are in.
    runLoopUntil([&] { return got.size() == 2; }, 10);
    ASSERT_EQ(got.size(), 2u) << testCase.name;
    for (const Delivery& delivery : got) {
      EXPECT_EQ(delivery.reply, testCase.expected) << testCase.name;
      EXPECT_TRUE(delivery.onMainThread) << testCase.name;
    }
  }
}

// Each request waits for the one before it, so the server's list has a fixed order: the get at
// index 0, then the three posts at 1 to 3.
TEST_F(RecorderSoupTest, RequestsCarryMethodPathTypeAndBody) {
  LoopbackServer server([](const testing::ReceivedRequest&) { return httpReply(200, "{}"); });
  rec_.setPort(server.port());
  std::vector<Delivery> got;
  rec_.get("/api/status", deliverTo(got));
  runLoopUntil([&] { return got.size() == 1; }, 10);
  rec_.post("/api/record", json::object(), deliverTo(got));
  runLoopUntil([&] { return got.size() == 2; }, 10);
  rec_.post("/api/system/reveal", json{{"which", "main"}}, deliverTo(got));
  runLoopUntil([&] { return got.size() == 3; }, 10);
  rec_.post("/api/stop");  // no body, no done
  // Without a done there is no delivery to wait for, so the server's own count shows that the
  // request arrived.
  runLoopUntil([&] { return server.received().size() == 4; }, 10);
  // Gives a stray delivery time to turn up; the final check that got still holds three entries
  // would then fail.
  runLoopFor(0.2);

  const std::vector<testing::ReceivedRequest> received = server.received();
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/api/status");
  EXPECT_EQ(received[0].body, "");
  EXPECT_EQ(received[0].headers.count("content-type"), 0u);
  EXPECT_EQ(received[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));

  const std::pair<const char*, const char*> posts[] = {
      {"/api/record", "{}"}, {"/api/system/reveal", R"({"which":"main"})"}, {"/api/stop", "{}"}};
  // The offset of one skips the get, so posts[0] is compared with received[1]. The last entry
  // shows that a post called without a body still sends an empty object.
  for (std::size_t index = 0; index < 3; ++index) {
    const testing::ReceivedRequest& request = received[index + 1];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, posts[index].first);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.body, posts[index].second);
  }
  EXPECT_EQ(got.size(), 3u);
}

// Nothing listens: the refusal comes back at once, long before any time-out.
TEST_F(RecorderSoupTest, RefusedConnectionIsNothingAtOnce) {
  rec_.setPort(testing::closedLoopbackPort());
  std::vector<Delivery> got;
  rec_.post("/api/system/quit", json{{"force", true}}, deliverTo(got));
  rec_.get("/api/status", deliverTo(got));
  runLoopUntil([&] { return got.size() == 2; }, 20);
  ASSERT_EQ(got.size(), 2u);
  for (const Delivery& delivery : got) {
    EXPECT_EQ(delivery.reply, std::nullopt);
    EXPECT_TRUE(delivery.onMainThread);
    // The bound lies below the 2 second time-out of a get and far below the 30 seconds of a post,
    // so a reply produced by a time-out would fail here.
    EXPECT_LT(delivery.afterSeconds, 1.5) << "a refusal must not wait for the time-out";
  }
}

TEST_F(RecorderSoupTest, SilentServerTimesOut) {
  // A handler that returns nothing leaves the request unanswered, so the client's own time-out has
  // to end it.
  LoopbackServer server([](const testing::ReceivedRequest&) { return std::nullopt; });
  // The product's get time-out, and a post time-out shortened through the constructor only so
  // that the post path is tried within the test's time.
  Recorder rec(transport_, queue_, kGetTimeoutSeconds, 0.5);
  rec.setPort(server.port());
  std::vector<Delivery> got;
  std::vector<Delivery> posted;
  rec.get("/api/status", deliverTo(got));
  rec.post("/api/record", json::object(), deliverTo(posted));
  // Both requests are pending together, so their time-outs run side by side and not one after the
  // other.
  runLoopUntil([&] { return got.size() == 1 && posted.size() == 1; }, 20);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(got[0].reply, std::nullopt);
  EXPECT_EQ(posted[0].reply, std::nullopt);
  EXPECT_TRUE(got[0].onMainThread);
  EXPECT_TRUE(posted[0].onMainThread);
  // The lower bounds sit 0.05 seconds under the time-outs of 2 and 0.5 seconds to allow for timer
  // tolerance. The upper bound is wide so that a slow machine does not fail the test.
  EXPECT_GE(got[0].afterSeconds, 1.95);
  EXPECT_LT(got[0].afterSeconds, 10.0);
  EXPECT_GE(posted[0].afterSeconds, 0.45);
  // The post was sent second yet must end first, which shows that each request keeps its own
  // time-out.
  EXPECT_LT(posted[0].afterSeconds, got[0].afterSeconds);
}

// The first request's reply is held until the second, sent to another port, has been answered.
TEST_F(RecorderSoupTest, PortChangeAppliesToTheNextRequest) {
  std::promise<void> secondAnswered;
  // A shared future can be copied into the server's handler, which a plain future cannot.
  std::shared_future<void> release = secondAnswered.get_future().share();
  LoopbackServer first([release](const testing::ReceivedRequest&) {
    // The wait is bounded so that the handler still finishes if the test returns before releasing
    // it.
    release.wait_for(std::chrono::seconds(10));
    return httpReply(200, R"({"server":"first"})");
  });
  LoopbackServer second(
      [](const testing::ReceivedRequest&) { return httpReply(200, R"({"server":"second"})"); });
  std::vector<Delivery> fromFirst;
  std::vector<Delivery> fromSecond;
  rec_.setPort(first.port());
  rec_.get("/api/status", deliverTo(fromFirst));
  // The port changes while the first request is outstanding. If the port were read late, that
  // request would land on the second server and the counts at the end would be 0 and 2.
  rec_.setPort(second.port());
  rec_.get("/api/status", deliverTo(fromSecond));
  runLoopUntil([&] { return fromSecond.size() == 1; }, 10);
  // Released after the second reply has been awaited, so the second request cannot depend on the
  // first one finishing.
  secondAnswered.set_value();
  runLoopUntil([&] { return fromFirst.size() == 1; }, 10);
  ASSERT_EQ(fromFirst.size(), 1u);
  ASSERT_EQ(fromSecond.size(), 1u);
  EXPECT_EQ(fromFirst[0].reply, (json{{"server", "first"}}));
  EXPECT_EQ(fromSecond[0].reply, (json{{"server", "second"}}));
  EXPECT_EQ(first.received().size(), 1u);
  EXPECT_EQ(second.received().size(), 1u);
}

// Ports that no URL carries answer before get returns; port 0 forms a URL but cannot be reached.
TEST_F(RecorderSoupTest, OddPortsAnswerNothing) {
  // The large values catch narrowing: 65536 cut to 16 bits, or 1LL << 40 cut to 32 bits, would
  // become 0, a port that does form a URL.
  const std::int64_t noUrl[] = {-1, -8080, 65536, 1LL << 40};
  for (std::int64_t port : noUrl) {
    rec_.setPort(port);
    std::vector<Delivery> got;
    rec_.get("/api/status", deliverTo(got));
    // Checked without running the loop, so the done must have been called inside get. onMainThread
    // is therefore false although the thread is the same, because loopRunning_ is not set.
    ASSERT_EQ(got.size(), 1u) << port;
    EXPECT_EQ(got[0].reply, std::nullopt);
    EXPECT_FALSE(got[0].onMainThread) << "called at once, on the caller's thread";
  }
  rec_.setPort(0);
  std::vector<Delivery> got;
  rec_.get("/api/status", deliverTo(got));
  // In contrast to the ports above, port 0 passes the URL check, so its failure has to arrive
  // through the main loop.
  EXPECT_TRUE(got.empty());
  runLoopUntil([&] { return got.size() == 1; }, 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, std::nullopt);
}

TEST(SoupTransportUrls, OnlyAbsoluteHttpUrlsWithAHost) {
  const soup::SoupTransport transport;
  // The pairs sit on either side of a rule: port 65535 against 65536, an escaped space against a
  // raw one, a valid escape against %zz. No request is sent, so nothing needs to listen on these
  // ports.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080/api/status", true},
      {"http://127.0.0.1:0/api/status", true},
      {"http://127.0.0.1:65535/api/status?x=1", true},
      {"http://127.0.0.1:65536/api/status", false},
      {"http://127.0.0.1:-1/api/status", false},
      {"http://127.0.0.1:8080/api/a b", false},
      {"http://127.0.0.1:8080/api/\xc3\xa9", false},
      {"http://127.0.0.1:8080/api/a%20b", true},
      {"http://127.0.0.1:8080/api/a\nb", false},
      {"http://127.0.0.1:8080/api/<b>", false},
      {"http://127.0.0.1:8080/api/%zz", false},
      {"http://127.0.0.1:8080api/status", false},
      {"/api/status", false},
      {"ftp://127.0.0.1:8080/api/status", false},
      {"http:///api/status", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(transport.isValidUrl(text), valid) << text;
}

// A proxy named in the environment must not come between the client and the loopback service.
TEST_F(RecorderSoupTest, ProxyFromTheEnvironmentIsNotUsed) {
  LoopbackServer server([](const testing::ReceivedRequest&) { return httpReply(200, "{}"); });
  // Nothing listens on the proxy's port, so a request routed through it would come back as nothing
  // instead of the server's empty object.
  const int deadProxy = testing::closedLoopbackPort();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(deadProxy);
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("HTTP_PROXY", proxy.c_str(), 1);
  rec_.setPort(server.port());
  std::vector<Delivery> got;
  rec_.get("/api/status", deliverTo(got));
  runLoopUntil([&] { return got.size() == 1; }, 10);
  // The environment belongs to the whole process, so it is cleared before the ASSERT, which could
  // return early and leave the dead proxy set for later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, json::object());
}

}  // namespace
}  // namespace corvane::service
