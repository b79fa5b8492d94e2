#include "web/navigation.hpp"

#include <gtest/gtest.h>

namespace corvane::web {
namespace {

TEST(UrlHost, AuthorityWithoutUserinfoAndPort) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"http://localhost:8080/", "localhost"},
      {"https://example.com/a?b#c", "example.com"},
      {"http://user:pw@example.com:81/", "example.com"},
      {"http://localhost@evil.com/", "evil.com"},
      {"http://evil.com\\@localhost/", "evil.com"},  // a backslash is a path separator
      {"http://[::1]:8080/", "[::1]"},
      {"HTTP://LOCALHOST/", "LOCALHOST"},
      {"file:///Users/me/a.mov", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"about:blank", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

// Only the service's own pages load in the window; what leaves it goes to the desktop only on a
// click, and only as a web or mail address.
TEST(Navigation, OnlyTheServiceLoadsAndOnlyClickedWebAndMailLinksLeave) {
  using K = NavigationKind;
  const auto allow = NavigationOutcome::allow;
  const auto cancel = NavigationOutcome::cancel;
  const auto open = NavigationOutcome::openExternally;
  constexpr bool click = true;    // a user gesture
  constexpr bool script = false;  // none
  struct Case {
    std::optional<std::string> url;
    NavigationKind kind;
    bool gesture;
    NavigationOutcome outcome;
  };
  const Case cases[] = {
      // The service, whatever starts the navigation.
      {"http://localhost:8080/", K::other, script, allow},
      {"http://localhost:8080/takes?x=1#y", K::linkClicked, click, allow},
      {"http://127.0.0.1:8080/", K::formSubmitted, script, allow},
      {"http://LocalHost:8080/", K::reload, script, allow},
      {"http://localhost:8080/", K::backForward, script, allow},
      {"blob:http://localhost:8080/0b5e", K::other, script, allow},
      {"about:blank", K::other, script, allow},  // the message page
      // Another local server is not the service.
      {"http://localhost:9999/", K::other, script, cancel},
      {"http://127.0.0.1:9999/", K::linkClicked, click, open},
      {"http://127.0.0.2:8080/", K::other, script, cancel},
      {"http://localhost@evil.com:8080/", K::other, script, cancel},
      {"blob:https://example.com/0b5e", K::other, script, cancel},
      // Another site: to the browser on a click, dropped otherwise.
      {"https://example.com/help", K::linkClicked, click, open},
      {"HTTP://example.com/", K::linkClicked, click, open},
      {"https://example.com/help", K::linkClicked, script, cancel},  // a.click() from a timer
      {"https://example.com/", K::other, script, cancel},            // location.href = …
      {"https://example.com/", K::other, click, cancel},             // window.open from a click
      {"https://example.com/", K::formSubmitted, click, cancel},
      {"https://example.com/", K::formSubmitted, script, cancel},
      {"https://example.com/", K::formResubmitted, click, cancel},
      {"https://example.com/", K::backForward, click, cancel},
      {"https://example.com/", K::reload, script, cancel},
      {"http:///nohost", K::linkClicked, click, cancel},
      // Mail goes to the desktop on a click; other schemes never.
      {"mailto:someone@example.com", K::linkClicked, click, open},
      {"MAILTO:someone@example.com", K::linkClicked, click, open},
      {"mailto:someone@example.com", K::other, script, cancel},
      {"file:///etc/passwd", K::linkClicked, click, cancel},
      {"smb://server/share", K::linkClicked, click, cancel},
      {"ssh://server", K::linkClicked, click, cancel},
      {"data:text/html,<script>alert(1)</script>", K::linkClicked, click, cancel},
      {"javascript:alert(1)", K::linkClicked, click, cancel},
      {"about:srcdoc", K::other, script, allow},
      {"about:blank#x", K::other, script, cancel},
      {"", K::linkClicked, click, cancel},
      {std::nullopt, K::linkClicked, click, cancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideNavigation(c.url, c.kind, c.gesture, 8080, false), c.outcome)
        << c.url.value_or("(none)") << " kind " << static_cast<int>(c.kind) << " gesture "
        << c.gesture;
  }
}

// "Try Again" starts the recorder only from the failure page, and only when the user pressed it.
TEST(Navigation, TryAgainOnlyFromTheFailurePageOnAPress) {
  using K = NavigationKind;
  const auto retry = NavigationOutcome::retry;
  const auto cancel = NavigationOutcome::cancel;
  struct Case {
    std::string url;
    NavigationKind kind;
    bool gesture;
    bool onFailurePage;
    NavigationOutcome outcome;
  };
  const Case cases[] = {
      {"corvane-recorder:try-again", K::formSubmitted, true, true, retry},
      {"corvane-recorder:try-again", K::linkClicked, true, true, retry},
      {"corvane-recorder:try-again", K::formSubmitted, false, true, cancel},  // form.submit()
      {"corvane-recorder:try-again", K::other, true, true, cancel},           // location = …
      {"corvane-recorder:try-again", K::other, false, true, cancel},
      {"corvane-recorder:try-again", K::reload, true, true, cancel},
      // From the service's page (or any other), whatever starts it.
      {"corvane-recorder:try-again", K::formSubmitted, true, false, cancel},
      {"corvane-recorder:try-again", K::linkClicked, true, false, cancel},
      {"corvane-recorder:try-again?", K::formSubmitted, true, true, cancel},
      {"corvane-recorder:try-again#x", K::linkClicked, true, true, cancel},
      {"CORVANE-RECORDER:try-again", K::linkClicked, true, true, cancel},
      {"about:blank", K::formSubmitted, true, true, NavigationOutcome::allow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideNavigation(c.url, c.kind, c.gesture, 8080, c.onFailurePage), c.outcome)
        << c.url << " kind " << static_cast<int>(c.kind) << " gesture " << c.gesture
        << " failure page " << c.onFailurePage;
  }
}

TEST(ServicePage, BothLoopbackNamesOnTheServicesPort) {
  EXPECT_EQ(serviceOrigins(8080),
            (std::vector<std::string>{"http://localhost:8080", "http://127.0.0.1:8080"}));
}

TEST(ServicePage, OnlyTheLocalServiceOnItsOwnPort) {
  struct Case {
    std::optional<std::string> url;
    bool servicePage;
    std::int64_t port = 8080;  // the service's port
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},
      {"http://localhost:8080/#sync", true},
      {"http://127.0.0.1:4711/index.html?x=1", true, 4711},
      {"https://localhost/", true, 443},
      {"http://localhost/", true, 80},
      {"http://LocalHost:8080/", true},
      {"http://localhost:/", true, 80},
      // Another local server is not the service.
      {"http://localhost:8081/", false},
      {"http://127.0.0.1:4711/", false},
      {"http://localhost/", false},
      {"https://localhost/", false, 80},
      {"http://localhost:080/", true, 80},
      {"http://localhost:000008080/", false},  // no port has so many digits
      {"http://localhost@evil.com/", false},
      {"http://evil.com@localhost/", false},  // no userinfo at all
      {"http://localhost:8080@evil.com/", false},
      {"http://evil.com\\@localhost/", false},
      {"http://localhost.evil.com/", false},
      {"http://localhost:80x/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"http://[::1]:8080/", false},
      {"https://example.com/", false},
      {"file:///Users/me/page.html", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"ws://localhost:8080/", false},
      {"http://local host/", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isServicePage(c.url, c.port), c.servicePage) << c.url.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvane::web
