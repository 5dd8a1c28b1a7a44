#pragma once
// The web-bundle state as a typed record, and its changes as pure functions.
// The state file ("state.json") is a JSON object; this record reads the keys
// it knows leniently (a value of the wrong type reads as 0 / "" / false) and
// writes back only the fields that were set, over the object as it was read,
// so keys it does not know and fields it never touched keep their text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ota {

// One field: its value as read, and whether it was set since.
template <class T>
class Field {
 public:
  const T& get() const { return value_; }
  operator const T&() const { return value_; }
  Field& operator=(T v) {
    value_ = std::move(v);
    set_ = true;
    return *this;
  }
  bool was_set() const { return set_; }
  void read(T v) { value_ = std::move(v); }

 private:
  T value_{};
  bool set_ = false;
};

struct BundleState {
  Field<std::string> native;  // the application version that wrote the state
  Field<std::int64_t> max_seq;
  // Bundle names as stored: use them through bundle() only.
  Field<std::string> pending;  // staged, promoted at the next start
  Field<std::int64_t> pending_seq;
  Field<std::string> current;  // served
  Field<std::int64_t> current_seq;
  Field<bool> trial;  // current has not yet painted the main page
  Field<std::int64_t> attempts;
  Field<std::string> last_good;
  Field<std::int64_t> last_good_seq;
  Field<std::string> last_bad;
  Field<std::int64_t> rollbacks;
  Field<std::int64_t> last_check;  // unix seconds of the last check's end
  Field<std::string> last_result;
  nlohmann::json rest = nlohmann::json::object();  // the object as read

  // Any JSON; a non-object reads as an empty state.
  static BundleState read(const nlohmann::json& obj);
  nlohmann::json write() const;
};

// The field's text when it is a valid bundle name, else "".
std::string bundle(const Field<std::string>& name);

// Whether a bundle directory of this name is complete (on disk).
using Complete = std::function<bool(const std::string& name)>;

// ---- the transitions; each changes only the record -------------------------

// A state written by another application version: only the highest sequence
// seen survives.
BundleState fresh_for(const BundleState& old, const std::string& native);
// Stored names that are not bundle names are forgotten with their fields.
void forget_junk(BundleState& st);
// A staged bundle that is complete becomes the current one, on trial; a
// confirmed current one becomes the last good. The staged fields are cleared
// either way.
void promote_pending(BundleState& st, const Complete& complete);
// Falls back from the current bundle to the last good one (when complete) or
// to the embedded one. Answers the name whose directory goes ("" none).
std::string roll_back(BundleState& st, const Complete& complete);
// One more start or watchdog look under a trial: true when the trial has used
// its attempts and must be rolled back instead.
bool count_attempt(BundleState& st);
// A start the network kept from painting does not count against the trial:
// one attempt is given back. False when there was none to give.
bool forgive_attempt(BundleState& st);
// The main page painted: the trial, if any, is confirmed.
void confirm(BundleState& st);
// A current bundle whose directory is incomplete is dropped.
void drop_incomplete_current(BundleState& st, const Complete& complete);
// A new bundle staged; answers the previously staged name to remove ("" none).
std::string stage(BundleState& st, const std::string& name, std::int64_t seq);
// The end of a check.
void note(BundleState& st, std::int64_t now, std::string_view result);
// The highest sequence the state knows of.
std::int64_t highest_seq(const BundleState& st);

}  // namespace ota
