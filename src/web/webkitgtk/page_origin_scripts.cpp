#include "web/webkitgtk/page_origin_scripts.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "web/webkitgtk/gobject_handle.hpp"

namespace corvane::web::webkitgtk {
namespace {

// The page's window.webkit.messageHandlers.<name>.postMessage hands the message's JSON text to
// the relay through an event on the top document, which no frame of another origin can reach.
constexpr const char* kBridgeEvent = "corvane-bridge-message";

// A JavaScript string literal of `text` (JSON's is one).
std::string jsString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// In the page's world of a page of the page origins: the handler's name, which posts the
// message's JSON text (as WebKit would send it) through the relay. A function or a symbol is not
// sent at all, as WebKit sends nothing for them either.
constexpr std::string_view kPageWorldBridge = R"js((function () {
  var send = function (body) {
    if (typeof body === 'function' || typeof body === 'symbol') return;
    var text = JSON.stringify(body);
    if (text === undefined) text = 'null';
    document.dispatchEvent(new CustomEvent(@EVENT@, {detail: text}));
  };
  var handlers = {};
  handlers[@NAME@] = Object.freeze({postMessage: send});
  var webkit = Object.freeze({messageHandlers: Object.freeze(handlers)});
  Object.defineProperty(window, 'webkit', {value: webkit});
})();
)js";

// In the bridge world of a page of the page origins: hands each message of the page's own
// document to the real handler.
constexpr std::string_view kRelay = R"js((function () {
  var handler = window.webkit.messageHandlers[@NAME@];
  document.addEventListener(@EVENT@, function (event) {
    if (typeof event.detail !== 'string') return;
    var body;
    try { body = JSON.parse(event.detail); } catch (error) { return; }
    handler.postMessage(body);
  });
})();
)js";

// `text` with each @KEY@ replaced by its value.
std::string filled(std::string_view text,
                   const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out(text);
  for (const auto& [key, value] : values) {
    for (std::size_t at = out.find(key); at != std::string::npos;
         at = out.find(key, at + value.size())) {
      out.replace(at, key.size(), value);
    }
  }
  return out;
}

// `script`, run only in a page of the given origins. A user script runs before anything of the
// page, so location.origin is still the browser's own.
std::string forOrigins(const std::vector<std::string>& origins, const std::string& script) {
  std::string test = "false";
  for (const std::string& origin : origins) test += " || location.origin === " + jsString(origin);
  return "if (" + test + ") {\n" + script + "\n}\n";
}

}  // namespace

// "scheme://host[:port]" of an address, the default port left out, as a page's location.origin
// reads; none for addresses without a host (about:blank, data:, file:).
std::optional<std::string> originOf(const char* address) {
  if (address == nullptr) return std::nullopt;
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && *host != '\0') {
    GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(parsed), -1));
    GCharPtr lowerHost(g_ascii_strdown(host, -1));
    std::string name = lowerHost.get();
    if (name.find(':') != std::string::npos) name = "[" + name + "]";  // an IPv6 literal
    origin = std::string(scheme.get()) + "://" + name;
    if (g_uri_get_port(parsed) > 0) *origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

void installOriginScripts(WebKitUserContentManager* manager, const WebWindowSpec& windowSpec,
                          const std::vector<std::string>& origins) {
  webkit_user_content_manager_remove_all_scripts(manager);
  if (origins.empty()) return;
  // WebKit's allow list cannot name a port: it narrows to the hosts, the scripts' own test of
  // location.origin to the origins.
  std::vector<std::string> patterns;
  for (const std::string& origin : origins) {
    const std::size_t hostStart = origin.find("://") + 3;
    std::size_t hostEnd = origin.rfind(':');
    if (hostEnd < hostStart || origin.back() == ']') hostEnd = origin.size();
    patterns.push_back(origin.substr(0, hostEnd) + "/*");
  }
  std::vector<const gchar*> allowList;
  for (const std::string& pattern : patterns) allowList.push_back(pattern.c_str());
  allowList.push_back(nullptr);
  const std::vector<std::pair<std::string_view, std::string>> names = {
      {"@EVENT@", jsString(kBridgeEvent)}, {"@NAME@", jsString(windowSpec.messageHandlerName)}};
  std::string pageScript = windowSpec.documentStartScript + "\n";
  if (!windowSpec.messageHandlerName.empty()) pageScript += filled(kPageWorldBridge, names);
  pageScript = forOrigins(origins, pageScript);
  WebKitUserScript* script = webkit_user_script_new(
      pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  if (windowSpec.messageHandlerName.empty()) return;
  const std::string relay = forOrigins(origins, filled(kRelay, names));
  script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                            kBridgeWorld, allowList.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace corvane::web::webkitgtk
