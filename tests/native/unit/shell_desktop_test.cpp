// The menus, the tray and their one handler, zoom steps, start at login,
// deep links and price-alert notifications, as decisions over fakes of the
// windowing layer, the menus' host and the notifications.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include "base/file.hpp"
#include "lib/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/crash_reload.hpp"
#include "platform/window_state.hpp"
#include "shell/autostart.hpp"
#include "shell/links.hpp"
#include "shell/menu.hpp"
#include "shell/menu_texts.hpp"
#include "shell/notify.hpp"
#include "support/event_recorder.hpp"
#include "unit/fakes.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the shell's desktop decisions directly and checks the traces they leave in fakes. Tests of
// the menu handler, deep links and notifications build a Desktop, whose App holds pointers to the
// fake windows, opener, menu host and notifier. A call such as handle_menu goes through the App,
// and the test then reads the recorded events, open windows, zoom factors, marks or shown
// notifications. Reading a pending link also empties it, so the order of reads inside a test
// matters. The remaining tests compare tables of input and result, or work on real files in a
// temporary directory.
struct FakeHost : platform::MenuHost {
  std::vector<platform::WindowFocus> focus;
  std::vector<double> zooms;
  // Keyed by the item's address and holding just the last state set, so a second toggle overwrites
  // the first.
  std::map<void*, bool> marks;
  std::vector<platform::WindowFocus> window_focus() override { return focus; }
  void set_zoom(double f) override { zooms.push_back(f); }
  void set_check_mark(void* item, bool on) override { marks[item] = on; }
  // Adds nothing to the caller's list of items. The two check items the tests look at are put into
  // the App by Desktop instead.
  std::optional<std::string> build_menu(const std::vector<platform::Submenu>&, bool, platform::MenuChosen,
                                        std::vector<void*>&) override {
    return std::nullopt;
  }
  std::optional<std::string> build_tray(const std::string&, const std::string&, const std::vector<platform::MenuItem>&,
                                        platform::MenuChosen, std::vector<void*>&) override {
    return std::nullopt;
  }
};

// Keeps notifications in the order they were shown, with the ids the shell gave them, so numbering
// can be checked as well as text.
struct FakeNotifier : platform::Notifier {
  struct Shown {
    std::int32_t id;
    std::string title, body;
  };
  std::vector<Shown> shown;
  // While this is set, show answers false and records nothing, so the list holds successful
  // notifications alone.
  bool fail = false;
  bool show(std::int32_t id, const std::string& title, const std::string& body) override {
    if (fail) return false;
    shown.push_back({id, title, body});
    return true;
  }
  // The handler is dropped: tests play a click by calling notification_clicked themselves.
  void set_action_handler(ActionHandler) override {}
};

