#pragma once

// The page flag and the message handler for the top frame of the page origins' pages only.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "web/web_window.hpp"

namespace corvane::web::webkitgtk {

// The script world that alone holds the message handler. Every frame's page world has a
// window.webkit of its own, so a handler registered there is reached by embedded frames too, and
// the messages do not say which frame sent them. In this world, only the relay below runs, and
// only in the top frame of a page of the page origins.
inline constexpr const char* kBridgeWorld = "corvane-bridge";

// "scheme://host[:port]" of an address, the default port left out, as a page's location.origin
// reads; none for addresses without a host (about:blank, data:, file:).
std::optional<std::string> originOf(const char* address);

// Replaces the manager's user scripts with the window's document start script and the handler's
// relay for the top frame of pages of `origins` (normalised as originOf gives them); none when
// there are no origins.
void installOriginScripts(WebKitUserContentManager* manager, const WebWindowSpec& windowSpec,
                          const std::vector<std::string>& origins);

}  // namespace corvane::web::webkitgtk
