#include "platform/dispatch.hpp"

#include <glib.h>

#include <memory>

namespace platform {

// Always through the default context's queue, even on the main thread itself
// (g_main_context_invoke would run it at once there, so it could overtake
// work posted earlier from another thread).
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
