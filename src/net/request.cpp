/*
 * Turns a page's HTTP call into a checked record, and the answer into bytes for the page.
 * read_http_call tries a fast reader first and falls back to the JSON library's event parser; both
 * drive the same state machine, which has to report faults in the same words and order as the
 * document decoder. Further helpers check methods, headers and time limits. On the way back,
 * session tokens are cut out of headers and JSON bodies and a placeholder put in their place, and
 * the head is packed before the body behind a length prefix.
 */
#include "net/request.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace net {

namespace {

// The characters HTTP allows in a token, which is the form of both methods and header names.
// Space, colon, separators, control bytes and bytes beyond ASCII all fail.
bool tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Returns false in every case, so a reader can record the reason and leave in one statement. The
// reason is optional: a null pointer is skipped.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

bool read_string(const nlohmann::json& v, std::string& out, const char* key, std::string* why) {
  if (!v.is_string()) return fail(why, std::string(key) + " must be a string");
  out = v.get_ref<const std::string&>();
  return true;
}

// On a bad pair, the pairs before it are already in the output. decode then throws the whole
// record away, so the partial list is not seen.
bool read_headers(const nlohmann::json& v, HeaderList& out, std::string* why) {
  if (!v.is_array()) return fail(why, "headers must be an array");
  out.reserve(v.size());
  for (const auto& pair : v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(why, "headers must hold [name, value] string pairs");
    }
    out.emplace_back(pair[0].get_ref<const std::string&>(), pair[1].get_ref<const std::string&>());
  }
  return true;
}

// Null leaves the body unset, while an empty string sets an empty body. The text is kept in its
// encoded form; nothing is decoded here.
bool read_body(const nlohmann::json& v, std::optional<std::string>& out, std::string* why) {
  if (v.is_null()) return true;
  if (!v.is_string()) return fail(why, "bodyB64 must be a string or null");
  out = v.get_ref<const std::string&>();
  return true;
}

bool read_bool(const nlohmann::json& v, bool& out, std::string* why) {
  if (!v.is_boolean()) return fail(why, "credentials must be a boolean");
  out = v.get<bool>();
  return true;
}

bool read_timeout(const nlohmann::json& v, std::uint64_t& out, std::string* why) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  // The parser stores a plain 5 as unsigned, but a value built in code from a signed integer
  // arrives here. Negative numbers and fractions, even 5.0, are refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return fail(why, "timeoutMs must be an unsigned integer");
}

// A UTF-8 string as JSON, escaped as the JSON library writes it.
void json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass through as they are, so the input has to be valid UTF-8 already;
    // write_meta_json checks that before it calls this.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    // For a, newline, b the run "a" is written first, the run then restarts at index 2, and the
    // final append after the loop writes "b".
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Only a quick text search: the key may sit in a nested object or inside a value. take_body_token
// does the real lookup after parsing.
bool has_json_member_key(std::string_view body) { return body.find("\"_session\"") != std::string_view::npos; }

}  // namespace

namespace {

// Accepts a record as an object with named fields or as an array in fixed order. The order of the
// checks decides which fault is reported, and CallReader::req_error has to follow it.
std::optional<HttpReq> decode(const nlohmann::json& j, std::string* why) {
  HttpReq r;
  if (j.is_object()) {
    // All three are checked for presence before any is checked for type, so {"id":1} is reported
    // as missing method, not as a bad id. The lookups below also rely on it, as indexing a const
    // object needs the key to exist.
    for (const char* key : {"id", "method", "url"}) {
      if (!j.contains(key)) {
        fail(why, std::string("missing ") + key);
        return std::nullopt;
      }
    }
    if (!read_string(j["id"], r.id, "id", why) || !read_string(j["method"], r.method, "method", why) ||
        !read_string(j["url"], r.url, "url", why)) {
      return std::nullopt;
    }
    // An absent optional field keeps its default, but one that is present must have the right
    // type. Null is accepted only for bodyB64.
    if (auto it = j.find("headers"); it != j.end() && !read_headers(*it, r.headers, why)) return std::nullopt;
    if (auto it = j.find("bodyB64"); it != j.end() && !read_body(*it, r.body_b64, why)) return std::nullopt;
    if (auto it = j.find("credentials"); it != j.end() && !read_bool(*it, r.credentials, why)) return std::nullopt;
    if (auto it = j.find("timeoutMs"); it != j.end() && !read_timeout(*it, r.timeout_ms, why)) return std::nullopt;
    return r;
  }
  if (j.is_array()) {
    if (j.size() < 3) {
      fail(why, "the array form needs id, method and url");
      return std::nullopt;
    }
    if (j.size() > 7) {
      fail(why, "the array form has at most seven elements");
      return std::nullopt;
    }
    if (!read_string(j[0], r.id, "id", why) || !read_string(j[1], r.method, "method", why) ||
        !read_string(j[2], r.url, "url", why)) {
      return std::nullopt;
    }
    // Fields are found by position, so a later one needs those before it: credentials at index 5
    // requires headers at 3 and a body, possibly null, at 4.
    if (j.size() > 3 && !read_headers(j[3], r.headers, why)) return std::nullopt;
    if (j.size() > 4 && !read_body(j[4], r.body_b64, why)) return std::nullopt;
    if (j.size() > 5 && !read_bool(j[5], r.credentials, why)) return std::nullopt;
    if (j.size() > 6 && !read_timeout(j[6], r.timeout_ms, why)) return std::nullopt;
    return r;
  }
  fail(why, "must be an object or an array");
  return std::nullopt;
}

}  // namespace