// mkdtemp writes the final name over the X characters, so the template has to be a writable array
// and not a pointer to a literal. The directory exists on return, and the caller has to remove it.
fs::path temp_dir() {
  char tmpl[] = "/tmp/vlt-desktop-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

// An application over fakes, with its own data directory.
struct Desktop {
  // Declared first because members are built in this order, and the constructor's paths all start
  // from it.
  fs::path dir = temp_dir();
  FakeWindows windows;
  RecordingOpener opener;
  EventRecorder events;
  FakeHost host;
  FakeNotifier notifier;
  int menu_check = 0, tray_check = 0;  // stand-ins for the two check items
  App app;                             // last: its runtime stops before the fakes it was given go

  // The App keeps raw pointers to sibling members, so a Desktop has to stay where it was built: a
  // copy would still point at the fakes of the old one.
  Desktop() {
    app.windows = &windows;
    app.opener = &opener;
    app.events = &events;
    app.menus = &host;
    app.notifier = &notifier;
    // Its parent directories are not made here, so the first toggle of start at login has to
    // create them.
    app.autostart_file = dir / "config/autostart/com.veltra.pro.desktop.desktop";
    // The space is deliberate input: it forces quoting in the Exec line of the entries written
    // from this path.
    app.program_path = "/opt/Veltra Pro/veltra-pro";
    app.ota = Ota::prepare(dir / "ota", "0.1.1", 0);
    // Just the addresses matter. They come back as the keys of the host's marks, which tells the
    // menu's item from the tray's.
    app.desk.check_items = {&menu_check, &tray_check};
  }
  ~Desktop() { fs::remove_all(dir); }
  void open(std::initializer_list<std::string> labels) {
    for (const auto& l : labels) windows.open[l] = {};
  }
};

// Returns the payload of a list that should hold exactly one event of this name. The payload is
// copied into a static, so the reference outlives the temporary list, but the next call overwrites
// it. An empty list gives a JSON null, so the caller's comparison fails instead of reading past
// the end. The checks are EXPECT, since ASSERT cannot be used in a function that returns a value.
const nlohmann::json& only_event(std::vector<std::pair<std::string, nlohmann::json>> events, const std::string& name) {
  static nlohmann::json kept;
  EXPECT_EQ(events.size(), 1u);
  if (events.empty()) return kept = nullptr;
  EXPECT_EQ(events[0].first, name);
  return kept = events[0].second;
}

TEST(MenuModel, IdsAndAcceleratorsInOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& sub : shell::application_menu()) {
    for (const auto& it : sub.items) {
      // Entries without an id are left out. The rest are compared as a sequence, so moving an item
      // breaks the test as surely as renaming it.
      if (!it.id.empty()) got.emplace_back(it.id, it.accelerator);
    }
  }
  std::vector<std::pair<std::string, std::string>> want = {{"check-update", ""},
                                                           {"autostart", ""},
                                                           {"chart-window", "CmdOrCtrl+Shift+N"},
                                                           {"reload", "CmdOrCtrl+R"},
                                                           {"zoom-reset", "CmdOrCtrl+0"},
                                                           {"zoom-in", "CmdOrCtrl+="},
                                                           {"zoom-out", "CmdOrCtrl+-"},
                                                           {"search", "CmdOrCtrl+K"},
                                                           {"new-order", "CmdOrCtrl+T"},
                                                           {"save-layout", "CmdOrCtrl+S"},
                                                           {"ws1", "CmdOrCtrl+1"},
                                                           {"ws2", "CmdOrCtrl+2"},
                                                           {"ws3", "CmdOrCtrl+3"},
                                                           {"ws4", "CmdOrCtrl+4"},
                                                           {"ws5", "CmdOrCtrl+5"},
                                                           {"shortcuts", "CmdOrCtrl+/"},
                                                           {"show-main", ""},
                                                           {"chart-window-2", ""},
                                                           {"help", ""}};
  EXPECT_EQ(got, want);

  std::vector<std::string> titles;
  for (const auto& sub : shell::application_menu()) titles.push_back(sub.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Veltra Pro", "File", "Edit", "View", "Trade", "Window", "Help"}));
  // Only the start-at-login item carries a mark.
  for (const auto& sub : shell::application_menu()) {
    // Comparing the two conditions with each other tests both directions: the autostart item has
    // to be a check item, and no other item may be one.
    for (const auto& it : sub.items) EXPECT_EQ(it.kind == platform::MenuItem::check, it.id == "autostart") << it.id;
  }

  std::vector<std::string> tray;
  for (const auto& it : shell::tray_menu()) {
    // Separators and predefined entries are written as a dash and as quit, so their places are
    // compared along with the ids.
    tray.push_back(it.kind == platform::MenuItem::separator    ? "—"
                   : it.kind == platform::MenuItem::predefined ? "quit"
                                                               : it.id);
  }
  EXPECT_EQ(tray,
            (std::vector<std::string>{"tray-show", "tray-chart", "—", "tray-autostart", "tray-update", "—", "quit"}));
}

// Modifiers become bracketed prefixes, letters turn lower case and signs become key names. A plus
// sign is both separator and key, so "CmdOrCtrl++" has to read as Ctrl with plus. An unknown
// modifier, a missing key, F25 or a key of two letters gives no value rather than a guess.
TEST(MenuModel, EveryAcceleratorReadsAsGtkAndNoTwoShareOne) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"CmdOrCtrl+Shift+N", "<Primary><Shift>n"},
      {"CmdOrCtrl+=", "<Primary>equal"},
      {"CmdOrCtrl+-", "<Primary>minus"},
      {"CmdOrCtrl+/", "<Primary>slash"},
      {"CmdOrCtrl+0", "<Primary>0"},
      {"CmdOrCtrl+Plus", "<Primary>plus"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"Alt+F4", "<Alt>F4"},
      {"F11", "F11"},
      {"", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+KK", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk_accelerator(c.in), c.out) << c.in;

  std::set<std::string> seen;
  for (const auto& sub : shell::application_menu()) {
    for (const auto& it : sub.items) {
      if (it.accelerator.empty()) continue;
      auto gtk = shell::gtk_accelerator(it.accelerator);
      // Has to be an ASSERT, because the next line reads the value.
      ASSERT_TRUE(gtk) << it.accelerator;
      // Compares the converted form, not the text in the menu: "CmdOrCtrl+Plus" and "CmdOrCtrl++"
      // differ as text but would clash here. The second member of insert's result is false for a
      // duplicate.
      EXPECT_TRUE(seen.insert(*gtk).second) << *gtk;
    }
  }
}

