#pragma once

// Which addresses stay in the main window and which page may talk to the application.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/web_window.hpp"

namespace corvane::web {

// The host of an address with an authority ("scheme://[userinfo@]host[:port]..."), without
// userinfo and port; an IPv6 literal keeps its brackets. None when the address has no scheme, no
// authority, or an empty host (mailto:, about:blank, file:///...).
std::optional<std::string> urlHost(std::string_view url);

enum class NavigationOutcome { allow, openExternally };

// Link clicks to any host but "localhost" and "127.0.0.1" open in the browser (and the web view
// stays where it is); everything else loads in the window.
NavigationOutcome decideNavigation(const std::optional<std::string>& url, NavigationKind kind);

// Whether the address is the recorder service's own page: scheme http or https, no userinfo, host
// "localhost" or "127.0.0.1", and the service's port (the one the launch script reported; 80 or
// 443 when the address names none). Only that page may ask for choosers or receive paths: another
// local server, on another port, is not the service.
bool isServicePage(const std::optional<std::string>& url, std::int64_t servicePort);

}  // namespace corvane::web
