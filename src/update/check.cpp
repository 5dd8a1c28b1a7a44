/*
 * Carries one application update check from the busy flag to the recorded result. check_inner
 * takes the flag, lets run_check do the work, clears the flag and stores the answer. run_check
 * builds an updater for the Pro hosts, asks it for a newer version, tests the download address and
 * keeps the package in UpdateState. busy_mu guards the flag and pending_mu the package; neither
 * mutex is held during network work.
 */
#include "update/check.hpp"

#include <exception>
#include <thread>

#include "domains/domains.hpp"

std::string latest_json_url(std::string_view host) {
  std::string url = "https://" + std::string(host) + "/desktop/latest.json";
  return domains::parse_url(url) ? url : std::string();
}

namespace update {

namespace {

bool lowered_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The path of an absolute URL: from the first "/" after the authority up to
// "?" or "#".
std::string_view url_path(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  auto slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return {};
  auto path = rest.substr(slash);
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

bool download_allowed(std::string_view url) {
  auto parsed = domains::parse_url(url);
  if (!parsed || !domains::url_allowed(*parsed)) return false;
  bool pro = false;
  for (const auto& host : domains::pro_hosts()) pro = pro || lowered_equal(parsed->host, host);
  if (!pro) return false;
  auto path = url_path(url);
  // "/desktop/../x" begins with the right prefix but resolves to "/x", hence the search for dot
  // segments.
  return path.substr(0, 9) == "/desktop/" && path.find("/../") == std::string_view::npos &&
         path.find("/./") == std::string_view::npos;
}

std::string cut_message(std::string_view message) {
  std::size_t chars = 0, i = 0;
  while (i < message.size() && chars < 120) {
    auto c = static_cast<unsigned char>(message[i]);
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
    // continuation byte counts as one character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++chars;
  }
  // A sequence cut short at the end of the message can carry i past its size.
  return std::string(message.substr(0, std::min(i, message.size())));
}

namespace {

// Takes the busy flag; false when not waiting and another check holds it.
bool take_busy(UpdateState& state, const CheckEnv& env, bool wait) {
  while (true) {
    {
      std::lock_guard<std::mutex> g(state.busy_mu);
      if (!state.busy) {
        state.busy = true;
        return true;
      }
    }
    if (!wait) return false;
    // Sleeps with the mutex released, so the running check can clear the flag.
    std::this_thread::sleep_for(env.busy_poll);
  }
}

AppCheckResult run_check(UpdateState& state, const CheckEnv& env) {
  {
    std::lock_guard<std::mutex> g(state.pending_mu);
    // A package already held is reported again without asking the network, even if a newer version
    // has appeared since.
    if (state.pending) return "ready:" + state.pending->version;
  }
  UpdaterSettings settings;
  for (const auto& host : domains::pro_hosts()) {
    // Hosts that form no valid URL are skipped; an empty list still goes to the factory.
    if (auto url = latest_json_url(host); !url.empty()) settings.endpoints.push_back(url);
  }
  settings.running_version = env.running_version;
  auto made = env.make_updater(settings);
  if (auto* failed = std::get_if<BuildFailure>(&made)) {
    return (failed->endpoints ? "error:endpoints:" : "error:build:") + failed->message;
  }
  auto& updater = *std::get<std::unique_ptr<Updater>>(made);
  auto answer = updater.check();
  if (auto* failed = std::get_if<Failure>(&answer)) return "no-update-info:" + cut_message(failed->message);
  if (std::holds_alternative<NoUpdate>(answer)) return "up-to-date";
  const Found& found = std::get<Found>(answer);
  if (!download_allowed(found.url)) return "refused:download-host";
  env.events.emit("vlt:update-progress", {{"phase", "downloading"}, {"version", found.version}});
  auto bytes = updater.download(found);
  if (auto* failed = std::get_if<Failure>(&bytes)) return "refused:" + cut_message(failed->message);
  {
    std::lock_guard<std::mutex> g(state.pending_mu);
    // The version is copied because the event and result below still use it; the package bytes are
    // moved.
    state.pending = PendingUpdate{found.version, std::move(std::get<std::string>(bytes))};
  }
  env.events.emit("vlt:update-ready", {{"version", found.version}});
  return "ready:" + found.version;
}

}  // namespace

AppCheckResult check_inner(UpdateState& state, const CheckEnv& env, bool wait) {
  // Returns before the state is touched, so "busy" neither replaces the last result nor emits an
  // event.
  if (!take_busy(state, env, wait)) return "busy";
  AppCheckResult result;
  try {
    result = run_check(state, env);
  } catch (const std::exception& e) {
    // The flag must not stay set: every later check would wait or give up.
    result = "no-update-info:" + cut_message(e.what());
  }
  {
    // Cleared before the result is announced, so a check started in response to the event can take
    // the flag.
    std::lock_guard<std::mutex> g(state.busy_mu);
    state.busy = false;
  }
  state.set_last(result);
  if (wait) env.events.emit("vlt:update-checked", {{"result", result}});
  return result;
}

}  // namespace update
