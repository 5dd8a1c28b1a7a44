#pragma once
// Stand-ins for the windowing layer and the URL opener, recording what the
// shell asked of them.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows.hpp"

struct FakeWindows : platform::Windows {
  std::map<std::string, platform::WindowOptions> open;
  std::vector<std::string> raised;
  std::optional<std::string> fail;  // error of the next build
  bool exists(const std::string& label) override { return open.count(label) > 0; }
  void raise(const std::string& label) override { raised.push_back(label); }
  std::optional<std::string> build(const platform::WindowOptions& o) override {
    if (fail) return std::exchange(fail, std::nullopt);
    open[o.label] = o;
    return std::nullopt;
  }
  std::vector<std::string> labels() override {
    std::vector<std::string> l;
    for (auto& [k, v] : open) l.push_back(k);
    return l;
  }
  void eval(const std::string&, const std::string&) override {}
};

struct RecordingOpener : platform::UrlOpener {
  std::vector<std::string> urls;
  std::optional<std::string> error;  // answered for every URL
  std::optional<std::string> open(const std::string& url) override {
    urls.push_back(url);
    return error;
  }
};
