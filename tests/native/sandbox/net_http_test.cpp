// vlt_http against the exchange stand-in with the production host names:
// what is sent, what comes back, what is stored.
#include <gtest/gtest.h>

#include <thread>

#include "support/memory_keychain.hpp"
#include "sandbox/net_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

class NetHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_exchange();
    auto made = net::Net::create(std::filesystem::temp_directory_path(), "ee", keychain, events);
    ASSERT_TRUE(made.ok());
    n = made.value();
  }
  void TearDown() override {
    // The client is dropped first, so the exchange is not reset underneath it.
    n.reset();
    reset_exchange();
  }
  // Signs in: the stand-in hands out token "tok-1" and cookie sid=s1.
  void sign_in() {
    // The encoded equals sign keeps sid=s1 together as the value of c. Credentials must be on, or
    // the cookie in the answer would not be taken.
    auto r = ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?htoken=tok-1&c=sid%3Ds1",
                             {{"credentials", true}})));
    ASSERT_EQ(r.meta["status"], 200);
    // Finishes the keychain writes and discards the sign-in's own event, so the calling test
    // counts only what it causes itself.
    n->flush_keychain();
    events.take();
  }
  json echo(const std::string& url, json extra) {
    auto r = ok(call(*n, req("GET", url, std::move(extra))));
    return json::parse(r.body, nullptr, false);
  }

  platform::MemoryKeychain keychain;
  Recorder events;
  std::shared_ptr<net::Net> n;
};

}  // namespace

TEST_F(NetHttp, PageHeadersFilteredClientHeadersFixed) {
  // The names come in mixed case on purpose: the filter must not depend on case. The echo lists
  // them in lower case.
  json headers = json::array({{"Cookie", "page=1"}, {"Origin", "vlt://localhost"}, {"Sec-Fetch-Mode", "cors"},
                              {"sec-ch-ua", "x"}, {"Proxy-Foo", "x"}, {"PROXY-AUTHORIZATION", "x"},
                              {"User-Agent", "page"}, {"Accept-Encoding", "identity"}, {"Referer", "x"},
                              {"X-Custom", "1"}, {"X-Custom", "2"}, {"Content-Type", "text/plain"},
                              {"X-Empty", ""}});
  auto e = echo("https://api.veltra.ee/echo", {{"headers", headers}});
  auto h = e["headers"];
  // x-session-token was not sent by the page; it is in the list because no token is stored, so the
  // client must not add one.
  for (const char* gone : {"cookie", "origin", "sec-fetch-mode", "sec-ch-ua", "proxy-foo", "proxy-authorization",
                           "referer", "x-session-token"}) {
    EXPECT_FALSE(h.contains(gone)) << gone;
  }
  // A header sent twice is echoed as an array, as x-custom shows. A plain string here therefore
  // means the page's value was replaced and not joined by a second one.
  EXPECT_EQ(h["user-agent"], net::user_agent());
  EXPECT_EQ(h["accept-encoding"], "gzip, br");
  EXPECT_EQ(h["x-custom"], json::array({"1", "2"}));
  EXPECT_EQ(h["content-type"], "text/plain");
  // An empty value still goes out as a header and is not dropped.
  EXPECT_EQ(h["x-empty"], "");
  EXPECT_EQ(h["host"], "api.veltra.ee");
}

TEST_F(NetHttp, TokenAndCookiesGoWhereTheRulesSay) {
  sign_in();
  // With placeholder set, the page sends the word keychain in X-Session-Token, to be swapped for
  // the stored token. In the table the cookie follows credentials alone; the token follows the
  // placeholder on any listed path, or credentials on a barong path. Dot segments are resolved
  // before that path is judged.
  struct Case {
    const char* url;
    bool credentials;
    bool placeholder;
    bool token;
    bool cookie;
  };
  const Case cases[] = {
      {"https://api.veltra.ee/api/v2/barong/__net/echo", true, false, true, true},
      {"https://api.veltra.ee/api/v2/barong/__net/echo", false, false, false, false},
      {"https://api.veltra.ee/api/v2/barong/__net/echo", false, true, true, false},
      {"https://api.veltra.ee/api/v2/peatio/__net/echo", true, false, false, true},
      {"https://api.veltra.ee/api/v2/peatio/__net/echo", false, true, true, false},
      {"https://gw2.veltra.ee/echo", true, true, true, true},  // same base domain: the cookie goes too
      {"https://api.veltra.ee/echo", false, false, false, false},
      // The path as sent decides: this one reaches /api/v2/peatio/__net/echo.
      {"https://api.veltra.ee/api/v2/barong/../peatio/__net/echo", true, false, false, true},
      {"https://api.veltra.ee/api/v2/peatio/../barong/__net/echo", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.credentials ? " credentials" : "") + (c.placeholder ? " placeholder" : ""));
    json headers = json::array();
    if (c.placeholder) headers.push_back({"X-Session-Token", "keychain"});
    auto h = echo(c.url, {{"credentials", c.credentials}, {"headers", headers}})["headers"];
    // A missing header reads as empty text, so one comparison covers both outcomes, and a
    // placeholder sent on unchanged fails as well.
    EXPECT_EQ(h.value("x-session-token", ""), c.token ? "tok-1" : "");
    EXPECT_EQ(h.value("cookie", ""), c.cookie ? "sid=s1" : "");
  }
}

