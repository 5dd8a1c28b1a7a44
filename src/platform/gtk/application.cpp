// The application builder and event loop: one GtkApplication whose loop ends
// when its last window closes, and one running instance per user session.
//
// A second launch reaches the first through GApplication on the session bus;
// with no bus it connects to a Unix socket in the runtime directory, guarded
// by a lock file so two starting at once cannot both become the first.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/application.hpp"
#include "platform/gtk/desktop_gtk.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/shell_gtk.hpp"
#include "platform/paths.hpp"

namespace platform {

namespace {

struct Run {
  const AppConfig* config = nullptr;
  bool automation = false;
  bool started = false;
  std::string error;
  std::unique_ptr<gtk::Shell> shell;
  std::unique_ptr<gtk::Desktop> desktop;
  std::unique_ptr<Host> host;
  GSocketService* socket_service = nullptr;
  std::string socket_path;
};

std::vector<std::string> launch_args(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) continue;
    out.emplace_back(argv[i]);
  }
  return out;
}

void start_primary(Run& run, GApplication* gapp, const std::vector<std::string>& args) {
  if (run.started) return;
  run.started = true;
  const AppConfig& c = *run.config;
  run.shell = std::make_unique<gtk::Shell>(c.bindings, GTK_APPLICATION(gapp), run.automation, c.id, c.name, c.version);
  run.desktop = std::make_unique<gtk::Desktop>(
      *run.shell, GTK_APPLICATION(gapp), DesktopIdentity{c.id, c.name, c.version, c.about, c.notification_open_label});
  run.host = std::make_unique<Host>(Host{*run.shell, *run.shell, *run.shell, *run.desktop, *run.desktop, *run.desktop});
  g_application_hold(gapp);
  if (auto error = c.setup ? c.setup(*run.host, args) : std::nullopt) {
    run.error = *error;
    g_application_quit(gapp);
  }
  g_application_release(gapp);
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cmd, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  int argc = 0;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> argv(g_application_command_line_get_arguments(cmd, &argc),
                                                      g_strfreev);
  auto args = launch_args(argc, argv.get());
  if (!run.started) {
    start_primary(run, gapp, args);
  } else if (run.config->second_instance) {
    run.config->second_instance(args);
  }
  return 0;
}

std::filesystem::path runtime_dir() { return std::filesystem::path(g_get_user_runtime_dir()); }

std::string socket_path(const std::string& id) { return (runtime_dir() / (id + ".sock")).string(); }

// Sends the arguments, NUL-separated, to the running instance and waits for
// its answer byte. Retries while the first instance is still binding.
bool forward_to_socket(const std::string& path, int argc, char** argv) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto client = gtk::adopt(g_socket_client_new());
    auto addr = gtk::adopt(g_unix_socket_address_new(path.c_str()));
    auto conn = gtk::adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(addr.get()), nullptr, nullptr));
    if (conn) {
      std::string payload;
      for (int i = 1; i < argc; ++i) {
        payload += argv[i];
        payload += '\0';
      }
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
      // The arguments went over only when the write and the answer byte did.
      bool sent = g_output_stream_write_all(out, payload.data(), payload.size(), nullptr, nullptr, nullptr) &&
                  g_socket_shutdown(g_socket_connection_get_socket(conn.get()), FALSE, TRUE, nullptr);
      char ack = 0;
      return sent &&
             g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn.get())), &ack, 1, nullptr, nullptr) == 1;
    }
    g_usleep(100 * 1000);
  }
  return false;
}

// One second launch talking to this instance. Its arguments are read without
// blocking the main loop, at most kMaxForwarded bytes and for at most
// kForwardTimeout; a peer that sends more or stays silent is dropped.
constexpr std::size_t kMaxForwarded = 65536;
constexpr guint kForwardTimeoutMs = 2000;

struct Incoming {
  Run* run = nullptr;
  gtk::GRef<GSocketConnection> conn;
  gtk::GRef<GCancellable> cancel = gtk::adopt(g_cancellable_new());
  guint timer = 0;
  std::string payload;
  char buf[4096];
  ~Incoming() {
    if (timer) g_source_remove(timer);
  }
};

std::vector<std::string> forwarded_args(const std::string& payload) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    if (end == std::string::npos) end = payload.size();
    if (payload.compare(start, 2, "--") != 0) args.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void read_more(Incoming* in);

