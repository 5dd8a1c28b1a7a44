#pragma once
// What a shell command answers: a JSON value, raw bytes (only `vlt_http`), or a
// short lowercase failure text. Failures are values, never exceptions.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

struct CommandError {
  std::string message;  // "bad url", "timeout", "aborted", ...
};

using CommandBytes = std::vector<std::uint8_t>;
using CommandResult = std::variant<nlohmann::json, CommandBytes, CommandError>;

// Completion of an asynchronous command; may be called from any thread, once.
using CommandDone = std::function<void(CommandResult)>;

inline CommandResult command_error(std::string message) { return CommandError{std::move(message)}; }
