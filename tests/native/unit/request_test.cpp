// The request record, header rules, body token and the binary reply.
#include "net/request.hpp"
#include "base/crypto.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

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

  auto defaults = net::decode_http_req(json::parse(R"(["1","GET","https://api.veltra.ee/"])"));
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->headers.empty());
  EXPECT_FALSE(defaults->body_b64);
  EXPECT_FALSE(defaults->credentials);
  EXPECT_EQ(defaults->timeout_ms, 0u);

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
    auto r = net::decode_http_req(json::parse(text));
    EXPECT_FALSE(r) << text;
    EXPECT_FALSE(r.error().empty()) << text;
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
  for (const auto& [text, want] : cases) EXPECT_EQ(base::decode_base64(text), want) << text;
}

TEST(Method, TokensUppercased) {
  EXPECT_EQ(net::method_token("get"), "GET");
  EXPECT_EQ(net::method_token("Patch"), "PATCH");
  EXPECT_EQ(net::method_token("X-CUSTOM!"), "X-CUSTOM!");
  for (const char* bad : {"", "GE T", "GET\n", "G(ET)", "GÉT"}) EXPECT_FALSE(net::method_token(bad)) << bad;
}

TEST(Timeout, Bounds) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 60'000}, {1, 1'000}, {500, 1'000}, {1'000, 1'000}, {30'000, 30'000}, {600'000, 600'000}, {10'000'000, 600'000}};
  for (auto [in, out] : cases) EXPECT_EQ(net::effective_timeout_ms(in), out) << in;
}

TEST(RequestHeaders, DropsForbiddenAndMalformed) {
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
  EXPECT_TRUE(asks);
  EXPECT_EQ(out, (net::HeaderList{{"Content-Type", "application/json"}, {"X-Account-Id", "12"}, {"X-Repeat", "1"},
                                  {"X-Repeat", "2"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}, {"X-Latin", "caf\xc3\xa9"}}));
  net::filter_request_headers({{"Accept", "*/*"}}, &asks);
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
  EXPECT_EQ(a.passed, (net::HeaderList{{"content-type", "application/json; charset=utf-8"}, {"x-tab", "a\tb"},
                                       {"x-session-token", "keychain"}, {"x-repeat", "1"}, {"x-repeat", "2"}}));
  EXPECT_EQ(a.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(a.token, "tok");
  EXPECT_TRUE(a.json);

  auto plain = net::filter_answer_headers(got, false, false);
  EXPECT_TRUE(plain.set_cookies.empty());
  EXPECT_FALSE(plain.token);
  for (const auto& h : plain.passed) EXPECT_NE(h.first, "x-session-token");

  auto empty_token = net::filter_answer_headers({{"x-session-token", ""}}, true, true);
  EXPECT_FALSE(empty_token.token);
  EXPECT_TRUE(empty_token.passed.empty());
  EXPECT_FALSE(net::filter_answer_headers({{"content-type", "text/JSON"}}, false, false).json);
}

TEST(BodyToken, RewritesCompactSorted) {
  struct Case {
    std::string body;
    bool json_flag;
    std::optional<std::string> token;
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
    bool within = depth < net::max_json_depth;
    EXPECT_EQ(token.has_value(), within) << depth;
    EXPECT_EQ(too_deep, !within) << depth;
    if (!within) {
      EXPECT_EQ(copy, body) << depth;
    }
  }
  std::string big = R"({"_session":"tok","pad":")" + std::string(262'200, 'x') + "\"}";
  std::string copy = big;
  EXPECT_FALSE(net::take_body_token(copy, true));
  EXPECT_EQ(copy, big);
}

TEST(Pack, LengthMetaBody) {
  net::Meta m{404, "Not Found", {{"content-type", "text/plain"}, {"x-a", "1"}}};
  auto bytes = net::pack(m, std::string("bo\0dy", 5));
  std::string meta = R"({"status":404,"statusText":"Not Found","headers":[["content-type","text/plain"],["x-a","1"]]})";
  ASSERT_EQ(bytes.size(), 4 + meta.size() + 5);
  std::uint32_t n = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  EXPECT_EQ(n, meta.size());
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + n), meta);
  EXPECT_EQ(std::string(bytes.begin() + 4 + n, bytes.end()), std::string("bo\0dy", 5));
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
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["status"] = m.status;
    j["statusText"] = m.status_text;
    j["headers"] = nlohmann::ordered_json::array();
    for (const auto& [n, v] : m.headers) j["headers"].push_back({n, v});
    EXPECT_EQ(net::meta_json(m), j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_FALSE(nlohmann::json::parse(net::meta_json(m), nullptr, false).is_discarded());
  }
}

TEST(Pack, ReasonPhrases) {
  EXPECT_EQ(net::reason_phrase(200), "OK");
  EXPECT_EQ(net::reason_phrase(302), "Found");
  EXPECT_EQ(net::reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(net::reason_phrase(299), "");
  EXPECT_EQ(net::reason_phrase(0), "");
}

TEST(IdentityPath, BarongAnywhere) {
  EXPECT_TRUE(net::identity_path("/api/v2/barong/identity/sessions"));
  EXPECT_TRUE(net::identity_path("/barong/"));
  EXPECT_FALSE(net::identity_path("/api/v2/barong"));
  EXPECT_FALSE(net::identity_path("/api/v2/peatio/public/timestamp"));
}