TEST_F(NetHttp, PlaceholderWithoutStoredTokenSendsNoToken) {
  // Nobody has signed in here, so the header has to disappear; the server must not receive the
  // word keychain as if it were a token.
  auto h = echo("https://api.veltra.ee/echo", {{"headers", json::array({{"x-session-token", "keychain"}})}})["headers"];
  EXPECT_FALSE(h.contains("x-session-token"));
}

TEST_F(NetHttp, SetCookieTakenOnlyWhenCredentialedAndNeverPassedOn) {
  // Without credentials the cookie a=1 is neither shown to the page nor stored, which is why no
  // session exists afterwards.
  auto plain = ok(call(*n, req("GET", "https://gw1.veltra.ee/__test/set-cookie?c=a%3D1")));
  EXPECT_FALSE(has_header(plain, "set-cookie"));
  EXPECT_FALSE(n->has_session());

  // Three cookies arrive: a=1, the challenge cookie __cf_bm, and b=2 with Max-Age=0. The last
  // expires at once, so it is absent from the cookie header below.
  auto cred = ok(call(*n, req("GET", "https://gw1.veltra.ee/__test/set-cookie?c=a%3D1&c=__cf_bm%3Dc&c=b%3D2%3B%20Max-Age%3D0",
                              {{"credentials", true}})));
  EXPECT_FALSE(has_header(cred, "set-cookie"));
  // Set by gw1 but read for api: cookies are shared across the hosts of the base domain.
  EXPECT_EQ(n->cookie_header("api.veltra.ee"), "a=1; __cf_bm=c");
  n->flush_keychain();
  auto stored = keychain.items();
  ASSERT_TRUE(stored.count("session-0"));
  EXPECT_EQ(stored["session-0"].find("__cf_bm"), std::string::npos);  // challenge cookies stay in memory
  EXPECT_NE(stored["session-0"].find("\"a\":{\"v\":\"1\""), std::string::npos);
}

TEST_F(NetHttp, TokenFromHeaderIsStoredAndShownAsPlaceholder) {
  // No credentials are asked for, yet the token is taken: for tokens the identity path decides,
  // unlike for cookies.
  auto r = ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?htoken=tok-h")));
  EXPECT_EQ(header(r, "x-session-token"), "keychain");
  EXPECT_EQ(n->session().token, "tok-h");
  auto ev = events.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "vlt:session");
  // The event tells only whether a session exists; the token itself is not in it.
  EXPECT_EQ(ev[0].second, json({{"has", true}}));
  n->flush_keychain();
  // The whole stored text is compared, so the cookies member must be there even when it is empty.
  EXPECT_EQ(keychain.items().at("session-0"), R"({"token":"tok-h","cookies":{}})");
}

TEST_F(NetHttp, TokenFromBodyWinsAndBodyIsRewritten) {
  auto r = ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?htoken=tok-h&btoken=tok-b")));
  // The token in the body is replaced by the placeholder and the rest keeps its values. The keys
  // stand in sorted order at each level, as nlohmann::json writes its objects by default.
  EXPECT_EQ(r.body, R"({"_session":"keychain","a":{"b":[1,{"c":2,"d":1}],"y":2},"uid":"U1","z":1})");
  EXPECT_EQ(header(r, "x-session-token"), "keychain");
  EXPECT_EQ(n->session().token, "tok-b");
  // The same token again still announces the session.
  events.take();
  // The text/plain content type must not hide the token in the body: the session event still
  // comes.
  ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?btoken=tok-b&ctype=text/plain")));
  EXPECT_EQ(events.take().size(), 1u);
}

