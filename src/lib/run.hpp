#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"

// Assembles the desktop application and runs its event loop until the last
// window closes, then ends the process with the loop's exit code. Fatal
// start-up failures end it with code 101.
[[noreturn]] void run(int argc, char** argv);

// The set-up hook: run once by the event loop before the first window. An
// error text is fatal.
std::optional<std::string> setup_app(App& app, const std::vector<std::string>& launch_args);
