#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"

// Assembles the desktop application and runs its event loop; returns when the
// loop ends normally. Fatal start-up failures end the process.
int run(int argc, char** argv);

// The set-up hook: run once by the event loop before the first window. An
// error text is fatal.
std::optional<std::string> setup_app(App& app, const std::vector<std::string>& launch_args);
