#pragma once
// What a shell command answers: a JSON value, raw bytes (only `vlt_http`), the
// same bytes as they arrive (only `vlt_http`, for a transport that streams),
// or a short lowercase failure text. Failures are values, never exceptions.

#include <nlohmann/json.hpp>

#include "base/byte_feed.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct CommandError {
  std::string message;  // "bad url", "timeout", "aborted", ...
};

using CommandBytes = std::vector<std::uint8_t>;
// Read to its end by the one who takes it; a failure ends it as failed.
using CommandStream = std::shared_ptr<base::ByteFeed>;
using CommandResult = std::variant<nlohmann::json, CommandBytes, CommandError, CommandStream>;

// Completion of an asynchronous command; may be called from any thread, once.
using CommandDone = std::function<void(CommandResult)>;

inline CommandResult command_error(std::string message) { return CommandError{std::move(message)}; }
