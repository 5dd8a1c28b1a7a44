/*
 * Builds the two HTTP clients and keeps the session they share in memory, while one worker thread
 * does the keychain reads and writes. The expected order for a caller is snapshot, then tokens and
 * cookies handed back with the snapshot's epoch, then persist, which queues a write if the version
 * moved. Clearing raises the epoch, so late answers and queued writes from before it fall away.
 * Reading the session waits for the start-up restore, the first job in the queue. The probe race
 * and the abort table keep state of their own.
 */
#include "net/net.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include "base/file.hpp"
#include "build_settings.hpp"
#include "domains/domains.hpp"
#include "net/store.hpp"

namespace net {

namespace {

// One probe: a GET of one probe URL; any answer head counts.
HttpHandle probe_host(HttpClient& probe, const std::string& url, HttpHandlers h) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  return probe.start(std::move(req), std::move(h));
}

}  // namespace

std::string user_agent() {
  return std::string("Mozilla/5.0 (") + "Macintosh; Intel Mac OS X 10_15_7" +
         ") AppleWebKit/605.1.15 (KHTML, like Gecko) " + "VeltraProDesktop/0.1.0";
}

// The hosts hang off the build's first top-level domain, not the one set_tld last stored, so the
// probe asks the same four addresses whatever net.json says.
std::vector<std::string> probe_urls() {
  std::vector<std::string> urls;
  std::string base = domains::base_domain_of_tld(settings::tlds[0]);
  for (const char* label : {"api", "gw1", "gw2", "gw3"}) {
    urls.push_back("https://" + std::string(label) + "." + base + "/api/v2/peatio/public/timestamp");
  }
  return urls;
}

std::string read_tld(const std::filesystem::path& dir) {
  std::string fallback(settings::tlds[0]);
  // A few bytes when ours; anything else in its place counts as missing.
  auto text = base::read_regular_file(dir / "net.json", 64 * 1024);
  if (!text) return fallback;
  // The false turns exceptions off: broken JSON comes back as a discarded value, which the next
  // line tests.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fallback;
  auto it = j.find("tld");
  if (it == j.end() || !it->is_string()) return fallback;
  std::string tld = it->get<std::string>();
  for (std::string_view allowed : settings::tlds) {
    if (tld == allowed) return tld;
  }
  return fallback;
}

// Both clients are built before the thread starts, so a failed create destroys a Net without a
// running thread, which the destructor's joinable test allows for.
base::Result<std::shared_ptr<Net>> Net::create(std::filesystem::path dir, std::string tld, platform::Keychain& keychain,
                                              EventSink& events, NetOptions options) {
  std::shared_ptr<Net> net(new Net(std::move(dir), std::move(tld), keychain, events, std::move(options)));

  HttpClientConfig http;
  http.user_agent = user_agent();
  http.connect_timeout = std::chrono::seconds(10);
  http.default_total_timeout = std::chrono::seconds(60);
  http.follow_redirects = true;
  http.keep_idle = true;
  auto h = HttpClient::create(http);
  if (!h) return base::error("http client: " + h.error());
  net->http_ = std::move(h).value();

  HttpClientConfig probe;
  probe.user_agent = user_agent();
  probe.connect_timeout = std::chrono::seconds(4);
  probe.default_total_timeout = std::chrono::seconds(5);
  probe.follow_redirects = false;
  probe.keep_idle = false;
  auto p = HttpClient::create(probe);
  if (!p) return base::error("probe client: " + p.error());
  net->probe_ = std::move(p).value();

  // The thread gets a plain pointer. A shared one would keep the Net alive from its own thread,
  // and the destructor that ends the thread would not run.
  net->store_thread_ = std::thread([n = net.get()] { n->store_loop(); });
  net->enqueue([n = net.get()] { n->restore_job(); });
  return net;
}

Net::Net(std::filesystem::path dir, std::string tld, platform::Keychain& keychain, EventSink& events,
         NetOptions options)
    : dir_(std::move(dir)), tld_(std::move(tld)), keychain_(keychain), events_(events), options_(std::move(options)) {}

Net::~Net() {
  // Requests still running end as cancelled; their callbacks may still queue
  // a keychain write, which the store thread then finishes.
  http_.reset();
  probe_.reset();
  {
    std::lock_guard lock(store_mu_);
    // Set only after the clients are gone, since enqueue drops jobs once this is true. store_loop
    // looks at it only when the queue is empty, so waiting jobs still run before the join returns.
    stopping_ = true;
  }
  store_cv_.notify_all();
  if (store_thread_.joinable()) store_thread_.join();
}

