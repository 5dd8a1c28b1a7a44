#pragma once
// The background tasks as the program starts them from the App.

#include <string_view>

#include "shell/tasks.hpp"

struct App;

namespace shell {

// The `ota_ready` command: from the main window it confirms the page painted;
// the first report of the run starts the web-bundle loop.
void on_ota_ready(App& app, std::string_view window);

// Set-up hook, last step: the boot watchdog, then the application update loop.
// `post` runs work on the main thread.
void spawn_background_tasks(App& app, Post post);

}  // namespace shell
