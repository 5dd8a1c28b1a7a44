#pragma once
// One application update check: ask the Pro web host whether a newer version
// exists, download and verify the signed package, keep it in memory as
// pending, and announce it. Checks are serialised by UpdateState.busy: a
// background check gives up at once while another runs ("busy"), a
// user-started one waits for it.
//
// The updater itself is behind a small interface so that the check's rules
// (busy guard, results, events) are tested without a network; the real one is
// in update/http_updater.hpp.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/events.hpp"
#include "update/state.hpp"

// "busy", "ready:" + version, "up-to-date", "no-update-info:" + text,
// "error:endpoints:" + text, "error:build:" + text, "refused:download-host",
// "refused:" + text.
using AppCheckResult = std::string;

// "https://" + host + "/desktop/latest.json", or "" when that is no URL.
std::string latest_json_url(std::string_view host);

namespace update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct NoUpdate {};
struct Found {
  std::string version;    // the manifest's version
  std::string url;        // the package's download address
  std::string signature;  // the package's minisign signature
};
struct Failure {
  std::string message;
};
using CheckAnswer = std::variant<NoUpdate, Found, Failure>;
using DownloadAnswer = std::variant<std::string, Failure>;  // the verified package bytes

class Updater {
 public:
  virtual ~Updater() = default;
  // Blocking; asks the endpoints in order.
  virtual CheckAnswer check() = 0;
  // Blocking; fetches the package and verifies its signature and signed
  // version. A failure text becomes "refused:" + text.
  virtual DownloadAnswer download(const Found& update) = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::chrono::seconds timeout{30};
  std::string running_version;
};

// An updater, or why it could not be made: the endpoint list was refused
// (`endpoints` true) or the updater itself could not be built.
struct BuildFailure {
  bool endpoints = false;
  std::string message;
};
using UpdaterFactory = std::function<std::variant<std::unique_ptr<Updater>, BuildFailure>(const UpdaterSettings&)>;

// What a check needs besides the state.
struct CheckEnv {
  EventSink& events;
  UpdaterFactory make_updater;
  std::string running_version;
  std::chrono::milliseconds busy_poll{250};
};

// The address may be downloaded from: it passes domains::url_allowed, its
// host is exactly one of the Pro hosts and its path begins with "/desktop/".
bool download_allowed(std::string_view url);

// The first 120 characters (code points) of a message.
std::string cut_message(std::string_view message);

// One check; blocking, run it on a runtime worker. Answers the result, which
// is also left in state.last (except "busy"); a waiting check ends with
// "vlt:update-checked".
AppCheckResult check_inner(UpdateState& state, const CheckEnv& env, bool wait);

}  // namespace update
