/*
 * Decides what becomes of an address the window is asked to go to: load it, open it in another
 * application, start the recorder again or refuse. decideNavigation tries the narrow cases first,
 * the retry address and the service's own pages, then links the user clicked, and cancels what is
 * left. isServicePage and urlHost both rest on splitAuthority, which gives none for an address it
 * cannot split. The service's port is passed in by the caller, and nothing is kept between calls.
 */
#include "web/navigation.hpp"

#include <algorithm>

#include "web/message_page.hpp"

namespace corvane::web {

namespace {

constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kAboutBlank = "about:blank";
constexpr std::string_view kAboutSrcdoc = "about:srcdoc";  // a frame the page writes itself
constexpr std::string_view kBlobPrefix = "blob:";
constexpr std::int64_t kHttpPort = 80;
constexpr std::int64_t kHttpsPort = 443;
constexpr std::size_t kMaxPortDigits = 5;  // more would not be a port, whatever its value

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The authority is a view into the address given to splitAuthority and must not outlive it. The
// scheme is a copy because it is changed to lower case.
struct Authority {
  std::string scheme;  // lower case
  std::string_view authority;
};

// Splits "scheme://authority..." where the authority ends at the path, query or fragment. A
// backslash ends it too: browsers read it as a path separator in http(s) addresses.
std::optional<Authority> splitAuthority(std::string_view url) {
  // Whatever stands before the first colon must be a scheme, so a relative path such as "/a:b"
  // gives none.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
    scheme.push_back(asciiLower(url[i]));
  }
  std::string_view rest = url.substr(colon + 1);
  // Addresses without an authority, such as mailto ones, end here. substr stops at the end of the
  // text, so a shorter rest just fails the comparison.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?#\\");
  return Authority{scheme, rest.substr(0, end)};
}

std::string_view hostOf(std::string_view authority) {
  // The host follows the last '@'; what stands before it is user information, even if it looks
  // like a host.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 address has colons of its own, so it is cut at its bracket: "[::1]:80" gives
    // "[::1]". Without a closing bracket the whole text is returned.
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool isLocalHost(std::string_view host) { return host == kLocalhost || host == kLoopback; }

}  // namespace

// The host keeps its letters as written, so a caller that compares it must allow for upper case.
// An authority of just ":80" has an empty host and gives none.
std::optional<std::string> urlHost(std::string_view url) {
  const std::optional<Authority> parts = splitAuthority(url);
  if (!parts) return std::nullopt;
  const std::string_view host = hostOf(parts->authority);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

NavigationOutcome decideNavigation(const std::optional<std::string>& url, NavigationKind kind,
                                   bool userGesture, std::int64_t servicePort, bool onFailurePage) {
  if (!url) return NavigationOutcome::cancel;
  // Settled completely here, so this address never reaches the rules below. Only a press by the
  // user on the failure page starts the recorder again; a script or another page that goes to it
  // is cancelled.
  if (*url == kTryAgainUrl) {
    const bool pressed = userGesture && (kind == NavigationKind::formSubmitted ||
                                         kind == NavigationKind::linkClicked);
    return onFailurePage && pressed ? NavigationOutcome::retry : NavigationOutcome::cancel;
  }
  // These load whatever the kind of navigation and with or without a user gesture.
  if (*url == kAboutBlank || *url == kAboutSrcdoc || isServicePage(url, servicePort)) {
    return NavigationOutcome::allow;
  }
  // A blob address names the origin that made it after the prefix, so the rest is judged like an
  // ordinary address. rfind from position 0 matches only at the beginning.
  if (url->rfind(kBlobPrefix, 0) == 0 &&
      isServicePage(url->substr(kBlobPrefix.size()), servicePort)) {
    return NavigationOutcome::allow;
  }
  // What is left points outside the service. Only a link the user clicked may open elsewhere;
  // other kinds, and clicks without a gesture, are cancelled.
  if (kind != NavigationKind::linkClicked || !userGesture) return NavigationOutcome::cancel;
  const std::size_t colon = url->find(':');
  std::string scheme;
  // Without a colon the scheme stays empty and matches nothing below, so the address is cancelled.
  for (std::size_t i = 0; colon != std::string::npos && i < colon; ++i) {
    scheme.push_back(asciiLower((*url)[i]));
  }
  // A mailto address has no host to ask for, so it is tested apart; http and https ones must name
  // a host.
  if (scheme == "mailto") return NavigationOutcome::openExternally;
  if ((scheme == "http" || scheme == "https") && urlHost(*url)) {
    return NavigationOutcome::openExternally;
  }
  return NavigationOutcome::cancel;
}

bool isServicePage(const std::optional<std::string>& url, std::int64_t servicePort) {
  if (!url) return false;
  // Addresses from the web view are already normalised; anything with white space or control
  // characters is not one of ours.
  if (std::any_of(url->begin(), url->end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const std::optional<Authority> parts = splitAuthority(*url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  std::string_view authority = parts->authority;
  // In "localhost:80@other" the host is "other", though the text begins like one of ours, so any
  // user information rules the address out.
  if (authority.find('@') != std::string_view::npos) return false;
  const std::size_t colon = authority.find(':');
  // An address without a port (or with an empty one) means the scheme's default port.
  std::int64_t port = parts->scheme == "https" ? kHttpsPort : kHttpPort;
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    const std::string_view digits = authority.substr(colon + 1);
    // The length limit keeps the number built below at 99999 or less, so it cannot overflow.
    // Leading zeros count towards it: "08080" is read as 8080, "008080" is refused.
    if (digits.size() > kMaxPortDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    port = 0;
    for (char c : digits) port = port * 10 + (c - '0');
  }
  if (port != servicePort) return false;
  // Without a colon the position is npos and the whole authority is the host. The comparison is
  // exact apart from case: "LocalHost" matches, "localhost.other" does not.
  std::string host;
  for (char c : authority.substr(0, colon)) host.push_back(asciiLower(c));
  return isLocalHost(host);
}

std::vector<std::string> serviceOrigins(std::int64_t servicePort) {
  const std::string port = std::to_string(servicePort);
  return {"http://" + std::string(kLocalhost) + ":" + port,
          "http://" + std::string(kLoopback) + ":" + port};
}

}  // namespace corvane::web