TEST(MenuTexts, EveryTextOfBothMenusInAllEightLanguages) {
  std::set<std::string_view> known;
  for (auto t : shell::translated_menu_texts()) known.insert(t);
  std::vector<std::string> texts;
  for (const auto& sub : shell::application_menu()) {
    // The submenu titled with the program's own name is exempt, as it is not expected to have
    // translations.
    if (sub.title != "Veltra Pro") texts.push_back(sub.title);
    for (const auto& it : sub.items) {
      if (it.kind != platform::MenuItem::separator) texts.push_back(it.text);
    }
  }
  for (const auto& it : shell::tray_menu()) {
    if (it.kind != platform::MenuItem::separator) texts.push_back(it.text);
  }
  for (const auto& text : texts) {
    // rfind with position 0 is a prefix test. Numbered workspace items need no entry of their own
    // in the list of known texts, but the loop below still demands that each one is translated.
    if (text.rfind("Workspace ", 0) != 0) {
      EXPECT_TRUE(known.count(text)) << text << " has no translations";
    }
    for (auto lang : shell::kMenuLanguages) {
      auto shown = shell::menu_text(text, lang);
      EXPECT_FALSE(shown.empty()) << text << " " << lang;
      // Portuguese and Spanish words may be spelled as in English, so equality proves nothing
      // there. In the other languages an unchanged text means that the translation is missing.
      if (lang != "en" && lang != "pt" && lang != "es") {
        EXPECT_NE(shown, text) << text << " " << lang;
      }
    }
    EXPECT_EQ(shell::menu_text(text, "en"), text);
  }
  // The number is carried over into the translated phrase, which is how five workspace items can
  // share one translation.
  EXPECT_EQ(shell::menu_text("Workspace 3", "ru"), "Рабочая область 3");
  EXPECT_EQ(shell::menu_text("Workspace 3", "tr"), "Çalışma Alanı 3");
  // A text that is not in the table comes back as it was, so an unknown item still shows
  // something.
  EXPECT_EQ(shell::menu_text("Not a menu text", "fa"), "Not a menu text");
}