base::Result<HttpReq> decode_http_req(const nlohmann::json& j) {
  std::string why;
  if (auto r = decode(j, &why)) return std::move(*r);
  return base::error(why);
}

namespace {

// The page's vlt_http argument text read event by event through nlohmann's
// own lexer and grammar (so exactly the texts its document parser takes are
// taken), with no document in between. Reading never stops early: text that
// is not JSON is refused as such whatever came before it. A repeated key
// keeps its last value, as in the document.
class CallReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(Kind::null); }
  bool boolean(bool v) {
    bool_ = v;
    return scalar(Kind::boolean);
  }
  bool number_integer(json::number_integer_t v) {
    int_ = v;
    return scalar(Kind::integer);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    uint_ = v;
    return scalar(Kind::unsigned_);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::other); }
  bool binary(json::binary_t&) { return scalar(Kind::other); }
  bool string(json::string_t& v) {
    // Points into the parser's own buffer, which is good only during this call. scalar copies what
    // it needs before returning.
    str_ = &v;
    return scalar(Kind::string);
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // Inside a value that is being skipped, keys mean nothing, and slot_ must not change.
    if (skip_ > 0) return true;
    slot_ = Slot::ignore;
    if (top() == Ctx::args && k == "req") slot_ = Slot::req;
    if (top() == Ctx::req) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        // The position in kFields is added to Slot::id: "url" has index 2, and two steps past id
        // is Slot::url. Both lists must stay in the same order.
        if (k == kFields[i]) slot_ = static_cast<Slot>(static_cast<int>(Slot::id) + static_cast<int>(i));
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // Takes precedence in result over whatever was read before the fault, so broken text is
    // refused as a whole.
    not_json_ = true;
    return false;
  }

  // Tells two kinds of failure apart: refused means the arguments themselves are unusable,
  // req_error means the record inside them has a bad field. Call it once, because the record is
  // moved out.
  HttpCallArgs result() {
    HttpCallArgs out;
    if (not_json_) {
      out.refused = "invalid arguments";
    } else if (!args_object_) {
      out.refused = "invalid arguments: expected an object";
    } else if (req_ == Req::missing) {
      out.refused = "invalid arguments: missing key req";
    } else if (req_ == Req::not_object) {
      out.refused = "invalid arguments: key req must be an object";
    } else {
      out.req_error = req_error();
      if (out.req_error.empty()) out.req = std::move(r_);
    }
    return out;
  }

 private:
  enum class Kind { null, boolean, integer, unsigned_, string, other };
  // The container being read at each depth. These four nest in exactly this order, which is why
  // ctx_ has room for four.
  enum class Ctx { args, req, headers, pair };
  // What the next value is; the record's fields in kFields' order.
  enum class Slot { top, ignore, req, id, method, url, headers, body, credentials, timeout, header_pair, pair_item };
  static constexpr std::array<std::string_view, 7> kFields = {"id",      "method",      "url",      "headers",
                                                              "bodyB64", "credentials", "timeoutMs"};
  // bad_item: headers is an array, but not of string pairs.
  enum class Field { absent, ok, bad, bad_item };
  enum class Req { missing, not_object, object };

  Ctx top() const { return ctx_[depth_ - 1]; }
  // Valid only for the slots from id to timeout; any other would index outside the array.
  Field& field(Slot s) { return fields_[static_cast<std::size_t>(static_cast<int>(s) - static_cast<int>(Slot::id))]; }

  // The slot of the value that begins now.
  Slot current() const {
    if (depth_ == 0) return Slot::top;
    if (top() == Ctx::headers) return Slot::header_pair;
    if (top() == Ctx::pair) return Slot::pair_item;
    return slot_;
  }

  bool open(bool object) {
    // Once a container is refused, only its depth is counted. For [[1]] under an unknown key,
    // skip_ goes 1, 2, 1, 0, and normal reading then resumes.
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    Slot s = current();
    if (s == Slot::top && object) {
      args_object_ = true;
      ctx_[depth_++] = Ctx::args;
    } else if (s == Slot::req && object) {
      req_ = Req::object;
      // A repeated req starts afresh, so fields and faults of the earlier one do not leak into the
      // last.
      r_ = HttpReq{};
      fields_.fill(Field::absent);
      ctx_[depth_++] = Ctx::req;
    } else if (s == Slot::headers && !object) {
      // Set back to ok even if an earlier headers value was bad, since the last one counts. A
      // faulty pair can still lower it to bad_item.
      field(s) = Field::ok;
      r_.headers.clear();
      ctx_[depth_++] = Ctx::headers;
    } else if (s == Slot::header_pair && !object) {
      pair_items_ = 0;
      ctx_[depth_++] = Ctx::pair;
    } else {
      refuse(s);
      skip_ = 1;  // read through, unused
    }
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (ctx_[--depth_] == Ctx::pair) {
      // Too few or too many items spoil the whole list. A good pair is added only while the list
      // is still ok, because result drops the record on any fault.
      if (pair_items_ != 2) {
        field(Slot::headers) = Field::bad_item;
      } else if (field(Slot::headers) == Field::ok) {
        r_.headers.emplace_back(name_, value_);
      }
    }
    return true;
  }

  // Records the fault and lets the reading go on. An ignored slot has no fault to record, so
  // unknown keys may hold values of any kind.
  void refuse(Slot s) {
    switch (s) {
      case Slot::top: args_object_ = false; break;
      case Slot::req: req_ = Req::not_object; break;
      case Slot::ignore: break;
      case Slot::header_pair:
      case Slot::pair_item: field(Slot::headers) = Field::bad_item; break;
      default: field(s) = Field::bad;
    }
  }

  bool take_string(std::string& to, Kind k) {
    if (k != Kind::string) return false;
    to = *str_;
    return true;
  }

  bool scalar(Kind k) {
    if (skip_ > 0) return true;
    Slot s = current();
    bool fits = false;
    switch (s) {
      case Slot::id: fits = take_string(r_.id, k); break;
      case Slot::method: fits = take_string(r_.method, k); break;
      case Slot::url: fits = take_string(r_.url, k); break;
      case Slot::body:
        if (k == Kind::null) r_.body_b64.reset();
        if (k == Kind::string) r_.body_b64 = *str_;
        fits = k == Kind::null || k == Kind::string;
        break;
      case Slot::credentials:
        if (k == Kind::boolean) r_.credentials = bool_;
        fits = k == Kind::boolean;
        break;
      case Slot::timeout:
        if (k == Kind::unsigned_) r_.timeout_ms = uint_;
        // A minus sign brings the number in as signed: -5 is refused, while -0 has the value 0 and
        // is taken.
        if (k == Kind::integer && int_ >= 0) r_.timeout_ms = static_cast<std::uint64_t>(int_);
        fits = k == Kind::unsigned_ || (k == Kind::integer && int_ >= 0);
        break;
      case Slot::pair_item:
        // A third item fails the pair when it closes.
        fits = pair_items_ >= 2 || take_string(pair_items_ == 0 ? name_ : value_, k);
        // Counts past two on purpose, so that close can tell three items from a proper pair.
        ++pair_items_;
        break;
      default: break;
    }
    if (!fits) {
      refuse(s);
    } else if (s >= Slot::id && s <= Slot::timeout) {
      // A good value clears an earlier fault under the same key: {"id":1,"id":"a"} ends as ok with
      // id "a".
      field(s) = Field::ok;
    }
    return true;
  }

  // The first fault, in the order the document decode looks for them.
  std::string req_error() {
    static constexpr std::pair<Slot, const char*> required[] = {
        {Slot::id, "id"}, {Slot::method, "method"}, {Slot::url, "url"}};
    for (auto [s, name] : required) {
      if (field(s) == Field::absent) return std::string("missing ") + name;
    }
    // A second pass, so that a missing field is reported before a field of the wrong type, as
    // decode does.
    for (auto [s, name] : required) {
      if (field(s) == Field::bad) return std::string(name) + " must be a string";
    }
    if (field(Slot::headers) == Field::bad) return "headers must be an array";
    if (field(Slot::headers) == Field::bad_item) return "headers must hold [name, value] string pairs";
    if (field(Slot::body) == Field::bad) return "bodyB64 must be a string or null";
    if (field(Slot::credentials) == Field::bad) return "credentials must be a boolean";
    if (field(Slot::timeout) == Field::bad) return "timeoutMs must be an unsigned integer";
    return "";
  }

  bool not_json_ = false;
  bool args_object_ = false;
  Req req_ = Req::missing;
  HttpReq r_;
  std::array<Field, kFields.size()> fields_{};
  std::array<Ctx, 4> ctx_{};
  std::size_t depth_ = 0;
  std::size_t skip_ = 0;
  Slot slot_ = Slot::ignore;
  int pair_items_ = 0;
  std::string name_, value_;
  bool bool_ = false;
  json::number_integer_t int_ = 0;
  json::number_unsigned_t uint_ = 0;
  json::string_t* str_ = nullptr;
};

