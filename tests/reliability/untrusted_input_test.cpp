// Readers of untrusted input at sizes and shapes that short fuzz runs do not reach: a launch
// script that floods its output before the port line, and service replies nested far deeper
// than any real one.

#include <gtest/gtest.h>

#include <string>

#include "service/contract.hpp"
#include "service/recorder.hpp"
#include "support/fake_http_transport.hpp"
#include "support/fake_main_queue.hpp"

namespace corvane {
namespace {

// 50 MB of log lines, then the port line: the port is still found.
TEST(UntrustedInput, PortAfterFloodOfOutput) {
  const std::string line = "starting the recorder service, waiting for the audio device ...\n";
  std::string output;
  output.reserve(50u << 20);
  while (output.size() < (50u << 20)) output += line;
  EXPECT_EQ(service::portFromLaunchOutput(output + "PORT=9123\n"), 9123);
  EXPECT_EQ(service::portFromLaunchOutput("PORT=9123\n" + output), 9123);
  // One long line with no line feed at all.
  EXPECT_EQ(service::portFromLaunchOutput("PORT=" + std::string(50u << 20, '7')), 8080);
  EXPECT_EQ(service::portFromLaunchOutput(std::string(50u << 20, '\n') + "PORT=1"), 1);
}

// The JSON library parses and destroys iteratively, but copies, compares and writes
// recursively: a reply nested 200,000 levels deep (far beyond what a recursive copy survives on
// an 8 MB stack) must neither overflow the stack on its way to the caller nor count as a reply
// when it is not an object.
TEST(UntrustedInput, DeeplyNestedReplies) {
  constexpr std::size_t kDepth = 200000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_FALSE(service::replyFromBody(arrays).has_value());

  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"take\":";
  objects += "1";
  objects += std::string(kDepth, '}');
  const service::Reply reply = service::replyFromBody(objects);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->is_object());
  EXPECT_TRUE(reply->find("take")->is_object());

  // Unbalanced: opened and never closed.
  EXPECT_FALSE(service::replyFromBody(std::string(kDepth, '{')).has_value());

  // The whole way from the transport to the caller's completion on the main queue.
  testing::FakeHttpTransport transport;
  testing::FakeMainQueue queue;
  service::Recorder recorder(transport, queue);
  int calls = 0;
  bool object = false;
  recorder.get(service::kStatusPath, [&](service::Reply delivered) {
    ++calls;
    object = delivered.has_value() && delivered->is_object();
  });
  transport.complete(0, objects);
  queue.runPending();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(object);
}

}  // namespace
}  // namespace corvane
