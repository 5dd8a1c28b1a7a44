#pragma once
// Events from the shell to the pages. A payload meant for one window names it
// in its "window" field; the other windows ignore it.

#include <nlohmann/json.hpp>

#include <string>

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `name` with an object payload to every window. Callable from any
  // thread; delivery happens on the main thread.
  virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

// Drops every event; for code running before the shell has windows, and tests.
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};
