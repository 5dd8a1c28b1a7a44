#pragma once
// The shared network state: the request client, the probe client, the live
// session (token and persisted cookie jar), the in-memory challenge-cookie
// jar, the table of abortable requests, the data directory and the current
// top-level domain. One instance for the program, behind a shared pointer.
//
// Threads: every member may be called from any thread. Locks are held only for
// a short copy or update, never across network or keychain access; the only
// place that holds two is cookie_header (session before challenge jar).
// Keychain reads and writes run on Net's own store thread, one at a time, in
// the order they were asked for; the GTK main thread never waits on the
// keyring except in has_session() and snapshot() while the start-up restore
// is still running (bounded by the keychain's time-out).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/events.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"
#include "net/session.hpp"
#include "platform/keychain.hpp"

namespace net {

// "Mozilla/5.0 (Macintosh; ...) VeltraProDesktop/0.1.0".
std::string user_agent();

// The four probe URLs, api first, then gw1, gw2, gw3.
std::vector<std::string> probe_urls();

// The current top-level domain from `net.json` in `dir`: its "tld" when that is
// one of the build's; the build's own otherwise.
std::string read_tld(const std::filesystem::path& dir);

// The session as a request saw it when it started. `epoch` changes with every
// clear_session; what a request brings back from an older epoch is dropped.
// `version` changes with every change of the token or the stored jar, so a
// request tells whether it changed the session without copying it.
struct Snapshot {
  std::string token;
  std::uint64_t epoch = 0;
  std::uint64_t version = 0;
};

struct NetOptions {
  std::function<std::uint64_t()> clock;  // now_secs unless set (tests)
};

class Net {
 public:
  // Builds both clients, starts the store thread and restores the session
  // from the keychain (asynchronously; see the header comment). Fails with a
  // text beginning "http client" or "probe client".
  static base::Result<std::shared_ptr<Net>> create(std::filesystem::path dir, std::string tld,
                                                  platform::Keychain& keychain, EventSink& events,
                                                  NetOptions options = {});
  ~Net();  // finishes queued keychain writes, then stops the clients
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  HttpClient& http() { return *http_; }
  HttpClient& probe() { return *probe_; }
  EventSink& events() { return events_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string tld() const;
  void set_tld(std::string tld);

  // ---- session ----
  // Applies one Set-Cookie answer header from `host`; dropped when the session
  // was cleared after the request's snapshot (epoch given).
  void take_set_cookie(std::string_view host, std::string_view value, std::optional<std::uint64_t> epoch = {});
  // The Cookie header for a credentialed request to `host`, or nothing.
  std::optional<std::string> cookie_header(std::string_view host);
  bool has_session();
  // Whether the start-up restore has finished, so snapshot() and
  // cookie_header() answer without waiting. Never blocks.
  bool restored();
  Snapshot snapshot();
  // A copy of the token and the stored jar.
  Saved session();
  // Stores a captured token unless the session was cleared since `epoch`;
  // true when stored.
  bool set_token(const std::string& token, std::uint64_t epoch);
  // Queues a keychain write when the session differs from the snapshot. The
  // write stores the session as it is when the write runs, so the newest wins;
  // it is skipped when the session was cleared after the snapshot.
  void persist(const Snapshot& before);
  // Forgets the session in memory at once and queues the keychain deletion.
  void clear_session();
  // Waits until every keychain job queued so far has run (tests, shutdown).
  void flush_keychain();

  // ---- probe ----
  // Calls `done` once, from some thread, with whether any probe host answered.
  void probe_ok(std::function<void(bool)> done);

  // ---- abort table, keyed by (window label, request id) ----
  using AbortFn = std::function<void()>;
  // Enters the request; returns a ticket for remove_abort. A running entry
  // with the same key is replaced (the older request can then no longer be
  // aborted by id).
  std::uint64_t add_abort(const std::string& window, const std::string& id, AbortFn fire);
  void remove_abort(const std::string& window, const std::string& id, std::uint64_t ticket);
  // Removes the entry and fires it; false when there was none.
  bool fire_abort(const std::string& window, const std::string& id);

 private:
  Net(std::filesystem::path dir, std::string tld, platform::Keychain& keychain, EventSink& events, NetOptions options);
  std::uint64_t now() const;
  void wait_restored();
  void enqueue(std::function<void()> job);
  void store_loop();
  void restore_job();
  void write_job(std::uint64_t epoch);
  void clear_job();

  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<HttpClient> probe_;

  struct Live {
    Saved saved;
    std::uint64_t epoch = 0;
    std::uint64_t version = 0;
  };
  std::mutex saved_mu_;
  Live live_;
  struct Challenge {
    Jar jar;
    std::uint64_t epoch = 0;
  };
  std::mutex cf_mu_;
  Challenge cf_;

  std::mutex aborts_mu_;
  struct AbortEntry {
    std::uint64_t ticket;
    AbortFn fire;
  };
  std::map<std::pair<std::string, std::string>, AbortEntry> aborts_;
  std::uint64_t next_ticket_ = 1;

  std::filesystem::path dir_;
  mutable std::mutex tld_mu_;
  std::string tld_;

  platform::Keychain& keychain_;
  EventSink& events_;
  NetOptions options_;

  // Store thread: restore first, then writes and deletions in order.
  std::mutex store_mu_;
  std::condition_variable store_cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t jobs_queued_ = 0, jobs_done_ = 0;
  bool restored_ = false;
  bool stopping_ = false;
  std::thread store_thread_;
};


}  // namespace net
