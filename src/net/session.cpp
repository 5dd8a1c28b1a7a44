/*
 * Turns Set-Cookie headers into changes to a cookie jar, and turns the saved session into text and
 * back. A header goes through parse_set_cookie, which settles expiry or deletion against a
 * caller-supplied time, then apply_set_cookie changes the jar and cookie_pieces reads the live
 * entries out for sending. For storage, saved_to_json writes the session as one text, split_pieces
 * cuts it up, and saved_from_json reads the rejoined text. The functions keep no state between
 * calls, so the jar is shared only through the references passed in. Input that can't be read
 * gives an empty optional, not an exception.
 */
#include "net/session.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <limits>

#include "base/text.hpp"

namespace net {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal integer with an optional leading sign; nothing when not a
// number or too large for 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t mag = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With d = 6 the
    // largest mag let through is 1844674407370955160, giving 18446744073709551606; one more would
    // pass the 64-bit limit.
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive. A magnitude of 2^63 has no
    // positive int64 form to negate, so the minimum is returned directly.
    if (mag > max + 1) return std::nullopt;
    return mag == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  }
  if (mag > max) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the year and month lengths follow
  // one formula. January and February belong to the year before: 1970-01-01 becomes year 1969, era
  // 4, year 369 of the era, day 306, which is day 719468 in all, and subtracting 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Case-sensitive, 1 to 12. The 0 for an unknown name is not checked by parse_http_date; to_epoch
// refuses it.
int month_index(std::string_view m) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (m == names[i]) return i + 1;
  }
  return 0;
}

bool short_day(std::string_view d) {
  for (std::string_view n : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    if (d == n) return true;
  }
  return false;
}

bool long_day(std::string_view d) {
  for (std::string_view n : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}) {
    if (d == n) return true;
  }
  return false;
}

// Needs exactly n digits, with no sign or spaces. On failure `out` may hold a partial number, so
// callers use it only after true.
bool digits(std::string_view s, std::size_t n, int& out) {
  if (s.size() != n) return false;
  out = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "HH:MM:SS"
bool clock_time(std::string_view s, int& h, int& m, int& sec) {
  // The length test comes first so that the indexing and substr calls stay in bounds. Second 60 is
  // let through for leap seconds; to_epoch then counts 23:59:60 as 00:00:00 of the next day.
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), 2, h) &&
         digits(s.substr(3, 2), 2, m) && digits(s.substr(6, 2), 2, sec) && h < 24 && m < 60 && sec < 61;
}

std::optional<std::int64_t> to_epoch(int y, int mon, int d, int h, int m, int s) {
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must run before the table lookup, since mon - 1 is the index and an unknown month arrives as
  // 0.
  if (mon < 1 || mon > 12 || d < 1) return std::nullopt;
  int dim = days_in[mon - 1] + (mon == 2 && leap(y) ? 1 : 0);
  if (d > dim) return std::nullopt;
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(mon), static_cast<unsigned>(d));
  // 6 Nov 1994 08:49:37 is day 9075, so 784080000 + 31777 = 784111777.
  return days * 86400 + h * 3600 + m * 60 + s;
}