TEST_F(NetHttp, IdentityAnswerNestedTooDeepIsAnErrorAndStoresNothing) {
  // A depth of 200 passes and its token is stored, so the error further down comes from the far
  // greater depth and not from nesting as such.
  auto fine = ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?nest=200")));
  EXPECT_NE(fine.body.find(R"("_session":"keychain")"), std::string::npos);
  EXPECT_EQ(n->session().token, "tok-n");
  // Back to no session, no stored items and no events, so anything found after the refused answer
  // would have come from it.
  n->clear_session();
  n->flush_keychain();
  events.take();
  // Deep enough to exhaust the stack if it were written back recursively; the
  // header token of the same answer is not taken either.
  auto r = call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?nest=100000&htoken=tok-h"));
  ASSERT_TRUE(std::holds_alternative<CommandError>(r));
  EXPECT_EQ(std::get<CommandError>(r).message, "response too deep");
  EXPECT_FALSE(n->has_session());
  // The header token must not have been announced either, even for a moment before the body was
  // refused.
  EXPECT_TRUE(events.take().empty());
  n->flush_keychain();
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(NetHttp, TokenOutsideIdentityPathOrEmptyIsDropped) {
  // Credentials are on and the header has a value, but the path is not an identity one, so the
  // token is neither stored nor shown as a placeholder.
  auto r = ok(call(*n, req("GET", "https://api.veltra.ee/__test/header?name=X-Session-Token&value=zzz",
                           {{"credentials", true}})));
  EXPECT_FALSE(has_header(r, "x-session-token"));
  // An empty token counts as no token: the page gets no placeholder, which would claim a session
  // that does not exist.
  auto empty = ok(call(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?htoken=")));
  EXPECT_FALSE(has_header(empty, "x-session-token"));
  EXPECT_FALSE(n->has_session());
  EXPECT_TRUE(events.take().empty());
  n->flush_keychain();
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(NetHttp, HeaderWithNonAsciiByteIsMissing) {
  // %E9 is a single byte above the ASCII range. A header holding one is left out as a whole, while
  // its neighbours in the same answer get through.
  auto r = ok(call(*n, req("GET", "https://api.veltra.ee/__test/header?name=x-odd&value=caf%E9&name=x-fine&value=ok"
                                  "&name=set-cookie&value=bad%3D%E9")));
  EXPECT_FALSE(has_header(r, "x-odd"));
  EXPECT_EQ(header(r, "x-fine"), "ok");
  EXPECT_EQ(header(r, "content-type"), "text/plain");
  EXPECT_FALSE(has_header(r, "content-length"));
  EXPECT_EQ(r.meta["statusText"], "OK");
}

TEST_F(NetHttp, RedirectsFiveFollowedSixthAndForeignReturned) {
  // redirect/5 counts down to redirect/0 in five hops, the most that are followed.
  auto five = ok(call(*n, req("GET", "https://api.veltra.ee/__test/redirect/5")));
  EXPECT_EQ(five.meta["status"], 200);
  EXPECT_EQ(json::parse(five.body)["done"], true);

  // Five hops lead from redirect/6 to redirect/1. That answer, still pointing at redirect/0, is
  // returned as it stands and is not turned into an error.
  auto six = ok(call(*n, req("GET", "https://api.veltra.ee/__test/redirect/6")));
  EXPECT_EQ(six.meta["status"], 302);
  EXPECT_EQ(six.meta["statusText"], "Found");
  EXPECT_EQ(header(six, "location"), "/__test/redirect/0");

  // The target is not an allowed host, so the 302 itself comes back and the page can read where it
  // pointed.
  auto foreign = ok(call(*n, req("GET", "https://api.veltra.ee/__test/redirect/1?to=https://foreign.example/echo")));
  EXPECT_EQ(foreign.meta["status"], 302);
  EXPECT_EQ(header(foreign, "location"), "https://foreign.example/echo");

  // A redirect to another allowed host is followed.
  auto other = ok(call(*n, req("GET", "https://api.veltra.ee/__test/redirect/1?to=https://gw3.veltra.ee/echo")));
  EXPECT_EQ(json::parse(other.body)["host"], "gw3.veltra.ee");

  // 303 turns a POST into a GET without body; 307 keeps both.
  auto see_other = ok(call(*n, req("POST", "https://api.veltra.ee/__test/redirect/1?code=303", {{"bodyB64", "aGk="}})));
  EXPECT_EQ(json::parse(see_other.body)["method"], "GET");
  auto temporary = ok(call(*n, req("POST", "https://api.veltra.ee/__test/redirect/1?code=307", {{"bodyB64", "aGk="}})));
  EXPECT_EQ(json::parse(temporary.body)["method"], "POST");
  EXPECT_EQ(json::parse(temporary.body)["body"], "hi");
}

TEST_F(NetHttp, CookiesOfTheFinalHostAfterRedirect) {
  // The cookie is encoded twice because it is decoded twice: the redirect turns z%253D9 into
  // z%3D9, and the set-cookie route turns that into z=9.
  auto r = ok(call(*n, req("GET", "https://api.veltra.ee/__test/redirect/1?to=https://gw1.veltra.ee/__test/set-cookie%3Fc%3Dz%253D9",
                           {{"credentials", true}})));
  EXPECT_EQ(r.meta["status"], 200);
  // The cookie came from gw1, the last host of the chain, and is valid for www through the shared
  // base domain.
  EXPECT_EQ(n->cookie_header("www.veltra.ee"), "z=9");
}

TEST_F(NetHttp, BodiesAndMethods) {
  // A null bodyB64 is the same as no body, but a POST still has to state a length of 0.
  auto post = json::parse(ok(call(*n, req("POST", "https://api.veltra.ee/echo", {{"bodyB64", nullptr}}))).body);
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["body"], "");
  EXPECT_EQ(post["headers"]["content-length"], "0");
  // A body goes out with the content type the page gave, or with none; the
  // client adds no form type of its own.
  for (const char* method : {"POST", "GET", "PUT"}) {
    auto sent = json::parse(ok(call(*n, req(method, "https://api.veltra.ee/echo", {{"bodyB64", "e30="}}))).body);
    EXPECT_EQ(sent["body"], "{}") << method;
    EXPECT_FALSE(sent["headers"].contains("content-type")) << method << " " << sent["headers"].dump();
  }
  // The name's odd case must still be recognised as the page's content type; the plain string
  // below shows that only one was sent.
  auto typed = json::parse(ok(call(*n, req("POST", "https://api.veltra.ee/echo",
                                           {{"bodyB64", "e30="}, {"headers", json::array({json::array({"content-TYPE", "application/json"})})}})))
                               .body);
  EXPECT_EQ(typed["headers"]["content-type"], "application/json");
  // A lower-case method is sent in upper case, and a body does not turn the GET into a POST.
  auto get = json::parse(ok(call(*n, req("get", "https://api.veltra.ee/echo", {{"bodyB64", "Ym9keQ=="}}))).body);
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["body"], "body");
  auto del = json::parse(ok(call(*n, req("delete", "https://api.veltra.ee/echo"))).body);
  EXPECT_EQ(del["method"], "DELETE");
  auto head = ok(call(*n, req("HEAD", "https://api.veltra.ee/echo")));
  EXPECT_EQ(head.meta["status"], 200);
  EXPECT_TRUE(head.body.empty());
  // An HTTP error status is an ordinary answer for the page; command errors are kept for requests
  // that got no usable answer.
  auto missing = ok(call(*n, req("GET", "https://api.veltra.ee/no/such/route")));
  EXPECT_EQ(missing.meta["status"], 404);
  EXPECT_EQ(missing.meta["statusText"], "Not Found");
}

// One request at a time, so each runs on the connection handle the one
// before left: nothing of a HEAD, a DELETE or a body carries over to the next.
TEST_F(NetHttp, EachRequestGoesOutAsItsOwnWhateverRanBefore) {
  struct Step {
    const char* method;
    const char* body_b64;  // nullptr: none
    const char* sent;      // method the stand-in saw; nullptr: a HEAD (no body back)
    const char* body;
  };
  // Each HEAD, DELETE or request with a body is followed by a plain GET, because a plain GET shows
  // leftovers best. The last two HEADs run back to back before theirs.
  const Step steps[] = {
      {"GET", nullptr, "GET", ""},     {"HEAD", nullptr, nullptr, nullptr}, {"GET", nullptr, "GET", ""},
      {"DELETE", nullptr, "DELETE", ""}, {"GET", nullptr, "GET", ""},       {"POST", "e30=", "POST", "{}"},
      {"GET", nullptr, "GET", ""},     {"GET", "Ym9keQ==", "GET", "body"},  {"GET", nullptr, "GET", ""},
      {"GET", nullptr, "GET", ""},     {"HEAD", nullptr, nullptr, nullptr}, {"HEAD", nullptr, nullptr, nullptr},
      {"GET", nullptr, "GET", ""},
  };
  int i = 0;
  for (const auto& step : steps) {
    json extra = json::object();
    if (step.body_b64) extra["bodyB64"] = step.body_b64;
    auto r = ok(call(*n, req(step.method, "https://api.veltra.ee/echo", extra)));
    ASSERT_EQ(r.meta["status"], 200) << "step " << i;
    if (!step.sent) {
      EXPECT_TRUE(r.body.empty()) << "step " << i;
    } else {
      auto sent = json::parse(r.body, nullptr, false);
      // A GET that still ran as a HEAD would return status 200 with no body; parsing that gives no
      // object, so the test stops here and names the step.
      ASSERT_TRUE(sent.is_object()) << "step " << i << ": " << r.body;
      EXPECT_EQ(sent["method"], step.sent) << "step " << i;
      EXPECT_EQ(sent["body"], step.body) << "step " << i;
      // A content length on a GET without a body could only be left over from an earlier request
      // that had one.
      if (!step.body_b64 && std::string(step.sent) == "GET") {
        EXPECT_FALSE(sent["headers"].contains("content-length")) << "step " << i << " " << sent["headers"].dump();
      }
    }
    ++i;
  }
}


// The terminal's own sign-in, sent as its page sends it, against the
// stand-in's real identity flow: the answer reaches the page whole, and every
// later credentialed request, whatever ran on the handles between, is still
// signed in. A refused sign-in stores nothing.
TEST_F(NetHttp, SignInAsThePageSendsItKeepsLaterRequestsSignedIn) {
  const json page_headers = json::array({{"Content-Type", "application/json"}, {"Accept", "application/json"}});
  const std::string sessions = "https://api.veltra.ee/api/v2/barong/identity/sessions";
  // The gateway's mint answers a signed-in session only: the later calls' gate.
  const std::string me = "https://api.veltra.ee/api/v2/barong/auth/api/v2/peatio/account/balances";

  // A refused sign-in arrives as a normal 401 answer and not as a command error.
  auto refused = ok(call(*n, req("POST", sessions,
                                 {{"credentials", true},
                                  {"headers", page_headers},
                                  {"bodyB64", "eyJlbWFpbCI6InRyYWRlckB2ZWx0cmEuZWUiLCJwYXNzd29yZCI6Indyb25nIn0="}})));
  EXPECT_EQ(refused.meta["status"], 401);
  EXPECT_FALSE(n->has_session());
  // The control for the loop below: without a session this URL answers 401, so a 200 there shows
  // that the session went along.
  EXPECT_EQ(ok(call(*n, req("GET", me, {{"credentials", true}}))).meta["status"], 401);

  auto in = ok(call(*n, req("POST", sessions,
                            {{"credentials", true},
                             {"headers", page_headers},
                             {"bodyB64", "eyJlbWFpbCI6InRyYWRlckB2ZWx0cmEuZWUiLCJwYXNzd29yZCI6IlRyYWRlci1wYXNzLTEifQ=="}})));
  ASSERT_EQ(in.meta["status"], 200) << in.body;
  auto who = json::parse(in.body, nullptr, false);
  ASSERT_TRUE(who.is_object()) << in.body;
  const std::string uid = who.value("uid", "");
  ASSERT_FALSE(uid.empty()) << in.body;
  // Hiding the session token rewrites the body; the CSRF token is for the page and has to survive
  // that.
  EXPECT_FALSE(who.value("csrf_token", "").empty()) << in.body;
  EXPECT_EQ(header(in, "x-session-token"), "keychain");
  EXPECT_FALSE(has_header(in, "set-cookie"));
  EXPECT_TRUE(n->has_session());

  const char* between[] = {"HEAD", "DELETE", "GET", "POST", "HEAD"};
  // The signed-in request comes first in each pass, so it meets whatever the previous pass's
  // method left on the handle. The final HEAD has no check after it.
  for (const char* method : between) {
    SCOPED_TRACE(method);
    auto r = ok(call(*n, req("GET", me, {{"credentials", true}, {"headers", json::array({{"Accept", "application/json"}})}})));
    ASSERT_EQ(r.meta["status"], 200) << r.body;
    // This answer header is passed on to the page, unlike the session token and the cookies.
    EXPECT_TRUE(header(r, "authorization").starts_with("Bearer ")) << r.body;
    json extra = json::object();
    if (std::string(method) == "POST") extra["bodyB64"] = "e30=";
    EXPECT_EQ(ok(call(*n, req(method, "https://api.veltra.ee/echo", extra))).meta["status"], 200);
  }
  n->flush_keychain();
  ASSERT_TRUE(keychain.items().count("session-0"));
  // The session cookie has to be stored along with the token, or a restart would restore only half
  // of the sign-in.
  EXPECT_NE(keychain.items().at("session-0").find("_barong_session"), std::string::npos);
}
TEST_F(NetHttp, CompressedBodiesDecoded) {
  auto plain = ok(call(*n, req("GET", "https://api.veltra.ee/__test/plain?size=100000"))).body;
  ASSERT_EQ(plain.size(), 100000u);
  for (const char* path : {"/__test/gzip?size=100000", "/__test/br?size=100000"}) {
    auto r = ok(call(*n, req("GET", std::string("https://api.veltra.ee") + path)));
    EXPECT_EQ(r.body, plain) << path;
    // The page gets decoded bytes, so a content-encoding header would no longer describe them.
    EXPECT_FALSE(has_header(r, "content-encoding")) << path;
    EXPECT_EQ(header(r, "x-decoded-length"), "100000") << path;
  }
}

TEST_F(NetHttp, StallBeforeHeadIsTimeoutDuringBodyIsNetwork) {
  auto t0 = std::chrono::steady_clock::now();
  // The head would take 5 seconds, far beyond the limit even after the limit has been raised.
  EXPECT_EQ(error_of(call(*n, req("GET", "https://api.veltra.ee/__test/stall-head?ms=5000", {{"timeoutMs", 500}}))),
            "timeout");
  // 500 ms is raised to the 1-second floor.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
  // Here the head and 100 bytes arrive before the stall. Once the head is in, running out of time
  // is reported as network and no longer as timeout.
  EXPECT_EQ(error_of(call(*n, req("GET", "https://api.veltra.ee/__test/stall-body?ms=5000&bytes=100",
                                  {{"timeoutMs", 1000}, {"credentials", true}}))),
            "network");
  // 100 bytes are announced and 10 sent: a short body is an error and is not handed over as a
  // complete answer.
  EXPECT_EQ(error_of(call(*n, req("GET", "https://api.veltra.ee/__test/length-mismatch?claim=100&send=10"))), "network");
  EXPECT_EQ(error_of(call(*n, req("GET", "https://api.veltra.ee/__test/reset"))), "network");
  EXPECT_EQ(error_of(call(*n, req("GET", "https://foreign.example/echo"))), "host not allowed in this build");
}

TEST_F(NetHttp, CookiesOfAnAnswerWhoseBodyFailsStayInMemoryOnly) {
  knobs({{"hosts", {{"gw2.veltra.ee", "delay:0"}}}});
  // The target's query is encoded to stay inside the to parameter. The limit of 1 second then runs
  // out in the body of the final host, after its head.
  auto f = start(*n, req("GET", "https://api.veltra.ee/__test/redirect/1?to=https://gw2.veltra.ee/__test/stall-body%3Fms%3D5000",
                         {{"credentials", true}, {"timeoutMs", 1000}}));
  EXPECT_EQ(error_of(wait(f)), "network");
  // Without the flush an empty keychain might only mean that a write was still waiting.
  n->flush_keychain();
  EXPECT_TRUE(keychain.items().empty());
}

TEST_F(NetHttp, AbortStopsAStalledRequestOnlyFromItsWindow) {
  auto id = "stalled-1";
  // The request is written out by hand because the test must know its id to abort it.
  auto f = start(*n, {{"id", id}, {"method", "GET"}, {"url", "https://api.veltra.ee/__test/stall-head"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Another window naming the same id cancels nothing.
  net::vlt_http_abort(*n, "chart-1", {{"id", id}});
  // Still unfinished 300 ms later, so the abort from the wrong window had no effect.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  auto t0 = std::chrono::steady_clock::now();
  // The abort command itself answers null; the effect shows in the result of the aborted request.
  EXPECT_EQ(std::get<json>(net::vlt_http_abort(*n, "main", {{"id", id}})), nullptr);
  EXPECT_EQ(error_of(wait(f)), "aborted");
  // Generous: only shows the abort did not wait for a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The stand-in saw the connection go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A finished request's id is forgotten, so a second abort finds nothing to stop and returns
  // false.
  EXPECT_FALSE(n->fire_abort("main", id));
}

TEST_F(NetHttp, AbortDuringBody) {
  // 1000 bytes arrive and then nothing more, so the abort meets a request whose head is already
  // in. It must report aborted, not the network error of a broken body.
  auto f = start(*n, {{"id", "b1"}, {"method", "GET"}, {"url", "https://api.veltra.ee/__test/stall-body?bytes=1000"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  net::vlt_http_abort(*n, "main", {{"id", "b1"}});
  EXPECT_EQ(error_of(wait(f)), "aborted");
}

TEST_F(NetHttp, AnswerSizeLimit) {
  // 64 MiB, or 67108864 bytes. A body of exactly this size is accepted and one byte more is
  // refused.
  constexpr std::size_t limit = 64u << 20;
  auto at = ok(call(*n, req("GET", "https://api.veltra.ee/__net/big?size=" + std::to_string(limit))));
  EXPECT_EQ(at.body.size(), limit);
  EXPECT_EQ(error_of(call(*n, req("GET", "https://api.veltra.ee/__net/big?size=" + std::to_string(limit + 1)))),
            "response too large");
}

// A request that was running when the session was cleared brings neither its
// token nor its cookies back.
TEST_F(NetHttp, ClearDuringARunningSignInKeepsTheSessionCleared) {
  // Starts from a stored session, so that the clear has something to remove and announces it.
  sign_in();
  // The answer is held back for 400 ms and the clear comes after about 150 ms, so the new token
  // and cookie arrive at a session cleared after their request began.
  auto f = start(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?delay=400&htoken=tok-2&c=sid%3Ds2",
                         {{"credentials", true}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  net::vlt_session_clear(*n, "main", json::object());
  auto r = ok(wait(f));
  EXPECT_EQ(r.meta["status"], 200);
  EXPECT_EQ(header(r, "x-session-token"), "keychain");  // the page still sees the placeholder only
  n->flush_keychain();
  EXPECT_FALSE(n->has_session());
  EXPECT_FALSE(n->cookie_header("api.veltra.ee"));
  EXPECT_TRUE(keychain.items().empty());
  auto ev = events.take();
  // The single event is the clear's own; the late answer must not announce a session that was not
  // kept.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second, json({{"has", false}}));
}

TEST_F(NetHttp, ManyInFlightAtOnce) {
  std::vector<std::future<CommandResult>> all;
  // All 100 are started before the first is waited for. Each asks for as many bytes as its index,
  // so mixed-up answers would show, and index 0 covers the empty body.
  for (int i = 0; i < 100; ++i) all.push_back(start(*n, req("GET", "https://api.veltra.ee/__test/plain?size=" + std::to_string(i))));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ok(wait(all[i])).body.size(), static_cast<std::size_t>(i));
}

// Requests prepared one after another on one thread, more distinct URLs than
// a thread keeps parsed, asked again and again: each goes to its own URL,
// and a refused URL stays refused however often an allowed one came before.
TEST_F(NetHttp, RepeatedUrlsEachGoWhereTheySay) {
  std::vector<std::string> marks;
  for (int i = 0; i < 20; ++i) marks.push_back("u" + std::to_string(i));
  marks.push_back("U3");  // differs from another only in case
  // 21 different URLs per round; from the second round on, each has been asked before, so a
  // wrongly reused result would show.
  for (int round = 0; round < 3; ++round) {
    for (const auto& m : marks) {
      auto e = echo("https://api.veltra.ee/echo?u=" + m, json::object());
      EXPECT_EQ(e["path"], "/echo") << m;
      // The query value is compared with its case, which keeps u3 and U3 apart.
      EXPECT_EQ(e["query"]["u"], m) << e.dump();
    }
    // One has a foreign domain, the other an allowed host over plain http. Both share their path
    // and query with a URL that was just allowed, so matching on less than the whole URL would let
    // them through.
    for (const char* refused : {"https://evil.veltra.com/echo?u=u1", "http://api.veltra.ee/echo?u=u1"}) {
      EXPECT_EQ(error_of(call(*n, req("GET", refused))), "host not allowed in this build") << refused;
    }
  }
}
