/*
 * Checks the form of deep links and routes them to the main page. Links from a second launch are
 * filtered into a JSON array by `link_arguments`, and `handle_deep_links` unpacks such an array
 * and passes each link to `deliver_link`. That function emits an event once the page is ready and
 * otherwise stores the link in the Desk, where a later one replaces it.
 */
#include "shell/links.hpp"

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "shell/windows.hpp"

namespace shell {

namespace {

const std::string& prefix() {
  static const std::string p = std::string(settings::deep_link_scheme) + "://";
  return p;
}

bool starts_with_prefix(std::string_view link) { return link.substr(0, prefix().size()) == prefix(); }

bool names_scheme(std::string_view arg) {
  std::string_view scheme = settings::deep_link_scheme;
  // The size test comes first so that reading the character after the scheme stays in bounds.
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view link_prefix() { return prefix(); }

bool running_link_acceptable(std::string_view link) {
  return link.size() >= prefix().size() && link.size() <= 200 && starts_with_prefix(link);
}

std::optional<std::string> launch_link(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& link = args.front();
  if (link.size() < prefix().size() || !starts_with_prefix(link)) return std::nullopt;
  return link;
}

std::string link_arguments(const std::vector<std::string>& args) {
  nlohmann::json urls = nlohmann::json::array();
  for (const auto& a : args) {
    if (names_scheme(a)) urls.push_back(a);
  }
  if (urls.empty()) return "";
  // Arguments may hold bytes that are not UTF-8; the replace handler substitutes them where the
  // default would throw.
  return urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void deliver_link(App& app, const std::string& link) {
  if (!running_link_acceptable(link)) return;
  if (app.windows) show_main(*app.windows);
  if (app.ota && app.ota->ready.load()) {
    if (app.events) app.events->emit("vlt:open", {{"url", link}, {"window", std::string(kMainLabel)}});
    return;
  }
  app.desk.set_pending_link(link);
}

void handle_deep_links(App& app, std::string_view payload) {
  // With exceptions off, malformed text gives a discarded value, which is not an array.
  auto urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  // All elements are checked before the first delivery, so a mixed array delivers nothing.
  for (const auto& url : urls) {
    if (!url.is_string()) return;
  }
  for (const auto& url : urls) deliver_link(app, url.get<std::string>());
}

}  // namespace shell