// The common shape of a record read without nlohmann's lexer, which costs
// about a hundred instructions a byte: plain ASCII strings without escapes,
// small integers, literals. It feeds the same events to the reader and gives
// up (false) at anything else, valid or not, and the text is read again the
// full way: so it never takes or refuses a text differently.
class PlainReader {
 public:
  PlainReader(std::string_view text, CallReader& to) : p_(text.data()), end_(text.data() + text.size()), to_(to) {}

  // True only if the whole text was one value with nothing but white space after it. On false, the
  // reader may hold half a record and must be thrown away.
  bool read() {
    if (!value()) return false;
    space();
    return p_ == end_;
  }

 private:
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Into text_; false at an escape, a control byte or a byte beyond ASCII.
  bool string() {
    // Steps over the opening quote, which the caller has already seen.
    const char* start = ++p_;
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        text_.assign(start, p_);
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  bool number() {
    bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    std::uint64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
    std::size_t n = static_cast<std::size_t>(p_ - digits);
    // At most 18 digits cannot overflow; fractions, exponents and leading
    // zeros go the full way.
    if (n == 0 || n > 18 || (n > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    // The sign decides the event, as in the library's lexer. The largest accepted value, eighteen
    // nines, is below the signed 64-bit limit, so the negation cannot overflow.
    return negative ? to_.number_integer(-static_cast<std::int64_t>(v)) : to_.number_unsigned(v);
  }

  bool value() {
    // Limits the recursion through object and array. Deeper text goes the full way; the counter is
    // not wound back then, as the reader has given up.
    if (++depth_ > 64) return false;
    space();
    if (p_ == end_) return false;
    bool ok = false;
    switch (*p_) {
      case '{': ok = object(); break;
      case '[': ok = array(); break;
      case '"': ok = string() && to_.string(text_); break;
      case 't': ok = literal("true") && to_.boolean(true); break;
      case 'f': ok = literal("false") && to_.boolean(false); break;
      case 'n': ok = literal("null") && to_.null(); break;
      default: ok = (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) && number();
    }
    --depth_;
    return ok;
  }

  bool object() {
    ++p_;
    // The size is not known yet; the maximum value is the library's mark for that, and the reader
    // ignores it.
    to_.start_object(static_cast<std::size_t>(-1));
    space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return to_.end_object();
    }
    while (true) {
      space();
      // After a comma another key must follow, so {"a":1,} fails here and is left to the full
      // parser to refuse.
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      // The key shares text_ with the string values, so the reader must settle the slot before
      // value overwrites it.
      to_.key(text_);
      space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value()) return false;
      space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return to_.end_object();
      }
      if (*p_++ != ',') return false;
    }
  }

