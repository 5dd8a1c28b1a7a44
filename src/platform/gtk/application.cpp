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

#include <cstring>
#include <filesystem>
#include <memory>

#include "build_settings.hpp"
#include "platform/application.hpp"
#include "platform/gtk/desktop_gtk.hpp"
#include "platform/gtk/shell_gtk.hpp"
#include "platform/paths.hpp"

namespace platform {

namespace {

struct Run {
  App* app = nullptr;
  const AppConfig* config = nullptr;
  bool automation = false;
  bool started = false;
  std::string error;
  std::unique_ptr<gtk::Shell> shell;
  std::unique_ptr<gtk::Desktop> desktop;
  GSocketService* socket_service = nullptr;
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
  run.shell = std::make_unique<gtk::Shell>(*run.app, GTK_APPLICATION(gapp), run.automation);
  run.app->windows = run.shell.get();
  run.app->opener = run.shell.get();
  run.app->events = run.shell.get();
  run.desktop = std::make_unique<gtk::Desktop>(*run.shell, GTK_APPLICATION(gapp));
  run.app->menus = run.desktop.get();
  run.app->notifier = run.desktop.get();
  run.app->schemes = run.desktop.get();
  g_application_hold(gapp);
  if (auto error = run.config->setup(*run.app, args)) {
    run.error = *error;
    g_application_quit(gapp);
  }
  g_application_release(gapp);
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cmd, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  auto args = launch_args(argc, argv);
  g_strfreev(argv);
  if (!run.started) {
    start_primary(run, gapp, args);
  } else if (run.config->second_instance) {
    run.config->second_instance(*run.app, args);
  }
  return 0;
}

std::filesystem::path runtime_dir() { return std::filesystem::path(g_get_user_runtime_dir()); }

std::string socket_path() { return (runtime_dir() / (std::string(settings::identifier) + ".sock")).string(); }

// Sends the arguments, NUL-separated, to the running instance and waits for
// its answer byte. Retries while the first instance is still binding.
bool forward_to_socket(int argc, char** argv) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path().c_str());
    GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
    g_object_unref(addr);
    g_object_unref(client);
    if (conn) {
      std::string payload;
      for (int i = 1; i < argc; ++i) {
        payload += argv[i];
        payload += '\0';
      }
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      g_output_stream_write_all(out, payload.data(), payload.size(), nullptr, nullptr, nullptr);
      g_socket_shutdown(g_socket_connection_get_socket(conn), FALSE, TRUE, nullptr);
      char ack = 0;
      g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn)), &ack, 1, nullptr, nullptr);
      g_object_unref(conn);
      return true;
    }
    g_usleep(100 * 1000);
  }
  return false;
}

gboolean on_socket_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  // Only the same user may bring the window forward.
  GCredentials* creds = g_socket_get_credentials(g_socket_connection_get_socket(conn), nullptr);
  bool same_user = creds && g_credentials_get_unix_user(creds, nullptr) == getuid();
  if (creds) g_object_unref(creds);
  if (!same_user) return TRUE;
  std::string payload;
  char buf[4096];
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  while (payload.size() < 65536) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    payload.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> args;
  size_t start = 0;
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    if (end == std::string::npos) end = payload.size();
    if (payload.compare(start, 2, "--") != 0) args.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  if (run.started && run.config->second_instance) run.config->second_instance(*run.app, args);
  char ack = 1;
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(conn)), &ack, 1, nullptr, nullptr, nullptr);
  return TRUE;
}

bool bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool address_set = address && *address;
  std::error_code ec;
  bool runtime_bus = std::filesystem::exists(runtime_dir() / "bus", ec);
  bool connected = false;
  if (address_set || runtime_bus) {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connected = c != nullptr;
    if (c) g_object_unref(c);
  }
  return choose_instance_channel(address_set, runtime_bus, connected) == InstanceChannel::bus;
}

}  // namespace

int run_application(App& app, int argc, char** argv, const AppConfig& config, std::string& error) {
  Run run;
  run.app = &app;
  run.config = &config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) run.automation = true;
  }

  std::string id(settings::identifier);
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
      if (forward_to_socket(argc, argv)) return 0;
      error = "another instance holds the lock but does not answer";
      return 1;
    }
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }

  GtkApplication* gapp = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), &run);
  if (lock_fd >= 0) {
    std::string path = socket_path();
    ::unlink(path.c_str());
    run.socket_service = g_socket_service_new();
    GSocketAddress* addr = g_unix_socket_address_new(path.c_str());
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(run.socket_service), addr, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
      if (err) g_error_free(err);
    } else {
      ::chmod(path.c_str(), 0600);
      g_signal_connect(run.socket_service, "incoming", G_CALLBACK(on_socket_incoming), &run);
      g_socket_service_start(run.socket_service);
    }
    g_object_unref(addr);
  }

  int code = g_application_run(G_APPLICATION(gapp), argc, argv);
  if (!run.error.empty()) error = run.error;
  // The states stay alive until the process ends; nothing is flushed at exit.
  return code;
}

}  // namespace platform