void append_utf8(std::string& out, std::string_view text, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  // The lead byte alone gives the length; the bytes after it are not checked. A stray continuation
  // byte counts as one character and a sequence cut off at the end is shortened, so pos moves on
  // by at least one byte and nothing is dropped. Needs pos < text.size().
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (pos + len > text.size()) len = text.size() - pos;
  out.append(text.substr(pos, len));
  pos += len;
}

}  // namespace

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Length and separators pick the form. Once a form matches, a bad field ends the parse instead of
// trying the next one. The weekday must be spelled correctly but is not compared with the date.
std::optional<std::int64_t> parse_http_date(std::string_view t) {
  int y = 0, d = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (t.size() == 29 && t[3] == ',' && t[4] == ' ' && t[7] == ' ' && t[11] == ' ' && t[16] == ' ' &&
      t[25] == ' ' && t.substr(26) == "GMT") {
    if (!short_day(t.substr(0, 3)) || !digits(t.substr(5, 2), 2, d) || !digits(t.substr(12, 4), 4, y) ||
        !clock_time(t.substr(17, 8), h, m, s)) {
      return std::nullopt;
    }
    return to_epoch(y, month_index(t.substr(8, 3)), d, h, m, s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (t.size() == 24 && t[3] == ' ' && t[7] == ' ' && t[10] == ' ' && t[19] == ' ') {
    if (!short_day(t.substr(0, 3)) || !clock_time(t.substr(11, 8), h, m, s) || !digits(t.substr(20, 4), 4, y)) {
      return std::nullopt;
    }
    std::string_view day = t.substr(8, 2);
    // This form pads a one-digit day with a space, as in " 6", which the two-digit check would
    // refuse.
    if (day[0] == ' ') {
      if (!digits(day.substr(1), 1, d)) return std::nullopt;
    } else if (!digits(day, 2, d)) {
      return std::nullopt;
    }
    return to_epoch(y, month_index(t.substr(4, 3)), d, h, m, s);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  std::size_t comma = t.find(", ");
  if (comma != std::string_view::npos && long_day(t.substr(0, comma))) {
    std::string_view r = t.substr(comma + 2);
    if (r.size() != 22 || r[2] != '-' || r[6] != '-' || r[9] != ' ' || r[18] != ' ' || r.substr(19) != "GMT") {
      return std::nullopt;
    }
    if (!digits(r.substr(0, 2), 2, d) || !digits(r.substr(7, 2), 2, y) || !clock_time(r.substr(10, 8), h, m, s)) {
      return std::nullopt;
    }
    // Two-digit years pivot at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
    y += y < 70 ? 2000 : 1900;
    return to_epoch(y, month_index(r.substr(3, 3)), d, h, m, s);
  }
  return std::nullopt;
}

std::optional<SetCookie> parse_set_cookie(std::string_view header, std::uint64_t now) {
  std::size_t semi = header.find(';');
  std::string_view pair = header.substr(0, semi);
  // The first "=" splits the pair, so a value may itself contain "=", as in "a=b=c".
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie c;
  c.name = std::string(base::trim_ows(pair.substr(0, eq)));
  c.value = std::string(base::trim_ows(pair.substr(eq + 1)));
  if (c.name.empty() || c.name.size() > max_cookie_name || c.value.size() > max_cookie_value) return std::nullopt;

  bool max_age_seen = false;
  bool expires_taken = false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
  // `semi` doubles as the loop condition: it turns npos while the last attribute is being read,
  // and that attribute is still handled. It and `rest` advance before any `continue`, so skipping
  // an attribute can't stall the loop.
  while (semi != std::string_view::npos) {
    semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    if (semi != std::string_view::npos) rest = rest.substr(semi + 1);
    std::size_t peq = piece.find('=');
    std::string name = base::ascii_lower(base::trim_ows(piece.substr(0, peq)));
    std::string_view value = peq == std::string_view::npos ? std::string_view{} : base::trim_ows(piece.substr(peq + 1));
    if (name == "max-age") {
      auto n = parse_signed(value);
      // An unreadable Max-Age is passed over and leaves Expires free to apply.
      if (!n) continue;
      if (*n > 0) {
        // Replaces an expiry taken from an earlier Expires, and the flag blocks later ones. With
        // now = 1000, Max-Age=60 gives 1060.
        c.expiry = now + static_cast<std::uint64_t>(*n);
        max_age_seen = true;
      } else {
        c.remove = true;
      }
    } else if (name == "expires") {
      if (max_age_seen || expires_taken) continue;
      auto when = parse_http_date(value);
      if (!when) continue;
      // The sign is tested before the cast, as a date before 1970 would otherwise become a huge
      // future time.
      if (*when > 0 && static_cast<std::uint64_t>(*when) > now) {
        c.expiry = static_cast<std::uint64_t>(*when);
        expires_taken = true;
      } else {
        c.remove = true;
      }
    }
  }
  if (c.value.empty()) c.remove = true;
  return c;
}

bool is_challenge_cookie(std::string_view name) {
  std::string n = base::ascii_lower(name);
  return n.starts_with("__cf") || n.starts_with("cf_") || n.starts_with("_cf");
}

bool apply_set_cookie(Jar& jar, const std::string& key, const SetCookie& c) {
  // Creates the key's map even for a deletion or a dropped cookie; `created` then makes the call
  // report a change.
  auto [it, created] = jar.try_emplace(key);
  auto& map = it->second;
  if (c.remove) return map.erase(c.name) > 0 || created;
  auto found = map.find(c.name);
  // The limit stops new names only; a cookie already held can still be updated when the map is
  // full.
  if (found == map.end() && map.size() >= max_cookies_per_domain) return created;
  Cookie next{c.value, c.expiry};
  if (found != map.end() && found->second == next) return created;
  map[c.name] = std::move(next);
  return true;
}

void cookie_pieces(const Jar& jar, const std::string& key, std::uint64_t now, std::vector<std::string>& out) {
  auto it = jar.find(key);
  if (it == jar.end()) return;
  for (const auto& [name, cookie] : it->second) {
    // A cookie is already expired in the second its expiry names. It is skipped here, not erased.
    if (cookie.e && *cookie.e <= now) continue;
    out.push_back(name + "=" + cookie.v);
  }
}

std::string saved_to_json(const Saved& s) {
  // ordered_json keeps insertion order, which the stored form relies on; plain json would sort the
  // keys.
  nlohmann::ordered_json cookies = nlohmann::ordered_json::object();
  for (const auto& [domain, map] : s.cookies) {
    nlohmann::ordered_json names = nlohmann::ordered_json::object();
    for (const auto& [name, cookie] : map) {
      nlohmann::ordered_json one = nlohmann::ordered_json::object();
      one["v"] = cookie.v;
      one["e"] = cookie.e ? nlohmann::ordered_json(*cookie.e) : nlohmann::ordered_json(nullptr);
      names[name] = std::move(one);
    }
    cookies[domain] = std::move(names);
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["token"] = s.token;
  j["cookies"] = std::move(cookies);
  // Values came through header and JSON checks; replace keeps a stray byte
  // from failing the whole write.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Saved> saved_from_json(std::string_view text) {
  // The false turns off exceptions, so bad text comes back as a discarded value.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Saved s;
  if (auto t = j.find("token"); t != j.end()) {
    if (!t->is_string()) return std::nullopt;
    s.token = t->get<std::string>();
  }
  if (auto c = j.find("cookies"); c != j.end()) {
    if (!c->is_object()) return std::nullopt;
    for (const auto& [domain, names] : c->items()) {
      // One malformed entry refuses the whole text, so a partly read session is never returned.
      // Missing "token" or "cookies" keys just leave their defaults.
      if (!names.is_object()) return std::nullopt;
      auto& map = s.cookies[domain];
      for (const auto& [name, cookie] : names.items()) {
        if (!cookie.is_object()) return std::nullopt;
        auto v = cookie.find("v");
        if (v == cookie.end() || !v->is_string()) return std::nullopt;
        Cookie out{v->get<std::string>(), std::nullopt};
        if (auto e = cookie.find("e"); e != cookie.end() && !e->is_null()) {
          // Accepts non-negative integers only; -1 or 1.5 refuses the text.
          if (!e->is_number_unsigned() && !(e->is_number_integer() && e->get<std::int64_t>() >= 0)) return std::nullopt;
          out.e = e->get<std::uint64_t>();
        }
        map[name] = std::move(out);
      }
    }
  }
  return s;
}

// Joining the pieces in order gives back the same bytes, which Store::load relies on. 2,500
// characters at 1,000 a piece give 1,000, 1,000 and 500. `chars` must be at least 1, or pos would
// never advance.
std::vector<std::string> split_pieces(std::string_view text, std::size_t chars) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string piece;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) append_utf8(piece, text, pos);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::optional<std::uint64_t> parse_piece_count(std::string_view text) {
  // from_chars takes no leading "+", so one is removed here; "++1" still fails.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end pointer check refuses trailing text such as "12a", which from_chars would read as 12.
  // Zero passes here and is refused by Store::load.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace net