  bool array() {
    ++p_;
    to_.start_array(static_cast<std::size_t>(-1));
    space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return to_.end_array();
    }
    while (true) {
      // A comma right before the closing bracket ends here too, because no value begins with a
      // bracket that closes.
      if (!value()) return false;
      space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return to_.end_array();
      }
      if (*p_++ != ',') return false;
    }
  }

  const char* p_;
  const char* end_;
  CallReader& to_;
  std::string text_;
  int depth_ = 0;
};

}  // namespace

HttpCallArgs read_http_call(std::string_view text) {
  {
    CallReader reader;
    if (PlainReader(text, reader).read()) return reader.result();
  }
  // A fresh reader, since the first may have been fed part of the text. The parser's return value
  // is not needed: a syntax error is noted through parse_error.
  CallReader reader;
  nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
  return reader.result();
}

namespace {

void write_meta_json(std::string& out, const Meta& m) {
  bool plain = base::utf8_valid(m.status_text);
  // One invalid name or value sends the whole head through the library, because json_string copies
  // high bytes unchecked.
  for (const auto& [name, value] : m.headers) plain = plain && base::utf8_valid(name) && base::utf8_valid(value);
  if (!plain) {
    // Bytes that are not UTF-8: the JSON library, which replaces them.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["status"] = m.status;
    j["statusText"] = m.status_text;
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    // Each header becomes a two-element array, not an object member, because headers was created
    // as an array. The ordered type keeps the keys in the same order as the direct path.
    for (const auto& [name, value] : m.headers) headers.push_back({name, value});
    j["headers"] = std::move(headers);
    out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return;
  }
  // The common case, written directly: it runs once per answer.
  out.clear();
  // Only a guess to save reallocations: three headers and "OK" reserve 64 + 2 + 144 = 210 bytes,
  // and the string still grows if that is short.
  out.reserve(64 + m.status_text.size() + m.headers.size() * 48);
  out += "{\"status\":";
  out += std::to_string(m.status);
  out += ",\"statusText\":";
  json_string(out, m.status_text);
  out += ",\"headers\":[";
  for (std::size_t i = 0; i < m.headers.size(); ++i) {
    if (i) out += ',';
    out += '[';
    json_string(out, m.headers[i].first);
    out += ',';
    json_string(out, m.headers[i].second);
    out += ']';
  }
  out += "]}";
}

}  // namespace

