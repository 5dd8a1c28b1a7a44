#pragma once
// Windows of the shell: every window is a web view on the shell's own scheme,
// opened by `open_window`. The decisions here (labels, titles, sizes, the chart
// window limit, the navigation rule, which links leave the app) are plain
// functions over the platform interfaces, so they are tested without a display.
// Everything runs on the main thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/windows.hpp"
#include "shell/desk.hpp"

namespace shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMainTitle = "Veltra Pro";
inline constexpr std::string_view kPageUrl = "vlt://localhost/index.html";
inline constexpr unsigned kMaxChartWindows = 8;

// The page script given to every window before its own scripts: `window.open`
// and clicks on links to another origin go to `open_external` (HTTPS and mail
// links) or nowhere (plain HTTP).
extern const std::string_view EXTERNAL_LINK_SCRIPT;

// A label longer than 4 bytes that begins with "chart" is a chart window.
bool is_chart_label(std::string_view label);

// Size and minimum size of a window by its label.
platform::WindowOptions window_options(std::string_view label, std::string_view query, std::string_view title);

// ASCII lower case, letters and digits only, at most 40 characters.
std::string clean_market(std::string_view text);

enum class Navigation { load, open_external, block };
// The navigation rule for a URL a window is about to load.
Navigation navigation_decision(std::string_view url);
// Applies the rule: true lets the web view load the URL; HTTPS to any host but
// the two in-app hosts is handed to the default browser instead.
bool allow_navigation(std::string_view url, platform::UrlOpener& opener);

// Opens (or brings forward) the window with this label. The error text when a
// new window cannot be built.
std::optional<std::string> open_window(platform::Windows& windows, const std::string& label,
                                       std::string_view query, std::string_view title);
// The main window, opened or brought forward; an error is ignored.
void show_main(platform::Windows& windows);

// The new window's label.
base::Result<std::string> open_chart_window(platform::Windows& windows, Desk& desk, std::string_view market);

// Checks an outside link: the normalised URL, or the error "bad url"/"scheme".
base::Result<std::string> check_external_url(std::string_view text);
// nullopt on success, else the error text.
std::optional<std::string> open_external(platform::UrlOpener& opener, std::string_view url);

}  // namespace shell
