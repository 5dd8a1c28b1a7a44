#pragma once
// The page bridge: the script that gives the shell's own pages
// `__VLT_IPC__.core.invoke` and `__VLT_IPC__.event.listen`, and the script
// that delivers an event. Pure.
//
// Wire: commands with JSON answers go as a script message {k: key, c: command,
// a: JSON text of the arguments} to the web view's "vlt" handler and are
// answered through the message's reply. `vlt_http`, whose answer is bytes,
// POSTs to ipc://localhost/vlt_http a body of the key, a line end and the JSON
// arguments (a plain text body, so no preflight); it is refused over script
// messages. The platform layer checks both (platform/page_channel.hpp).
//
// Key contract: the script is made per document by bridge_script(key), which
// puts the 64-hex-character key in place of "@KEY@"; only the top document
// of a vlt://localhost page gets it, and the key is valid only while that
// document is the one its view shows.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kPageOrigin = "vlt://localhost";

// The bridge script for a web view holding `key`.
std::string bridge_script(std::string_view key);

// Script that hands one event to the page's listeners.
std::string event_script(std::string_view name, const nlohmann::json& payload);

}  // namespace bridge
