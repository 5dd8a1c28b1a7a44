#pragma once
// The update commands and tasks over the App: the background update loop,
// the user-started check of both the application and the web bundle, the
// status without a network request, the install with restart, the menu's
// check request and its hand-over to the main page.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "update/check.hpp"

struct App;

namespace update {

// The page's word for an application check result: "latest", "ready",
// "failed" or "offline".
std::string app_answer(std::string_view result, bool online);
// The page's word for a web-bundle check result: "staged", "latest",
// "failed" or "offline".
std::string web_answer(std::string_view result, bool staged, bool online);

// One application check with the App's updater and events.
AppCheckResult check_inner(App& app, bool wait);

// The background loop: a check without waiting after `first`, then again
// `period` after each check ends.
void run_loop(App& app, std::chrono::milliseconds first = std::chrono::seconds(20),
              std::chrono::milliseconds period = std::chrono::hours(6));

// Commands. desk_check_updates and update_install block: run them on a worker.
nlohmann::json desk_check_updates(App& app);
nlohmann::json update_status(App& app);
// Returns only on failure ("no update ready", "install failed"); on success the
// program restarts with its arguments.
CommandResult update_install(App& app);
bool take_pending_check(UpdateState& state, std::string_view window);

// "Check for Updates..." chosen in the menu or tray (main thread): sets the
// request flag, shows the main window, tells the main page and keeps telling
// it every 700 ms (at most 15 times) until it took the request.
void request_update_check(App& app);

}  // namespace update
