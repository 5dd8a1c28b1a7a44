/*
 * Fetches release manifests and packages, and lets a package through only after its signature and
 * signed version have been checked. make_http_updater validates the endpoints and the key before
 * it builds an HttpUpdater. Its check() turns a manifest into an offer through read_manifest, and
 * download() takes that offer and passes the received body to accept_package. Both block their
 * caller in fetch, which gathers the client's callbacks into one Fetched.
 */
#include "update/http_updater.hpp"

#include <condition_variable>
#include <mutex>

#include "domains/domains.hpp"
#include "net/http_client.hpp"
#include "update/version.hpp"

namespace update {

using nlohmann::json;

std::string updater_user_agent(std::string_view running_version) {
  return "VeltraProDesktop-Updater/" + std::string(running_version);
}

namespace {

// A missing key, a non-string value and a non-object all give an empty string, so callers test
// only for empty and no JSON type error is thrown.
std::string str_at(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

CheckAnswer read_manifest(const json& manifest, std::string_view running_version) {
  std::string version = str_at(manifest, "version");
  if (!parse_semver(version)) return Failure{"manifest: no valid version"};
  // Decided before the platform entry is looked at: a manifest for 0.1.2 read by a running 0.1.2
  // is NoUpdate even when it lists no package for this platform. A running version that does not
  // parse also ends here, because is_newer is then false.
  if (!is_newer(version, running_version)) return NoUpdate{};
  const json* entry = nullptr;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    if (auto e = p->find(std::string(kPlatform)); e != p->end() && e->is_object()) entry = &*e;
  }
  if (!entry) return Failure{"manifest: no package for " + std::string(kPlatform)};
  // The version keeps the manifest's exact spelling, which accept_package later compares with the
  // signed one.
  Found found{version, str_at(*entry, "url"), str_at(*entry, "signature")};
  if (found.url.empty() || found.signature.empty()) {
    return Failure{"manifest: package of " + std::string(kPlatform) + " without url or signature"};
  }
  return found;
}

std::optional<std::string> accept_package(const PublicKey& key, std::string_view signature, std::string_view bytes,
                                          std::string_view offered, std::string_view running) {
  auto verified = verify(key, signature, bytes);
  if (!verified) return verified.error();
  auto signed_v = signed_version(verified->trusted_comment);
  // The signed version is compared as text, so "v0.2.0" does not match "0.2.0". With 0.1.2 running
  // and 0.2.0 offered, a validly signed 0.1.0 package fails the equality test; if the manifest
  // also says 0.1.0, is_newer refuses it.
  if (!signed_v || *signed_v != offered || !is_newer(*signed_v, running)) return std::string("version");
  return std::nullopt;
}

namespace {

// A status of 0 means that no response head arrived.
struct Fetched {
  net::HttpError error = net::HttpError::none;
  int status = 0;
  std::string body;
};

// One request, waited for on the calling thread.
Fetched fetch(net::HttpClient& client, net::HttpRequest req) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Fetched out;
  };
  // Shared by the handlers and this function: the waiter may return while on_done is still leaving
  // its lock, and the mutex must outlive that.
  auto st = std::make_shared<State>();
  net::HttpHandlers h;
  h.on_head = [st](const net::HttpHead& head) {
    st->out.status = head.status;
    // Only a 2xx head asks for the body, so an error page is not collected as a manifest or
    // package.
    return head.status >= 200 && head.status <= 299;
  };
  h.on_data = [st](std::string_view chunk) {
    st->out.body.append(chunk);
    return true;
  };
  h.on_done = [st](const net::HttpOutcome& outcome) {
    // Taking the lock here makes the status and body written by the earlier callbacks visible to
    // the waiting thread.
    std::lock_guard<std::mutex> g(st->mu);
    st->out.error = outcome.error;
    st->done = true;
    st->cv.notify_all();
  };
  client.start(std::move(req), std::move(h));
  std::unique_lock<std::mutex> g(st->mu);
  // The predicate covers a request that finishes before the wait begins, as well as spurious
  // wakeups.
  st->cv.wait(g, [&] { return st->done; });
  return std::move(st->out);
}

// Why a request gave no usable answer.
std::string reason(const Fetched& f) {
  // The status is tested first because it says more than the transport error: a 404 reads "status
  // 404" whatever error came with it.
  if (f.status != 0 && (f.status < 200 || f.status > 299)) return "status " + std::to_string(f.status);
  switch (f.error) {
    case net::HttpError::timeout:
      return "timeout";
    case net::HttpError::too_large:
      return "too large";
    case net::HttpError::cancelled:
      return "cancelled";
    default:
      return "network";
  }
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterSettings settings, PublicKey key, std::unique_ptr<net::HttpClient> client)
      : settings_(std::move(settings)), key_(key), client_(std::move(client)) {}

