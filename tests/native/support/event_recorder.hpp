#pragma once
// An event sink that keeps what the shell would send to the pages.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/events.hpp"

struct EventRecorder final : EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(name, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
};
