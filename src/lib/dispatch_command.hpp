#pragma once
// The command table: every command a page may call, each entry with its name,
// its page arguments, the transports it may come over, the most bytes of
// arguments it takes and its handler. Adding a command is one entry.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"
#include "lib/app.hpp"
#include "platform/page_channel.hpp"

enum class ArgType { string, object };

struct CommandArg {
  std::string_view key;
  ArgType type;
};

// A handler answers through `done` exactly once, from any thread. It runs on
// the main thread; one that waits on anything hands its work to the runtime.
using CommandHandler = void (*)(App& app, const std::string& window, const nlohmann::json& args, CommandDone done);
// The same for a command that reads its argument text itself, without a
// document in between: it refuses what the framework and `handler` would.
using TextHandler = void (*)(App& app, const std::string& window, std::string_view text, CommandDone done);

struct CommandSpec {
  std::string_view name;
  bool async;  // answers later, from another thread
  std::vector<CommandArg> args;
  CommandHandler handler;
  // Only over the ipc scheme, whose requests carry the caller's origin.
  bool ipc_only = false;
  // The most bytes of JSON arguments the command takes.
  std::size_t max_args_bytes = 64 * 1024;
  TextHandler text_handler = nullptr;
};

// The table, in the order of the contract.
const std::vector<CommandSpec>& command_table();

// The entry of `name` (whole, case-sensitive: a NUL inside is part of the
// name), or null.
const CommandSpec* find_command(std::string_view name);

// Why the framework refuses the page arguments of a call; empty when they fit.
std::string check_command_args(const CommandSpec& spec, const nlohmann::json& args);

// Runs one call from the window `window`. Answers false, without calling
// `done`, when the name is not in the table; otherwise `done` is called exactly
// once: at once for a refused call or a main-thread command, from a runtime
// worker for the asynchronous ones. Call on the main thread.
bool dispatch_command(App& app, const std::string& window, std::string_view name, const nlohmann::json& args,
                      CommandDone done, platform::Transport transport = platform::Transport::ipc_scheme);

// The same for arguments as the JSON text the page sent: a command with a
// text handler reads it itself, any other gets it parsed.
bool dispatch_command_text(App& app, const std::string& window, std::string_view name, std::string_view text,
                           CommandDone done, platform::Transport transport = platform::Transport::ipc_scheme);
