#pragma once
// The command table: the 13 commands a page may call, their page arguments and
// whether they run on the main thread or the runtime.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/command.hpp"

enum class ArgType { string, object };

struct CommandArg {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  bool async;
  std::vector<CommandArg> args;
};

// The table, in the order of the contract.
const std::vector<CommandSpec>& command_table();

// The entry of `name` (exact, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

// Why the framework refuses the page arguments of a call; empty when they fit.
std::string check_command_args(const CommandSpec& spec, const nlohmann::json& args);

// Runs one call from the window `window`. Answers false, without calling
// `done`, when the name is not in the table; otherwise `done` is called exactly
// once: at once for a refused call or a main-thread command, from a runtime
// worker for the asynchronous ones. Call on the main thread.
bool dispatch_command(App& app, const std::string& window, std::string_view name, const nlohmann::json& args,
                      CommandDone done);
