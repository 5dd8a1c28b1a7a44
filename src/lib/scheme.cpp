// Serves the web bundle built next to the program and the desktop descriptor
// until the embedded asset table and its handler take over.
#include "lib/scheme.hpp"

#include <unistd.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"

namespace {

std::filesystem::path bundle_dir() {
  std::array<char, 4096> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path() / "www";
}

// Goes by the last extension, case-sensitively: "app.min.js" is JavaScript, while "A.PNG" falls
// through to the generic type.
std::string content_type(const std::filesystem::path& p) {
  auto ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

SchemeResponse not_found() {
  SchemeResponse r;
  r.status = 404;
  r.status_text = "Not Found";
  r.content_type = "text/plain";
  return r;
}

}  // namespace

// The descriptor is made anew for each request because it carries the requesting view's label. Any
// other path is read from disk each time, with nothing cached.
SchemeResponse answer_vlt_request(App&, const SchemeRequest& request) {
  std::string path = request.path.empty() ? "/" : request.path;
  if (path == "/__desk.js") {
    nlohmann::json tlds = nlohmann::json::array();
    for (auto t : settings::tlds) tlds.push_back(std::string(t));
    nlohmann::json info = {{"extraHosts", nlohmann::json::array()},
                           {"hasSession", false},
                           {"os", "linux"},
                           {"testOrigin", nullptr},
                           {"tld", std::string(settings::tlds[0])},
                           {"tlds", tlds},
                           {"version", std::string(settings::version)},
                           {"window", request.label}};
    // JSON text is also a valid JavaScript expression, so the dump can be assigned as it is.
    std::string text = "window.__VLT_DESK__=" + info.dump() + ";";
    SchemeResponse r;
    r.content_type = "text/javascript; charset=utf-8";
    r.body.assign(text.begin(), text.end());
    return r;
  }
  if (path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos) return not_found();
  auto file = bundle_dir() / path.substr(1);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return not_found();
  auto size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  // Must come before the resize: a failed file_size returns the largest value of its type, not
  // zero.
  if (ec || !in) return not_found();
  SchemeResponse r;
  r.content_type = content_type(file);
  r.body.resize(size);
  in.read(reinterpret_cast<char*>(r.body.data()), static_cast<std::streamsize>(size));
  // The file can shrink between the size query and the read; trimming to the bytes read, say 900
  // of 1000, keeps zero padding out of the answer.
  r.body.resize(static_cast<size_t>(in.gcount()));
  return r;
}
