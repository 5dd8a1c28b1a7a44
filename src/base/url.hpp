#pragma once
// One parsed URL (libcurl's CURLU), owned. Parse once per request and pass
// the handle along; its parts are read as libcurl will send them.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Url {
 public:
  // Nothing when libcurl does not take the text as an absolute URL.
  static std::optional<Url> parse(std::string_view text, unsigned flags = 0);

  // A part ("" when absent): CURLUPART_SCHEME, _HOST, _PATH, _URL, ...
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const;
  std::string get(CURLUPart which, unsigned flags = 0) const { return part(which, flags).value_or(""); }
  bool set(CURLUPart which, const std::string& value, unsigned flags = 0);
  CURLU* raw() const { return u_.get(); }

 private:
  struct Free {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  explicit Url(CURLU* u) : u_(u) {}
  std::unique_ptr<CURLU, Free> u_;
};

}  // namespace base
