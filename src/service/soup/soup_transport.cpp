#include "service/soup/soup_transport.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>
#include <utility>

#include "common/glib/gobject_ptr.hpp"
#include "service/glib/main_queue_glib.hpp"

namespace corvane::service::soup {
namespace {

using Completion = std::function<void(std::optional<std::string> body)>;

template <typename T>
using ObjectPtr = corvane::glib::GObjectPtr<T>;

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

using ErrorPtr = corvane::glib::GErrorPtr;

struct SourceUnref {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

// As many parallel connections per host as the platform's URL loading system allows, so that a
// command is not held behind polls that wait for a service that does not answer.
constexpr int kMaxConnectionsPerHost = 6;

// A reply of the recorder service is a small JSON object. Anything that answers on its port with
// more than this is not one, and is not read into memory whole.
constexpr gsize kMaxReplyBytes = 4 << 20;
constexpr gsize kReadChunkBytes = 64 << 10;

// The process's one session, made on first use on the main thread and kept until the process
// ends. Its own I/O time-out is off: every request carries its own deadline. Proxies are off:
// the recorder service is on the loopback address, and a proxy from the environment must not
// come between.
SoupSession* sharedSession() {
  static SoupSession* const session = [] {
    SoupSession* made = soup_session_new_with_options("max-conns-per-host", kMaxConnectionsPerHost,
                                                      "timeout", 0u, nullptr);
    soup_session_set_proxy_resolver(made, nullptr);
    return made;
  }();
  return session;
}

// The characters a URL may hold as they are (RFC 3986: unreserved, reserved, and "%" for
// escapes); a space, a control character or a non-ASCII byte needs escaping first. GLib's parser
// lets some of them through, and libsoup would then write them into the request line unchanged.
bool hasOnlyUrlCharacters(const std::string& text) {
  constexpr std::string_view kAllowedPunctuation = "-._~:/?#[]@!$&'()*+,;=%";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 ||
        !(g_ascii_isalnum(c) || kAllowedPunctuation.find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

UriPtr parseHttpUrl(const std::string& text) {
  if (!hasOnlyUrlCharacters(text)) return nullptr;
  UriPtr uri(g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri) return nullptr;
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    return nullptr;
  }
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return nullptr;
  return uri;
}

// One request in flight. It holds only what the exchange needs and the caller's completion.
struct Exchange {
  ObjectPtr<SoupMessage> message;
  ObjectPtr<GCancellable> cancellable;
  SourcePtr deadline;
  ObjectPtr<GInputStream> body;
  std::string received;
  Completion complete;
};

gboolean cancelAtDeadline(gpointer cancellable) noexcept {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Ends the exchange: a reply that is cut short (nothing) also drops its connection.
void finish(std::unique_ptr<Exchange> exchange, std::optional<std::string> body) {
  exchange->deadline.reset();
  if (!body) g_cancellable_cancel(exchange->cancellable.get());
  exchange->complete(std::move(body));
}

void bodyRead(GObject* stream, GAsyncResult* result, gpointer data) noexcept;

void readMore(std::unique_ptr<Exchange> exchange) {
  GInputStream* stream = exchange->body.get();
  GCancellable* cancellable = exchange->cancellable.get();
  g_input_stream_read_bytes_async(stream, kReadChunkBytes, G_PRIORITY_DEFAULT, cancellable,
                                  bodyRead, exchange.release());
}

// Transport errors are not passed on: no data is all they mean.
void bodyRead(GObject* stream, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
  GError* rawError = nullptr;
  BytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &rawError));
  ErrorPtr error(rawError);
  if (!bytes) return finish(std::move(exchange), std::nullopt);
  gsize size = 0;
  const auto* start = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size == 0) {
    std::string received = std::move(exchange->received);
    return finish(std::move(exchange), std::move(received));
  }
  if (exchange->received.size() + size > kMaxReplyBytes) {
    return finish(std::move(exchange), std::nullopt);
  }
  exchange->received.append(start, size);
  readMore(std::move(exchange));
}

void sent(GObject* session, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
  GError* rawError = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(session), result, &rawError);
  ErrorPtr error(rawError);
  if (stream == nullptr) return finish(std::move(exchange), std::nullopt);
  exchange->body.reset(stream);
  const goffset declared = soup_message_headers_get_content_length(
      soup_message_get_response_headers(exchange->message.get()));
  if (declared > static_cast<goffset>(kMaxReplyBytes)) {
    return finish(std::move(exchange), std::nullopt);
  }
  readMore(std::move(exchange));
}

}  // namespace

bool SoupTransport::isValidUrl(const std::string& text) const {
  return parseHttpUrl(text) != nullptr;
}

void SoupTransport::send(HttpRequest request, Completion complete) {
  UriPtr uri = parseHttpUrl(request.url);
  SoupMessage* rawMessage =
      uri ? soup_message_new_from_uri(request.method.c_str(), uri.get()) : nullptr;
  if (rawMessage == nullptr) {
    // Recorder checks the URL first; a caller that did not still gets its answer from the loop.
    glib::GlibMainQueue().post([complete = std::move(complete)] { complete(std::nullopt); });
    return;
  }
  auto exchange = std::make_unique<Exchange>();
  exchange->message.reset(rawMessage);
  exchange->cancellable.reset(g_cancellable_new());
  exchange->complete = std::move(complete);

  if (request.contentType) {
    soup_message_headers_replace(soup_message_get_request_headers(rawMessage), "Content-Type",
                                 request.contentType->c_str());
  }
  if (request.body) {
    BytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    // A null content type leaves the header set above as it is.
    soup_message_set_request_body_from_bytes(rawMessage, nullptr, bytes.get());
  }

  exchange->deadline.reset(g_timeout_source_new(glib::timeoutMilliseconds(request.timeoutSeconds)));
  g_source_set_callback(exchange->deadline.get(), cancelAtDeadline,
                        g_object_ref(exchange->cancellable.get()), g_object_unref);
  g_source_attach(exchange->deadline.get(), nullptr);

  GCancellable* cancellable = exchange->cancellable.get();
  soup_session_send_async(sharedSession(), rawMessage, G_PRIORITY_DEFAULT, cancellable, sent,
                          exchange.release());
}

}  // namespace corvane::service::soup
