#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/contract.hpp"
#include "service/http_transport.hpp"
#include "service/main_queue.hpp"

namespace corvane::service {

// A reply of the recorder service: a JSON object, or nothing for every kind of failure.
using Reply = std::optional<nlohmann::json>;
using ReplyHandler = std::function<void(Reply reply)>;

// The HTTP JSON client of the recorder service on the loopback address. It keeps no state but the
// port: no queue, no retries, no idea whether the service is online.
class Recorder {
 public:
  Recorder(HttpTransport& transport, MainQueue& mainQueue,
           double getTimeoutSeconds = kGetTimeoutSeconds,
           double postTimeoutSeconds = kPostTimeoutSeconds);

  // Read anew for every request, so a change applies to the next one.
  std::int64_t port() const { return port_; }
  void setPort(std::int64_t port) { port_ = port; }

  // "http://127.0.0.1:" followed by the port in decimal.
  std::string base() const;

  // `done` is called exactly once, on the main queue, always later, except when base() + path is
  // not a URL: then it is called at once, with nothing, and no request is made. A port outside
  // 0..65535 never forms a URL; for the rest the transport decides.
  void get(std::string_view path, ReplyHandler done);

  // Sends `body` as compact JSON with "Content-Type: application/json". An empty `done` is
  // simply not called.
  void post(std::string_view path, nlohmann::json body = nlohmann::json::object(),
            ReplyHandler done = {});

 private:
  void send(std::string_view path, HttpRequest request, ReplyHandler done);

  HttpTransport& transport_;
  MainQueue& mainQueue_;
  double getTimeoutSeconds_;
  double postTimeoutSeconds_;
  std::int64_t port_ = kDefaultPort;
};

// The reply rule: the body read as JSON must be an object; anything else is nothing.
Reply replyFromBody(const std::optional<std::string>& body);

}  // namespace corvane::service
