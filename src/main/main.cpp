// Entry point. Until the shell lands this opens one window with the web
// bundle's placeholder page, so `make run` shows the program on the display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "build_settings.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(settings::product_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string html = "<!doctype html><meta charset=utf-8><title>Veltra Pro</title>"
                     "<body style='font:16px sans-serif;background:#0b0e11;color:#eaecef'>"
                     "<h1>Veltra Pro</h1><p>version " +
                     std::string(settings::version) + "</p>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "vlt://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
