#pragma once
// What the program binds into the platform layer: its pages' scripts, the
// handler of page calls, the server of its page scheme and its navigation
// rule. The layer calls these on the threads named here and knows nothing
// else of the program.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/command.hpp"
#include "base/events.hpp"
#include "platform/desktop.hpp"
#include "platform/page_channel.hpp"
#include "platform/windows.hpp"

namespace platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string window;  // label of the requesting web view
  std::string method;
  std::string uri;
  Headers headers;
};

struct SchemeAnswer {
  int status = 200;
  std::string reason;
  Headers headers;  // a Content-Type among them sets the answer's type
  std::string body;
};

struct Bindings {
  // The scheme that serves the program's pages and the origin of their top
  // documents ("vlt", "vlt://localhost"). Only a top document of that origin
  // gets the bridge, and only its calls reach `command`.
  std::string page_scheme;
  std::string page_origin;
  // The bridge script for one document's key, and further scripts for every
  // top document; both run at document start.
  std::function<std::string(std::string_view key)> bridge_script;
  std::vector<std::string> page_scripts;
  // Script that hands one event to a page (run in its top document).
  std::function<std::string(std::string_view name, const nlohmann::json& payload)> event_script;

  // The most bytes of arguments a command takes over the ipc scheme; 0 for a
  // name the program does not know. Main thread.
  std::function<std::size_t(std::string_view command)> ipc_body_limit;
  // Commands that read their argument text themselves: over the ipc scheme
  // their text reaches `command` unparsed, in PageCall::args_text. Main thread.
  std::function<bool(std::string_view command)> reads_own_args;
  // A call that passed every check, from the top document of a page of ours.
  // Main thread; `done` once, from any thread.
  std::function<void(const PageCall& call, CommandDone done)> command;
  // Answers a request of the page scheme. Runs on a reader thread.
  std::function<SchemeAnswer(const SchemeRequest& request)> serve;
  // Whether a web view may load this URL (the rule may hand it elsewhere).
  // Main thread.
  std::function<bool(std::string_view url)> allow_navigation;
  // The window an automation driver gets when it asks for a browsing
  // context; opened by the program if needed. Main thread.
  std::function<std::string()> automation_window;
  // Where the web views keep their data; read when the first window is built.
  std::function<std::filesystem::path()> data_dir;
};

// What the set-up hook may use; lives until the process ends.
struct Host {
  Windows& windows;
  UrlOpener& opener;
  EventSink& events;
  MenuHost& menus;
  Notifier& notifier;
  SchemeHandlers& schemes;
};

}  // namespace platform