void on_forward_read(GObject* stream, GAsyncResult* res, gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), res, nullptr);
  if (n > 0) {
    in->payload.append(in->buf, static_cast<size_t>(n));
    if (in->payload.size() > kMaxForwarded) {
      delete in;  // more than any launch sends: not one of ours
      return;
    }
    read_more(in);
    return;
  }
  if (n < 0) {  // failed, or cancelled by the time-out
    delete in;
    return;
  }
  Run& run = *in->run;
  if (run.started && run.config->second_instance) run.config->second_instance(forwarded_args(in->payload));
  char ack = 1;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(in->conn.get()));
  // The peer waits for this byte; if it is gone already there is no one to tell.
  if (g_output_stream_write(out, &ack, 1, nullptr, nullptr) != 1) g_debug("second launch left before the answer");
  delete in;
}

void read_more(Incoming* in) {
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(in->conn.get())), in->buf, sizeof in->buf,
                            G_PRIORITY_DEFAULT, in->cancel.get(), on_forward_read, in);
}

gboolean on_socket_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  // Only the same user may bring the window forward.
  auto creds = gtk::adopt(g_socket_get_credentials(g_socket_connection_get_socket(conn), nullptr));
  bool same_user = creds && g_credentials_get_unix_user(creds.get(), nullptr) == getuid();
  if (!same_user) return TRUE;
  auto* in = new Incoming;
  in->run = &run;
  in->conn = gtk::ref(conn);
  in->timer = g_timeout_add(kForwardTimeoutMs, [](gpointer d) -> gboolean {
    auto* i = static_cast<Incoming*>(d);
    i->timer = 0;
    g_cancellable_cancel(i->cancel.get());
    return G_SOURCE_REMOVE;
  }, in);
  read_more(in);
  return TRUE;
}

bool bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool address_set = address && *address;
  std::error_code ec;
  bool runtime_bus = std::filesystem::exists(runtime_dir() / "bus", ec);
  bool connected = false;
  if (address_set || runtime_bus) {
    connected = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) != nullptr;
  }
  return choose_instance_channel(address_set, runtime_bus, connected) == InstanceChannel::bus;
}

}  // namespace

void prepare_process() {
  // WebKit's network and web processes open a system-bus connection on a
  // worker thread at start (power-profile monitor) while their main thread
  // builds the HTTP session; GLib 2.74 can deadlock registering socket types
  // between the two, and the helper hangs: the page froze at start in about
  // one launch in six. Nothing here needs the system bus, so the helpers get
  // an address they refuse at once, before any socket type is touched.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:", 1);
  // The page takes hundreds of market messages a second. The script engine's
  // generational collector promotes part of what they leave behind and frees
  // it only in a full collection, which it puts off as its heap grows: the
  // web process grew about 10 MB a minute under the busy feed. Collecting in
  // full each time brought that to about 3 MB a minute; the page's live heap
  // is small (about 20 MB), so each collection stays short. A value the user
  // set is kept.
  setenv("JSC_useGenerationalGC", "0", 0);
  // WebKit's GPU painting threads each keep a texture cache (about 40 MB a
  // thread under the busy feed). One thread instead of two saved that, but
  // then a click on a floating panel's header button went unanswered every
  // time, so WebKit's own count is kept.
}

int run_application(int argc, char** argv, const AppConfig& config, std::string& error) {
  Run run;
  run.config = &config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) run.automation = true;
  }

  const std::string& id = config.id;
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  int lock_fd = -1;
  if (!bus_available()) {
    std::error_code ec;
    std::filesystem::create_directories(runtime_dir(), ec);
    std::string lock_path = (runtime_dir() / (id + ".lock")).string();
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
      error = "cannot open the instance lock";
      return 1;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd);
      if (forward_to_socket(socket_path(id), argc, argv)) return 0;
      error = "another instance holds the lock but does not answer";
      return 1;
    }
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }

  GtkApplication* gapp = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), &run);
  if (lock_fd >= 0) {
    std::string path = socket_path(id);
    ::unlink(path.c_str());
    run.socket_service = g_socket_service_new();
    auto addr = gtk::adopt(g_unix_socket_address_new(path.c_str()));
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(run.socket_service), addr.get(), G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
      ::chmod(path.c_str(), 0600);
      g_signal_connect(run.socket_service, "incoming", G_CALLBACK(on_socket_incoming), &run);
      g_socket_service_start(run.socket_service);
    }
  }

  int code = g_application_run(G_APPLICATION(gapp), argc, argv);
  if (!run.error.empty()) error = run.error;
  // The states stay alive until the process ends; nothing is flushed at exit.
  return code;
}

}  // namespace platform
