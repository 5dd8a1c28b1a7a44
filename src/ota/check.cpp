#include "ota/check.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fd.hpp"
#include "base/text.hpp"
#include "domains/domains.hpp"
#include "net/http_client.hpp"
#include "ota/manifest.hpp"
#include "ota/ota.hpp"
#include "ota/untar.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

std::string ota_base_url(std::string_view host) {
  std::string url = "https://";
  url += host;
  url += "/ota/";
  return url;
}

namespace ota {

std::string bundle_name(std::int64_t seq, std::string_view sha256) {
  return "b" + std::to_string(seq) + "-" + std::string(sha256.substr(0, 12));
}

namespace {

// Waits on the calling thread for a request's on_done.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  net::HttpOutcome outcome;

  void finish(const net::HttpOutcome& o) {
    std::lock_guard<std::mutex> g(mu);
    outcome = o;
    done = true;
    cv.notify_all();
  }
  net::HttpOutcome wait() {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return done; });
    return outcome;
  }
};

// The manifest of one host, or none when the host failed in any way.
std::optional<json> fetch_manifest(net::HttpClient& http, const std::string& host) {
  struct State {
    Done done;
    int status = 0;
    std::string final_url;
    std::string body;
  };
  auto st = std::make_shared<State>();
  net::HttpRequest req;
  req.method = "GET";
  req.url = ota_base_url(host) + "manifest.json";
  req.headers = {{"Accept", "application/json"}};
  req.total_timeout = std::chrono::seconds(manifest_timeout_s);
  req.max_body = manifest_max_bytes;
  const std::string url = req.url;

  net::HttpHandlers h;
  h.on_head = [st, url](const net::HttpHead& head) {
    st->status = head.status;
    st->final_url = head.final_url;
    return head.status == 200 && head.final_url == url;
  };
  h.on_data = [st](std::string_view chunk) {
    st->body.append(chunk);
    return true;
  };
  h.on_done = [st](const net::HttpOutcome& o) { st->done.finish(o); };
  http.start(std::move(req), std::move(h));
  if (!st->done.wait().ok()) return std::nullopt;
  if (st->status != 200 || st->final_url != url || st->body.size() > manifest_max_bytes) return std::nullopt;
  json m = json::parse(st->body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return std::nullopt;
  return m;
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Writes a chunk whole; false on a write error.
// Streams the archive into `part`, hashing it on the way. Returns the
// failure word, or none with the digest and byte count filled in.
// The transfer thread only queues the chunks; the file is opened, written and
// hashed here on the calling thread, so a slow disk never holds up the other
// requests of the client. At most the size cap is ever queued.
std::optional<std::string> download(net::HttpClient& http, const std::string& url, std::int64_t size,
                                    const fs::path& part, std::string& digest, std::int64_t& total) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> chunks;
    bool head_ok = false;
    bool ended = false;
    net::HttpOutcome outcome;
    std::optional<std::string> word;  // set by a handler that stopped the transfer
    std::atomic<bool> write_failed{false};
    std::int64_t received = 0;  // transfer thread only
  };
  auto st = std::make_shared<State>();
  std::unique_ptr<EVP_MD_CTX, MdFree> md{EVP_MD_CTX_new()};
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return "write";
  const std::int64_t cap = std::min(size, bundle_max_size);

  net::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.total_timeout = std::chrono::seconds(archive_timeout_s);

  net::HttpHandlers h;
  h.on_head = [st, url](const net::HttpHead& head) {
    std::lock_guard lock(st->mu);
    if (head.status != 200 || head.final_url != url) {
      st->word = "http-" + std::to_string(head.status);
      return false;
    }
    st->head_ok = true;
    st->cv.notify_all();
    return true;
  };
  h.on_data = [st, cap](std::string_view chunk) {
    if (st->write_failed) return false;
    st->received += static_cast<std::int64_t>(chunk.size());
    std::lock_guard lock(st->mu);
    if (st->received > cap) {
      st->word = "too-big";
      return false;
    }
    st->chunks.emplace_back(chunk);
    st->cv.notify_all();
    return true;
  };
  h.on_done = [st](const net::HttpOutcome& o) {
    std::lock_guard lock(st->mu);
    st->outcome = o;
    st->ended = true;
    st->cv.notify_all();
  };
  http.start(std::move(req), std::move(h));

  base::UniqueFd fd;
  bool write_error = false;
  std::int64_t written = 0;
  std::unique_lock lock(st->mu);
  while (true) {
    st->cv.wait(lock, [&] { return st->ended || !st->chunks.empty() || (st->head_ok && !fd && !write_error); });
    if (st->head_ok && !fd && !write_error) {
      lock.unlock();
      fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!fd) {
        write_error = true;
        st->write_failed = true;
      }
      lock.lock();
      continue;
    }
    if (!st->chunks.empty()) {
      std::string chunk = std::move(st->chunks.front());
      st->chunks.pop_front();
      lock.unlock();
      if (!write_error) {
        // A digest that missed a chunk would refuse a good bundle or pass a bad one.
        const bool hashed = EVP_DigestUpdate(md.get(), chunk.data(), chunk.size()) == 1;
        written += static_cast<std::int64_t>(chunk.size());
        if (!hashed || !base::write_all(fd.get(), chunk.data(), chunk.size())) {
          write_error = true;
          st->write_failed = true;
        }
      }
      lock.lock();
      continue;
    }
    if (st->ended) break;
  }
  net::HttpOutcome out = st->outcome;
  std::optional<std::string> word = st->word;
  lock.unlock();
  // A failed close may mean data that never reached the disk.
  const bool opened = static_cast<bool>(fd);
  const bool closed = fd.reset();
  if (write_error) return "write";
  if (word) return word;
  if (!out.ok()) return "download";
  if (!opened || !closed) return "write";
  unsigned char digest_bytes[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest_bytes, &md_len) != 1) return "write";
  digest = base::hex_encode(digest_bytes, md_len);
  total = written;
  return std::nullopt;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Steps after judging: the work items and the final directory of `name`.