TEST(MenuTexts, LanguageFromTheLocale) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::string_view want;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", "ru"},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt"},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh-Hans"},
      {"fa:en", nullptr, nullptr, "en_US.UTF-8", "fa"},
      {"de:tr", nullptr, nullptr, "de_DE.UTF-8", "tr"},  // the first of the eight in the list
      {"ar", nullptr, nullptr, "C", "en"},               // LANGUAGE counts only under a real locale
      {nullptr, "es_ES.UTF-8", "ru_RU.UTF-8", "tr_TR", "es"},
      {nullptr, nullptr, "ar_EG.UTF-8", "tr_TR", "ar"},
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
  };
  for (const auto& c : cases) {
    // Works in two steps: system_language_tags turns the environment into tags, and menu_language
    // picks a supported one or falls back to English. LANGUAGE comes first, then LC_ALL,
    // LC_MESSAGES and LANG. With "de:tr" German is passed over and Turkish is taken, while LANG
    // set to German alone ends in English. Any Chinese locale in the table, here zh_TW, maps to
    // the simplified texts.
    EXPECT_EQ(shell::menu_language(shell::system_language_tags(c.language, c.lc_all, c.lc_messages, c.lang)), c.want)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// The handler can treat both places of an item as one because ids are mapped first. It is a
// mapping of known ids, not a cut of the "tray-" prefix: "tray-show" becomes "show-main", and the
// unknown "tray-other" stays whole.
TEST(MenuIds, SecondPlaceAndTrayIdsAreTheirMainIds) {
  std::pair<const char*, const char*> cases[] = {{"tray-show", "show-main"},         {"tray-chart", "chart-window"},
                                                 {"chart-window-2", "chart-window"}, {"tray-update", "check-update"},
                                                 {"tray-autostart", "autostart"},    {"reload", "reload"},
                                                 {"tray-other", "tray-other"}};
  for (auto [in, out] : cases) EXPECT_EQ(shell::main_menu_id(in), out) << in;
}

TEST(Zoom, StepsAndBounds) {
  // Zero means that no factor has been chosen yet and counts as 1.0, so six steps of 0.1 end at
  // 1.6 and not at 0.6.
  double z = 0;
  for (int i = 0; i < 6; ++i) z = shell::zoom_step(z, "zoom-in");
  EXPECT_NEAR(z, 1.6, 1e-9);
  // Without the upper bound this would reach 3.6. The exact comparison with 2.0 shows that the
  // result is set to the bound itself, free of rounding left over from the steps.
  for (int i = 0; i < 20; ++i) z = shell::zoom_step(z, "zoom-in");
  EXPECT_EQ(z, 2.0);
  // Thirty steps down from 2.0 would pass zero and end at -1.0, so the lower bound of 0.5 has to
  // hold on the way.
  for (int i = 0; i < 30; ++i) z = shell::zoom_step(z, "zoom-out");
  EXPECT_EQ(z, 0.5);
  EXPECT_EQ(shell::zoom_step(0.5, "zoom-out"), 0.5);
  EXPECT_EQ(shell::zoom_step(1.7, "zoom-reset"), 1.0);
  // A first step down from the unset factor also starts at 1.0.
  EXPECT_NEAR(shell::zoom_step(0, "zoom-out"), 0.9, 1e-12);
}

// Each choice starts from the factor kept in the App and makes one call to the host: 1.1, 1.2,
// 1.1, 1.0, 0.9. Zooming is settled in the shell, so no event goes to a page.
TEST(HandleMenu, ZoomAppliesToEveryViewAndKeepsTheFactor) {
  Desktop d;
  for (const char* id : {"zoom-in", "zoom-in", "zoom-out", "zoom-reset", "zoom-out"}) shell::handle_menu(d.app, id);
  ASSERT_EQ(d.host.zooms.size(), 5u);
  EXPECT_NEAR(d.host.zooms[1], 1.2, 1e-9);
  EXPECT_NEAR(d.host.zooms[2], 1.1, 1e-9);
  EXPECT_EQ(d.host.zooms[3], 1.0);
  EXPECT_NEAR(d.app.desk.zoom, 0.9, 1e-9);
  EXPECT_TRUE(d.events.take().empty());
}

TEST(HandleMenu, ForwardedItemsGoToTheWindowInFront) {
  struct Case {
    // Each entry pairs a label with true, false or no value, the last for a window whose focus
    // could not be read.
    std::vector<platform::WindowFocus> focus;
    const char* chosen;
    nlohmann::json want;
  } cases[] = {
      // The tray's chart item while a chart window has focus: that window
      // opens the next one, with its own market.
      {{{"chart-1", true}, {"main", false}}, "tray-chart", {{"id", "chart-window"}, {"window", "chart-1"}}},
      // A window that cannot say is skipped.
      {{{"chart-1", std::nullopt}, {"chart-2", true}, {"main", false}},
       "reload",
       {{"id", "reload"}, {"window", "chart-2"}}},
      // Another program in front: the main window.
      {{{"chart-1", false}, {"main", false}}, "ws3", {{"id", "ws3"}, {"window", "main"}}},
      // No main window: any open one.
      {{{"chart-4", false}}, "chart-window-2", {{"id", "chart-window"}, {"window", "chart-4"}}},
  };
  for (auto& c : cases) {
    Desktop d;
    // Opens the same windows in the windowing layer, so that the focus list names no window that
    // does not exist there.
    for (auto& w : c.focus) d.windows.open[w.label] = {};
    d.host.focus = c.focus;
    shell::handle_menu(d.app, c.chosen);
    EXPECT_EQ(only_event(d.events.take(), "vlt:menu"), c.want) << c.chosen;
    // The window that is raised has to be the one named in the event, and it is raised once.
    EXPECT_EQ(d.windows.raised, std::vector<std::string>{c.want["window"].get<std::string>()});
  }
}

// With no window there is no page to receive the choice. The item is dropped instead of being kept
// for later, and the user gets a main window to choose from again.
TEST(HandleMenu, WithoutAnyWindowAForwardedItemOnlyOpensTheMainWindow) {
  Desktop d;
  shell::handle_menu(d.app, "search");
  EXPECT_TRUE(d.events.take().empty());
  // Checked with ASSERT and count first, because the subscript on the next line would create a
  // missing entry.
  ASSERT_TRUE(d.windows.open.count("main"));
  EXPECT_EQ(d.windows.open["main"].url, "vlt://localhost/index.html");
}

TEST(HandleMenu, ShellItems) {
  Desktop d;
  shell::handle_menu(d.app, "tray-show");
  EXPECT_TRUE(d.windows.open.count("main"));
  shell::handle_menu(d.app, "help");
  EXPECT_EQ(d.opener.urls, std::vector<std::string>{"https://veltra.ee/"});
  d.opener.error = "no browser";
  shell::handle_menu(d.app, "help");  // the error is ignored
  EXPECT_TRUE(d.events.take().empty());

  // Closes the window again, so the update item has to bring it back by itself.
  d.windows.open.clear();
  shell::handle_menu(d.app, "tray-update");
  EXPECT_TRUE(d.windows.open.count("main"));
  // Unlike a forwarded item such as "search", this one sends its event even when no window was
  // open before.
  EXPECT_EQ(only_event(d.events.take(), "vlt:menu"), (nlohmann::json{{"id", "check-update"}, {"window", "main"}}));
  // The request waits for the main page, which here takes it at once.
  EXPECT_TRUE(d.app.update.menu_check_pending.exchange(false));
}

// Covers switching on, switching off and two ways to fail. The marks are checked each time because
// they have to follow the file on disk, not the click.
TEST(HandleMenu, StartAtLoginTogglesTheEntryAndBothMarks) {
  Desktop d;
  shell::handle_menu(d.app, "tray-autostart");
  EXPECT_EQ(base::read_regular_file(d.app.autostart_file), shell::autostart_entry("/opt/Veltra Pro/veltra-pro"));
  // Just the tray item was chosen, yet both marks change. Comparing the whole map also shows that
  // no third item was touched.
  EXPECT_EQ(d.host.marks, (std::map<void*, bool>{{&d.menu_check, true}, {&d.tray_check, true}}));
  // The menu's id reaches the same toggle as the tray's, so this second choice removes the entry
  // that the first one wrote.
  shell::handle_menu(d.app, "autostart");
  EXPECT_FALSE(fs::exists(d.app.autostart_file));
  EXPECT_EQ(d.host.marks, (std::map<void*, bool>{{&d.menu_check, false}, {&d.tray_check, false}}));

  // Without the program's path there is nothing to start.
  d.app.program_path.clear();
  shell::handle_menu(d.app, "autostart");
  EXPECT_FALSE(fs::exists(d.app.autostart_file));
  EXPECT_EQ(d.host.marks[&d.menu_check], false);
  // Puts the path back, so that the next failure can come from the file alone.
  d.app.program_path = "/opt/Veltra Pro/veltra-pro";

  // An entry that cannot be written: the marks show the real state, off.
  fs::create_directories(d.app.autostart_file.parent_path());
  // A directory at the temporary name blocks the write before the real entry is touched.
  fs::create_directories(d.app.autostart_file.string() + ".tmp");
  shell::handle_menu(d.app, "autostart");
  EXPECT_FALSE(fs::exists(d.app.autostart_file));
  EXPECT_EQ(d.host.marks[&d.tray_check], false);
}

// Two layers of escaping are stacked. Quoting the argument puts a backslash before a quote, dollar
// sign, backtick or backslash, and the entry's string value then doubles every backslash. So a"b
// becomes a\"b and then a\\"b, and one backslash ends up as four. A percent sign is doubled
// because it starts a field code, but does not call for quotes by itself. Newline and tab are
// escaped by the outer layer alone, hence one backslash. An empty path still has to give an
// argument, so it becomes a pair of quotes.
TEST(Autostart, ExecArgumentsOfAwkwardPaths) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/veltra-pro", "/usr/bin/veltra-pro"},
      {"/opt/Veltra Pro/veltra-pro", "\"/opt/Veltra Pro/veltra-pro\""},
      {"/home/a\"b/v", "\"/home/a\\\\\"b/v\""},  // \" in the argument, its \ doubled in the value
      {"/home/a$HOME/v", "\"/home/a\\\\$HOME/v\""},
      {"/home/a`id`/v", "\"/home/a\\\\`id\\\\`/v\""},
      {"/home/back\\slash/v", "\"/home/back\\\\\\\\slash/v\""},
      {"/home/100%/v", "/home/100%%/v"},
      {"/home/50% off/v", "\"/home/50%% off/v\""},
      {"/home/it's/v", "\"/home/it's/v\""},
      {"/home/a;b&c|d/v", "\"/home/a;b&c|d/v\""},
      {"/home/line\nbreak/v", "\"/home/line\\nbreak/v\""},
      {"/home/tab\there", "\"/home/tab\\there\""},
      {"/home/ünïcödé/v", "/home/ünïcödé/v"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::exec_argument(c.in), c.out) << c.in;
}

