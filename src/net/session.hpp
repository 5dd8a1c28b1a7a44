#pragma once
// The session that page script never sees: the identity service's token and
// the cookies of the exchange's hosts, keyed by base domain. Pure rules here;
// the locked live copy is in net.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct Cookie {
  std::string v;
  std::optional<std::uint64_t> e;  // expiry, seconds since 1970 UTC; none = no expiry
  bool operator==(const Cookie&) const = default;
};

// base domain -> cookie name -> cookie; both ordered byte-wise.
using Jar = std::map<std::string, std::map<std::string, Cookie>>;

struct Saved {
  std::string token;  // "" = no token
  Jar cookies;
  bool operator==(const Saved&) const = default;
};

inline constexpr std::size_t max_cookie_name = 128;
inline constexpr std::size_t max_cookie_value = 4096;
inline constexpr std::size_t max_cookies_per_domain = 30;

// Whole seconds since 1970, UTC; a clock before 1970 reads 0.
std::uint64_t now_secs();

// What one Set-Cookie header asks for.
struct SetCookie {
  std::string name;
  std::string value;
  std::optional<std::uint64_t> expiry;
  bool remove = false;  // deletion decided, or an empty value
};

// Reads one Set-Cookie value at time `now`; nothing when it is to be ignored.
std::optional<SetCookie> parse_set_cookie(std::string_view header, std::uint64_t now);

// Challenge cookies ("__cf", "cf_", "_cf" in any case) live in memory only.
bool is_challenge_cookie(std::string_view name);

// Applies a parsed Set-Cookie to one jar under `key` (creating the map for
// the key); the 31st distinct name of a key is dropped. True when the jar
// changed.
bool apply_set_cookie(Jar& jar, const std::string& key, const SetCookie& c);

// Appends "name=value" pieces of jar[key] that have not expired at `now`.
void cookie_pieces(const Jar& jar, const std::string& key, std::uint64_t now, std::vector<std::string>& out);

// An HTTP date in one of the three HTTP/1.1 forms, as seconds since 1970
// (negative before 1970); nothing when unparsable.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// The stored form: compact JSON, token first, cookies second, each cookie
// with v first and e second (null without expiry).
std::string saved_to_json(const Saved& s);
// Nothing when the text is malformed.
std::optional<Saved> saved_from_json(std::string_view text);

// Splits text into pieces of `chars` Unicode scalar values (never splitting
// one); the last may be shorter. Empty text gives no pieces.
std::vector<std::string> split_pieces(std::string_view text, std::size_t chars = 1000);

// The piece count as stored under "session-n": decimal digits with an optional
// leading "+"; nothing for anything else or a number too large for 64 bits.
std::optional<std::uint64_t> parse_piece_count(std::string_view text);

}  // namespace net
