/*
 * Checks which addresses url_allowed accepts, how a host is reduced to its base domain and when a
 * redirect is followed. Tables feed the string form of url_allowed and base_domain, a hand-built
 * ParsedUrl goes to the other overload, and redirect_policy is driven by the list of addresses
 * visited so far. The tests share no state, so they can run in any order.
 */
#include "domains/domains.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AllowCase {
  std::string url;
  bool allowed;
};

TEST(UrlAllowed, Table) {
  // A label of 41 characters is refused and one of 40 accepted, so the pair pins both sides of the
  // length limit.
  const std::string long_label(41, 'a');
  const std::string max_label(40, 'a');
  const std::vector<AllowCase> cases = {
      // scheme
      {"https://api.veltra.ee/", true},
      {"http://api.veltra.ee/", false},
      {"wss://ws.veltra.ee/", false},
      {"ftp://api.veltra.ee/", false},
      // credentials
      {"https://user@api.veltra.ee/", false},
      {"https://user:pw@api.veltra.ee/", false},
      {"https://:pw@api.veltra.ee/", false},
      // ports
      {"https://api.veltra.ee:443/x", true},
      {"https://api.veltra.ee:8443/", false},
      {"https://api.veltra.ee:80/", false},
      // case
      {"https://API.Veltra.EE/path", true},
      {"HTTPS://api.veltra.ee/", true},
      // the base domain and labels in front of it
      {"https://veltra.ee/", true},
      {"https://a1.b-2.veltra.ee/", true},
      {"https://pro.veltra.ee/ota/manifest.json", true},
      {"https://" + max_label + ".veltra.ee/", true},
      {"https://" + long_label + ".veltra.ee/", false},
      {"https://a_b.veltra.ee/", false},
      {"https://myveltra.ee/", false},
      {"https://api.myveltra.ee/", false},
      {"https://a..veltra.ee/", false},
      // other top-level domains and look-alikes
      {"https://api.veltra.com/", false},
      {"https://veltra.ee.evil.com/", false},
      {"https://api.veltra.ee.evil.com/", false},
      {"https://evil.com/?u=https://api.veltra.ee/", false},
      // addresses and malformed input
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https:///path", false},
      {"not a url", false},
      {"", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(domains::url_allowed(std::string_view(c.url)), c.allowed) << c.url;
  }
}

TEST(UrlAllowed, ExplicitPort443SameAsNone) {
  EXPECT_EQ(domains::url_allowed(std::string_view("https://gw1.veltra.ee:443/a?b=1")),
            domains::url_allowed(std::string_view("https://gw1.veltra.ee/a?b=1")));
}

TEST(UrlAllowed, ParsedFormIsLowercasedBeforeTheTest) {
  domains::ParsedUrl p{"https", "", std::nullopt, std::nullopt, "GW2.VELTRA.EE", "/", "https://GW2.VELTRA.EE/"};
  EXPECT_TRUE(domains::url_allowed(p));
  // Only the port changes here, so the refusal cannot come from the upper-case host, which has
  // just passed.
  p.port = "444";
  EXPECT_FALSE(domains::url_allowed(p));
}

TEST(ProHosts, OnePerTopLevelDomain) {
  EXPECT_EQ(domains::pro_hosts(), std::vector<std::string>{"pro.veltra.ee"});
}

TEST(BaseDomain, Table) {
  // A longer host keeps its last two labels in lower case, so a.b.api.veltra.ee gives veltra.ee. A
  // host without a dot comes back whole, lower-cased as well.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"api.veltra.ee", "veltra.ee"},
      {"a.b.api.veltra.ee", "veltra.ee"},
      {"veltra.ee", "veltra.ee"},
      {"API.Veltra.EE", "veltra.ee"},
      {"localhost", "localhost"},
      {"LocalHost", "localhost"},
      {"challenges.cloudflare.com", "cloudflare.com"},
      {"", ""},
  };
  for (const auto& [host, key] : cases) EXPECT_EQ(base_domain(host), key) << host;
}

TEST(RedirectPolicy, FollowsAtMostFiveInARow) {
  // The start address is already in the list, so five followed redirects leave six entries.
  std::vector<std::string> visited = {"https://api.veltra.ee/start"};
  int followed = 0;
  while (redirect_policy("https://api.veltra.ee/next", visited) == RedirectDecision::follow) {
    ++followed;
    visited.push_back("https://api.veltra.ee/next");
    // Ends the test instead of looping forever if the policy never answers stop.
    ASSERT_LT(followed, 100);
  }
  EXPECT_EQ(followed, 5);
  EXPECT_EQ(visited.size(), 6u);
}

TEST(RedirectPolicy, NeverLeavesTheAllowedHosts) {
  // With one address visited the redirect limit is far off, so each stop below is due to the
  // target itself. The last check follows an allowed host with the same list to confirm it.
  const std::vector<std::string> visited = {"https://api.veltra.ee/start"};
  for (const char* target : {"https://foreign.example/", "http://api.veltra.ee/", "https://api.veltra.ee:8443/",
                             "https://u@api.veltra.ee/", "https://api.veltra.com/"}) {
    EXPECT_EQ(redirect_policy(target, visited), RedirectDecision::stop) << target;
  }
  EXPECT_EQ(redirect_policy("https://gw3.veltra.ee/x", visited), RedirectDecision::follow);
}

}  // namespace
