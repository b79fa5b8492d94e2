/*
 * Checks the client's rules without a network or a running main loop: which bodies count as
 * replies, what each request contains, and when a done is called. Requests collect in a fake
 * transport until a test completes them by index, and the resulting handler calls wait in a fake
 * queue until runPending. A test can therefore look at the state between those two steps and
 * choose the order in which replies arrive. A request whose URL is refused skips both steps and
 * calls its done directly.
 */
#include "service/recorder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_http_transport.hpp"
#include "support/fake_main_queue.hpp"

namespace corvane::service {
namespace {

using nlohmann::json;

struct ReplyBodyCase {
  const char* name;
  // No value means that no data arrived, which is distinct from an empty string; both are expected
  // to give nothing.
  std::optional<std::string> body;
  Reply expected;
};

TEST(ReplyFromBody, OnlyAJsonObjectIsAReply) {
  // The two cases with a NUL pass an explicit length, 19 and 15 bytes, because a string built from
  // the bare literal would end at the NUL. The first would then shrink to a valid object and no
  // longer test the trailing bytes.
  const ReplyBodyCase cases[] = {
      {"empty object", "{}", json::object()},
      {"object", R"({"state":"ready","take":{"elapsed":1.5}})",
       json{{"state", "ready"}, {"take", {{"elapsed", 1.5}}}}},
      {"object in white space", " \n{\"ok\":false}\t", json{{"ok", false}}},
      {"object after a UTF-8 byte order mark", "\xEF\xBB\xBF{\"ok\":true}", json{{"ok", true}}},
      {"byte order mark after white space", " \xEF\xBB\xBF{}", std::nullopt},
      {"no data", std::nullopt, std::nullopt},
      {"empty body", "", std::nullopt},
      {"array", "[]", std::nullopt},
      {"array of objects", R"([{"state":"ready"}])", std::nullopt},
      {"number", "42", std::nullopt},
      {"string", "\"ready\"", std::nullopt},
      {"null", "null", std::nullopt},
      {"true", "true", std::nullopt},
      {"plain text", "Internal Server Error", std::nullopt},
      {"html", "<html><body>502</body></html>", std::nullopt},
      {"truncated object", R"({"state":"rea)", std::nullopt},
      {"object then more", "{} {}", std::nullopt},
      {"invalid utf-8 in a string", "{\"state\":\"\xff\"}", std::nullopt},
      {"object, NUL, then garbage", std::string("{\"ok\":true}\0garbage", 19), std::nullopt},
      {"NUL inside a string", std::string("{\"state\":\"a\0b\"}", 15), std::nullopt},
  };
  for (const ReplyBodyCase& testCase : cases) {
    EXPECT_EQ(replyFromBody(testCase.body), testCase.expected) << testCase.name;
  }
}

class RecorderTest : public ::testing::Test {
 protected:
  testing::FakeHttpTransport transport_;
  testing::FakeMainQueue queue_;
  // Must stay below the two fakes, which it is constructed with and which have to exist first.
  Recorder rec_{transport_, queue_};

