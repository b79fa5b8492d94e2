#include "service/recorder.hpp"

#include <utility>

namespace corvane::service {
namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";

// A URL's port is at most five decimal digits in 0..65535; a negative or larger number gives a
// text that no HTTP stack reads as the address it seems to name, so it does not form a URL.
constexpr std::int64_t kHighestPort = 65535;

// Compact JSON, or nothing when the body cannot be written (a string that is not UTF-8).
std::optional<std::string> serialise(const nlohmann::json& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Recorder::Recorder(HttpTransport& transport, MainQueue& mainQueue, double getTimeoutSeconds,
                   double postTimeoutSeconds)
    : transport_(transport),
      mainQueue_(mainQueue),
      getTimeoutSeconds_(getTimeoutSeconds),
      postTimeoutSeconds_(postTimeoutSeconds) {}

std::string Recorder::base() const { return std::string(kApiBase) + std::to_string(port_); }

void Recorder::get(std::string_view path, ReplyHandler done) {
  HttpRequest request;
  request.method = std::string(kGet);
  request.timeoutSeconds = getTimeoutSeconds_;
  send(path, std::move(request), std::move(done));
}

void Recorder::post(std::string_view path, nlohmann::json body, ReplyHandler done) {
  HttpRequest request;
  request.method = std::string(kPost);
  request.timeoutSeconds = postTimeoutSeconds_;
  request.contentType = std::string(kJsonContentType);
  request.body = serialise(body);
  send(path, std::move(request), std::move(done));
}

void Recorder::send(std::string_view path, HttpRequest request, ReplyHandler done) {
  const std::int64_t port = port_;
  request.url = base() + std::string(path);
  if (port < 0 || port > kHighestPort || !transport_.isValidUrl(request.url)) {
    if (done) done(std::nullopt);
    return;
  }
  // The completion holds the main queue and `done`, never this object: a reply may arrive after
  // the client is gone.
  MainQueue* mainQueue = &mainQueue_;
  transport_.send(std::move(request),
                  [mainQueue, done = std::move(done)](std::optional<std::string> body) mutable {
                    if (!done) return;
                    Reply reply = replyFromBody(body);
                    mainQueue->post([done = std::move(done), reply = std::move(reply)]() mutable {
                      done(std::move(reply));
                    });
                  });
}

Reply replyFromBody(const std::optional<std::string>& body) {
  if (!body || body->empty()) return std::nullopt;
  // The parser stops reading at a NUL byte, which JSON text never holds, so a body with one would
  // be taken for the object before it.
  if (body->find('\0') != std::string::npos) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace corvane::service
