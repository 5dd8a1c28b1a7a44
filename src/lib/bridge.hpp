#pragma once
// The page bridge: the script that gives the shell's own pages
// `__VLT_IPC__.core.invoke` and `__VLT_IPC__.event.listen`, the check every
// command request must pass, and the script that delivers an event. Pure.
//
// Wire: commands with JSON answers go as a script message {k: key, c: command,
// a: JSON text of the arguments} to the web view's "vlt" handler and are
// answered through the message's reply. `vlt_http`, whose answer is bytes,
// POSTs to ipc://localhost/vlt_http a body of the key, a line end and the JSON
// arguments (a plain text body, so no preflight). Only the top document of a
// vlt://localhost page holds the key: a message or request from any other
// document, without the key, or of another method is refused.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

inline constexpr std::string_view kPageOrigin = "vlt://localhost";

// A fresh random key for one web view (64 hex characters).
std::string new_page_key();

// The bridge script for a web view holding `key`.
std::string bridge_script(std::string_view key);

struct Call {
  std::string command;
  nlohmann::json args;
};
struct Refusal {
  int status;
  std::string text;
};

// Checks and decodes one request of the ipc scheme. `origin` is the request's
// Origin header, if any; `path` the URI path ("/open_chart_window").
std::variant<Call, Refusal> parse_request(std::string_view method, std::optional<std::string_view> origin,
                                          std::string_view path, std::string_view body, std::string_view key);

// Checks and decodes one script message.
std::variant<Call, Refusal> parse_message(std::string_view given_key, std::string_view command,
                                          std::string_view args_json, std::string_view key);

// Script that hands one event to the page's listeners.
std::string event_script(std::string_view name, const nlohmann::json& payload);

}  // namespace bridge