std::optional<std::string> fetch_and_unpack(net::HttpClient& http, const json& m, const fs::path& dir,
                                            const std::string& name) {
  const fs::path work = dir / (name + ".tmp");
  const fs::path part = dir / (name + ".tgz.part");
  const fs::path final_dir = dir / name;
  const std::string url = s_str(m, "url");
  const std::string sha = s_str(m, "sha256");
  const std::int64_t size = s_i64(m, "size");

  std::string digest;
  std::int64_t total = 0;
  std::optional<std::string> word = download(http, url, size, part, digest, total);
  if (!word && (total != size || digest != sha)) word = "bad-sha";
  if (!word && untar(part, work)) word = "unpack";
  if (!word && !good(work)) word = "incomplete-bundle";
  if (!word) {
    std::error_code ec;
    fs::rename(work, final_dir, ec);
    if (ec) word = "rename";
  }
  remove_quietly(part);
  remove_quietly(work);
  return word;
}

// Stages `name` in the state file and sweeps every other bundle directory
// but the current and the last good one. Call with Ota.lock held.
void stage_bundle(const Ota& o, const std::string& name, std::int64_t seq) {
  auto st = o.state();
  if (auto old = ota::stage(st, name, seq); !old.empty()) remove_quietly(o.dir / old);
  o.save(st.write());

  const std::string current = bundle(st.current);
  const std::string last_good = bundle(st.last_good);
  std::error_code ec;
  for (fs::directory_iterator it(o.dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec))) continue;
    const std::string entry = it->path().filename().string();
    if (entry == current || entry == last_good || entry == name) continue;
    remove_quietly(it->path());
  }
}

}  // namespace
}  // namespace ota

void Ota::check_inner(net::HttpClient& http) {
  if (checking.exchange(true)) return;
  // Cleared on every way out, also an exception from deep inside.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{checking};

  WebCheckResult result = "no-manifest";
  std::optional<json> manifest;
  for (const std::string& host : domains::pro_hosts()) {
    manifest = ota::fetch_manifest(http, host);
    if (manifest) break;
  }
  if (manifest) {
    std::int64_t highest = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      highest = ota::highest_seq(state());
    }
    if (auto reason = ota::judge(*manifest, highest, web_time, native)) {
      result = "refused:" + std::string(*reason);
    } else {
      const std::int64_t seq = ota::s_i64(*manifest, "seq");
      const std::string name = ota::bundle_name(seq, ota::s_str(*manifest, "sha256"));
      std::error_code ec;
      fs::create_directories(dir, ec);
      ota::remove_quietly(dir / (name + ".tmp"));
      ota::remove_quietly(dir / name);
      if (auto word = ota::fetch_and_unpack(http, *manifest, dir, name)) {
        result = "refused:" + *word;
      } else {
        std::lock_guard<std::mutex> g(lock);
        ota::stage_bundle(*this, name, seq);
        result = "staged:" + name;
      }
    }
  }
  note(result);
}
