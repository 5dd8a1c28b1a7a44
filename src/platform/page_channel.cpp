/*
 * Makes page keys and vets calls from both transports. An ipc request goes through ipc_head, then
 * ipc_key_ok on the key line, then call_args on the rest; a script message goes through
 * message_gate. No state is kept here: the caller passes in the current key, and a Refusal carries
 * an HTTP-style status with its text.
 */
#include "platform/page_channel.hpp"

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace platform {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = base::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoded; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the percent sign: in "a%4", i is 1 and i + 2 equals the size 3,
    // so the whole text is rejected.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> new_page_key() {
  auto raw = base::random_bytes(32);
  if (!raw) return std::nullopt;
  return base::hex_encode(*raw);
}

std::variant<std::string, Refusal> ipc_head(std::string_view method, std::optional<std::string_view> origin,
                                            std::string_view uri, std::string_view page_origin) {
  if (method != "POST") return Refusal{405, "method not allowed"};
  if (!origin || *origin != page_origin) return Refusal{403, "forbidden"};
  constexpr std::string_view prefix = "ipc://localhost/";
  if (!uri.starts_with(prefix)) return Refusal{404, "command not found"};
  std::string_view path = uri.substr(prefix.size());
  // Cut before decoding, so an escaped "%3F" stays part of the name instead of starting a query.
  if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto name = percent_decode(path);
  if (!name || name->empty()) return Refusal{404, "command not found"};
  return *name;
}

bool ipc_key_ok(std::string_view key_line, std::string_view key) {
  // The size must match exactly before back() and substr() run, which also keeps both in range.
  if (key.empty() || key_line.size() != key.size() + 1 || key_line.back() != '\n') return false;
  return base::same_secret(key_line.substr(0, key.size()), key);
}

std::variant<nlohmann::json, Refusal> call_args(std::string_view json_text) {
  // With exceptions off, malformed or empty text comes back as a discarded value.
  auto args = nlohmann::json::parse(json_text, nullptr, false);
  if (args.is_discarded()) return Refusal{400, "invalid arguments"};
  return args;
}

std::optional<Refusal> message_gate(std::string_view given_key, std::string_view command, std::string_view key) {
  if (key.empty() || !base::same_secret(given_key, key)) return Refusal{403, "forbidden"};
  if (command.empty()) return Refusal{404, "command not found"};
  return std::nullopt;
}

}  // namespace platform
