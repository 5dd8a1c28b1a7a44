// The gate of both page transports: only a call from the top document of a
// vlt://localhost page that holds that document's key reaches the program.
// An ipc request is judged by its method, Origin and key before any more of
// its body is read.
#include <gtest/gtest.h>

#include <set>

#include "platform/page_channel.hpp"

namespace {

using platform::Refusal;

// Sixty-four hex characters, the same shape the key test at the end of these tests demands of real
// keys. The wrong-key cases can then differ in content or length alone.
const std::string kKey = std::string(64, 'a');
constexpr std::string_view kOrigin = "vlt://localhost";

// The whole ipc gate as the GTK backend runs it: head, key line, arguments.
std::variant<platform::PageCall, Refusal> ipc(std::string_view method, std::optional<std::string_view> origin,
                                              std::string_view uri, std::string_view body, std::string_view key) {
  // The head yields either the decoded command or a refusal, and a refusal returns at once. A bad
  // method, origin or command is therefore answered before the key is looked at: a request with
  // both a bad command and a wrong key gets 404, not 403.
  auto head = platform::ipc_head(method, origin, uri, kOrigin);
  if (auto* r = std::get_if<Refusal>(&head)) return *r;
  // The key line is 65 bytes for the 64-character key, counting the line end. The min keeps the
  // cut inside a shorter body, and an empty key takes nothing from the body at all.
  std::size_t n = key.empty() ? 0 : std::min(body.size(), platform::ipc_key_line_size(key));
  if (!platform::ipc_key_ok(body.substr(0, n), key)) return Refusal{403, "forbidden"};
  // Parsing starts behind the key line and after the key has passed. That is why broken JSON under
  // the right key gives 400, while a wrong key before a valid {} gives 403.
  auto args = platform::call_args(body.substr(n));
  if (auto* r = std::get_if<Refusal>(&args)) return *r;
  return platform::PageCall{"main", std::get<std::string>(head), std::get<nlohmann::json>(args),
                            platform::Transport::ipc_scheme, std::nullopt};
}

TEST(IpcGate, MethodOriginKeyAndCommand) {
  const std::string good_body = kKey + "\n{\"market\":\"btc\"}";
  const std::string uri = "ipc://localhost/open_chart_window";
  struct Case {
    const char* what;
    std::string method;
    std::optional<std::string> origin;
    std::string uri;
    std::string body;
    int status;  // 0 = a call
  } cases[] = {
      {"the page itself", "POST", "vlt://localhost", uri, good_body, 0},
      {"with a query", "POST", "vlt://localhost", uri + "?x=1", good_body, 0},
      {"GET", "GET", "vlt://localhost", uri, good_body, 405},
      {"OPTIONS", "OPTIONS", "vlt://localhost", uri, good_body, 405},
      {"no Origin (image, navigation)", "POST", std::nullopt, uri, good_body, 403},
      {"cross-origin frame", "POST", "vlt://evil", uri, good_body, 403},
      {"sandboxed frame", "POST", "null", uri, good_body, 403},
      {"outside page", "POST", "https://veltra.ee", uri, good_body, 403},
      {"origin with a path", "POST", "vlt://localhost/", uri, good_body, 403},
      {"origin in capitals", "POST", "VLT://LOCALHOST", uri, good_body, 403},
      {"wrong key", "POST", "vlt://localhost", uri, std::string(64, 'b') + "\n{}", 403},
      {"key prefix", "POST", "vlt://localhost", uri, kKey.substr(0, 63) + "\n{}", 403},
      {"no line end", "POST", "vlt://localhost", uri, kKey, 403},
      {"empty body", "POST", "vlt://localhost", uri, "", 403},
      {"no command", "POST", "vlt://localhost", "ipc://localhost/", good_body, 404},
      {"another host", "POST", "vlt://localhost", "ipc://evil/open_chart_window", good_body, 404},
      {"broken escape", "POST", "vlt://localhost", "ipc://localhost/open%2", good_body, 404},
      {"bad JSON", "POST", "vlt://localhost", uri, kKey + "\n{market:", 400},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> origin;
    // The view points into the case, which outlives the call. A missing origin stays an empty
    // optional and so differs from the text "null" that a sandboxed frame sends; both must end in
    // 403.
    if (c.origin) origin = *c.origin;
    auto r = ipc(c.method, origin, c.uri, c.body, kKey);
    if (c.status == 0) {
      // The assertion leaves the test on failure, so the std::get calls below cannot throw on the
      // wrong alternative.
      ASSERT_TRUE(std::holds_alternative<platform::PageCall>(r)) << c.what;
      EXPECT_EQ(std::get<platform::PageCall>(r).command, "open_chart_window");
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(std::get<platform::PageCall>(r).args, (nlohmann::json{{"market", "btc"}}));
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(r)) << c.what;
      EXPECT_EQ(std::get<Refusal>(r).status, c.status) << c.what;
    }
  }
}

TEST(IpcGate, TheCommandNameIsDecodedWhole) {
  auto head = platform::ipc_head("POST", kOrigin, "ipc://localhost/vlt_http%00", kOrigin);
  ASSERT_TRUE(std::holds_alternative<std::string>(head));
  // The escape %00 becomes a ninth byte after the eight of vlt_http. The explicit length keeps
  // that NUL in the expected string; without it the literal would end at eight bytes and equal the
  // plain command name.
  EXPECT_EQ(std::get<std::string>(head), std::string("vlt_http\0", 9));
  // Hex digits in an escape count in either case: %5F and %5f both give an underscore.
  head = platform::ipc_head("POST", kOrigin, "ipc://localhost/open%5Fchart%5fwindow", kOrigin);
  EXPECT_EQ(std::get<std::string>(head), "open_chart_window");
}

TEST(IpcGate, AViewShowingNoPageOfOursAcceptsNothing) {
  // Its key is empty: not even an empty key line passes.
  EXPECT_FALSE(platform::ipc_key_ok("\n", ""));
  EXPECT_FALSE(platform::ipc_key_ok("", ""));
  EXPECT_TRUE(platform::ipc_key_ok(kKey + "\n", kKey));
  // The right key followed by a carriage return is refused: the line must end in a line feed.
  EXPECT_FALSE(platform::ipc_key_ok(kKey + "\r", kKey));
}

TEST(MessageGate, KeyAndCommand) {
  // An empty result means the message may pass; otherwise it holds the refusal.
  EXPECT_FALSE(platform::message_gate(kKey, "update_status", kKey));
  struct Case {
    const char* what;
    std::string given, command, key;
    int status;
  } cases[] = {
      {"no key", "", "update_status", kKey, 403},
      {"wrong key", std::string(64, 'b'), "update_status", kKey, 403},
      {"longer key", kKey + "a", "update_status", kKey, 403},
      {"a view with no page of ours", "", "update_status", "", 403},
      {"no command", kKey, "", kKey, 404},
  };
  // The row with both keys empty is the one to keep: a plain comparison would find them equal, yet
  // a view without a key must still answer 403. The missing command gives 404 because the key in
  // that row is right.
  for (const auto& c : cases) {
    auto r = platform::message_gate(c.given, c.command, c.key);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  EXPECT_TRUE(std::holds_alternative<Refusal>(platform::call_args("{")));
}

TEST(PageKeys, FreshAndHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto k = platform::new_page_key();
    ASSERT_TRUE(k);
    ASSERT_EQ(k->size(), 64u);
    // No character outside the lowercase hex set may be found; capitals would fail here too.
    EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*k);
  }
  // The set drops repeats, so fifty entries after fifty rounds mean that no key came twice.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
