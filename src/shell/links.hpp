#pragma once
// Deep links of the program's scheme. The shell checks only a link's form and
// whether the main page can take it now ("vlt:open") or later (the pending
// link it collects); the page parses the link itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct App;

namespace shell {

// "veltrapro://", case-sensitive.
std::string_view link_prefix();

// A link that arrives while the program runs: it begins with the prefix and
// is at most 200 bytes long.
bool running_link_acceptable(std::string_view link);

// The link the program was launched with: the first argument, when it begins
// with the prefix (no upper bound here).
std::optional<std::string> launch_link(const std::vector<std::string>& args);

// Arguments of a second launch that name the program's scheme (in any letter
// case), as the JSON array the deep-link listener takes; empty when none do.
std::string link_arguments(const std::vector<std::string>& args);

// Shows the main window and hands the link to its page, or keeps it for the
// page when the page has not painted yet. Main thread.
void deliver_link(App& app, const std::string& link);

// The deep-link listener: `payload` is a JSON array of URLs, each delivered in
// order; anything else is dropped whole.
void handle_deep_links(App& app, std::string_view payload);

}  // namespace shell
