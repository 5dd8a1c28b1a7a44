#include "lib/bridge.hpp"

#include "lib/injected.hpp"

namespace bridge {

std::string bridge_script(std::string_view key) {
  std::string s(injected::bridge_script);
  const auto holder = injected::kPageKeyPlaceholder;
  for (size_t at = s.find(holder); at != std::string::npos; at = s.find(holder, at + key.size())) {
    s.replace(at, holder.size(), key);
  }
  return s;
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  auto text = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  // The script may land in a document other than the one the view showed
  // when it was sent (a load just starting, or one committing before it
  // runs); an outside document can define a look-alike bridge, so the
  // document's own origin decides.
  return "window.top===window&&location.origin==='vlt://localhost'&&window.__VLT_IPC__&&window.__VLT_IPC__.__emit&&"
         "window.__VLT_IPC__.__emit(" +
         text(std::string(name)) + "," + text(payload) + ");";
}

}  // namespace bridge
