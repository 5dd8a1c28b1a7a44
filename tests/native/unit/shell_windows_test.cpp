// Window decisions of the shell: market cleaning, the navigation rule, which
// outside links may leave the app, and chart windows (labels, titles,
// queries, sizes, the limit of eight), against a fake windowing layer.
#include <gtest/gtest.h>

#include "unit/fakes.hpp"

#include <algorithm>
#include <map>

#include "shell/windows.hpp"

namespace {

// Checks how the shell cleans market names, judges addresses and builds windows. Pure functions
// are compared with tables, while those that act receive a RecordingOpener or FakeWindows, whose
// records show what was really asked for and whose error text can be set beforehand. The chart
// tests also share one Desk per test: its counter carries the window numbers from call to call, so
// the order of calls decides the labels.
TEST(CleanMarket, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BTC-USDT/perp", "btcusdtperp"},
      {"ethusdt", "ethusdt"},
      {"", ""},
      {"-/_ .", ""},
      {"Äpfel1", "pfel1"},  // non-ASCII bytes are dropped, not folded
      {std::string(100, 'A'), std::string(40, 'a')},
      {std::string(39, 'b') + "-c9", std::string(39, 'b') + "c"},
  };
  // Characters are dropped before the limit of 40 is applied. In the last case the dash does not
  // count, so 39 letters b and the c fill the limit and the 9 is cut off.
  for (const auto& c : cases) EXPECT_EQ(shell::clean_market(c.in), c.out) << c.in;
}

TEST(Navigation, Table) {
  using N = shell::Navigation;
  struct Case {
    const char* url;
    N want;
  } cases[] = {
      {"vlt://localhost/index.html", N::load},
      {"VLT://anything/x", N::load},
      {"ipc://localhost/cmd", N::load},
      {"blob:vlt://localhost/1234", N::load},
      {"data:text/plain,hi", N::load},
      {"about:blank", N::load},
      {"http://vlt.localhost/x", N::load},
      {"https://ipc.localhost/x", N::load},
      {"https://verify.kyc-provider.example/start", N::load},
      {"https://challenges.cloudflare.com/turnstile", N::load},
      {"https://CHALLENGES.cloudflare.com/", N::load},
      {"https://challenges.cloudflare.com.evil.example/", N::open_external},
      {"https://veltra.ee/markets", N::open_external},
      {"https://foreign.example/", N::open_external},
      {"http://veltra.ee/markets", N::block},
      {"http://verify.kyc-provider.example/", N::block},
      {"file:///etc/passwd", N::block},
      {"mailto:a@b.example", N::block},
      {"javascript:alert(1)", N::block},
      {"not a url", N::block},
      {"", N::block},
  };
  // The app's own schemes load inside it, and so do a few hosts. A host has to match as a whole
  // and in any case: a longer name that merely begins with a listed one goes to the outside. Other
  // https pages are opened externally, and plain http loads for the app's own localhost name but
  // is blocked for the rest.
  for (const auto& c : cases) EXPECT_EQ(shell::navigation_decision(c.url), c.want) << c.url;
}

TEST(Navigation, OpensOnlyHttpsElsewhereAndIgnoresOpenerErrors) {
  RecordingOpener opener;
  opener.error = "no handler";
  // False covers both opening outside and blocking, so the opener's list is what tells them apart:
  // just the https address reaches it. Its error does not change the answer.
  EXPECT_FALSE(shell::allow_navigation("https://veltra.ee/x", opener));
  EXPECT_FALSE(shell::allow_navigation("http://veltra.ee/x", opener));
  EXPECT_TRUE(shell::allow_navigation("vlt://localhost/index.html", opener));
  EXPECT_EQ(opener.urls, std::vector<std::string>{"https://veltra.ee/x"});
}

TEST(ExternalLinks, CheckTable) {
  struct Case {
    const char* in;
    std::optional<std::string> url;
    const char* error;
  } cases[] = {
      {"https://veltra.ee/help", "https://veltra.ee/help", ""},
      {"HTTPS://Veltra.EE/help?q=1#top", "https://veltra.ee/help?q=1#top", ""},
      {"mailto:support@veltra.ee", "mailto:support@veltra.ee", ""},
      {"http://veltra.ee/", std::nullopt, "scheme"},
      {"tel:+3721234", std::nullopt, "scheme"},
      {"file:///etc/passwd", std::nullopt, "scheme"},
      {"javascript:alert(1)", std::nullopt, "scheme"},
      {"/relative/path", std::nullopt, "bad url"},
      {"veltra.ee", std::nullopt, "bad url"},
      {"", std::nullopt, "bad url"},
      {"https://", std::nullopt, "bad url"},
      {"https://veltra.ee/a b", std::nullopt, "bad url"},
      {"https://veltra.ee/\n--flag", std::nullopt, "bad url"},
      {"mailto:", std::nullopt, "bad url"},
  };
  for (const auto& c : cases) {
    // Exactly one side is filled: an address with an empty error, or an error without an address.
    // Scheme and host come back in lower case, while the query and fragment are kept. Text that
    // does not parse is a "bad url", and a space or line break is refused rather than encoded.
    auto got = shell::check_external_url(c.in);
    EXPECT_EQ(got.maybe(), c.url) << c.in;
    EXPECT_EQ(got.error(), c.error) << c.in;
  }
}

