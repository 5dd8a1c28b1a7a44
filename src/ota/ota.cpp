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

std::int64_t plus_one(std::int64_t v) {
  return v < std::numeric_limits<std::int64_t>::max() ? v + 1 : v;
}

}  // namespace

json Ota::load() const {
  // The state file is a few hundred bytes; a far bigger one is not ours.
  const auto text = base::read_regular_file(dir / "state.json", 1 << 20);
  if (!text) return json::object();
  json v = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return v.is_object() ? v : json::object();
}

void Ota::save(const json& state) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path tmp = dir / "state.json.tmp";
  const std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return;
  }
  fs::rename(tmp, dir / "state.json", ec);
}

void Ota::set_serving(const json& state) {
  std::string cur = ota::s_bundle(state, "current");
  if (cur.empty())
    serving.set(std::nullopt);
  else
    serving.set(dir / cur);
}

void Ota::rollback(json& state) const {
  const std::string c = ota::s_bundle(state, "current");
  if (!c.empty()) {
    remove_tree(dir / c);
    state["lastBad"] = c;
  }
  const std::string g = ota::s_bundle(state, "lastGood");
  if (!g.empty() && g != c && ota::good(dir / g)) {
    state["current"] = g;
    state["currentSeq"] = ota::s_i64(state, "lastGoodSeq");
  } else {
    state["current"] = "";
    state["currentSeq"] = 0;
    state["lastGood"] = "";
    state["lastGoodSeq"] = 0;
  }
  state["trial"] = false;
  state["attempts"] = 0;
  state["rollbacks"] = plus_one(ota::s_i64(state, "rollbacks"));
}

std::shared_ptr<Ota> Ota::prepare(fs::path dir, std::string native, std::int64_t web_time) {
  auto o = std::make_shared<Ota>(std::move(dir), std::move(native), web_time);
  std::lock_guard<std::mutex> held(o->lock);
  json st = o->load();

  if (ota::s_str(st, "native") != o->native) {
    const std::int64_t m = std::max({ota::s_i64(st, "maxSeq"), ota::s_i64(st, "currentSeq"),
                                     ota::s_i64(st, "pendingSeq")});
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
    st = json::object();
    st["native"] = o->native;
    st["maxSeq"] = m;
  }

  // A name that is not a bundle name counts as empty: the staged or current
  // bundle is forgotten as if its directory were gone, and nothing of that
  // text is ever joined to a path.
  auto junk = [&st](const char* key) {
    return !ota::s_str(st, key).empty() && ota::s_bundle(st, key).empty();
  };
  if (junk("pending")) {
    st["pending"] = "";
    st["pendingSeq"] = 0;
  }
  if (junk("current")) {
    st["current"] = "";
    st["currentSeq"] = 0;
    st["trial"] = false;
  }
  if (junk("lastGood")) {
    st["lastGood"] = "";
    st["lastGoodSeq"] = 0;
  }

  const std::string pending = ota::s_bundle(st, "pending");
  if (!pending.empty()) {
    if (ota::good(o->dir / pending)) {
      const std::string cur = ota::s_bundle(st, "current");
      if (!ota::s_flag(st, "trial") && !cur.empty()) {
        st["lastGood"] = cur;
        st["lastGoodSeq"] = ota::s_i64(st, "currentSeq");
      }
      st["current"] = pending;
      st["currentSeq"] = ota::s_i64(st, "pendingSeq");
      st["trial"] = true;
      st["attempts"] = 0;
    }
    // A staged directory that is not complete stays on disk.
    st["pending"] = "";
    st["pendingSeq"] = 0;
  }

  if (ota::s_flag(st, "trial")) {
    const std::int64_t a = ota::s_i64(st, "attempts");
    if (a < 2)
      st["attempts"] = a + 1;
    else
      o->rollback(st);
  }

  const std::string cur = ota::s_bundle(st, "current");
  if (!cur.empty() && !ota::good(o->dir / cur)) {
    st["current"] = "";
    st["currentSeq"] = 0;
    st["trial"] = false;
  }

  o->set_serving(st);
  o->save(st);
  return o;
}

bool Ota::mark_ready() {
  std::lock_guard<std::mutex> held(lock);
  const bool was = ready.exchange(true);
  json st = load();
  if (ota::s_flag(st, "trial")) {
    st["trial"] = false;
    st["attempts"] = 0;
    st["lastGood"] = ota::s_bundle(st, "current");
    st["lastGoodSeq"] = ota::s_i64(st, "currentSeq");
    save(st);
  }
  return !was;
}

int Ota::watchdog() {
  if (ready.load()) return 0;
  std::lock_guard<std::mutex> held(lock);
  json st = load();
  if (!ota::s_flag(st, "trial")) return 0;
  int result;
  const std::int64_t a = ota::s_i64(st, "attempts");
  if (a < 2) {
    st["attempts"] = a + 1;
    result = 1;
  } else {
    rollback(st);
    set_serving(st);
    result = 2;
  }
  save(st);
  return result;
}

void Ota::note(std::string_view result) {
  std::lock_guard<std::mutex> held(lock);
  json st = load();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  st["lastCheck"] = static_cast<std::int64_t>(now < 0 ? 0 : now);
  st["lastResult"] = std::string(result);
  save(st);
}

json Ota::status() const {
  json st = load();
  st["bundledWebTime"] = web_time;
  st["nativeVersion"] = native;
  st["ready"] = ready.load();
  const auto s = serving.get();
  // Bundle names are ASCII; the dump's replace handler covers anything else.
  st["serving"] = s ? s->filename().string() : std::string();
  return st;
}

bool ota_ready(Ota& o, std::string_view window) {
  if (window != "main") return false;
  return o.mark_ready();
}
