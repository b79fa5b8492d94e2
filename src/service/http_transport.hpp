#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane::service {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  double timeoutSeconds = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> body;
};

// Sends requests; the platform's HTTP stack lives behind it.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Whether `text` forms a URL that a request can be made for.
  virtual bool isValidUrl(const std::string& text) const = 0;

  // Sends the request and calls `complete` exactly once with the reply's body, or with nothing
  // when no data came (no connection, time-out, ...). Status and headers are not passed on.
  // `complete` may run on any thread.
  virtual void send(HttpRequest request,
                    std::function<void(std::optional<std::string> body)> complete) = 0;
};

}  // namespace corvane::service
