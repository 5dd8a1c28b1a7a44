// The page bridge's gate: only a POST from the top document of a
// vlt://localhost page that holds the web view's key becomes a command call.
#include <gtest/gtest.h>

#include <set>

#include "lib/bridge.hpp"
#include "lib/injected.hpp"

namespace {

const std::string kKey = std::string(64, 'a');

TEST(BridgeRequest, Gate) {
  const std::string good_body = kKey + "\n{\"market\":\"btc\"}";
  struct Case {
    const char* what;
    std::string method;
    std::optional<std::string> origin;
    std::string path;
    std::string body;
    int status;  // 0 = a call
  } cases[] = {
      {"the page itself", "POST", "vlt://localhost", "/open_chart_window", good_body, 0},
      {"GET", "GET", "vlt://localhost", "/open_chart_window", good_body, 405},
      {"OPTIONS", "OPTIONS", "vlt://localhost", "/open_chart_window", good_body, 405},
      {"no Origin (image, navigation)", "POST", std::nullopt, "/open_chart_window", good_body, 403},
      {"cross-origin frame", "POST", "vlt://evil", "/open_chart_window", good_body, 403},
      {"sandboxed frame", "POST", "null", "/open_chart_window", good_body, 403},
      {"outside page", "POST", "https://veltra.ee", "/open_chart_window", good_body, 403},
      {"origin with a path", "POST", "vlt://localhost/", "/open_chart_window", good_body, 403},
      {"origin in capitals", "POST", "VLT://LOCALHOST", "/open_chart_window", good_body, 403},
      {"wrong key", "POST", "vlt://localhost", "/open_chart_window", std::string(64, 'b') + "\n{}", 403},
      {"key prefix", "POST", "vlt://localhost", "/open_chart_window", kKey.substr(0, 63) + "\n{}", 403},
      {"no line end", "POST", "vlt://localhost", "/open_chart_window", kKey, 403},
      {"empty body", "POST", "vlt://localhost", "/open_chart_window", "", 403},
      {"no command", "POST", "vlt://localhost", "/", good_body, 404},
      {"bad JSON", "POST", "vlt://localhost", "/open_chart_window", kKey + "\n{market:", 400},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> origin;
    if (c.origin) origin = *c.origin;
    auto r = bridge::parse_request(c.method, origin, c.path, c.body, kKey);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<bridge::Call>(r)) << c.what;
      EXPECT_EQ(std::get<bridge::Call>(r).command, "open_chart_window");
      EXPECT_EQ(std::get<bridge::Call>(r).args, (nlohmann::json{{"market", "btc"}}));
    } else {
      ASSERT_TRUE(std::holds_alternative<bridge::Refusal>(r)) << c.what;
      EXPECT_EQ(std::get<bridge::Refusal>(r).status, c.status) << c.what;
    }
  }
}

TEST(BridgeRequest, AWebViewWithoutKeyAcceptsNothing) {
  auto r = bridge::parse_request("POST", "vlt://localhost", "/update_status", "\n{}", "");
  EXPECT_TRUE(std::holds_alternative<bridge::Refusal>(r));
}

TEST(BridgeMessage, Gate) {
  auto call = bridge::parse_message(kKey, "update_status", "{}", kKey);
  ASSERT_TRUE(std::holds_alternative<bridge::Call>(call));
  EXPECT_EQ(std::get<bridge::Call>(call).command, "update_status");
  struct Case {
    const char* what;
    std::string given, command, args;
    int status;
  } cases[] = {
      {"no key", "", "update_status", "{}", 403},
      {"wrong key", std::string(64, 'b'), "update_status", "{}", 403},
      {"longer key", kKey + "a", "update_status", "{}", 403},
      {"no command", kKey, "", "{}", 404},
      {"bad JSON", kKey, "update_status", "{", 400},
  };
  for (const auto& c : cases) {
    auto r = bridge::parse_message(c.given, c.command, c.args, kKey);
    ASSERT_TRUE(std::holds_alternative<bridge::Refusal>(r)) << c.what;
    EXPECT_EQ(std::get<bridge::Refusal>(r).status, c.status) << c.what;
  }
  EXPECT_TRUE(std::holds_alternative<bridge::Refusal>(bridge::parse_message("", "update_status", "{}", "")));
}

TEST(BridgeKeys, FreshAndHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto k = bridge::new_page_key();
    ASSERT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(BridgeScript, HoldsItsKeyOnceAndGuardsTheTopDocument) {
  ASSERT_NE(injected::bridge_script.find(injected::kPageKeyPlaceholder), std::string_view::npos);
  auto s = bridge::bridge_script(kKey);
  EXPECT_EQ(s.find(kKey), s.rfind(kKey));
  EXPECT_NE(s.find(kKey), std::string::npos);
  EXPECT_EQ(s.find(injected::kPageKeyPlaceholder), std::string::npos);
  EXPECT_NE(s.find("\"vlt://localhost\""), std::string::npos);
  // The link script serves every document and has no key to hold.
  EXPECT_EQ(injected::external_link_script.find(injected::kPageKeyPlaceholder), std::string_view::npos);
  EXPECT_NE(injected::external_link_script.find("open_external"), std::string_view::npos);
}

TEST(BridgeEvents, ScriptCarriesNameAndPayloadAsJson) {
  auto s = bridge::event_script("vlt:menu", {{"id", "reload"}, {"window", "chart-2"}});
  EXPECT_NE(s.find("__emit(\"vlt:menu\",{\"id\":\"reload\",\"window\":\"chart-2\"})"), std::string::npos) << s;
  // Quotes and script-ending text stay inside the JSON string.
  auto tricky = bridge::event_script("x\");alert(1);//", {{"url", "</script>\"'"}});
  EXPECT_NE(tricky.find("__emit(\"x\\\");alert(1);//\""), std::string::npos) << tricky;
  // Bytes that are not UTF-8 do not break the script.
  auto bad = bridge::event_script("e", {{"v", std::string("\xff\xfe")}});
  EXPECT_NE(bad.find("__emit(\"e\""), std::string::npos);
  // An outside document may define its own __VLT_IPC__: the script hands
  // nothing over unless it runs in the top document of the shell's origin.
  for (const auto& script : {s, tricky, bad}) {
    EXPECT_EQ(script.rfind("window.top===window&&location.origin==='vlt://localhost'&&", 0), 0u) << script;
  }
}

}  // namespace
