/*
 * Replaces five markup characters with entities, so a markup parser shows the text literally.
 */
#include "platform/desktop.hpp"

namespace platform {

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only input is scanned, so ampersands of added entities aren't escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace platform
