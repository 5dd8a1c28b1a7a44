#pragma once
// Start at login through an XDG autostart entry, and the program's own desktop
// entry that names it the handler of its deep-link scheme. The entry texts are
// pure functions; the file functions touch only the files they name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The program's own file from the kernel's link to it: a file replaced on disk
// while it runs reads "<path> (deleted)", and the path is what starts it next.
std::string program_file(std::string_view exe_link);

// One argument of an Exec line, quoted where the desktop-entry rules ask for
// it, and escaped once more as a string value ("\" doubled, line ends as
// "\n"); "%" is written "%%" so it is never read as a field code.
std::string exec_argument(std::string_view arg);

// $XDG_CONFIG_HOME/autostart/<id>.desktop, else $HOME/.config/autostart/...;
// nothing without either.
std::optional<std::filesystem::path> autostart_file(const char* xdg_config_home, const char* home, std::string_view id);

// The autostart entry that starts `program` with no arguments.
std::string autostart_entry(std::string_view program);

// Whether the entry exists and is not switched off; nothing when the question
// failed (the file could not be read).
std::optional<bool> autostart_enabled(const std::filesystem::path& file);
// Writes (atomically) or removes the entry; false on an error.
bool enable_autostart(const std::filesystem::path& file, std::string_view program);
bool disable_autostart(const std::filesystem::path& file);

// The program's own desktop entry: it opens links of the deep-link scheme,
// handed to it as the first argument.
std::string handler_entry(std::string_view program, std::string_view icon);
// Writes the program's desktop entry under `applications` when it is missing
// or differs from what this program would write; true when it was written.
bool install_handler_entry(const std::filesystem::path& applications, std::string_view program, std::string_view icon);

}  // namespace shell