std::string Net::tld() const {
  std::lock_guard lock(tld_mu_);
  return tld_;
}

void Net::set_tld(std::string tld) {
  std::lock_guard lock(tld_mu_);
  tld_ = std::move(tld);
}

std::uint64_t Net::now() const { return options_.clock ? options_.clock() : now_secs(); }

// ---- store thread --------------------------------------------------------

void Net::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(store_mu_);
    // A dropped job is not counted either, so flush_keychain does not wait for something that will
    // not run.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    ++jobs_queued_;
  }
  store_cv_.notify_all();
}

void Net::store_loop() {
  std::unique_lock lock(store_mu_);
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) return;
      store_cv_.wait(lock);
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked: restore_job takes store_mu_ itself, and other threads must be able to
    // queue work during a slow keychain call.
    lock.unlock();
    job();
    lock.lock();
    ++jobs_done_;
    store_cv_.notify_all();
  }
}

void Net::flush_keychain() {
  std::unique_lock lock(store_mu_);
  // The target is fixed on entry. With 5 jobs queued and 3 done it waits for two more, and a job
  // queued meanwhile does not prolong the wait.
  std::uint64_t target = jobs_queued_;
  store_cv_.wait(lock, [&] { return jobs_done_ >= target; });
}

bool Net::restored() {
  std::lock_guard lock(store_mu_);
  return restored_;
}

void Net::wait_restored() {
  std::unique_lock lock(store_mu_);
  store_cv_.wait(lock, [&] { return restored_; });
}

void Net::restore_job() {
  std::optional<Saved> restored;
  if (auto text = Store(keychain_).load()) restored = saved_from_json(*text);
  if (restored) {
    std::lock_guard lock(saved_mu_);
    // A clear that came while the keychain was read wins over the old copy.
    if (live_.epoch == 0) live_.saved = std::move(*restored);
  }
  {
    std::lock_guard lock(store_mu_);
    // Set after the session is in place, and also when the keychain held nothing usable; otherwise
    // the threads in wait_restored would hang.
    restored_ = true;
  }
  store_cv_.notify_all();
}

// Checks the epoch when the job runs, not when it was queued. A clear that comes after the check
// queues its deletion behind this job, so the stored copy still goes.
void Net::write_job(std::uint64_t epoch) {
  Saved copy;
  {
    std::lock_guard lock(saved_mu_);
    if (live_.epoch != epoch) return;  // cleared since: the old session must not come back
    copy = live_.saved;
  }
  Store(keychain_).save(saved_to_json(copy));
}

void Net::clear_job() { Store(keychain_).clear(); }

// ---- session -------------------------------------------------------------

void Net::take_set_cookie(std::string_view host, std::string_view value, std::optional<std::uint64_t> epoch) {
  auto c = parse_set_cookie(value, now());
  if (!c) return;
  std::string key = base_domain(host);
  // Challenge cookies stay in the jar in memory and leave the version alone, so they neither cause
  // a keychain write nor take part in one.
  if (is_challenge_cookie(c->name)) {
    std::lock_guard lock(cf_mu_);
    if (epoch && cf_.epoch != *epoch) return;
    apply_set_cookie(cf_.jar, key, *c);
    return;
  }
  std::lock_guard lock(saved_mu_);
  if (epoch && live_.epoch != *epoch) return;
  if (apply_set_cookie(live_.saved.cookies, key, *c)) ++live_.version;
}

std::optional<std::string> Net::cookie_header(std::string_view host) {
  wait_restored();
  std::string key = base_domain(host);
  std::uint64_t t = now();
  std::vector<std::string> pieces;
  {
    std::lock_guard saved_lock(saved_mu_);
    std::lock_guard cf_lock(cf_mu_);
    cookie_pieces(live_.saved.cookies, key, t, pieces);
    cookie_pieces(cf_.jar, key, t, pieces);
  }
  if (pieces.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += "; ";
    out += pieces[i];
  }
  return out;
}