  // A done that records what it got and how often.
  ReplyHandler recordInto(std::vector<Reply>& replies) {
    // Holds a reference, so the vector must still exist when the queue runs the handler.
    return [&replies](Reply reply) { replies.push_back(std::move(reply)); };
  }
};

TEST_F(RecorderTest, BaseIsTheLoopbackAddressWithThePort) {
  EXPECT_EQ(rec_.port(), 8080);
  EXPECT_EQ(rec_.base(), "http://127.0.0.1:8080");
  rec_.setPort(51234);
  EXPECT_EQ(rec_.base(), "http://127.0.0.1:51234");
  rec_.setPort(-1);
  // base() only joins the text and does not check the port; the check happens when a request is
  // made.
  EXPECT_EQ(rec_.base(), "http://127.0.0.1:-1");
}

TEST_F(RecorderTest, GetAsksWithTheShortTimeOutAndNoBody) {
  std::vector<Reply> replies;
  rec_.get("/api/status", recordInto(replies));
  ASSERT_EQ(transport_.count(), 1u);
  const HttpRequest& request = transport_.request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/api/status");
  EXPECT_EQ(request.timeoutSeconds, 2.0);
  EXPECT_FALSE(request.contentType);
  EXPECT_FALSE(request.body);
}

TEST_F(RecorderTest, PostSendsCompactJsonWithItsContentType) {
  rec_.post("/api/record");
  rec_.post("/api/system/reveal", json{{"which", "main"}});
  // The expected text has the keys in sorted order, as the JSON library stores them, with the
  // quotes escaped and the accented letter written as plain UTF-8, not as an escape.
  rec_.post("/api/system/quit", json{{"force", true}, {"note", "a \"quoted\" \u00e9"}});
  ASSERT_EQ(transport_.count(), 3u);
  for (std::size_t index = 0; index < 3; ++index) {
    const HttpRequest& request = transport_.request(index);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeoutSeconds, 30.0);
    EXPECT_EQ(request.contentType, "application/json");
  }
  EXPECT_EQ(transport_.request(0).url, "http://127.0.0.1:8080/api/record");
  EXPECT_EQ(transport_.request(0).body, "{}");
  EXPECT_EQ(transport_.request(1).body, R"({"which":"main"})");
  EXPECT_EQ(transport_.request(2).body, "{\"force\":true,\"note\":\"a \\\"quoted\\\" \u00e9\"}");
}

TEST_F(RecorderTest, PostBodyThatCannotBeWrittenGoesOutWithoutABody) {
  // These bytes are not valid UTF-8, so the JSON library cannot serialise the string. The request
  // is still sent, with its content type but no body.
  rec_.post("/api/record", json{{"name", "\xff\xfe"}});
  ASSERT_EQ(transport_.count(), 1u);
  EXPECT_FALSE(transport_.request(0).body);
  EXPECT_EQ(transport_.request(0).contentType, "application/json");
}

TEST_F(RecorderTest, DoneComesOnceThroughTheMainQueue) {
  std::vector<Reply> replies;
  rec_.get("/api/status", recordInto(replies));
  transport_.complete(0, R"({"state":"recording"})");
  EXPECT_TRUE(replies.empty()) << "done must wait for the main queue";
  EXPECT_EQ(queue_.runPending(), 1u);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (json{{"state", "recording"}}));
  // A second run finds nothing more to deliver, which shows that the done was queued once.
  queue_.runPending();
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(RecorderTest, EveryFailureIsNothing) {
  std::vector<Reply> replies;
  rec_.get("/api/status", recordInto(replies));
  rec_.post("/api/record", json::object(), recordInto(replies));
  rec_.post("/api/stop", json::object(), recordInto(replies));
  // Covers three kinds of failure: no data from the transport, valid JSON that is not an object,
  // and an empty body. The caller sees the same empty reply for each.
  transport_.complete(0, std::nullopt);
  transport_.complete(1, "[1,2]");
  transport_.complete(2, "");
  queue_.runPending();
  EXPECT_EQ(replies, (std::vector<Reply>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(RecorderTest, RepliesReachTheirOwnDoneInAnyOrder) {
  std::vector<Reply> first;
  std::vector<Reply> second;
  rec_.get("/api/status", recordInto(first));
  // The first request is already with the transport, so its URL keeps port 8080 and only the later
  // get uses 9001.
  rec_.setPort(9001);
  rec_.get("/api/system", recordInto(second));
  EXPECT_EQ(transport_.request(0).url, "http://127.0.0.1:8080/api/status");
  EXPECT_EQ(transport_.request(1).url, "http://127.0.0.1:9001/api/system");
  // Completed in reverse order, with separate vectors, so a reply handed to the wrong done would
  // show up in the comparison.
  transport_.complete(1, R"({"login_item":true})");
  queue_.runPending();
  transport_.complete(0, R"({"state":"ready"})");
  queue_.runPending();
  EXPECT_EQ(first, (std::vector<Reply>{json{{"state", "ready"}}}));
  EXPECT_EQ(second, (std::vector<Reply>{json{{"login_item", true}}}));
}

TEST_F(RecorderTest, PostWithoutDoneDropsTheReply) {
  rec_.post("/api/stop");
  ASSERT_EQ(transport_.count(), 1u);
  transport_.complete(0, R"({"ok":true})");
  // Zero means that nothing was queued at all, not that an empty handler was run.
  EXPECT_EQ(queue_.runPending(), 0u);
}

TEST_F(RecorderTest, AReplyOutlivesTheClient) {
  std::vector<Reply> replies;
  {
    // The client is destroyed while its request is pending, so delivering the reply must not
    // depend on the Recorder object, just on the transport and the queue.
    Recorder shortLived(transport_, queue_);
    shortLived.get("/api/status", recordInto(replies));
  }
  transport_.complete(0, "{}");
  queue_.runPending();
  EXPECT_EQ(replies, (std::vector<Reply>{json::object()}));
}

TEST_F(RecorderTest, TextThatIsNoUrlAnswersAtOnceWithoutARequest) {
  // Replaces the fake's URL check with one that refuses spaces, so the test controls which text is
  // rejected.
  transport_.urlCheck = [](const std::string& text) { return text.find(' ') == std::string::npos; };
  std::vector<Reply> replies;
  rec_.get("/api/a b", recordInto(replies));
  // The queue has not been run yet, so this entry can only come from a direct call inside get.
  EXPECT_EQ(replies, (std::vector<Reply>{std::nullopt})) << "called before get returned";
  rec_.post("/api/a b", json::object(), recordInto(replies));
  EXPECT_EQ(replies.size(), 2u);
  rec_.post("/api/a b");  // no done: nothing to call, nothing sent
  EXPECT_EQ(transport_.count(), 0u);
  EXPECT_EQ(queue_.pendingCount(), 0u);
}

// Only ports a URL can carry (0..65535) form one; every other number answers at once.
TEST_F(RecorderTest, PortsOutsideTheUrlRangeFormNoUrl) {
  struct PortCase {
    std::int64_t port;
    bool formsUrl;
  };
  const PortCase cases[] = {
      {0, true},
      {1, true},
      {65535, true},
      {65536, false},
      {-1, false},
      {100000, false},
      {std::numeric_limits<std::int64_t>::max(), false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const PortCase& testCase : cases) {
    // The transport keeps its requests across the loop, so each case compares the growth of the
    // count and not the total.
    const std::size_t sentBefore = transport_.count();
    std::vector<Reply> replies;
    rec_.setPort(testCase.port);
    rec_.get("/api/status", recordInto(replies));
    EXPECT_EQ(transport_.count() - sentBefore, testCase.formsUrl ? 1u : 0u) << testCase.port;
    // A port that forms a URL leaves its request uncompleted, so no reply is expected; a refused
    // port has already answered once. Port 65535 gives one request and no replies, 65536 the
    // reverse.
    EXPECT_EQ(replies.size(), testCase.formsUrl ? 0u : 1u) << testCase.port;
  }
}

}  // namespace
}  // namespace corvane::service
