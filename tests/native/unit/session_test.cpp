// Cookie rules, HTTP dates and the stored form of the session.
#include "net/session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using net::Cookie;
using net::Jar;
using net::Saved;

namespace {

// Passed to the functions under test in place of the real clock, so expected expiry times are
// exact sums such as now + 60.
constexpr std::uint64_t now = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT

// One header and its expected reading. When ignored is set the other fields are not looked at, and
// when remove is set expiry is not compared.
struct SetCookieCase {
  const char* header;
  bool ignored;
  const char* name;
  const char* value;
  std::optional<std::uint64_t> expiry;
  bool remove;
};

}  // namespace

// The first equals sign splits name from value, so sid=a=b has the value a=b. Outer spaces are
// trimmed, inner ones kept. A Max-Age or Expires that cannot be read, or overflows, is skipped and
// leaves a cookie without expiry. An Expires equal to now already counts as past. An empty value
// means removal, but an empty name, or a first part without an equals sign, rejects the header
// even if a later part has one.
TEST(SetCookie, ReadsNameValueAndExpiry) {
  const SetCookieCase cases[] = {
      {"sid=abc", false, "sid", "abc", std::nullopt, false},
      {"  sid  =  a b  ; Path=/", false, "sid", "a b", std::nullopt, false},
      {"sid=a=b", false, "sid", "a=b", std::nullopt, false},
      {"sid=abc; Max-Age=60", false, "sid", "abc", now + 60, false},
      {"sid=abc; max-age=+60", false, "sid", "abc", now + 60, false},
      {"sid=abc; Max-Age=0", false, "sid", "abc", std::nullopt, true},
      {"sid=abc; Max-Age=-5", false, "sid", "abc", std::nullopt, true},
      {"sid=abc; Max-Age=soon", false, "sid", "abc", std::nullopt, false},
      {"sid=abc; Max-Age=99999999999999999999", false, "sid", "abc", std::nullopt, false},
      {"sid=abc; Expires=Wed, 15 Nov 2023 22:13:20 GMT", false, "sid", "abc", now + 86400, false},
      {"sid=abc; Expires=Sun, 06 Nov 1994 08:49:37 GMT", false, "sid", "abc", std::nullopt, true},
      {"sid=abc; Expires=Tue, 14 Nov 2023 22:13:20 GMT", false, "sid", "abc", std::nullopt, true},
      {"sid=abc; Expires=not a date", false, "sid", "abc", std::nullopt, false},
      // Max-Age wins over any Expires that follows it.
      {"sid=abc; Max-Age=60; Expires=Wed, 15 Nov 2023 22:13:20 GMT", false, "sid", "abc", now + 60, false},
      {"sid=abc; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT", false, "sid", "abc", now + 60, false},
      // A decided deletion stands.
      {"sid=abc; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=60", false, "sid", "abc", now + 60, true},
      {"sid=abc; Max-Age=0; Max-Age=60", false, "sid", "abc", now + 60, true},
      // A later Max-Age replaces an earlier Expires.
      {"sid=abc; Expires=Wed, 15 Nov 2023 22:13:20 GMT; Max-Age=10", false, "sid", "abc", now + 10, false},
      {"sid=; Path=/", false, "sid", "", std::nullopt, true},
      {"sid=abc; Domain=evil.example; Secure; HttpOnly", false, "sid", "abc", std::nullopt, false},
      {"noequals", true, "", "", std::nullopt, false},
      {"noequals; a=b", true, "", "", std::nullopt, false},
      {"=abc", true, "", "", std::nullopt, false},
      {"  =abc", true, "", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = net::parse_set_cookie(c.header, now);
    if (c.ignored) {
      EXPECT_FALSE(got);
      continue;
    }
    // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->remove, c.remove);
    // A removed cookie has no use for its expiry, so the now + 60 in the removal rows is not an
    // expectation.
    if (!c.remove) {
      EXPECT_EQ(got->expiry, c.expiry);
    }
  }
}

// Both limits are inclusive: 128 characters of name and 4096 of value pass. One more rejects the
// whole cookie; it is not shortened.
TEST(SetCookie, LengthLimits) {
  std::string name128(128, 'n'), name129(129, 'n'), value4096(4096, 'v'), value4097(4097, 'v');
  EXPECT_TRUE(net::parse_set_cookie(name128 + "=x", now));
  EXPECT_FALSE(net::parse_set_cookie(name129 + "=x", now));
  EXPECT_TRUE(net::parse_set_cookie("n=" + value4096, now));
  EXPECT_FALSE(net::parse_set_cookie("n=" + value4097, now));
}

TEST(SetCookie, ChallengeNames) {
  for (const char* n : {"__cf_bm", "__CF_bm", "cf_clearance", "CF_x", "_cfuvid", "_CFx"}) {
    EXPECT_TRUE(net::is_challenge_cookie(n)) << n;
  }
  // The match is tied to the start of the name and needs the underscore: xcf_ has the right
  // letters in the wrong place, and cf alone is too short.
  for (const char* n : {"sid", "xcf_", "c_f", "_c", "cf"}) EXPECT_FALSE(net::is_challenge_cookie(n)) << n;
}

// Two-digit years are placed in the right century: 94 is 1994 and 25 is 2025. One second before
// 1970 is the valid result -1, so failure has to be an empty optional and not a negative number.
// The day must exist in its year: 29 February passes for 2024 and fails for 2023.
TEST(HttpDate, ThreeFormsAndRejects) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
      {"Wednesday, 01-Jan-25 00:00:00 GMT", 1735689600},
      {"Fri, 29 Feb 2023 12:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"1700000000", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(net::parse_http_date(text), want) << text;
}

TEST(Jar, ThirtyCookiesPerDomainAndReplacement) {
  Jar jar;
  for (int i = 0; i < 30; ++i) net::apply_set_cookie(jar, "veltra.ee", *net::parse_set_cookie("c" + std::to_string(i) + "=v", now));
  // The thirty-first name is turned away; no older cookie is dropped to make room for it.
  net::apply_set_cookie(jar, "veltra.ee", *net::parse_set_cookie("c30=v", now));
  EXPECT_EQ(jar["veltra.ee"].size(), 30u);
  // Uses count because indexing with c30 would insert the entry whose absence is being checked.
  EXPECT_EQ(jar["veltra.ee"].count("c30"), 0u);
  // A name already present can be replaced even while the domain is full, since the number of
  // cookies stays the same.
  net::apply_set_cookie(jar, "veltra.ee", *net::parse_set_cookie("c5=new", now));
  EXPECT_EQ(jar["veltra.ee"]["c5"].v, "new");
  // Another base domain has its own thirty.
  net::apply_set_cookie(jar, "other.ee", *net::parse_set_cookie("c30=v", now));
  EXPECT_EQ(jar["other.ee"].size(), 1u);
  // Removing keeps the (possibly empty) map for the key.
  net::apply_set_cookie(jar, "other.ee", *net::parse_set_cookie("c30=v; Max-Age=0", now));
  EXPECT_TRUE(jar.count("other.ee"));
  EXPECT_TRUE(jar["other.ee"].empty());
}

// What counts as a change decides whether the keychain is written.
TEST(Jar, ReportsOnlyRealChanges) {
  Jar jar;
  auto set = [&](const std::string& key, const char* header) {
    return net::apply_set_cookie(jar, key, *net::parse_set_cookie(header, now));
  };
  EXPECT_TRUE(set("veltra.ee", "a=1"));
  EXPECT_FALSE(set("veltra.ee", "a=1"));
  EXPECT_TRUE(set("veltra.ee", "a=2"));
  // A new expiry counts as a change even when the value stays the same. The repeat below gives the
  // same now + 60, because the clock is fixed, and so reports nothing.
  EXPECT_TRUE(set("veltra.ee", "a=2; Max-Age=60"));
  EXPECT_FALSE(set("veltra.ee", "a=2; Max-Age=60"));
  EXPECT_TRUE(set("veltra.ee", "a=; Max-Age=0"));
  // The cookie is already gone and the key already has its map, so nothing is left to change.
  EXPECT_FALSE(set("veltra.ee", "a=; Max-Age=0"));
  EXPECT_TRUE(set("other.ee", "gone=; Max-Age=0"));  // the empty map for a new key is stored too
  for (int i = 0; i < 30; ++i) set("full.ee", ("c" + std::to_string(i) + "=v").c_str());
  // A cookie refused for lack of room leaves the jar as it was, so it must not report a change.
  EXPECT_FALSE(set("full.ee", "c30=v"));
}

// The expiry has to be later than now for a cookie to be sent: now + 1 passes, now itself does
// not. The cookies are put in as b, a, c, d and come out by name.
TEST(Jar, PiecesSkipExpiredInNameOrder) {
  Jar jar;
  jar["veltra.ee"]["b"] = Cookie{"2", std::nullopt};
  jar["veltra.ee"]["a"] = Cookie{"1", now + 1};
  jar["veltra.ee"]["c"] = Cookie{"3", now};      // expires this second: not sent
  jar["veltra.ee"]["d"] = Cookie{"4", now - 1};  // expired
  std::vector<std::string> out;
  net::cookie_pieces(jar, "veltra.ee", now, out);
  EXPECT_EQ(out, (std::vector<std::string>{"a=1", "b=2"}));
  out.clear();
  net::cookie_pieces(jar, "nothing.ee", now, out);
  EXPECT_TRUE(out.empty());
}

// The exact text fixes the stored layout: keys are sorted whatever the order of insertion, a
// cookie without expiry is written with null, a domain without cookies keeps its empty object, and
// non-ASCII text is not escaped. Reading it back must give an equal value.
TEST(SavedJson, LayoutAndRoundTrip) {
  Saved s;
  s.token = "tök";
  s.cookies["veltra.ee"]["z"] = Cookie{"1", std::nullopt};
  s.cookies["veltra.ee"]["a"] = Cookie{"2", 1800000000};
  s.cookies["a.ee"] = {};
  std::string text = net::saved_to_json(s);
  EXPECT_EQ(text,
            "{\"token\":\"tök\",\"cookies\":{\"a.ee\":{},\"veltra.ee\":{\"a\":{\"v\":\"2\",\"e\":1800000000},"
            "\"z\":{\"v\":\"1\",\"e\":null}}}}");
  EXPECT_EQ(net::saved_from_json(text), s);
}

// Absent fields take defaults and unknown ones are ignored, but a field that is present with the
// wrong type rejects the whole text. A token of null is such a case, while null is allowed for e.
// Each cookie needs its v, and e must not be negative.
TEST(SavedJson, LenientDefaultsStrictTypes) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {"{\"token\":\"t\"}", true},
      {"{\"cookies\":{\"veltra.ee\":{\"a\":{\"v\":\"1\"}}},\"other\":5}", true},
      {"{\"cookies\":{\"veltra.ee\":{\"a\":{\"v\":\"1\",\"e\":null}}}}", true},
      {"{\"cookies\":{\"veltra.ee\":{\"a\":{\"e\":5}}}}", false},
      {"{\"cookies\":{\"veltra.ee\":{\"a\":{\"v\":\"1\",\"e\":-5}}}}", false},
      {"{\"cookies\":{\"veltra.ee\":{\"a\":{\"v\":1}}}}", false},
      {"{\"token\":5}", false},
      {"{\"token\":null}", false},
      {"[]", false},
      {"{\"token\":\"t\"", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(net::saved_from_json(text).has_value(), ok) << text;
}

TEST(Pieces, SplitByCharactersNotBytes) {
  EXPECT_TRUE(net::split_pieces("").empty());
  auto p = net::split_pieces(std::string(2500, 'x'));
  // Stops the test before the indexing below could run past the end of the vector.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].size(), 1000u);
  EXPECT_EQ(p[1].size(), 1000u);
  EXPECT_EQ(p[2].size(), 500u);
  // Exactly one full piece, with no empty piece after it.
  EXPECT_EQ(net::split_pieces(std::string(1000, 'x')).size(), 1u);
  // 999 ASCII characters then a two-byte and a four-byte character: the
  // first piece ends after the two-byte one, whole.
  std::string text = std::string(999, 'x') + "é" + "😀" + "y";
  p = net::split_pieces(text);
  // The first piece holds 1000 characters in 1001 bytes; a cut after 1000 bytes would fall inside
  // the two-byte character.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], std::string(999, 'x') + "é");
  EXPECT_EQ(p[1], "😀y");
}

// One leading plus sign is accepted, but no minus sign, not even in -0, and no spaces. Leading
// zeros do not mean octal: 064 is 64. A number too large for 64 bits gives no value instead of
// wrapping round.
TEST(Pieces, CountText) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"3", 3}, {"+3", 3}, {"0", 0}, {"064", 64}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
      {"-0", std::nullopt}, {" 3", std::nullopt}, {"3 ", std::nullopt}, {"3a", std::nullopt}, {"++3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(net::parse_piece_count(text), want) << "'" << text << "'";
}