bool Net::has_session() {
  wait_restored();
  std::lock_guard lock(saved_mu_);
  if (!live_.saved.token.empty()) return true;
  return std::any_of(live_.saved.cookies.begin(), live_.saved.cookies.end(),
                     [](const auto& d) { return !d.second.empty(); });
}

Snapshot Net::snapshot() {
  wait_restored();
  std::lock_guard lock(saved_mu_);
  return Snapshot{live_.saved.token, live_.epoch, live_.version};
}

Saved Net::session() {
  wait_restored();
  std::lock_guard lock(saved_mu_);
  return live_.saved;
}

bool Net::set_token(const std::string& token, std::uint64_t epoch) {
  std::lock_guard lock(saved_mu_);
  if (live_.epoch != epoch) return false;
  // Setting the same token again returns true but leaves the version, so persist sees no change.
  if (live_.saved.token != token) {
    live_.saved.token = token;
    ++live_.version;
  }
  return true;
}

void Net::persist(const Snapshot& before) {
  {
    std::lock_guard lock(saved_mu_);
    if (live_.epoch != before.epoch) return;
    if (live_.version == before.version) return;  // nothing of the stored part changed
  }
  enqueue([this, epoch = before.epoch] { write_job(epoch); });
}

void Net::clear_session() {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(saved_mu_);
    live_.saved = Saved{};
    // The first clear takes the epoch from 0 to 1. From then on set_token with epoch 0 returns
    // false, write_job for epoch 0 stops early and restore_job no longer puts the old copy in.
    epoch = ++live_.epoch;
    ++live_.version;
  }
  {
    std::lock_guard lock(cf_mu_);
    cf_.jar.clear();
    // The same number goes to the challenge jar, so one snapshot epoch serves the checks on both
    // jars.
    cf_.epoch = epoch;
  }
  enqueue([this] { clear_job(); });
}

// ---- probe ---------------------------------------------------------------

void Net::probe_ok(std::function<void(bool)> done) {
  struct State {
    std::mutex mu;
    std::vector<HttpHandle> handles;
    std::atomic<bool> decided{false};
    std::atomic<int> failed{0};
    std::function<void(bool)> done;
    int total = 0;
  };
  // Held by the callbacks, so it outlives this call, which returns while probes may still run.
  auto st = std::make_shared<State>();
  st->done = std::move(done);
  auto urls = probe_urls();
  st->total = static_cast<int>(urls.size());
  for (const auto& url : urls) {
    if (st->decided) break;
    HttpHandlers h;
    h.on_head = [st](const HttpHead&) {
      if (!st->decided.exchange(true)) {
        st->done(true);
        std::lock_guard lock(st->mu);
        for (const auto& other : st->handles) other.cancel();
      }
      return false;  // the head is the answer; the body is not needed
    };
    h.on_done = [st](const HttpOutcome& out) {
      if (out.got_head) return;
      // With four URLs, false needs four failures. A probe that got a head has returned above, so
      // one answer keeps the count at three or less.
      if (++st->failed == st->total && !st->decided.exchange(true)) st->done(false);
    };
    HttpHandle handle = probe_host(*probe_, url, std::move(h));
    std::lock_guard lock(st->mu);
    st->handles.push_back(handle);
  }
}

// ---- abort table ---------------------------------------------------------

std::uint64_t Net::add_abort(const std::string& window, const std::string& id, AbortFn fire) {
  std::lock_guard lock(aborts_mu_);
  std::uint64_t ticket = next_ticket_++;
  aborts_[{window, id}] = AbortEntry{ticket, std::move(fire)};
  return ticket;
}

void Net::remove_abort(const std::string& window, const std::string& id, std::uint64_t ticket) {
  std::lock_guard lock(aborts_mu_);
  auto it = aborts_.find({window, id});
  // If ticket 1 was replaced under the same key by ticket 2, the older request brings 1, finds 2
  // and leaves the newer entry alone.
  if (it != aborts_.end() && it->second.ticket == ticket) aborts_.erase(it);
}

bool Net::fire_abort(const std::string& window, const std::string& id) {
  AbortFn fire;
  {
    std::lock_guard lock(aborts_mu_);
    auto it = aborts_.find({window, id});
    if (it == aborts_.end()) return false;
    // Moved out and erased under the lock but called after it, so the callback may itself use the
    // abort table without deadlock.
    fire = std::move(it->second.fire);
    aborts_.erase(it);
  }
  if (fire) fire();
  return true;
}

}  // namespace net
