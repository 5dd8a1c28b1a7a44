/*
 * Wraps libcurl's URL handle so that it is freed with its owner and its parts come back as
 * ordinary strings.
 */
#include "base/url.hpp"

namespace base {

std::optional<Url> Url::parse(std::string_view text, unsigned flags) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  // Owns the handle from here on, so the failure returns below free it too.
  Url out(u);
  std::string s(text);
  // A NUL inside the text would cut it short for libcurl.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), flags) != CURLUE_OK) return std::nullopt;
  return out;
}

std::optional<std::string> Url::part(CURLUPart which, unsigned flags) const {
  char* text = nullptr;
  // On success the text is allocated by libcurl, so it is copied and then released with curl_free.
  if (curl_url_get(u_.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool Url::set(CURLUPart which, const std::string& value, unsigned flags) {
  return curl_url_set(u_.get(), which, value.c_str(), flags) == CURLUE_OK;
}

}  // namespace base
