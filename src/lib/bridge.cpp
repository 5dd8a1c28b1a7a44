#include "lib/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "lib/injected.hpp"

namespace bridge {

namespace {

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string new_page_key() {
  std::array<std::uint8_t, 32> raw{};
  size_t got = 0;
  while (got < raw.size()) {
    ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (auto b : raw) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

std::string bridge_script(std::string_view key) {
  std::string s(injected::bridge_script);
  const auto holder = injected::kPageKeyPlaceholder;
  for (size_t at = s.find(holder); at != std::string::npos; at = s.find(holder, at + key.size())) {
    s.replace(at, holder.size(), key);
  }
  return s;
}

std::variant<Call, Refusal> parse_request(std::string_view method, std::optional<std::string_view> origin,
                                          std::string_view path, std::string_view body, std::string_view key) {
  if (method != "POST") return Refusal{405, "method not allowed"};
  if (!origin || *origin != kPageOrigin) return Refusal{403, "forbidden"};
  size_t nl = body.find('\n');
  if (key.empty() || nl == std::string_view::npos || !same_key(body.substr(0, nl), key)) {
    return Refusal{403, "forbidden"};
  }
  if (path.size() < 2 || path[0] != '/') return Refusal{404, "command not found"};
  Call call;
  call.command = std::string(path.substr(1));
  call.args = nlohmann::json::parse(body.substr(nl + 1), nullptr, false);
  if (call.args.is_discarded()) return Refusal{400, "invalid arguments"};
  return call;
}

std::variant<Call, Refusal> parse_message(std::string_view given_key, std::string_view command,
                                          std::string_view args_json, std::string_view key) {
  if (key.empty() || !same_key(given_key, key)) return Refusal{403, "forbidden"};
  if (command.empty()) return Refusal{404, "command not found"};
  Call call;
  call.command = std::string(command);
  call.args = nlohmann::json::parse(args_json, nullptr, false);
  if (call.args.is_discarded()) return Refusal{400, "invalid arguments"};
  return call;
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
