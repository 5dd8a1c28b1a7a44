#pragma once
// The answer to one request of the vlt scheme, as plain data, so the GTK hook
// only copies it into WebKit's response.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"

struct SchemeRequest {
  std::string label;  // the requesting web view's label
  std::string method;
  std::string uri;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct SchemeResponse {
  int status = 200;
  std::string status_text = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Never fails: every outcome is a response. May read files; callable from any
// thread.
SchemeResponse answer_vlt_request(App& app, const SchemeRequest& request);
