#pragma once

// Which addresses stay in the main window and which page may talk to the application.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_window.hpp"

namespace corvane::web {

// The host of an address with an authority ("scheme://[userinfo@]host[:port]..."), without
// userinfo and port; an IPv6 literal keeps its brackets. None when the address has no scheme, no
// authority, or an empty host (mailto:, about:blank, file:///...).
std::optional<std::string> urlHost(std::string_view url);

enum class NavigationOutcome { allow, cancel, openExternally, retry };

// What the window does with a navigation, of its top frame or of a frame inside (WebKitGTK does
// not tell them apart). Only the service's own pages (isServicePage on `servicePort`, or a blob:
// of them), about:blank (the message page) and about:srcdoc (a frame the page writes) load in
// the window. Every other address is
// cancelled, whatever started it; an http or https address with a host, or a mailto: address,
// then goes to the desktop only when the user clicked a link (`userGesture`), never when a script
// or a form sent the page there. Other schemes (file:, smb:, ssh:, data:, …) never go anywhere.
// The failure page's "Try Again" (kTryAgainUrl) is `retry` only while that page shows
// (`onFailurePage`) and only when the user pressed it; a service page or a script that goes
// there is cancelled like any other address.
NavigationOutcome decideNavigation(const std::optional<std::string>& url, NavigationKind kind,
                                   bool userGesture, std::int64_t servicePort, bool onFailurePage);

// Whether the address is the recorder service's own page: scheme http or https, no userinfo, host
// "localhost" or "127.0.0.1", and the service's port (the one the launch script reported; 80 or
// 443 when the address names none). Only that page may ask for choosers or receive paths: another
// local server, on another port, is not the service.
bool isServicePage(const std::optional<std::string>& url, std::int64_t servicePort);

// The origins of the service's page on that port, by both loopback names: the pages that get the
// page flag and may talk to the application.
std::vector<std::string> serviceOrigins(std::int64_t servicePort);

}  // namespace corvane::web