// Linux adds " (deleted)" to the path behind /proc/self/exe once the running file has been
// replaced or removed. The suffix has to go, or an entry would name a program that cannot be
// started.
TEST(Autostart, ProgramFile) {
  EXPECT_EQ(shell::program_file("/opt/v/veltra-pro"), "/opt/v/veltra-pro");
  EXPECT_EQ(shell::program_file("/opt/v/veltra-pro (deleted)"), "/opt/v/veltra-pro");
  EXPECT_EQ(shell::program_file(""), "");
}

TEST(Autostart, EntryFilesAndTheirState) {
  EXPECT_EQ(shell::autostart_file("/x/cfg", "/home/u", "com.veltra.pro.desktop"),
            fs::path("/x/cfg/autostart/com.veltra.pro.desktop.desktop"));
  // A relative configuration directory is ignored in favour of .config under the home directory,
  // and with neither given there is no path at all.
  EXPECT_EQ(shell::autostart_file("relative", "/home/u", "id"), fs::path("/home/u/.config/autostart/id.desktop"));
  EXPECT_EQ(shell::autostart_file(nullptr, nullptr, "id"), std::nullopt);
  EXPECT_EQ(shell::autostart_entry("/opt/v p/bin"),
            "[Desktop Entry]\nType=Application\nName=Veltra Pro\nExec=\"/opt/v p/bin\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  auto dir = temp_dir();
  auto file = dir / "autostart" / "id.desktop";
  // A missing file is a definite "off". The empty answer is kept for a state that cannot be read,
  // as with the directory further down.
  EXPECT_EQ(shell::autostart_enabled(file), false);
  ASSERT_TRUE(shell::enable_autostart(file, "/bin/v"));
  EXPECT_EQ(shell::autostart_enabled(file), true);
  // The temporary stream truncates the file, then closes it at the end of the statement, so the
  // next line reads the complete text.
  std::ofstream(file) << "[Desktop Entry]\nExec=/bin/v\nHidden=true\n";
  EXPECT_EQ(shell::autostart_enabled(file), false);  // switched off by the desktop's settings
  ASSERT_TRUE(shell::disable_autostart(file));
  EXPECT_EQ(shell::autostart_enabled(file), false);
  // Works just because disable_autostart has removed the file: a directory cannot be made where
  // one still stands.
  fs::create_directories(file);  // a directory in its place cannot be read
  EXPECT_EQ(shell::autostart_enabled(file), std::nullopt);
  fs::remove_all(dir);
}

TEST(Autostart, HandlerEntryIsWrittenWhenMissingOrStale) {
  auto dir = temp_dir();
  auto file = dir / "com.veltra.pro.desktop.desktop";
  // The %u stands outside the quotes and is not doubled, because here it is a field code that the
  // desktop replaces with the link.
  std::string want =
      "[Desktop Entry]\nType=Application\nName=Veltra Pro\nExec=\"/opt/Veltra Pro/veltra-pro\" %u\n"
      "Icon=/d/icon.png\nTerminal=false\nCategories=Office;Finance;\nMimeType=x-scheme-handler/veltrapro;\n";
  EXPECT_EQ(shell::handler_entry("/opt/Veltra Pro/veltra-pro", "/d/icon.png"), want);
  // True means that the entry was written. The same call again finds equal contents and answers
  // false, which spares a rewrite at each start.
  EXPECT_TRUE(shell::install_handler_entry(dir, "/opt/Veltra Pro/veltra-pro", "/d/icon.png"));
  EXPECT_EQ(base::read_regular_file(file), want);
  EXPECT_FALSE(shell::install_handler_entry(dir, "/opt/Veltra Pro/veltra-pro", "/d/icon.png"));
  // The program moved: the entry follows it.
  EXPECT_TRUE(shell::install_handler_entry(dir, "/usr/bin/veltra-pro", "/d/icon.png"));
  EXPECT_EQ(base::read_regular_file(file), shell::handler_entry("/usr/bin/veltra-pro", "/d/icon.png"));
  fs::remove_all(dir);
}

// The geometry on disk survives a write that cannot finish.
TEST(WindowState, AFailedOrShortWriteKeepsTheGeometryOnDisk) {
  auto dir = temp_dir();
  auto file = dir / "window-state.json";
  platform::WindowGeometry good{10, 20, 1200, 700, false, false};
  // Each access uses a new store, so nothing can be answered from memory and the later reads show
  // what is really on disk.
  platform::WindowStateStore(file).put("main", good);
  auto before = base::read_regular_file(file);
  ASSERT_TRUE(before);

  // A link left at the temporary name to a full disk.
  fs::create_symlink("/dev/full", fs::path(file.string() + ".tmp"));
  // Writing to /dev/full fails with "no space left", so this put cannot complete if it goes
  // through the link at the temporary name.
  platform::WindowStateStore(file).put("main", {1, 1, 800, 600, false, false});
  EXPECT_EQ(base::read_regular_file(file), before);
  // symlink_status does not follow links. If the link itself had been renamed over the file, it
  // would show up here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  // Frees the temporary name for the next part. It does nothing if the link is already gone.
  fs::remove(file.string() + ".tmp");

  // A write cut short by the file size limit, in a child process.
  pid_t pid = fork();
  // The limit applies to a whole process and a lowered hard limit cannot normally be raised again,
  // so it is set in a child, away from the other tests.
  if (pid == 0) {
    // Passing the limit sends SIGXFSZ, which ends the process by default. When it is ignored the
    // write returns an error instead, and the store's own handling of failure gets to run.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes are fewer than a single stored geometry needs, so none of the twenty puts can
    // finish.
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::WindowStateStore store(file);
    for (int i = 0; i < 20; ++i) store.put("chart-" + std::to_string(i), {i, i, 640, 480, false, false});
    // _exit skips exit handlers and the flushing of copied output buffers, so the child does not
    // report test results of its own.
    _exit(0);
  }
  int status = 0;
  // The file may be read just after the child has ended, or the comparison would race with its
  // writes.
  waitpid(pid, &status, 0);
  EXPECT_EQ(base::read_regular_file(file), before);
  EXPECT_EQ(platform::WindowStateStore(file).get("main"), good);
  // A failed write also has to clear away its temporary file.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  fs::remove_all(dir);
}

TEST(DeepLinks, FormOfALink) {
  std::string base = "veltrapro://futures/";
  struct Case {
    // The first flag is for a link that reaches a running program, the second for one given as the
    // first argument at launch. The prefix has 20 characters, so 180 letters make exactly 200, the
    // longest link accepted while running.
    std::string link;
    bool running, launch;
  } cases[] = {
      {"veltrapro://", true, true},
      {"veltrapro:/", false, false},
      {base + "btcusdt", true, true},
      {base + std::string(200 - base.size(), 'a'), true, true},
      {base + std::string(201 - base.size(), 'a'), false, true},  // no upper bound at launch
      {"VELTRAPRO://futures/btcusdt", false, false},
      {"https://veltra.ee/", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::running_link_acceptable(c.link), c.running) << c.link.size();
    // A valid second argument is always passed along, so a refused first one also shows that the
    // search does not move on to the next.
    EXPECT_EQ(shell::launch_link({c.link, "veltrapro://second"}).has_value(), c.launch) << c.link.size();
  }
  EXPECT_EQ(shell::launch_link({}), std::nullopt);
  EXPECT_EQ(shell::launch_link({"--flag", "veltrapro://x"}), std::nullopt);  // only the first counts
}

// Collects by scheme alone, in any case and even without slashes, into a JSON array. The stricter
// test of form comes later in handle_deep_links, which drops an upper-case scheme. No links give
// an empty string, not an empty array.
TEST(DeepLinks, ArgumentsOfASecondLaunch) {
  EXPECT_EQ(shell::link_arguments({}), "");
  EXPECT_EQ(shell::link_arguments({"file.txt", "https://x/"}), "");
  EXPECT_EQ(shell::link_arguments({"veltrapro://a", "x", "VeltraPro://b", "veltrapro:c"}),
            R"(["veltrapro://a","VeltraPro://b","veltrapro:c"])");
}

TEST(DeepLinks, BeforeTheFirstPaintTheLatestWaitsAfterItGoesOutAtOnce) {
  Desktop d;
  // There is one place for a waiting link, so the later of the two replaces the earlier one.
  shell::handle_deep_links(d.app, R"(["veltrapro://futures/btcusdt","veltrapro://futures/ethusdt"])");
  EXPECT_TRUE(d.windows.open.count("main"));
  EXPECT_TRUE(d.events.take().empty());
  EXPECT_EQ(d.app.desk.take_pending_link(), "veltrapro://futures/ethusdt");

  // One element that is not a string spoils the whole list: the good link before the 2 is not
  // delivered either.
  for (const char* bad : {"", "{}", "[1]", R"(["veltrapro://ok", 2])", "not json"}) {
    shell::handle_deep_links(d.app, bad);
    EXPECT_EQ(d.app.desk.take_pending_link(), std::nullopt) << bad;  // dropped whole
  }
  // This list is well formed, but neither entry has the form of a link, so nothing is left
  // waiting.
  shell::handle_deep_links(d.app, R"(["VELTRAPRO://futures/x", "mailto:a@b"])");
  EXPECT_EQ(d.app.desk.take_pending_link(), std::nullopt);

  // From here on a link is sent as an event instead of being kept.
  d.app.ota->ready = true;
  d.windows.open.clear();
  shell::deliver_link(d.app, "veltrapro://markets");
  EXPECT_TRUE(d.windows.open.count("main"));
  EXPECT_EQ(only_event(d.events.take(), "vlt:open"),
            (nlohmann::json{{"url", "veltrapro://markets"}, {"window", "main"}}));
  // A link that has gone out must not wait as well, or the page would get it twice.
  EXPECT_EQ(d.app.desk.take_pending_link(), std::nullopt);
}

// The limit counts UTF-8 characters, not bytes: "héllo" cut at 2 keeps three bytes, and an emoji
// of four bytes counts as one. In the last case the two bytes of a broken sequence use up the
// limit of 2, so the b after them is left out.
TEST(Notifications, FirstCharacters) {
  // One input is split into two literals, because a b straight after \xBD would be read as another
  // hex digit.
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"abc", 2, "ab"},
      {"", 5, ""},
      {"héllo", 2, "hé"},
      {"价格提醒", 3, "价格提"},
      {"a😀b", 2, "a😀"},
      {"a\xC3", 5, "a\xC3"},  // a sequence cut short is one character
      {"\xE4\xBD"
       "b",
       2, "\xE4\xBD"},  // a lead byte without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(shell::first_chars(c.in, c.n), c.out) << c.in;
  EXPECT_EQ(shell::first_chars(std::string(500, 'x'), 120).size(), 120u);
}

// Notification servers may read markup in a body. The ampersand must not be escaped a second time
// after the others: a "<" has to end as "&lt;" and not as "&amp;lt;".
TEST(Notifications, MarkupInBodiesIsShownAsText) {
  EXPECT_EQ(platform::escape_body_markup("<a href=\"https://x\">win</a> & <img src='y'>"),
            "&lt;a href=&quot;https://x&quot;&gt;win&lt;/a&gt; &amp; &lt;img src=&#39;y&#39;&gt;");
  EXPECT_EQ(platform::escape_body_markup("BTC > 100 000"), "BTC &gt; 100 000");
}

TEST(Notifications, OncePerAlertIdWithItsMarket) {
  Desktop d;
  EXPECT_TRUE(shell::notify_alert(d.app, "a1", "BTC above 100k", "now 100 010", "BTC-USDT"));
  // A repeated alert id is refused whatever its text, and takes no number: the next new alert gets
  // 2.
  EXPECT_FALSE(shell::notify_alert(d.app, "a1", "other title", "other body", "ETHUSDT"));
  EXPECT_TRUE(shell::notify_alert(d.app, "a2", std::string(500, 'T'), "", ""));
  ASSERT_EQ(d.notifier.shown.size(), 2u);
  EXPECT_EQ(d.notifier.shown[0].id, 1);
  EXPECT_EQ(d.notifier.shown[0].title, "BTC above 100k");
  EXPECT_EQ(d.notifier.shown[1].id, 2);
  EXPECT_EQ(d.notifier.shown[1].title, std::string(120, 'T'));
  EXPECT_EQ(d.notifier.shown[1].body, "");
  EXPECT_EQ(shell::market_of_notification(d.app.desk, 1), "btcusdt");
  // An empty string means a known notification without a market. An id that is not known gives no
  // value instead.
  EXPECT_EQ(shell::market_of_notification(d.app.desk, 2), "");

  // Showing fails: the id stays handled all the same.
  d.notifier.fail = true;
  EXPECT_FALSE(shell::notify_alert(d.app, "a3", "t", "b", "x"));
  d.notifier.fail = false;
  // The notifier works again, yet the alert stays refused. The failed attempt also used up number
  // 3 and kept its market, as the next line shows.
  EXPECT_FALSE(shell::notify_alert(d.app, "a3", "t", "b", "x"));
  EXPECT_EQ(shell::market_of_notification(d.app.desk, 3), "x");
}

TEST(Notifications, TheTwoHundredFirstAlertPushesOutTheFirst) {
  Desktop d;
  for (int i = 1; i <= 201; ++i)
    shell::notify_alert(d.app, "id" + std::to_string(i), "t", "b", "m" + std::to_string(i));
  // The list is capped at 200, and an alert that drops out takes its market with it.
  EXPECT_EQ(d.app.desk.seen_alerts.size(), 200u);
  EXPECT_EQ(shell::market_of_notification(d.app.desk, 1), std::nullopt);
  EXPECT_EQ(shell::market_of_notification(d.app.desk, 2), "m2");
  // Has to come before the next line: adding "id1" again makes the list overflow once more and
  // pushes out another entry.
  EXPECT_FALSE(shell::notify_alert(d.app, "id2", "t", "b", ""));
  EXPECT_TRUE(shell::notify_alert(d.app, "id1", "t", "b", ""));
}

TEST(Notifications, AClickOpensItsMarketInTheMainWindow) {
  Desktop d;
  std::vector<std::function<void()>> posted;
  // Holds the work back until the test runs it, which separates what a click decides at once from
  // what it leaves for later.
  auto post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  shell::notify_alert(d.app, "a", "t", "b", "BTC-usdt");
  shell::notify_alert(d.app, "b", "t", "b", "");
  // Three clicks that lead to nothing: an action other than "tap", no notification id, and an id
  // that was never shown.
  shell::notification_clicked(d.app, "dismiss", 1, post);
  shell::notification_clicked(d.app, "tap", std::nullopt, post);
  shell::notification_clicked(d.app, "tap", 99, post);
  EXPECT_TRUE(posted.empty());

  shell::notification_clicked(d.app, "tap", 1, post);
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_TRUE(d.windows.open.count("main"));
  // The link is built from the cleaned market, so "BTC-usdt" arrives in lower case without its
  // dash. It waits here because the page is not ready yet.
  EXPECT_EQ(d.app.desk.take_pending_link(), "veltrapro://futures/btcusdt");

  d.windows.open.clear();
  // An alert without a market still brings up the main window, but leaves no link behind.
  shell::notification_clicked(d.app, "tap", 2, post);
  posted[1]();
  EXPECT_TRUE(d.windows.open.count("main"));
  EXPECT_EQ(d.app.desk.take_pending_link(), std::nullopt);
}

// The time is passed in, so no waiting is needed.
TEST(CrashReload, AtMostOncePerTenSecondsPerWindow) {
  platform::CrashReloads r;
  auto t0 = platform::CrashReloads::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(r.allow("main", t0));
  EXPECT_FALSE(r.allow("main", t0 + std::chrono::milliseconds(9999)));
  EXPECT_TRUE(r.allow("chart-1", t0 + std::chrono::seconds(1)));
  // Exactly ten seconds is enough, counted from the last reload that was allowed. If the refusal
  // at 9.999 seconds had restarted the wait, this would fail.
  EXPECT_TRUE(r.allow("main", t0 + std::chrono::seconds(10)));
  // Nineteen seconds after the start is just nine after the second reload.
  EXPECT_FALSE(r.allow("main", t0 + std::chrono::seconds(19)));
}

// No value means that nothing stands in the way. Either connection is enough, and the text appears
// when both are missing.
TEST(Tray, NeedsABusOrAnX11Display) {
  EXPECT_EQ(platform::tray_obstacle(true, false), std::nullopt);
  EXPECT_EQ(platform::tray_obstacle(false, true), std::nullopt);
  EXPECT_EQ(platform::tray_obstacle(false, false), "no session bus and no X11 display");
}

}  // namespace
