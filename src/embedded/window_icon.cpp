// The window icon's bytes, included by window_icon.S (generated). Part of
// vlt_assets only, beside the embedded web bundle.
#include "ota/assets.hpp"

extern "C" const unsigned char vlt_window_icon[];
extern "C" const unsigned char vlt_window_icon_end[];

std::span<const std::uint8_t> assets::window_icon_png() {
  return {vlt_window_icon, static_cast<std::size_t>(vlt_window_icon_end - vlt_window_icon)};
}
