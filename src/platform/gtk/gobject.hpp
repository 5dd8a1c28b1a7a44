#pragma once
// Owners for GLib and GObject handles: each reference is dropped once, on
// every path.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over a reference the caller holds (a *_new or a ref'd getter).
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;
template <class T>
GRef<T> adopt(T* p) {
  return GRef<T>(p);
}
template <class T>
GRef<T> ref(T* p) {
  if (p) g_object_ref(p);
  return GRef<T>(p);
}

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GFree>;

// A signal connection, disconnected when the owner goes (unless the object
// is gone first: then the handler went with it).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this == &o) return *this;
    reset();
    instance_ = o.instance_;
    id_ = std::exchange(o.id_, 0);
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &o.instance_);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    o.instance_ = nullptr;
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  void reset() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace platform::gtk
