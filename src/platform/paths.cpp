/*
 * Turns environment values and probe results into a data directory, web language tags and an
 * instance channel. The functions share no state and read neither the disk nor the environment
 * themselves.
 */
#include "platform/paths.hpp"

#include <algorithm>

namespace platform {

std::optional<std::filesystem::path> app_data_dir(const char* xdg_data_home, const char* home, std::string_view id) {
  // A relative XDG value is invalid and ignored, as the XDG rules say.
  if (xdg_data_home && *xdg_data_home == '/') return std::filesystem::path(xdg_data_home) / std::string(id);
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / std::string(id);
  return std::nullopt;
}

std::vector<std::string> web_languages(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // Names with a codeset or modifier are dropped, not trimmed: of "de_DE.UTF-8", "de_DE" and
    // "de", the last two remain, as "de-DE" and "de".
    if (name.empty() || name == "C" || name == "POSIX" || name.find('.') != std::string::npos ||
        name.find('@') != std::string::npos || name.rfind("C.", 0) == 0) {
      continue;
    }
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

InstanceChannel choose_instance_channel(bool bus_address_set, bool runtime_bus_exists, bool bus_connected) {
  // A bus address or socket is not enough without a working connection.
  if ((bus_address_set || runtime_bus_exists) && bus_connected) return InstanceChannel::bus;
  return InstanceChannel::socket;
}

}  // namespace platform
