// The request record, header rules, body token and the binary reply.
#include "net/request.hpp"
#include "base/crypto.hpp"
#include "lib/dispatch_command.hpp"
#include "platform/page_channel.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

// The object form goes by name and ignores members it does not know. The array form goes by
// position: id, method, url, headers, body, credentials, timeout.
TEST(HttpReq, ObjectAndArrayForms) {
  auto full = net::decode_http_req(json::parse(
      R"({"id":"7","method":"post","url":"https://api.veltra.ee/x","headers":[["A","1"],["A","2"]],
          "bodyB64":"aGk=","credentials":true,"timeoutMs":500,"extra":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "7");
  EXPECT_EQ(full->method, "post");
  EXPECT_EQ(full->headers, (net::HeaderList{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(full->body_b64, "aGk=");
  EXPECT_TRUE(full->credentials);
  EXPECT_EQ(full->timeout_ms, 500u);

  // The first three places are required, and the rest may be left off the end.
  auto defaults = net::decode_http_req(json::parse(R"(["1","GET","https://api.veltra.ee/"])"));
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->headers.empty());
  EXPECT_FALSE(defaults->body_b64);
  EXPECT_FALSE(defaults->credentials);
  // Zero means that no timeout was given; effective_timeout_ms later turns it into 60,000.
  EXPECT_EQ(defaults->timeout_ms, 0u);

  // A null holds the place of the body, so that later places can be given without one. The timeout
  // of 9 is kept as sent, since raising it to the lower bound is not the decoder's work.
  auto array = net::decode_http_req(json::parse(R"(["1","GET","u",[["a","b"]],null,true,9])"));
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->credentials);
  EXPECT_EQ(array->timeout_ms, 9u);
}

TEST(HttpReq, RefusesWhatDoesNotDecode) {
  const char* bad[] = {
      R"({"method":"GET","url":"u"})",
      R"({"id":"1","url":"u"})",
      R"({"id":1,"method":"GET","url":"u"})",
      R"({"id":"1","method":"GET","url":"u","headers":[["a"]]})",
      R"({"id":"1","method":"GET","url":"u","headers":[["a",1]]})",
      R"({"id":"1","method":"GET","url":"u","headers":null})",
      R"({"id":"1","method":"GET","url":"u","bodyB64":5})",
      R"({"id":"1","method":"GET","url":"u","credentials":"yes"})",
      R"({"id":"1","method":"GET","url":"u","timeoutMs":-1})",
      R"({"id":"1","method":"GET","url":"u","timeoutMs":1.5})",
      R"(["1","GET"])",
      R"(["1","GET","u",[],null,false,0,"more"])",
      R"("text")",
      R"(null)",
  };
  for (const char* text : bad) {
    // Each text is valid JSON, so the parse succeeds and it is the decoder that has to refuse.
    // Values are not converted: a numeric id, a "yes" for a flag and a fractional timeout all
    // fail.
    auto r = net::decode_http_req(json::parse(text));
    EXPECT_FALSE(r) << text;
    EXPECT_FALSE(r.error().empty()) << text;
  }
}

namespace {

// The road the argument text took before it was read directly: parsed into a
// document, checked by the command table, then decoded.
net::HttpCallArgs through_document(std::string_view text) {
  // Two separate texts report failure: refused for the arguments as a whole, req_error for the
  // record inside them. Each stage returns before the next one starts, so an early refusal leaves
  // the later text untouched.
  net::HttpCallArgs out;
  auto args = platform::call_args(text);
  if (auto* refusal = std::get_if<platform::Refusal>(&args)) {
    out.refused = refusal->text;
    return out;
  }
  const auto& j = std::get<json>(args);
  // The lookup result is dereferenced straight away, so the command table must hold an entry for
  // vlt_http. An empty string from the check means that the arguments are accepted.
  out.refused = check_command_args(*find_command("vlt_http"), j);
  if (!out.refused.empty()) return out;
  // On a const document operator[] must not be given a missing key. The check above has to come
  // first, because it turns away arguments without a req.
  auto req = net::decode_http_req(j["req"]);
  if (req) out.req = *req;
  out.req_error = req.error();
  return out;
}

// Reads one text by both ways and demands the same verdict, the same words and, for an accepted
// record, the same fields.
void expect_same_reading(std::string_view text) {
  auto want = through_document(text);
  auto got = net::read_http_call(text);
  // Some texts hold 40,000 brackets, and a failure message should not print them all.
  std::string shown = text.size() > 200 ? std::string(text.substr(0, 200)) + "..." : std::string(text);
  // A failed assertion leaves this helper but not the calling test, so the loops go on to the next
  // text.
  ASSERT_EQ(got.refused, want.refused) << shown;
  ASSERT_EQ(got.req_error, want.req_error) << shown;
  // Once both ways refuse with the same words, the fields carry no meaning and may differ between
  // them.
  if (!want.refused.empty() || !want.req_error.empty()) return;
  EXPECT_EQ(got.req.id, want.req.id) << shown;
  EXPECT_EQ(got.req.method, want.req.method) << shown;
  EXPECT_EQ(got.req.url, want.req.url) << shown;
  EXPECT_EQ(got.req.headers, want.req.headers) << shown;
  EXPECT_EQ(got.req.body_b64, want.req.body_b64) << shown;
  EXPECT_EQ(got.req.credentials, want.req.credentials) << shown;
  EXPECT_EQ(got.req.timeout_ms, want.req.timeout_ms) << shown;
}

// Builds a call whose record is still open after the url. The added fields must therefore be empty
// or begin with a comma, and the two closing braces end the record and the arguments. A second
// "id" passed here comes after the first, which is how repeated keys are tested.
std::string with_req(std::string_view fields) {
  return std::string(R"({"req":{"id":"1","method":"GET","url":"https://api.veltra.ee/v2/time")") + std::string(fields) +
         "}}";
}

}  // namespace

TEST(HttpCallText, ReadsWhatTheDocumentRoadRead) {
  // This record is held against written-out values, not against the other way of reading, so a
  // mistake common to both would still show. The unknown members, nested ones included, must be
  // passed over.
  auto full = net::read_http_call(
      R"({"req":{"id":"7","method":"post","url":"https://api.veltra.ee/x?a=1","headers":[["A","1"],["A","2"]],)"
      R"("bodyB64":"aGk=","credentials":true,"timeoutMs":500,"extra":{"deep":[1,[2]]}},"other":[null]})");
  ASSERT_EQ(full.refused, "");
  ASSERT_EQ(full.req_error, "");
  EXPECT_EQ(full.req.id, "7");
  EXPECT_EQ(full.req.method, "post");
  EXPECT_EQ(full.req.url, "https://api.veltra.ee/x?a=1");
  EXPECT_EQ(full.req.headers, (net::HeaderList{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(full.req.body_b64, "aGk=");
  EXPECT_TRUE(full.req.credentials);
  EXPECT_EQ(full.req.timeout_ms, 500u);

  // Twenty thousand arrays inside one another. As the value of an unused member it must be skipped
  // without harm, so a reader that calls itself once per level would risk running out of stack.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  const std::string cases[] = {
      // Accepted, in every form the document road took.
      with_req(""),
      with_req(R"(,"headers":[],"bodyB64":null,"credentials":false,"timeoutMs":0)"),
      with_req(R"(,"timeoutMs":-0)"),
      with_req(R"(,"timeoutMs":18446744073709551615)"),
      with_req(R"(,"headers":[["X-Caf\u00e9","\ud83d\ude00"],["a\"b","c\\d\n"]])"),
      with_req(R"(,"id":"2","id":"3")"),                                     // the last of a repeated key
      with_req(R"(,"headers":[1],"headers":[["a","b"]])"),                   // a bad value then a good one
      with_req(R"(,"bodyB64":"eA==","bodyB64":null)"),
      R"({"x":1,"req":{"id":"0"},"req":{"id":"1","method":"GET","url":"u"}})",
      R"({"r\u0065q":{"\u0069d":"1","method":"GET","url":"u"}})",
      "\xEF\xBB\xBF" + with_req("") + " \n\t\r",                            // a byte order mark and white space
      with_req(R"(,"unused":)" + deep),
      R"({"unused":)" + deep + R"(,"req":{"id":"1","method":"GET","url":"u"}})",
      // The record refused, with the first fault the document decode named.
      R"({"req":{}})",
      R"({"req":{"method":"GET","url":"u"}})",
      R"({"req":{"id":"1","url":"u"}})",
      R"({"req":{"id":"1","method":"GET"}})",
      R"({"req":{"id\u0000":"1","method":"GET","url":"u"}})",
      R"({"req":{"id":1,"method":2,"url":"u"}})",
      R"({"req":{"id":"1","method":null,"url":[]}})",
      R"({"req":{"url":{},"id":"1"}})",
      with_req(R"(,"headers":null)"),
      with_req(R"(,"headers":{"a":"b"})"),
      with_req(R"(,"headers":"a: b")"),
      with_req(R"(,"headers":[["a"]])"),
      with_req(R"(,"headers":[[]])"),
      with_req(R"(,"headers":[["a","b","c"]])"),
      with_req(R"(,"headers":[["a",1]])"),
      with_req(R"(,"headers":[["a",["b"]]])"),
      with_req(R"(,"headers":[["a","b"],1])"),
      with_req(R"(,"headers":[["a","b"],{"0":"a","1":"b"}])"),
      with_req(R"(,"headers":[["a","b"]],"headers":7)"),
      with_req(R"(,"bodyB64":5)"),
      with_req(R"(,"bodyB64":["aGk="])"),
      with_req(R"(,"credentials":"yes")"),
      with_req(R"(,"credentials":1)"),
      with_req(R"(,"credentials":null)"),
      with_req(R"(,"timeoutMs":-1)"),
      with_req(R"(,"timeoutMs":1.5)"),
      with_req(R"(,"timeoutMs":1e3)"),
      with_req(R"(,"timeoutMs":18446744073709551616)"),
      with_req(R"(,"timeoutMs":"500")"),
      with_req(R"(,"timeoutMs":1,"credentials":0,"bodyB64":0,"headers":0)"),  // several faults: the first in order
      with_req(R"(,"id":7)"),
      // The arguments themselves refused.
      "null", "[]", R"("req")", "5", "{}", R"({"Req":{}})", R"({"req":null})", R"({"req":"x"})",
      R"({"req":["1","GET","https://api.veltra.ee/"]})", R"({"req":{"id":"1","method":"GET","url":"u"},"req":[]})",
      // Not JSON: refused as such whatever else is wrong.
      "", " ", "{", R"({"req":{}})" "x", R"({"req":{}} {})", R"({"req":{},})", R"({'req':{}})",
      R"({"req":{/* c */}})", R"({"req":{"id":NaN}})", with_req(R"(,"timeoutMs":1e400)"),
      with_req(R"(,"timeoutMs":01)"), with_req(R"(,"timeoutMs":+1)"), R"({"req":{"id":"\x"}})",
      "{\"req\":{\"id\":\"a\tb\"}}", "{\"req\":{\"id\":\"\xFF\"}}", "{\"req\":{\"id\":\"\xC0\xAF\"}}",
      R"({"req":{"id":"\ud800"}})", R"({"req":{"id":"\udc00x"}})", R"({"req":{"id":1},"x":1e400})",
      std::string(R"({"req":{"id":"1")") + '\0' + "}}", "{\"x\":" + deep.substr(1),
  };
  // Points the rows pin down: the last of a repeated key wins, even over a faulty earlier one. A
  // timeout may reach 18446744073709551615, the largest 64-bit value, and one more is refused.
  // Text that is not JSON outranks any fault in the record: a numeric id followed by 1e400 is
  // refused for the number, so the direct reader cannot settle on a fault before it has seen the
  // end.
  for (const auto& text : cases) expect_same_reading(text);
}

TEST(HttpCallText, EveryDamagedRecordReadAsTheDocumentRoadReadIt) {
  // Each record cut short and damaged at every byte: whatever the document
  // road refused stays refused, with the same words.
  const std::string records[] = {
      R"({"req":{"id":"b7","method":"GET","url":"https://api.veltra.ee/api/v2/time","headers":[["Accept","application/json"],["X-Account-Id","1"]],"credentials":true}})",
      R"({"req":{"id":"9","method":"POST","url":"u","bodyB64":"eyJhIjoxfQ==","timeoutMs":2500,"x":[{"y":null}]}})",
  };
  // Mostly characters with a meaning in JSON, so that a change tends to alter the structure and
  // not just a letter. The last one is a byte that is never valid in UTF-8.
  const char replacements[] = {'"', '1', '[', ']', '{', '}', ',', ':', 'n', '\\', ' ', '-', 'e', '\xFF'};
  for (const auto& record : records) {
    // The bound includes the size itself, so the last round reads the record whole and undamaged.
    for (std::size_t i = 0; i <= record.size(); ++i) {
      expect_same_reading(std::string_view(record).substr(0, i));
      // The full length has no byte to remove or replace; going on would index past the last
      // character.
      if (i == record.size()) break;
      std::string cut = record;
      cut.erase(i, 1);
      expect_same_reading(cut);
      for (char c : replacements) {
        std::string changed = record;
        changed[i] = c;
        expect_same_reading(changed);
        // The byte at this place has already been replaced, so now the new character stands there
        // twice. With '[' at the start, the record first begins with one bracket and then with
        // two. Together with the shortened and the cut text, this makes thirty readings per byte.
        changed.insert(i, 1, c);
        expect_same_reading(changed);
      }
    }
  }
}

TEST(Base64, StrictPaddedStandard) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGk/", std::string("hi?")},
      {"YQ==", "a"},
      {"YWJj", "abc"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"aGk", std::nullopt},
      {"YQ", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ=a", std::nullopt},
      {"YQ==YQ==", std::nullopt},
      {"aGk-", std::nullopt},
      {"aG_k", std::nullopt},
      {"aG k", std::nullopt},
      {"YR==", std::nullopt},  // stray bits under the padding
  };
  // The length must be a multiple of four, padding may stand only at the end, and the URL alphabet
  // with - and _ is refused. In YR== the R is 17, binary 010001. One byte uses just its upper two
  // bits, so the lower four must be zero; Q, which is 010000, is the one accepted spelling of "a".
  for (const auto& [text, want] : cases) EXPECT_EQ(base::decode_base64(text), want) << text;
}

TEST(Method, TokensUppercased) {
  EXPECT_EQ(net::method_token("get"), "GET");
  EXPECT_EQ(net::method_token("Patch"), "PATCH");
  EXPECT_EQ(net::method_token("X-CUSTOM!"), "X-CUSTOM!");
  // A token takes no space, line end, bracket or letter beyond ASCII. Refusing the line end
  // matters most, as it would break the request line. An empty method is refused too, not replaced
  // by a default.
  for (const char* bad : {"", "GE T", "GET\n", "G(ET)", "GÉT"}) EXPECT_FALSE(net::method_token(bad)) << bad;
}

TEST(Timeout, Bounds) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 60'000}, {1, 1'000}, {500, 1'000}, {1'000, 1'000}, {30'000, 30'000}, {600'000, 600'000}, {10'000'000, 600'000}};
  // Zero gets the default of 60,000, not the lower bound. Any other value is moved into the range
  // from 1,000 to 600,000, so 1 becomes 1,000 and 10,000,000 becomes 600,000.
  for (auto [in, out] : cases) EXPECT_EQ(net::effective_timeout_ms(in), out) << in;
}

TEST(RequestHeaders, DropsForbiddenAndMalformed) {
  // Names are matched without regard to case, and whole families go by their prefix:
  // Proxy-Authorization and PROXY-Foo, Sec-Fetch-Site and sec-ch-ua. A value with a line break is
  // dropped as well, because it would begin a header line of its own.
  net::HeaderList page = {
      {"Host", "x"}, {"Content-Length", "5"}, {"Cookie", "a=b"}, {"cookie2", "x"}, {"Origin", "vlt://localhost"},
      {"Referer", "x"}, {"Connection", "close"}, {"Accept-Encoding", "zstd"}, {"User-Agent", "x"}, {"TE", "x"},
      {"Upgrade", "x"}, {"Transfer-Encoding", "chunked"}, {"X-Session-Token", "keychain"},
      {"Proxy-Authorization", "x"}, {"PROXY-Foo", "x"}, {"Sec-Fetch-Site", "x"}, {"sec-ch-ua", "x"},
      {"Bad Name", "x"}, {"X-Bad-Value", "a\r\nb"}, {"X-Nul", std::string("a\0b", 3)},
      {"Content-Type", "application/json"}, {"X-Account-Id", "12"}, {"X-Repeat", "1"}, {"X-Repeat", "2"},
      {"X-Empty", ""}, {"X-Tab", "a\tb"}, {"X-Latin", "caf\xc3\xa9"},
  };
  bool asks = false;
  auto out = net::filter_request_headers(page, &asks);
  // The session header itself is not passed on; its presence is reported through the flag instead.
  EXPECT_TRUE(asks);
  // What is kept stays in its order, with repeats, and an empty value, a tab and UTF-8 text all
  // pass.
  EXPECT_EQ(out, (net::HeaderList{{"Content-Type", "application/json"}, {"X-Account-Id", "12"}, {"X-Repeat", "1"},
                                  {"X-Repeat", "2"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}, {"X-Latin", "caf\xc3\xa9"}}));
  net::filter_request_headers({{"Accept", "*/*"}}, &asks);
  // The flag is still true from the first call, so this proves that it is written on every call
  // and not merely set when the header turns up.
  EXPECT_FALSE(asks);
}

TEST(AnswerHeaders, Rules) {
  net::HeaderList got = {
      {"content-type", "application/json; charset=utf-8"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"},
      {"set-cookie", "c=caf\xc3\xa9"}, {"x-odd", "caf\xc3\xa9"}, {"x-ctl", "a\x01"}, {"x-tab", "a\tb"},
      {"set-cookie2", "x"}, {"transfer-encoding", "chunked"}, {"connection", "keep-alive"},
      {"content-encoding", "br"}, {"content-length", "10"}, {"keep-alive", "timeout=5"},
      {"x-session-token", "tok"}, {"x-repeat", "1"}, {"x-repeat", "2"},
  };
  auto a = net::filter_answer_headers(got, true, true);
  // The page sees "keychain" in place of the token, while the real value comes back separately in
  // a.token. Headers about the transfer, such as the encoding and the length, are gone. A value
  // beyond ASCII is dropped here, though the request filter lets one through.
  EXPECT_EQ(a.passed, (net::HeaderList{{"content-type", "application/json; charset=utf-8"}, {"x-tab", "a\tb"},
                                       {"x-session-token", "keychain"}, {"x-repeat", "1"}, {"x-repeat", "2"}}));
  // Cookies are taken out of the passed headers into a list of their own. The third is missing
  // because its value is not plain ASCII.
  EXPECT_EQ(a.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(a.token, "tok");
  EXPECT_TRUE(a.json);

  // With both flags off, neither cookies nor token are handed back, and the token header is left
  // out entirely instead of being masked.
  auto plain = net::filter_answer_headers(got, false, false);
  EXPECT_TRUE(plain.set_cookies.empty());
  EXPECT_FALSE(plain.token);
  for (const auto& h : plain.passed) EXPECT_NE(h.first, "x-session-token");

  // An empty token counts as none: nothing to keep and no "keychain" for the page, which would
  // otherwise believe that a token is held.
  auto empty_token = net::filter_answer_headers({{"x-session-token", ""}}, true, true);
  EXPECT_FALSE(empty_token.token);
  EXPECT_TRUE(empty_token.passed.empty());
  // The type text/JSON does not count as JSON, unlike application/json with a charset behind it.
  EXPECT_FALSE(net::filter_answer_headers({{"content-type", "text/JSON"}}, false, false).json);
}

TEST(BodyToken, RewritesCompactSorted) {
  struct Case {
    std::string body;
    bool json_flag;
    std::optional<std::string> token;
    // The expected body after the call. When a token is taken, the body is written anew without
    // spaces and with keys sorted at every level; otherwise it must stay the same byte for byte,
    // leading space included.
    std::string after;
  };
  const Case cases[] = {
      {R"({ "z": 1, "_session": "tok", "a": {"y": 2, "b": [1, {"d":1,"c":2}]} })", true, "tok",
       R"({"_session":"keychain","a":{"b":[1,{"c":2,"d":1}],"y":2},"z":1})"},
      {R"({"_session":"tok","name":"Zoë"})", false, "tok", R"({"_session":"keychain","name":"Zoë"})"},
      {R"( {"_session":"tok"})", false, std::nullopt, R"( {"_session":"tok"})"},  // no JSON flag, no "{" first
      {R"( {"_session":"tok"})", true, "tok", R"({"_session":"keychain"})"},
      {R"({"_session":""})", true, std::nullopt, R"({"_session":""})"},
      {R"({"_session":5,"x":1})", true, std::nullopt, R"({"_session":5,"x":1})"},
      {R"({"session":"tok","x":1})", true, std::nullopt, R"({"session":"tok","x":1})"},
      {R"(["_session","tok"])", true, std::nullopt, R"(["_session","tok"])"},
      {R"({"_session":"tok")", true, std::nullopt, R"({"_session":"tok")"},
      {R"({"a":1})", true, std::nullopt, R"({"a":1})"},  // shorter than ten bytes
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    // The body is changed in place, so the call works on a copy and c.body remains for the
    // message. Without the JSON flag, a body is still searched if its very first byte is an
    // opening brace, which is why the row with a leading space yields nothing there but gives the
    // token when the flag is set.
    EXPECT_EQ(net::take_body_token(body, c.json_flag), c.token) << c.body;
    EXPECT_EQ(body, c.after) << c.body;
  }
  // Nesting: up to the limit the token is taken; deeper, nothing is, the body
  // stays as it came and the caller learns why.
  for (int depth : {net::max_json_depth - 1, net::max_json_depth + 1, 120'000}) {
    std::string body = R"({"_session":"tok","d":)" + std::string(static_cast<std::size_t>(depth), '[') +
                       std::string(static_cast<std::size_t>(depth), ']') + "}";
    std::string copy = body;
    bool too_deep = false;
    auto token = net::take_body_token(copy, true, &too_deep);
    // The brackets stand inside the outer object, which is a level itself. One bracket less than
    // max_json_depth therefore reaches exactly the limit, and a count equal to it would already be
    // too deep.
    bool within = depth < net::max_json_depth;
    EXPECT_EQ(token.has_value(), within) << depth;
    EXPECT_EQ(too_deep, !within) << depth;
    if (!within) {
      EXPECT_EQ(copy, body) << depth;
    }
  }
  // Valid, shallow and with a token in it: size alone is the reason that nothing is taken and the
  // body stays as it was.
  std::string big = R"({"_session":"tok","pad":")" + std::string(262'200, 'x') + "\"}";
  std::string copy = big;
  EXPECT_FALSE(net::take_body_token(copy, true));
  EXPECT_EQ(copy, big);
}

TEST(Pack, LengthMetaBody) {
  net::Meta m{404, "Not Found", {{"content-type", "text/plain"}, {"x-a", "1"}}};
  // The explicit length carries the NUL into the body, which must travel as raw bytes and not end
  // at the first zero.
  auto bytes = net::pack(m, std::string("bo\0dy", 5));
  std::string meta = R"({"status":404,"statusText":"Not Found","headers":[["content-type","text/plain"],["x-a","1"]]})";
  // The layout is a four-byte length, the meta text, then the body, with nothing between them. The
  // body has no length of its own: it is whatever remains.
  ASSERT_EQ(bytes.size(), 4 + meta.size() + 5);
  // The length is stored with its lowest byte first. The top byte is widened to unsigned before
  // the shift, because a value of 128 or more moved up 24 places would not fit a signed int.
  std::uint32_t n = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  EXPECT_EQ(n, meta.size());
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + n), meta);
  EXPECT_EQ(std::string(bytes.begin() + 4 + n, bytes.end()), std::string("bo\0dy", 5));
  // Without headers the list is still written, as an empty array, so a reader can rely on the
  // member being there.
  EXPECT_EQ(net::meta_json(net::Meta{200, "OK", {}}), R"({"status":200,"statusText":"OK","headers":[]})");
}

// The Meta text is the library's compact JSON, whichever way it is written.
TEST(Pack, MetaJsonMatchesTheLibrary) {
  const net::Meta cases[] = {
      {200, "OK", {}},
      {418, "I'm a teapot", {{"x-q", "say \"hi\" \\ back"}, {"x-tab", "a\tb"}, {"x-ctl", std::string("\x01\x1f\n\r\b\f")}}},
      {299, "", {{"x-latin", "caf\xc3\xa9"}, {"x-bad", "\xff"}}},
      {200, "OK", {{"x-utf8", "caf\xc3\xa9 \xe2\x82\xac \x7f"}}},
  };
  for (const auto& m : cases) {
    // The ordered variant keeps members as they were inserted; the plain json type would sort them
    // and put headers before status.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["status"] = m.status;
    j["statusText"] = m.status_text;
    // Set to an array before the loop, so that a case without headers gives [] and not null.
    j["headers"] = nlohmann::ordered_json::array();
    // Two strings in braces become a two-element array here, which matches the pair form of the
    // meta text.
    for (const auto& [n, v] : m.headers) j["headers"].push_back({n, v});
    // One case holds the lone byte FF, which is not UTF-8. The default handler would throw on it;
    // this one writes the replacement character, and meta_json must do the same.
    EXPECT_EQ(net::meta_json(m), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    // With exceptions turned off, a failed parse gives a discarded value, so bad text fails the
    // check instead of ending the test with a throw.
    EXPECT_FALSE(nlohmann::json::parse(net::meta_json(m), nullptr, false).is_discarded());
  }
}

TEST(Pack, ReasonPhrases) {
  EXPECT_EQ(net::reason_phrase(200), "OK");
  EXPECT_EQ(net::reason_phrase(302), "Found");
  EXPECT_EQ(net::reason_phrase(503), "Service Unavailable");
  // An unlisted code has an empty phrase and is not an error, so an unusual status can still be
  // packed.
  EXPECT_EQ(net::reason_phrase(299), "");
  EXPECT_EQ(net::reason_phrase(0), "");
}

TEST(IdentityPath, BarongAnywhere) {
  EXPECT_TRUE(net::identity_path("/api/v2/barong/identity/sessions"));
  EXPECT_TRUE(net::identity_path("/barong/"));
  // The name has to stand between two slashes. This path ends right after it, so it does not
  // match, while "/barong/" alone does.
  EXPECT_FALSE(net::identity_path("/api/v2/barong"));
  EXPECT_FALSE(net::identity_path("/api/v2/peatio/public/timestamp"));
}
