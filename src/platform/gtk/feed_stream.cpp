#include "platform/gtk/feed_stream.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/dispatch.hpp"

namespace platform::gtk {

namespace {

// The stream's side of the feed; the wake-ups hold it weakly, so one that
// arrives after the stream went does nothing.
struct Reader {
  CommandStream feed;
  // The one read in progress (main thread only).
  GTask* task = nullptr;
  guint8* buffer = nullptr;
  gsize count = 0;
  GCancellable* cancellable = nullptr;
  gulong cancel_id = 0;

  // Ends the read in progress before its answer is given: the answer may run
  // the reader's callback at once, and that may start the next read.
  GTask* take() {
    GTask* t = std::exchange(task, nullptr);
    if (cancel_id) g_cancellable_disconnect(cancellable, cancel_id);
    cancel_id = 0;
    if (cancellable) g_object_unref(cancellable);
    cancellable = nullptr;
    return t;
  }

  // Completes the read in progress once the feed has something for it.
  void serve() {
    if (!task) return;
    if (g_cancellable_is_cancelled(cancellable)) {
      feed->abandon();
      GTask* t = take();
      g_task_return_error_if_cancelled(t);
      g_object_unref(t);
      return;
    }
    std::size_t n = 0;
    std::string error;
    auto got = feed->read(buffer, count, &n, &error);
    if (got == base::ByteFeed::Read::wait) return;
    GTask* t = take();
    if (got == base::ByteFeed::Read::failed) {
      g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.c_str());
    } else {
      g_task_return_int(t, static_cast<gssize>(n));  // 0 at the end
    }
    g_object_unref(t);
  }
};

using ReaderRef = std::shared_ptr<Reader>;

void later(const std::weak_ptr<Reader>& weak) {
  post_to_main([weak] {
    if (auto r = weak.lock()) r->serve();
  });
}

}  // namespace

}  // namespace platform::gtk

extern "C" {

struct VltFeedStream {
  GInputStream parent_instance;
  platform::gtk::ReaderRef* reader;
};

struct VltFeedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VltFeedStream, vlt_feed_stream, G_TYPE_INPUT_STREAM)

}  // extern "C"

namespace platform::gtk {

namespace {

Reader& reader_of(GInputStream* stream) {
  return **reinterpret_cast<VltFeedStream*>(stream)->reader;  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// Nobody reads this stream blocking; a read that would wait says so.
gssize read_now(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  Reader& r = reader_of(stream);
  std::size_t n = 0;
  std::string text;
  switch (r.feed->read(static_cast<std::uint8_t*>(buffer), count, &n, &text)) {
    case base::ByteFeed::Read::data: return static_cast<gssize>(n);
    case base::ByteFeed::Read::end: return 0;
    case base::ByteFeed::Read::failed: g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", text.c_str()); return -1;
    case base::ByteFeed::Read::wait: break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no data yet");
  return -1;
}

void read_later(GInputStream* stream, void* buffer, gsize count, int io_priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_priority(task, io_priority);
  Reader& r = reader_of(stream);
  r.task = task;
  r.buffer = static_cast<guint8*>(buffer);
  r.count = count;
  if (cancellable) {
    r.cancellable = G_CANCELLABLE(g_object_ref(cancellable));
    // Runs on the cancelling thread, perhaps inside this call: the read is
    // ended from the main loop.
    auto* weak = new std::weak_ptr<Reader>(*reinterpret_cast<VltFeedStream*>(stream)->reader);  // NOLINT
    r.cancel_id = g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                          later(*static_cast<std::weak_ptr<Reader>*>(data));
                                        }),
                                        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Reader>*>(data); });
  }
  r.serve();
}

gssize read_done(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_now(GInputStream* stream, GCancellable*, GError**) {
  reader_of(stream).feed->abandon();
  return TRUE;
}

}  // namespace

GInputStream* feed_stream_new(CommandStream feed) {
  auto* stream = static_cast<VltFeedStream*>(g_object_new(vlt_feed_stream_get_type(), nullptr));
  auto reader = std::make_shared<Reader>();
  reader->feed = std::move(feed);
  std::weak_ptr<Reader> weak = reader;
  reader->feed->set_wake([weak] { later(weak); });
  stream->reader = new ReaderRef(std::move(reader));
  return G_INPUT_STREAM(stream);
}

}  // namespace platform::gtk

extern "C" {

static void vlt_feed_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<VltFeedStream*>(object);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  if (self->reader) {
    (*self->reader)->feed->abandon();
    delete self->reader;
    self->reader = nullptr;
  }
  G_OBJECT_CLASS(vlt_feed_stream_parent_class)->finalize(object);
}

static void vlt_feed_stream_class_init(VltFeedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vlt_feed_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = platform::gtk::read_now;
  in->read_async = platform::gtk::read_later;
  in->read_finish = platform::gtk::read_done;
  in->close_fn = platform::gtk::close_now;
}

static void vlt_feed_stream_init(VltFeedStream* self) { self->reader = nullptr; }

}  // extern "C"
