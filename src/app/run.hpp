#pragma once
// The program's assembly: the application handle, the bindings it gives the
// platform layer (command table, page scheme, navigation rule, page scripts)
// and the set-up hook. The only place that sees both the core and the GTK
// backend.

#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "platform/host.hpp"

// Assembles the desktop application and runs its event loop until the last
// window closes, then ends the process with the loop's exit code. Fatal
// start-up failures end it with code 101.
[[noreturn]] void run(int argc, char** argv);

// What the program binds into the platform layer for `app`.
platform::Bindings bindings_for(App& app);

// The set-up hook: run once by the event loop before the first window. An
// error text is fatal.
std::optional<std::string> setup_app(App& app, const std::vector<std::string>& launch_args);
