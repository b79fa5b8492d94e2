/*
 * Gives tests both ends of a loopback HTTP exchange: a scripted server, a blocking client and a
 * port that refuses connections. The server's acceptor thread hands each connection to a worker,
 * which reads one request, records it, asks the test's function for a reply and closes. One mutex
 * guards the open connections, the stop flag and the recorded requests, and the destructor wakes
 * blocked threads before it joins them. The client works on a socket of its own and shares no
 * state with the server.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 and a port the system picks, for tests of the client. Each
// connection gets its own thread; the test's `respond` function decides each answer: the raw bytes
// to send back, or nothing to hold the connection open without ever answering.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A complete HTTP reply with the given status and body; the connection closes after it.
inline std::string httpReply(int status, const std::string& body,
                             const std::string& contentType = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

struct LoopbackListener {
  int socket = -1;
  int port = 0;
};

// A socket listening on 127.0.0.1 at a port the system picks.
inline LoopbackListener listenOnLoopback(int backlog) {
  LoopbackListener listener;
  listener.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // These steps run left to right and stop at the first failure. Port 0 lets the system choose, so
  // getsockname must follow bind to read the chosen port back into `address`.
  if (listener.socket < 0 ||
      bind(listener.socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener.socket, backlog) != 0 ||
      getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback address");
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

class LoopbackServer {
 public:
  using Respond = std::function<std::optional<std::string>(const ReceivedRequest&)>;

  // The thread starts last, in the body, because acceptLoop reads listener_ and uses the mutex and
  // lists declared after acceptor_, which must all exist by then.
  explicit LoopbackServer(Respond respond) : respond_(std::move(respond)) {
    const LoopbackListener listener = listenOnLoopback(16);
    listener_ = listener.socket;
    port_ = listener.port;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Shutting the sockets down makes blocked recv and accept calls return, so the joins can finish.
  // Workers are joined without the mutex because serve takes it at its end; once the acceptor has
  // been joined, nothing else changes workers_.
  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int connection : open_) shutdown(connection, SHUT_RDWR);
    }
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (std::thread& worker : workers_) worker.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

  std::vector<ReceivedRequest> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void acceptLoop() {
    while (true) {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The lock is taken only after accept returns, so waiting for a client blocks nobody. A new
      // connection then either finds stopping_ set and is closed, or enters open_ before the
      // destructor can set the flag and shut it down.
      std::lock_guard<std::mutex> lock(mutex_);
      if (connection < 0 || stopping_) {
        if (connection >= 0) close(connection);
        return;
      }
      open_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    std::optional<ReceivedRequest> request = readRequest(connection);
    if (request) {
      {
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // received(). The lock ends before respond_ runs, so respond_ can be called from several
        // worker threads at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(*request);
      }
      if (std::optional<std::string> reply = respond_(*request)) {
        writeAll(connection, *reply);
      } else {
        // Accepted, never answered: wait until the client gives up or the server stops.
        char ignored[256];
        while (recv(connection, ignored, sizeof ignored, 0) > 0) {
        }
      }
    }
    // Removal and close happen under one lock. Otherwise the destructor could call shutdown on a
    // number already closed and reused for another descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
    close(connection);
  }

  static std::optional<ReceivedRequest> readRequest(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t headerEnd;
    // One recv may bring only part of the headers, or some of the body as well, so data is
    // gathered until the blank line. A client that closes before that yields no request.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // `lineEnd` stands on the line break before the next header. For "GET /a HTTP/1.1", "Host: x"
    // and the blank line it starts at 15, with headerEnd at 24: the line is 7 characters from 17,
    // `next` is 24 and the loop ends. A repeated name keeps its last value.
    while (lineEnd < headerEnd) {
      const std::size_t next = data.find("\r\n", lineEnd + 2);
      const std::string line = data.substr(lineEnd + 2, next - lineEnd - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
      }
      lineEnd = next;
    }
    std::size_t bodyLength = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
      bodyLength = std::stoul(it->second);
    }
    // Body bytes that arrived with the headers come first; the loop then reads until
    // Content-Length is reached. Without that header the length is 0 and nothing more is read.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < bodyLength) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
  }

  static void writeAll(int connection, const std::string& data) {
    std::size_t written = 0;
    while (written < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n =
          send(connection, data.data() + written, data.size() - written, MSG_NOSIGNAL);
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  }

  Respond respond_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<ReceivedRequest> received_;
};

// A loopback port where nothing listens: the connection is refused.
inline int closedLoopbackPort() {
  // The socket is bound to port 0 to obtain a number the system had free, but listen is never
  // called on it.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace corvane::testing

namespace corvane::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One blocking HTTP/1.0 exchange with 127.0.0.1:port; nothing when the connection fails or no
// complete status line comes back within `seconds`. `headers` are added as they are ("Name:
// value"); the Host header is "127.0.0.1:port" unless one of them is a Host header.
inline std::optional<HttpAnswer> loopbackRequest(int port, const std::string& method,
                                                 const std::string& path,
                                                 const std::string& body = "", double seconds = 5,
                                                 const std::vector<std::string>& headers = {}) {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return std::nullopt;
  timeval timeout{static_cast<time_t>(seconds), 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(connection);
    return std::nullopt;
  }
  // With HTTP/1.0 and no keep-alive, the server's close marks the end of the reply, which the read
  // loop below waits for.
  std::string request = method + " " + path + " HTTP/1.0\r\n";
  bool hostGiven = false;
  for (const std::string& header : headers) {
    request += header + "\r\n";
    hostGiven = hostGiven || strncasecmp(header.c_str(), "host:", 5) == 0;
  }
  if (!hostGiven) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  send(connection, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(connection);
  const std::size_t headerEnd = reply.find("\r\n\r\n");
  if (reply.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  // For "HTTP/1.0 200 OK" the first space is at 8, so atoi starts at 9 and stops after 200.
  answer.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
  answer.body = reply.substr(headerEnd + 4);
  return answer;
}

}  // namespace corvane::testing
