#pragma once
// What the shell needs of the windowing layer. The GTK backend implements it;
// the shell's decisions (labels, titles, sizes, limits) stay in src/shell/ and
// are tested against a fake. Every function here runs on the main thread only.

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(const std::string& label) = 0;
  // Un-minimises, shows and focuses an open window; failures are ignored.
  virtual void raise(const std::string& label) = 0;
  // Builds a new web-view window; the error text when it cannot be built.
  virtual std::optional<std::string> build(const WindowOptions& options) = 0;
  // Labels of the open windows.
  virtual std::vector<std::string> labels() = 0;
  // Runs script in the window's top document when it shows one of the shell's
  // own pages; otherwise does nothing.
  virtual void eval(const std::string& label, const std::string& script) = 0;
};

// Opens a URL with the system's default handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // The error text when the URL could not be handed over.
  virtual std::optional<std::string> open(const std::string& url) = 0;
};

}  // namespace platform
