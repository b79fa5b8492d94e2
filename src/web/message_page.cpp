/*
 * Assembles complete HTML pages from constant pieces and two texts of the caller, one page for a
 * plain message and one for a failure with a button to try again. Both go through filledPage,
 * which escapes the title and the detail and sets them between the pieces, so markup comes only
 * from the constants.
 */
#include "web/message_page.hpp"

namespace corvane::web {

namespace {

// Ends with the outer and the title element still open. kMiddle closes the title and opens the
// detail, and kTail closes the rest, so the three must change together.
constexpr std::string_view kHead =
    "<html><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
    "justify-content:center;\n"
    "background:#0e0f12;color:#e8eaed;font:16px -apple-system,sans-serif;text-align:center\">\n"
    "<div><div style=\"font-size:22px;font-weight:600;margin-bottom:8px\">";
constexpr std::string_view kMiddle = "</div>\n<div style=\"color:#9aa0a6\">";
constexpr std::string_view kTail = "</div></div></body></html>";

// Here the title is an h1, which kFailureMiddle has to close. Its margin is set on all sides
// because browsers give headings one of their own.
constexpr std::string_view kFailureHead =
    "<html><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
    "justify-content:center;\n"
    "background:#0e0f12;color:#e8eaed;font:16px -apple-system,sans-serif;text-align:center\">\n"
    "<div role=\"alert\"><h1 style=\"font-size:22px;font-weight:600;margin:0 0 8px\">";
constexpr std::string_view kFailureMiddle = "</h1>\n<div style=\"color:#9aa0a6\">";
// The focus ring is light on the dark page, well past 3:1 against it.
constexpr std::string_view kFailureTail =
    "</div>\n<form method=\"post\" action=\"corvane-recorder:try-again\" "
    "style=\"margin-top:20px\">"
    "<button type=\"submit\" autofocus style=\"font:inherit;padding:6px 18px;"
    "border-radius:6px;border:1px solid #5f6368;background:#2a2c31;color:#e8eaed;"
    "outline-offset:2px\">Try Again</button></form></div></body></html>";

}  // namespace

// Working byte by byte keeps UTF-8 whole, since these three characters never occur inside a
// multi-byte sequence. Quotes pass unchanged, so the result does not belong inside a quoted
// attribute.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

// Title and detail must arrive as raw text: text that was already escaped would be escaped again
// and show its references to the reader.
std::string filledPage(std::string_view head, std::string_view middle, std::string_view tail,
                       std::string_view title, std::string_view detail) {
  std::string html(head);
  html.append(escapeHtml(title));
  html.append(middle);
  html.append(escapeHtml(detail));
  html.append(tail);
  return html;
}

}  // namespace

std::string messagePageHtml(std::string_view title, std::string_view detail) {
  return filledPage(kHead, kMiddle, kTail, title, detail);
}

// The form in the tail spells out its address instead of using kTryAgainUrl; the two must stay
// equal, because decideNavigation compares the whole address with the constant.
std::string failurePageHtml(std::string_view title, std::string_view detail) {
  return filledPage(kFailureHead, kFailureMiddle, kFailureTail, title, detail);
}

}  // namespace corvane::web
