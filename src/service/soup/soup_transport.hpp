#pragma once

#include <functional>
#include <optional>
#include <string>

#include "service/http_transport.hpp"

namespace corvane::service::soup {

// HTTP over libsoup 3 on the process's one shared session. Requests are made and their replies
// delivered on GLib's default main context, so send() belongs on the thread that runs it (the
// main thread); `complete` runs there too, from the main loop, never inside send().
class SoupTransport final : public HttpTransport {
 public:
  // A text forms a URL when GLib parses it strictly as an absolute http or https URL with a host
  // and a port in range.
  bool isValidUrl(const std::string& text) const override;

  // The request's time-out covers the whole exchange, from send() to the last byte of the body;
  // when it passes, the request is cancelled and `complete` gets nothing.
  void send(HttpRequest request,
            std::function<void(std::optional<std::string> body)> complete) override;
};

}  // namespace corvane::service::soup
