#pragma once
// Price-alert notifications: one per alert id whichever windows report it,
// each remembering its market so a click opens it in the main window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct App;
struct Desk;

namespace shell {

inline constexpr std::size_t kRememberedAlerts = 200;

// The first `n` characters of UTF-8 text (a broken sequence counts as one
// character and is kept as it is).
std::string first_chars(std::string_view text, std::size_t n);

// The command: true when a notification was shown; false when the id was
// handled before or showing failed. Main thread.
bool notify_alert(App& app, const std::string& id, const std::string& title, const std::string& body,
                  const std::string& market);

// The market recorded for a notification id, oldest first; nothing when the
// id is unknown.
std::optional<std::string> market_of_notification(Desk& desk, std::int32_t nid);

// Action handler of the notifications; acts on "tap" only, handing the window
// work to `post`, which runs it on the main thread. Any thread.
using Post = std::function<void(std::function<void()>)>;
void notification_clicked(App& app, const std::string& action, std::optional<std::int32_t> nid, const Post& post);

// Main thread: the market in the main window, or the main window alone.
void open_clicked_market(App& app, std::int32_t nid, const std::string& market);

}  // namespace shell
