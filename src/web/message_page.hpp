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

// The address the failure page's "Try Again" button sends the window to. No page loads from it:
// the window's navigation policy turns a click on it into a new start of the recorder.
inline constexpr std::string_view kTryAgainUrl = "corvane-recorder:try-again";

// The page shown when the recorder did not start: the same look, with the title as the heading of
// an alert and, below the detail, a "Try Again" button that has the focus. The button is a form
// that posts to kTryAgainUrl, so the page needs no script and no bridge.
std::string failurePageHtml(std::string_view title, std::string_view detail);

}  // namespace corvane::web
