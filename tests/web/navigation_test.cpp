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

TEST(Navigation, OnlyLinksToOtherHostsLeaveTheWindow) {
  using K = NavigationKind;
  const auto allow = NavigationOutcome::allow;
  const auto open = NavigationOutcome::openExternally;
  struct Case {
    std::optional<std::string> url;
    NavigationKind kind;
    NavigationOutcome outcome;
  };
  const Case cases[] = {
      {"http://localhost:8080/", K::linkClicked, allow},
      {"http://localhost:9999/takes", K::linkClicked, allow},
      {"http://127.0.0.1:1234/", K::linkClicked, allow},
      {"https://localhost/", K::linkClicked, allow},  // scheme and port are not examined
      {"ftp://127.0.0.1/x", K::linkClicked, allow},
      {"https://example.com/help", K::linkClicked, open},
      {"http://localhost@evil.com/", K::linkClicked, open},
      {"http://localhost.evil.com/", K::linkClicked, open},
      {"http://127.0.0.2/", K::linkClicked, open},
      {"http://LOCALHOST/", K::linkClicked, open},            // exact comparison
      {"mailto:someone@example.com", K::linkClicked, allow},  // no host
      {"about:blank", K::linkClicked, allow},
      {std::nullopt, K::linkClicked, allow},
      {"https://example.com/", K::formSubmitted, allow},
      {"https://example.com/", K::backForward, allow},
      {"https://example.com/", K::reload, allow},
      {"https://example.com/", K::formResubmitted, allow},
      {"https://example.com/", K::other, allow},  // script-driven
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decideNavigation(c.url, c.kind), c.outcome)
        << c.url.value_or("(none)") << " kind " << static_cast<int>(c.kind);
  }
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
