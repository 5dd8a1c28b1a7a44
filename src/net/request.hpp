#pragma once
// The pure parts of the native request command: the page's request record,
// the header rules in both directions, and the binary reply.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace net {

struct HttpReq {
  std::string id;
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body_b64;
  bool credentials = false;
  std::uint64_t timeout_ms = 0;
};

// Decodes the page's record, as an object or as an array of up to seven
// elements in field order. The error names the problem.
base::Result<HttpReq> decode_http_req(const nlohmann::json& j);

// A page's vlt_http arguments as the JSON text it sent, {"req": {...}}, read
// straight into the record without building a document. The same texts are
// taken and refused as by parsing the text, checking the arguments as the
// command table does, then decode_http_req on "req": `refused` is the text
// the call is refused with ("invalid arguments" when it is not JSON, then
// "invalid arguments: ..." for the argument object); otherwise `req_error`
// says why "req" does not decode, or is empty and `req` holds the record.
struct HttpCallArgs {
  std::string refused;
  std::string req_error;
  HttpReq req;
};
HttpCallArgs read_http_call(std::string_view text);

struct Meta {
  std::uint16_t status = 0;
  std::string status_text;
  HeaderList headers;
};

// Compact JSON with the keys status, statusText, headers in that order.
std::string meta_json(const Meta& m);
// 4-byte little-endian length of the Meta JSON, the JSON, then the body.
std::vector<std::uint8_t> pack(const Meta& m, std::string_view body);
// The same without the body, appended to `out`, with room reserved for
// `body_hint` more bytes; the body then goes straight after it.
void pack_head(const Meta& m, std::vector<std::uint8_t>& out, std::size_t body_hint = 0);

// Standard reason phrase of a status code; "" for a code without one.
std::string_view reason_phrase(int status);

// ASCII-uppercased method when it is a valid token; nothing otherwise.
std::optional<std::string> method_token(std::string_view method);

// 0 gives 60 s; others are kept within 1 s to 600 s.
std::uint64_t effective_timeout_ms(std::uint64_t timeout_ms);

bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// Request headers as the page set them, minus those a page may not set or
// that are malformed. `asks_token` reports a "x-session-token" placeholder.
HeaderList filter_request_headers(HeaderList page, bool* asks_token);

// The identity service's API: "/barong/" anywhere in the URL's path (as
// it is sent, after dot segments are resolved).
bool identity_path(std::string_view path);

// The answer headers after the rules: what the page sees, the Set-Cookie
// values to take (only when credentialed), and a token from the head (only on
// an identity path).
struct AnswerHeaders {
  HeaderList passed;
  std::vector<std::string> set_cookies;
  std::optional<std::string> token;
  bool json = false;  // a passed content-type holds "json"
};
AnswerHeaders filter_answer_headers(HeaderList received, bool credentials, bool identity);

// Takes a token out of an identity answer's JSON body: when the body is an
// object with a non-empty string `_session`, returns it and rewrites the body
// (compact, keys sorted) with "keychain" in its place. A body nested deeper
// than max_json_depth is not read: nothing is taken and *too_deep is set.
inline constexpr int max_json_depth = 256;
std::optional<std::string> take_body_token(std::string& body, bool json_flag, bool* too_deep = nullptr);

}  // namespace net
