#pragma once
// The checks every page call passes before the program sees it, for both
// transports a page has: script messages {k: key, c: command, a: JSON text}
// and POSTs to ipc://localhost/<command> whose body is the key, a line end
// and the JSON arguments. Pure; the GTK backend feeds them.
//
// Each committed document of a web view gets its own key (new_page_key),
// handed to the page only inside the bridge script the program gives. A call
// that does not hold the key of the document the view shows now runs nothing.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// The transport a call came over. Only the ipc scheme sees the caller's
// Origin header.
enum class Transport { script_message, ipc_scheme };

struct PageCall {
  std::string window;   // label of the calling web view
  std::string command;  // whole, with any NUL it holds
  nlohmann::json args;
  Transport transport = Transport::script_message;
  // Set instead of `args` for a command that reads its own argument text.
  std::optional<std::string> args_text;
};

struct Refusal {
  int status;
  std::string text;
};

// A fresh random key (64 hex characters); nothing when the kernel gives no
// random bytes.
std::optional<std::string> new_page_key();

// The ipc request before its body is read: the method, the Origin header
// (`page_origin` only) and the command named by the URI ("ipc://localhost/
// name", percent-decoded whole). Answers the command name.
std::variant<std::string, Refusal> ipc_head(std::string_view method, std::optional<std::string_view> origin,
                                            std::string_view uri, std::string_view page_origin);

// Bytes of the body to read for the key check: the key and its line end.
inline std::size_t ipc_key_line_size(std::string_view key) { return key.size() + 1; }
// Whether the body begins with `key` and a line end; an empty key (a view
// showing no page of ours) matches nothing.
bool ipc_key_ok(std::string_view key_line, std::string_view key);

// The arguments after the key line.
std::variant<nlohmann::json, Refusal> call_args(std::string_view json_text);

// Checks a script message's key and command.
std::optional<Refusal> message_gate(std::string_view given_key, std::string_view command, std::string_view key);

}  // namespace platform
