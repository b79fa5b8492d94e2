// The client over the real libsoup transport against a loopback server whose reply never ends:
// the request must end with nothing (at the latest at its deadline, or once the body passes the
// client's cap). What the server got out and the client's peak resident memory are printed, as
// figures for the record rather than a pass mark.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "service/glib/main_queue_glib.hpp"
#include "service/loopback_server.hpp"
#include "service/recorder.hpp"
#include "service/soup/soup_transport.hpp"

namespace corvane {
namespace {

// Answers one connection with the start of a JSON object and then 1 MB writes until the client
// hangs up.
class EndlessServer {
 public:
  EndlessServer() {
    const testing::LoopbackListener listener = testing::listenOnLoopback(4);
    listener_ = listener.socket;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  long long sentBytes() const { return sent_; }

 private:
  void serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char request[4096];
    (void)!read(connection, request, sizeof request);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"a\":\"";
    (void)!write(connection, head.data(), head.size());
    const std::vector<char> chunk(1 << 20, 'x');
    for (;;) {
      const ssize_t n = send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += n;
    }
    close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

TEST(EndlessReply, EndsWithNothingAtTheDeadline) {
  EndlessServer server;
  service::soup::SoupTransport transport;
  service::glib::GlibMainQueue queue;
  service::Recorder recorder(transport, queue);
  recorder.setPort(server.port());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int calls = 0;
  bool gotReply = true;
  recorder.get(service::kStatusPath, [&](service::Reply reply) {
    ++calls;
    gotReply = reply.has_value();
    g_main_loop_quit(loop);
  });
  // A guard far beyond the 2-second deadline, so a request that never ends fails the test
  // instead of hanging it.
  const guint guard = g_timeout_add_seconds(
      60, [](gpointer data) noexcept -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      }, loop);
  g_main_loop_run(loop);
  if (calls == 1) g_source_remove(guard);
  g_main_loop_unref(loop);

  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(gotReply);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("endless reply: the server sent %lld MB before the client let go; peak RSS %ld MB\n",
              server.sentBytes() >> 20, usage.ru_maxrss / 1024);
}

}  // namespace
}  // namespace corvane
