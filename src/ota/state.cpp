/*
 * Holds the rules by which a bundle moves from staged to trial and on to confirmed or rolled back.
 * Everything works on a BundleState in memory: read() fills it from JSON, the transition functions
 * change it and write() turns it back into JSON. Disk access is left to the callers and to the
 * Complete function they pass in. A name and its sequence number change together, and bundle()
 * filters names from the file before they are acted on.
 */
#include "ota/state.hpp"

#include <algorithm>
#include <limits>

#include "ota/ota.hpp"

namespace ota {

namespace {

using nlohmann::json;

// The file's keys, in one place.
constexpr const char* kNative = "native";
constexpr const char* kMaxSeq = "maxSeq";
constexpr const char* kPending = "pending";
constexpr const char* kPendingSeq = "pendingSeq";
constexpr const char* kCurrent = "current";
constexpr const char* kCurrentSeq = "currentSeq";
constexpr const char* kTrial = "trial";
constexpr const char* kAttempts = "attempts";
constexpr const char* kLastGood = "lastGood";
constexpr const char* kLastGoodSeq = "lastGoodSeq";
constexpr const char* kLastBad = "lastBad";
constexpr const char* kRollbacks = "rollbacks";
constexpr const char* kLastCheck = "lastCheck";
constexpr const char* kLastResult = "lastResult";

// A field whose was_set() is false is skipped, so whatever `rest` holds under that key goes out as
// it came in.
template <class T>
void put(json& out, const char* key, const Field<T>& f) {
  if (f.was_set()) out[key] = f.get();
}

// Stays at the maximum, since signed overflow is undefined behaviour.
std::int64_t plus_one(std::int64_t v) { return v < std::numeric_limits<std::int64_t>::max() ? v + 1 : v; }

}  // namespace

BundleState BundleState::read(const json& obj) {
  BundleState st;
  if (!obj.is_object()) return st;
  // The whole object is kept so that write() can carry along keys this code does not know.
  st.rest = obj;
  st.native.read(s_str(obj, kNative));
  st.max_seq.read(s_i64(obj, kMaxSeq));
  st.pending.read(s_str(obj, kPending));
  st.pending_seq.read(s_i64(obj, kPendingSeq));
  st.current.read(s_str(obj, kCurrent));
  st.current_seq.read(s_i64(obj, kCurrentSeq));
  st.trial.read(s_flag(obj, kTrial));
  st.attempts.read(s_i64(obj, kAttempts));
  st.last_good.read(s_str(obj, kLastGood));
  st.last_good_seq.read(s_i64(obj, kLastGoodSeq));
  st.last_bad.read(s_str(obj, kLastBad));
  st.rollbacks.read(s_i64(obj, kRollbacks));
  st.last_check.read(s_i64(obj, kLastCheck));
  st.last_result.read(s_str(obj, kLastResult));
  return st;
}

json BundleState::write() const {
  json out = rest.is_object() ? rest : json::object();
  put(out, kNative, native);
  put(out, kMaxSeq, max_seq);
  put(out, kPending, pending);
  put(out, kPendingSeq, pending_seq);
  put(out, kCurrent, current);
  put(out, kCurrentSeq, current_seq);
  put(out, kTrial, trial);
  put(out, kAttempts, attempts);
  put(out, kLastGood, last_good);
  put(out, kLastGoodSeq, last_good_seq);
  put(out, kLastBad, last_bad);
  put(out, kRollbacks, rollbacks);
  put(out, kLastCheck, last_check);
  put(out, kLastResult, last_result);
  return out;
}

std::string bundle(const Field<std::string>& name) { return valid_bundle_name(name.get()) ? name.get() : std::string(); }

BundleState fresh_for(const BundleState& old, const std::string& native) {
  BundleState st;
  st.native = native;
  // The highest of the three survives, so 7, 5 and 9 give 9. The rest of the old record, unknown
  // keys included, is not carried over.
  st.max_seq = std::max({old.max_seq.get(), old.current_seq.get(), old.pending_seq.get()});
  return st;
}

void forget_junk(BundleState& st) {
  // An empty name is not junk, so a field without a bundle is left alone.
  auto junk = [](const Field<std::string>& f) { return !f.get().empty() && bundle(f).empty(); };
  if (junk(st.pending)) {
    st.pending = "";
    st.pending_seq = 0;
  }
  if (junk(st.current)) {
    st.current = "";
    st.current_seq = 0;
    st.trial = false;
  }
  if (junk(st.last_good)) {
    st.last_good = "";
    st.last_good_seq = 0;
  }
}

void promote_pending(BundleState& st, const Complete& complete) {
  const std::string pending = bundle(st.pending);
  if (pending.empty()) return;
  if (complete(pending)) {
    const std::string cur = bundle(st.current);
    // A current bundle still on trial has not proved itself, so it does not become last_good; the
    // older fallback stays.
    if (!st.trial && !cur.empty()) {
      st.last_good = cur;
      st.last_good_seq = st.current_seq.get();
    }
    st.current = pending;
    st.current_seq = st.pending_seq.get();
    st.trial = true;
    st.attempts = 0;
  }
  // A staged directory that is not complete stays on disk.
  st.pending = "";
  st.pending_seq = 0;
}

std::string roll_back(BundleState& st, const Complete& complete) {
  const std::string c = bundle(st.current);
  if (!c.empty()) st.last_bad = c;
  const std::string g = bundle(st.last_good);
  // The fallback must differ from the bundle being given up, because Ota::rollback() deletes the
  // directory whose name is returned.
  if (!g.empty() && g != c && complete(g)) {
    st.current = g;
    st.current_seq = st.last_good_seq.get();
  } else {
    st.current = "";
    st.current_seq = 0;
    st.last_good = "";
    st.last_good_seq = 0;
  }
  st.trial = false;
  st.attempts = 0;
  st.rollbacks = plus_one(st.rollbacks.get());
  return c;
}

bool count_attempt(BundleState& st) {
  if (!st.trial) return false;
  const std::int64_t a = st.attempts;
  // Start-ups and watchdog looks share this counter. A promoted bundle goes from 0 to 1 at its
  // first start and to 2 at the next look or start; the one after that returns true, and the
  // caller rolls back.
  if (a >= 2) return true;
  st.attempts = a + 1;
  return false;
}

bool forgive_attempt(BundleState& st) {
  // Takes back one counted attempt but does not go below zero; the result tells whether the record
  // changed.
  if (!st.trial || st.attempts.get() <= 0) return false;
  st.attempts = st.attempts.get() - 1;
  return true;
}

void confirm(BundleState& st) {
  if (!st.trial) return;
  st.trial = false;
  st.attempts = 0;
  st.last_good = bundle(st.current);
  st.last_good_seq = st.current_seq.get();
}

void drop_incomplete_current(BundleState& st, const Complete& complete) {
  const std::string cur = bundle(st.current);
  // Missing files are not treated as a failed trial: lastBad and rollbacks stay as they are, and
  // last_good is not tried, which leaves the embedded bundle.
  if (!cur.empty() && !complete(cur)) {
    st.current = "";
    st.current_seq = 0;
    st.trial = false;
  }
}

std::string stage(BundleState& st, const std::string& name, std::int64_t seq) {
  const std::string pending = bundle(st.pending);
  st.pending = name;
  st.pending_seq = seq;
  st.max_seq = seq;
  // Returns the staged name that was displaced, or nothing when the same name is staged again.
  return pending != name ? pending : std::string();
}

void note(BundleState& st, std::int64_t now, std::string_view result) {
  // A clock set before 1970 gives a negative time, which is stored as 0.
  st.last_check = now < 0 ? 0 : now;
  st.last_result = std::string(result);
}

std::int64_t highest_seq(const BundleState& st) {
  // A missing maxSeq reads as 0, so the other two numbers still count.
  return std::max({st.max_seq.get(), st.current_seq.get(), st.pending_seq.get()});
}

}  // namespace ota
