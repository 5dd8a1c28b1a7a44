// The menus on real GTK: the application menu's accelerators reach their item
// while a web view has the keyboard, and a check item whose mark the shell
// sets does not choose itself again.
#include "platform/gtk/desktop_gtk.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/menu.hpp"

namespace {

// One registered application for the whole file: a process registers one.
struct Gtk : ::testing::Test {
  // Null until SetUpTestSuite has run; both tests then build their shell and desktop on this one
  // object.
  static inline GtkApplication* gapp = nullptr;
  static void SetUpTestSuite() {
    // gtk_init_check returns false without a display, where gtk_init would end the process, so the
    // run gets a readable failure.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // NON_UNIQUE keeps registration from looking for another process with the same id, which would
    // otherwise turn this one into a mere remote for it.
    gapp = gtk_application_new("com.veltra.test.menus", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(gapp), nullptr, &error)) << (error ? error->message : "");
  }
};

// Runs everything the default main context has ready and returns without blocking. Tests call it
// so that queued work is done before they look at results; a source that becomes ready later is
// not waited for.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A key press as the window gets it from the display.
void press(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops the event's reference to its window, so the event needs a reference of
  // its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // GTK's accelerator lookup translates the hardware key code and group through the keymap, so a
  // keyval alone would not match. The first key that yields the keyval is taken; if there is none,
  // both fields keep their zero.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // An event made by hand has no device; GTK asks a key event for its keyboard while handling it.
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  // Dispatches at once through GTK's normal routing, so the window and its focused widget take
  // their turns as with a real key.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Builds the menu from the shell's own item list, gives a web view the focus, then presses keys
// and checks which item ids the menu callback receives.
TEST_F(Gtk, AcceleratorsReachTheirItemsWhileAWebViewHasTheKeyboard) {
  platform::gtk::Shell shell(platform::Bindings{}, gapp, false, "com.veltra.test.menus", "Veltra Pro", "0.1.1");
  platform::gtk::Desktop desktop(shell, gapp, {"com.veltra.test.menus", "Veltra Pro", "0.1.1", "Veltra", "Show"});

  std::vector<platform::Submenu> menu;
  for (const auto& sub : shell::application_menu()) {
    platform::Submenu out{sub.title, {}};
    for (auto it : sub.items) {
      // An accelerator with no GTK form becomes empty text, so the item itself stays in the menu.
      it.accelerator = shell::gtk_accelerator(it.accelerator).value_or("");
      out.items.push_back(it);
    }
    menu.push_back(out);
  }
  std::vector<std::string> chosen;
  std::vector<void*> checks;
  ASSERT_EQ(desktop.build_menu(
                menu, false, [&](const std::string& id) { chosen.push_back(id); }, checks),
            std::nullopt);
  ASSERT_EQ(checks.size(), 1u);

  gchar** accels = gtk_application_get_accels_for_action(gapp, "app.menu('chart-window')");
  ASSERT_TRUE(accels && accels[0]);
  // The letter is lower case with Shift named apart, while the press for this item below sends an
  // upper-case N with the Shift bit, as a keyboard does.
  EXPECT_STREQ(accels[0], "<Primary><Shift>n");
  g_strfreev(accels);

  GtkWidget* window = gtk_application_window_new(gapp);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  drain();
  // Without this the presses could succeed merely because the web view never had the keyboard.
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), view);

  struct Case {
    guint keyval;
    GdkModifierType state;
    const char* id;
  } cases[] = {
      {GDK_KEY_r, GDK_CONTROL_MASK, "reload"},
      {GDK_KEY_k, GDK_CONTROL_MASK, "search"},
      {GDK_KEY_equal, GDK_CONTROL_MASK, "zoom-in"},
      {GDK_KEY_minus, GDK_CONTROL_MASK, "zoom-out"},
      {GDK_KEY_0, GDK_CONTROL_MASK, "zoom-reset"},
      {GDK_KEY_3, GDK_CONTROL_MASK, "ws3"},
      {GDK_KEY_slash, GDK_CONTROL_MASK, "shortcuts"},
      {GDK_KEY_N, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), "chart-window"},
  };
  // The list is cleared for each key and must then hold exactly one id: an empty list means the
  // accelerator was not reached, two entries mean the item was chosen twice.
  for (const auto& c : cases) {
    chosen.clear();
    press(window, c.keyval, c.state);
    drain();
    EXPECT_EQ(chosen, std::vector<std::string>{c.id}) << c.id;
  }
  // A key without a modifier stays with the page, and so do the editing keys,
  // which the web view answers itself (the page sees them first).
  chosen.clear();
  // The same key as the reload case, without Control, so the modifier is the one difference.
  press(window, GDK_KEY_r, GdkModifierType(0));
  drain();
  EXPECT_TRUE(chosen.empty());
  accels = gtk_application_get_accels_for_action(gapp, "app.std-copy");
  // An action without accelerators gives an empty, null-terminated array and not a null pointer,
  // so the first element is what tells.
  EXPECT_TRUE(accels && !accels[0]);
  g_strfreev(accels);

  gtk_widget_destroy(window);
  // Lets work left over from destroying the window run while the shell and desktop still exist.
  drain();
}

TEST_F(Gtk, ACheckMarkSetByTheShellDoesNotChooseTheItemAgain) {
  platform::gtk::Shell shell(platform::Bindings{}, gapp, false, "com.veltra.test.menus", "Veltra Pro", "0.1.1");
  platform::gtk::Desktop desktop(shell, gapp, {"com.veltra.test.menus", "Veltra Pro", "0.1.1", "Veltra", "Show"});
  std::vector<std::string> chosen;
  std::vector<void*> checks;
  ASSERT_EQ(desktop.build_tray(
                "Veltra Pro", "", shell::tray_menu(), [&](const std::string& id) { chosen.push_back(id); }, checks),
            std::nullopt);
  ASSERT_EQ(checks.size(), 1u);
  auto* item = GTK_CHECK_MENU_ITEM(checks[0]);
  // GTK emits the activate signal when a check item's state is changed by code too, so the mark is
  // moved in both directions; it ends set.
  desktop.set_check_mark(item, true);
  desktop.set_check_mark(item, false);
  desktop.set_check_mark(item, true);
  drain();
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(gtk_check_menu_item_get_active(item));
  // The user's own click still chooses it, and flips its mark.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  drain();
  // The mark was set before the click, so one activation gives one id and leaves it unset.
  EXPECT_EQ(chosen, std::vector<std::string>{"tray-autostart"});
  EXPECT_FALSE(gtk_check_menu_item_get_active(item));
}

}  // namespace
