#pragma once
// Where the program keeps its files, and what it tells the web views about the
// user's languages. Pure functions over the environment's values.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>; nothing without either.
std::optional<std::filesystem::path> app_data_dir(const char* xdg_data_home, const char* home, std::string_view id);

// The system's language names ("de_DE.UTF-8", "de_DE", "de", "C") as web
// language tags ("de-DE", "de"), in order, without duplicates or "C"/"POSIX".
std::vector<std::string> web_languages(const std::vector<std::string>& names);

// How a second launch finds the running instance: the session bus when there
// is one, else a socket in the runtime directory.
enum class InstanceChannel { bus, socket };
InstanceChannel choose_instance_channel(bool bus_address_set, bool runtime_bus_exists, bool bus_connected);

}  // namespace platform
