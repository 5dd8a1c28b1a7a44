// The page bridge's scripts: the bridge with its document's key, and the
// event delivery that only the shell's own top document acts on.
#include <gtest/gtest.h>

#include "lib/bridge.hpp"
#include "lib/injected.hpp"

namespace {

const std::string kKey = std::string(64, 'a');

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
