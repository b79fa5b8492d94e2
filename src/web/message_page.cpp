#include "web/message_page.hpp"

namespace corvane::web {

namespace {

constexpr std::string_view kHead =
    "<html><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
    "justify-content:center;\n"
    "background:#0e0f12;color:#e8eaed;font:16px -apple-system,sans-serif;text-align:center\">\n"
    "<div><div style=\"font-size:22px;font-weight:600;margin-bottom:8px\">";
constexpr std::string_view kMiddle = "</div>\n<div style=\"color:#9aa0a6\">";
constexpr std::string_view kTail = "</div></div></body></html>";

}  // namespace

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

std::string messagePageHtml(std::string_view title, std::string_view detail) {
  std::string html(kHead);
  html.append(escapeHtml(title));
  html.append(kMiddle);
  html.append(escapeHtml(detail));
  html.append(kTail);
  return html;
}

}  // namespace corvane::web
