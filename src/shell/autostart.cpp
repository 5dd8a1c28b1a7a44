/*
 * Builds the texts of two desktop entries, one that starts the program at login and one that
 * registers it for the deep-link scheme, and reads, writes or removes them on disk. Both texts use
 * the same escaping: `exec_argument` quotes an argument and then passes it through `string_value`.
 * Callers supply the paths, and no state is kept between calls, so whether autostart is on is read
 * from the file each time. Entries are written through the atomic writer after an attempt to
 * create their directory.
 */
#include "shell/autostart.hpp"

#include <algorithm>
#include <sstream>

#include "base/file.hpp"
#include "build_settings.hpp"
#include "platform/atomic_file.hpp"

namespace shell {

namespace {

// Characters that make the desktop-entry rules ask for a quoted argument.
bool reserved(char c) {
  static constexpr std::string_view chars = " \t\n\"'\\><~|&;$*?#()`";
  return chars.find(c) != std::string_view::npos;
}

// Escapes of a string value: backslash and the control characters it names.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A line end in the product name becomes a space, so the name shown stays a plain single line
// instead of carrying a visible escape.
std::string entry_name() {
  std::string name(settings::product_name);
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return name;
}

std::optional<std::string> read_text(const std::filesystem::path& file) { return base::read_regular_file(file); }

}  // namespace

std::string program_file(std::string_view exe_link) {
  constexpr std::string_view deleted = " (deleted)";
  // The strict comparison leaves a link consisting only of the suffix as it is, so the result is
  // never emptied by the cut. "/opt/app (deleted)" gives "/opt/app".
  if (exe_link.size() > deleted.size() && exe_link.substr(exe_link.size() - deleted.size()) == deleted) {
    exe_link.remove_suffix(deleted.size());
  }
  return std::string(exe_link);
}

std::string exec_argument(std::string_view arg) {
  std::string quoted;
  // An empty argument must be written as a pair of quotes, or it would vanish from the command
  // line.
  bool quote = arg.empty() || std::any_of(arg.begin(), arg.end(), reserved);
  if (quote) {
    quoted += '"';
    for (char c : arg) {
      // These four keep a special meaning inside quotes. The backslash added here is doubled by
      // `string_value` below: a$b becomes "a\$b" and ends up as "a\\$b", quotes included.
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = std::string(arg);
  }
  std::string out;
  for (char c : string_value(quoted)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::optional<std::filesystem::path> autostart_file(const char* xdg_config_home, const char* home,
                                                    std::string_view id) {
  std::filesystem::path base;
  // The XDG base directory rules ignore relative paths.
  if (xdg_config_home && *xdg_config_home == '/') {
    // An unset, empty or relative value falls through to the home directory.
    base = xdg_config_home;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / (std::string(id) + ".desktop");
}

std::string autostart_entry(std::string_view program) {
  return "[Desktop Entry]\nType=Application\nName=" + string_value(entry_name()) + "\nExec=" + exec_argument(program) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<bool> autostart_enabled(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  // Tested before `ec`, because a missing file may set the error code as well, and that case means
  // disabled, not unknown.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::nullopt;
  auto text = read_text(file);
  if (!text) return std::nullopt;
  // An entry switched off by the desktop's own settings counts as disabled.
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

bool enable_autostart(const std::filesystem::path& file, std::string_view program) {
  std::error_code ec;
  // The error is not looked at; the result of the write below decides alone.
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::write_file_atomically(file, autostart_entry(program));
}

bool disable_autostart(const std::filesystem::path& file) {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds both times.
  std::filesystem::remove(file, ec);
  return !ec;
}

std::string handler_entry(std::string_view program, std::string_view icon) {
  std::string scheme(settings::deep_link_scheme);
  // The field code is appended after `exec_argument` has run; passed through it, "%u" would turn
  // into the literal "%%u".
  std::string text = "[Desktop Entry]\nType=Application\nName=" + string_value(entry_name()) +
                     "\nExec=" + exec_argument(program) + " %u\n";
  if (!icon.empty()) text += "Icon=" + string_value(icon) + "\n";
  text += "Terminal=false\nCategories=Office;Finance;\nMimeType=x-scheme-handler/" + scheme + ";\n";
  return text;
}

bool install_handler_entry(const std::filesystem::path& applications, std::string_view program, std::string_view icon) {
  auto file = applications / (std::string(settings::identifier) + ".desktop");
  std::string want = handler_entry(program, icon);
  // An entry that cannot be read counts as missing and is written anew. False therefore means
  // either that the entry was already right or that the write failed.
  if (auto have = read_text(file); have && *have == want) return false;
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  return platform::write_file_atomically(file, want);
}

}  // namespace shell
