#pragma once

// The small dark page the window shows while the service starts or after it failed to start.

#include <string>
#include <string_view>

namespace corvane::web {

// &, < and > as character references, which is all that element content needs; everything else
// (quotes and apostrophes included) unchanged.
std::string escapeHtml(std::string_view text);

// The full page: the title centred in large light text, the detail below it in grey. Both are
// HTML-escaped, so any text shows as it is.
std::string messagePageHtml(std::string_view title, std::string_view detail);

}  // namespace corvane::web
