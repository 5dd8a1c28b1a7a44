/*
 * Decides at start-up which web-bundle directory is served and records the decision in state.json.
 * Each change takes the same path: with `lock` held, load() yields JSON, BundleState::read() makes
 * a record of it, the free functions of ota/state.hpp change that record in memory, and save()
 * writes it back. prepare() has to come first because it fills `serving`. Afterwards mark_ready()
 * and watchdog() may compete to confirm a trial or use up its attempts, and `lock` settles which
 * of them goes first.
 */
#include "ota/ota.hpp"

#include "base/file.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace ota {

std::int64_t s_i64(const json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  // nlohmann reports an unsigned number as an integer too, so this case must come first:
  // 9223372036854775808 would otherwise turn negative, and here it gives 0.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(v)
               : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string s_str(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool s_flag(const json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

bool valid_bundle_name(std::string_view name) {
  // Fifteen characters is the shortest form, as in "b7-0123456789ab", where i stops at 2 and hex
  // starts at 3. No slash or dot can pass, so a valid name joined to `dir` names a direct child of
  // it.
  if (name.size() < 1 + 1 + 1 + 12 || name.front() != 'b') return false;
  std::size_t i = 1;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 1 || i >= name.size() || name[i] != '-') return false;
  std::string_view hex = name.substr(i + 1);
  return hex.size() == 12 && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string s_bundle(const json& obj, std::string_view key) {
  std::string v = s_str(obj, key);
  return valid_bundle_name(v) ? v : std::string();
}

bool good(const fs::path& dir) {
  // The error_code overloads return false on failure, so a path that cannot be examined counts as
  // incomplete instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  return fs::is_regular_file(dir / "index.html", ec) && fs::is_regular_file(dir / "core.js", ec);
}

std::array<std::uint64_t, 3> ver(std::string_view text) {
  std::array<std::uint64_t, 3> out{0, 0, 0};
  std::size_t pos = 0;
  for (std::size_t part = 0; part < 3 && pos <= text.size(); ++part) {
    std::size_t dot = text.find('.', pos);
    std::string_view piece = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    std::uint64_t n = 0;
    bool fits = false;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests n * 10 + d before computing it: after 1844674407370955161 a digit 5 still fits and a
      // 6 does not, and then the whole part counts 0.
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        n = 0;
        break;
      }
      n = n * 10 + d;
      fits = true;
    }
    out[part] = fits ? n : 0;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return out;
}

}  // namespace ota

namespace {

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

json Ota::load() const {
  // The state file is a few hundred bytes; a far bigger one is not ours.
  const auto text = base::read_regular_file(dir / "state.json", 1 << 20);
  if (!text) return json::object();
  // Broken JSON yields a discarded value, which is not an object, so a damaged file reads like a
  // missing one.
  json v = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return v.is_object() ? v : json::object();
}

void Ota::save(const json& state) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path tmp = dir / "state.json.tmp";
  const std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    // The stream has its own block so that it is closed before the rename. The check after flush()
    // keeps a failed write, as on a full disk, from replacing the good file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return;
  }
  fs::rename(tmp, dir / "state.json", ec);
}

void Ota::set_serving(const ota::BundleState& state) {
  const std::string cur = ota::bundle(state.current);
  if (cur.empty())
    serving.set(std::nullopt);
  else
    serving.set(dir / cur);
}

ota::Complete Ota::complete() const {
  // The returned function holds a bare `this`, so it must not outlive the Ota.
  return [this](const std::string& name) { return ota::good(dir / name); };
}

void Ota::rollback(ota::BundleState& state) const {
  const std::string gone = ota::roll_back(state, complete());
  if (!gone.empty()) remove_tree(dir / gone);
}

std::shared_ptr<Ota> Ota::prepare(fs::path dir, std::string native, std::int64_t web_time) {
  auto o = std::make_shared<Ota>(std::move(dir), std::move(native), web_time);
  std::lock_guard<std::mutex> held(o->lock);
  auto st = o->state();

  // A missing state file reads as an empty native, so a first run comes through here like a
  // version change. Every real subdirectory goes, whatever its name.
  if (st.native.get() != o->native) {
    std::error_code ec;
    fs::directory_iterator it(o->dir, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        // A link to a directory is removed as a link; nothing outside is touched.
        if (it->is_directory(sec) && !it->is_symlink(sec)) remove_tree(it->path());
      }
    }
    st = ota::fresh_for(st, o->native);
  }

  // A name that is not a bundle name counts as empty: the staged or current
  // bundle is forgotten as if its directory were gone, and nothing of that
  // text is ever joined to a path.
  ota::forget_junk(st);
  // Promotion precedes counting, so a new bundle enters its first run with attempts at 1. The last
  // step catches a current bundle whose files have gone missing.
  ota::promote_pending(st, o->complete());
  if (ota::count_attempt(st)) o->rollback(st);
  ota::drop_incomplete_current(st, o->complete());

  o->set_serving(st);
  o->save(st.write());
  return o;
}

bool Ota::mark_ready() {
  std::lock_guard<std::mutex> held(lock);
  const bool was = ready.exchange(true);
  auto st = state();
  if (st.trial) {
    ota::confirm(st);
    save(st.write());
  }
  return !was;
}

int Ota::watchdog() {
  if (ready.load()) return 0;
  std::lock_guard<std::mutex> held(lock);
  // The page may have reported while this call waited for the lock. mark_ready() has then cleared
  // the trial, so the freshly read flag decides, not `ready`.
  auto st = state();
  if (!st.trial) return 0;
  int result = 1;
  if (ota::count_attempt(st)) {
    rollback(st);
    set_serving(st);
    result = 2;
  }
  save(st.write());
  return result;
}

void Ota::note(std::string_view result) {
  std::lock_guard<std::mutex> held(lock);
  auto st = state();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ota::note(st, static_cast<std::int64_t>(now), result);
  save(st.write());
}

ota::BundleState Ota::state() const { return ota::BundleState::read(load()); }

std::string Ota::serving_name() const {
  const auto s = serving.get();
  // Bundle names are ASCII; the dump's replace handler covers anything else.
  return s ? s->filename().string() : std::string();
}

json Ota::status() const {
  // No lock is needed: save() replaces the file by rename, so this reads the old or the new text,
  // not a mix. The keys added below overwrite any of the same name.
  json st = load();
  st["bundledWebTime"] = web_time;
  st["nativeVersion"] = native;
  st["ready"] = ready.load();
  st["serving"] = serving_name();
  return st;
}

bool ota_ready(Ota& o, std::string_view window) {
  if (window != "main") return false;
  return o.mark_ready();
}
