#pragma once
// Lenient readers of the bundle subsystem's JSON objects, with the same
// declarations as the state-file module that will own them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ota {
std::int64_t s_i64(const nlohmann::json& obj, std::string_view key);
std::string s_str(const nlohmann::json& obj, std::string_view key);
std::array<std::uint64_t, 3> ver(std::string_view text);
}  // namespace ota