  CheckAnswer check() override {
    std::string last = "no endpoint";
    // Endpoints are tried in order and the first JSON object decides, even when read_manifest
    // answers Failure. Only a failed request or a body that is not an object moves on to the next,
    // and the final text names just the last endpoint's reason.
    for (const auto& endpoint : settings_.endpoints) {
      net::HttpRequest req;
      req.url = endpoint;
      req.headers = {{"Accept", "application/json"}};
      req.total_timeout = settings_.timeout;
      req.max_body = kManifestMaxBytes;
      Fetched f = fetch(*client_, std::move(req));
      if (f.error != net::HttpError::none || f.status < 200 || f.status > 299) {
        last = endpoint + ": " + reason(f);
        continue;
      }
      // With exceptions off, broken JSON gives a discarded value, which is_object() rejects below.
      json manifest = json::parse(f.body, nullptr, false);
      if (!manifest.is_object()) {
        last = endpoint + ": not a JSON object";
        continue;
      }
      return read_manifest(manifest, settings_.running_version);
    }
    return Failure{"could not fetch a valid release manifest (" + last + ")"};
  }

  DownloadAnswer download(const Found& update) override {
    net::HttpRequest req;
    req.url = update.url;
    req.headers = {{"Accept", "application/octet-stream"}};
    // No practical total limit: only connecting and silence are bounded.
    req.total_timeout = std::chrono::hours(24 * 7);
    req.idle_timeout = settings_.timeout;
    req.max_body = kPackageMaxBytes;
    Fetched f = fetch(*client_, std::move(req));
    if (f.error != net::HttpError::none || f.status < 200 || f.status > 299) {
      return Failure{"download: " + reason(f)};
    }
    // The body is checked whole in memory before it is handed on, so callers never receive
    // unverified bytes.
    if (auto refused = accept_package(key_, update.signature, f.body, update.version, settings_.running_version)) {
      return Failure{*refused};
    }
    return std::move(f.body);
  }

 private:
  UpdaterSettings settings_;
  PublicKey key_;
  std::unique_ptr<net::HttpClient> client_;
};

}  // namespace

std::variant<std::unique_ptr<Updater>, BuildFailure> make_http_updater(const UpdaterSettings& settings,
                                                                      std::string_view public_key) {
  if (settings.endpoints.empty()) return BuildFailure{true, "no endpoints"};
  for (const auto& endpoint : settings.endpoints) {
    auto parsed = domains::parse_url(endpoint);
    // A single bad endpoint refuses the whole list, so check() never has to test schemes itself.
    if (!parsed || parsed->scheme != "https") return BuildFailure{true, "endpoint is not https: " + endpoint};
  }
  auto key = parse_public_key(public_key);
  if (!key) return BuildFailure{false, "the update public key is not a minisign public key"};
  net::HttpClientConfig config;
  config.user_agent = updater_user_agent(settings.running_version);
  config.connect_timeout = settings.timeout;
  config.default_total_timeout = settings.timeout;
  config.keep_idle = false;
  auto client = net::HttpClient::create(config);
  if (!client) return BuildFailure{false, client.error()};
  return std::unique_ptr<Updater>(new HttpUpdater(settings, *key, std::move(client).value()));
}

}  // namespace update