std::string meta_json(const Meta& m) {
  std::string out;
  write_meta_json(out, m);
  return out;
}

// Appends to the buffer without clearing it: four bytes of length, lowest first, then the JSON.
// The body is not written here; the hint only reserves room for it.
void pack_head(const Meta& m, std::vector<std::uint8_t>& out, std::size_t body_hint) {
  // One buffer per thread: the head is written once per answer, on the
  // transfer thread.
  thread_local std::string head;
  write_meta_json(head, m);
  auto n = static_cast<std::uint32_t>(head.size());
  out.reserve(out.size() + 4 + head.size() + body_hint);
  // A head of 300 bytes is 0x12C, so the prefix is 2C 01 00 00. The reader finds the body at 4
  // plus that length.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((n >> (8 * i)) & 0xFF));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  out.insert(out.end(), bytes, bytes + head.size());
}

std::vector<std::uint8_t> pack(const Meta& m, std::string_view body) {
  std::vector<std::uint8_t> out;
  pack_head(m, out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Unlisted codes, such as 306 or 599, give an empty text, so callers must not expect a phrase
    // for each status.
    default: return "";
  }
}

// Makes "get" into "GET", and refuses an empty method or one with a space or line break in it,
// which could otherwise alter the request line.
std::optional<std::string> method_token(std::string_view method) {
  if (method.empty()) return std::nullopt;
  std::string out(method);
  for (char& c : out) {
    if (!tchar(static_cast<unsigned char>(c))) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Zero stands for the default of a minute. Other values are held between one second and ten
// minutes: 500 becomes 1000, and 900000 becomes 600000.
std::uint64_t effective_timeout_ms(std::uint64_t t) {
  if (t == 0) return 60'000;
  return std::clamp<std::uint64_t>(t, 1'000, 600'000);
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return tchar(static_cast<unsigned char>(c)); });
}

// An empty value passes. Carriage return and line feed fail, so a value cannot start a further
// header line; bytes from 0x80 up are let through.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