TEST(ExternalLinks, OpenerErrorIsTheAnswer) {
  RecordingOpener opener;
  // The check comes first, so a refused address never reaches the opener.
  EXPECT_EQ(shell::open_external(opener, "http://x.example/"), "scheme");
  EXPECT_TRUE(opener.urls.empty());
  EXPECT_EQ(shell::open_external(opener, "https://x.example/a"), std::nullopt);
  opener.error = "Operation not supported";
  // The opener's own text is passed on unchanged. The failed attempt is still in its list below,
  // since the address had passed the check.
  EXPECT_EQ(shell::open_external(opener, "https://x.example/b"), "Operation not supported");
  EXPECT_EQ(opener.urls, (std::vector<std::string>{"https://x.example/a", "https://x.example/b"}));
}

TEST(Windows, SizesByKind) {
  auto main = shell::window_options("main", "", "Veltra Pro");
  EXPECT_EQ(main.url, "vlt://localhost/index.html");
  EXPECT_EQ((std::array{main.width, main.height, main.min_width, main.min_height}), (std::array{1440, 900, 1024, 640}));
  auto chart = shell::window_options("chart-3", "?m=x", "X");
  // The query is put straight after the page address, so it has to bring its own question mark.
  EXPECT_EQ(chart.url, "vlt://localhost/index.html?m=x");
  EXPECT_EQ((std::array{chart.width, chart.height, chart.min_width, chart.min_height}),
            (std::array{1100, 720, 480, 320}));
  // Longer than 4 bytes and beginning with "chart", case-sensitive.
  EXPECT_TRUE(shell::is_chart_label("chart"));
  EXPECT_TRUE(shell::is_chart_label("chartx"));
  EXPECT_FALSE(shell::is_chart_label("char"));
  EXPECT_FALSE(shell::is_chart_label("main"));
  EXPECT_FALSE(shell::is_chart_label("Chart-1"));
}

TEST(Windows, OpenWindowBringsAnExistingOneForward) {
  FakeWindows w;
  EXPECT_EQ(shell::open_window(w, "main", "", "Veltra Pro"), std::nullopt);
  // Label "main" is already open, so the new query and title are ignored and the window is raised
  // instead. The first call, which created it, raised nothing.
  EXPECT_EQ(shell::open_window(w, "main", "?other", "Other"), std::nullopt);
  EXPECT_EQ(w.open.at("main").url, "vlt://localhost/index.html");
  EXPECT_EQ(w.open.at("main").title, "Veltra Pro");
  EXPECT_EQ(w.raised, std::vector<std::string>{"main"});
  w.open.clear();
  // The fake uses up this error on one attempt, which is why show_main succeeds two lines later
  // without a reset.
  w.fail = "no display";
  EXPECT_EQ(shell::open_window(w, "main", "", "Veltra Pro"), "no display");
  shell::show_main(w);  // an error of show_main is ignored; this one succeeds
  EXPECT_TRUE(w.exists("main"));
}

TEST(ChartWindows, LabelsTitlesAndQueries) {
  FakeWindows w;
  Desk desk;
  struct Case {
    const char* market;
    const char* label;
    const char* title;
    const char* query_m;
  } cases[] = {
      {"BTC-USDT/perp", "chart-1", "BTCUSDTPERP \u00b7 Veltra Pro", "btcusdtperp"},
      {"", "chart-2", "Veltra Pro Chart", ""},
      {"-/-", "chart-3", "Veltra Pro Chart", ""},
  };
  // One Desk serves all rows, so the labels count up. A market of nothing but punctuation cleans
  // to an empty string and gets the same title and empty query value as no market at all.
  for (const auto& c : cases) {
    auto a = shell::open_chart_window(w, desk, c.market);
    ASSERT_EQ(a.maybe(), c.label) << a.error();
    const auto& o = w.open.at(c.label);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.url, std::string("vlt://localhost/index.html?device=desk&deskwin=chart&m=") + c.query_m);
    EXPECT_EQ(o.width, 1100);
  }
  auto long_one = shell::open_chart_window(w, desk, std::string(100, 'q'));
  ASSERT_TRUE(long_one);
  // The limit of 40 characters holds for the title too, which shows the cleaned market in
  // capitals.
  EXPECT_EQ(w.open.at(*long_one).title, std::string(40, 'Q') + " \u00b7 Veltra Pro");
}

TEST(ChartWindows, AtMostEightAndNumbersAreNeverReused) {
  FakeWindows w;
  Desk desk;
  // The main window is open as well but takes none of the eight places.
  shell::show_main(w);
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(shell::open_chart_window(w, desk, "eth").maybe(), "chart-" + std::to_string(i));
  auto ninth = shell::open_chart_window(w, desk, "eth");
  EXPECT_EQ(ninth.maybe(), std::nullopt);
  EXPECT_EQ(ninth.error(), "too many chart windows");
  EXPECT_EQ(desk.chart_counter.load(), 8u);  // a refusal uses no number
  // Closing a chart frees a place but not its number, so the next one is chart-9 and not chart-3.
  // A label therefore never comes to mean a second window.
  w.open.erase("chart-3");
  EXPECT_EQ(shell::open_chart_window(w, desk, "eth").maybe(), "chart-9");
  // A failed build answers the builder's text and still uses its number.
  w.open.erase("chart-4");
  w.fail = "cannot build";
  // A place is free here, so the failure comes from the builder and not from the limit. The
  // attempt takes number 10, and the next window becomes chart-11.
  auto failed = shell::open_chart_window(w, desk, "eth");
  EXPECT_EQ(failed.error(), "cannot build");
  EXPECT_EQ(shell::open_chart_window(w, desk, "eth").maybe(), "chart-11");
}

}  // namespace
