#include "web/message_page.hpp"

#include <gtest/gtest.h>

namespace corvane::web {
namespace {

TEST(MessagePage, ExactPageForTitleAndEmptyDetail) {
  EXPECT_EQ(messagePageHtml("Starting Corvane Recorder\u2026", ""),
            "<html><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
            "justify-content:center;\n"
            "background:#0e0f12;color:#e8eaed;font:16px -apple-system,sans-serif;"
            "text-align:center\">\n"
            "<div><div style=\"font-size:22px;font-weight:600;margin-bottom:8px\">"
            "Starting Corvane Recorder\u2026"
            "</div>\n<div style=\"color:#9aa0a6\">"
            "</div></div></body></html>");
}

TEST(MessagePage, ProductTextsComeOutUnchanged) {
  const std::string html = messagePageHtml(
      "Corvane Recorder didn't start.",
      "Details are in ~/.local/state/corvane-recorder/recorder.log. Use the status icon to try "
      "again.");
  EXPECT_NE(html.find(">Corvane Recorder didn't start.</div>"), std::string::npos);
  EXPECT_NE(html.find(">Details are in ~/.local/state/corvane-recorder/recorder.log. Use the "
                      "status icon to try again.</div></div></body></html>"),
            std::string::npos);
}

TEST(MessagePage, TitleAndDetailAreEscaped) {
  const std::string html = messagePageHtml("<script>alert(1)</script>", "a & b \"c\" <d>");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;</div>"), std::string::npos);
  EXPECT_NE(html.find(">a &amp; b \"c\" &lt;d&gt;</div>"), std::string::npos);
}

}  // namespace
}  // namespace corvane::web