HeaderList filter_request_headers(HeaderList page, bool* asks_token) {
  static constexpr std::string_view dropped[] = {
      "host", "content-length", "cookie", "cookie2", "origin", "referer", "connection", "accept-encoding",
      "user-agent", "te", "upgrade", "transfer-encoding", "x-session-token", "proxy-authorization",
      "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest"};
  if (asks_token) *asks_token = false;
  HeaderList out;
  out.reserve(page.size());
  for (auto& [name, value] : page) {
    std::string lower = base::ascii_lower(name);
    // Noted before the header is dropped: the caller learns that the page asked for the token, but
    // the page's own value goes no further.
    if (lower == "x-session-token" && asks_token) *asks_token = true;
    if (std::find(std::begin(dropped), std::end(dropped), lower) != std::end(dropped)) continue;
    // Catches the rest of both families by prefix, for instance sec-ch-ua, which the list does not
    // name.
    if (lower.starts_with("proxy-") || lower.starts_with("sec-")) continue;
    // Invalid headers are left out silently and the others still go. The check has to come before
    // the move below, which empties both strings.
    if (!valid_header_name(name) || !valid_header_value(value)) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Needs the slash on both sides: /api/v2/barong/identity matches, a path that ends in /barong does
// not.
bool identity_path(std::string_view path) { return path.find("/barong/") != std::string_view::npos; }

// Splits the answer's headers into those for the page, the cookies for the jar and the token.
// Names are compared in lower case only, so they must arrive that way.
AnswerHeaders filter_answer_headers(HeaderList received, bool credentials, bool identity) {
  AnswerHeaders a;
  a.passed.reserve(received.size());
  for (auto& [name, value] : received) {
    // Stricter than for requests: a value with any byte above 0x7E drops its header, whichever it
    // is.
    bool clean = std::all_of(value.begin(), value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (!clean) continue;
    if (name == "set-cookie") {
      // Cookies are kept only for requests with credentials, and in neither case does the page see
      // the header.
      if (credentials) a.set_cookies.push_back(std::move(value));
      continue;
    }
    if (name == "set-cookie2" || name == "transfer-encoding" || name == "connection" || name == "content-encoding" ||
        name == "content-length" || name == "keep-alive") {
      continue;
    }
    if (name == "x-session-token") {
      if (!value.empty() && identity) {
        a.token = std::move(value);
        // The page still sees that a token came, but gets a placeholder as its value. An empty
        // token, or one from a path that is not an identity path, is dropped with its header.
        a.passed.emplace_back(std::move(name), "keychain");
      }
      continue;
    }
    if (name == "content-type" && value.find("json") != std::string::npos) a.json = true;
    a.passed.emplace_back(std::move(name), std::move(value));
  }
  return a;
}

// Cuts a top-level _session string out of a JSON body and returns it. The body is rewritten only
// on that path; every early return leaves it as it came.
std::optional<std::string> take_body_token(std::string& body, bool json_flag, bool* too_deep) {
  if (too_deep) *too_deep = false;
  // The quoted key alone is 10 characters, so a shorter body cannot hold it. These cheap tests
  // spare most answers the parse.
  if (body.size() < 10 || body.size() > 262'143) return std::nullopt;
  if (!json_flag && body[0] != '{') return std::nullopt;
  if (!has_json_member_key(body)) return std::nullopt;
  // Writing the text back recurses once per level: a body nested a hundred
  // thousand deep would run the thread out of stack.
  bool deep = false;
  auto depth_check = [&deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > max_json_depth) deep = true;
    // Once deep is set, each later callback returns false as well, so the parser keeps no more
    // values. The flag tells this apart from ordinary bad JSON.
    return !deep;
  };
  auto j = nlohmann::json::parse(body, depth_check, false);
  if (deep) {
    if (too_deep) *too_deep = true;
    return std::nullopt;
  }
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("_session");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string token = it->get<std::string>();
  // An empty token is no token: the body keeps its empty field, and the caller has nothing to
  // store.
  if (token.empty()) return std::nullopt;
  *it = "keychain";
  // The parser only accepts valid UTF-8, so writing cannot meet a bad byte;
  // replace keeps that true whatever happens, and the token never goes back.
  body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The body now holds the re-written document: white space between tokens is gone and the keys
  // are in sorted order, so its length may differ from before.
  return token;
}

}  // namespace net
