/*
 * Shows a price alert once per remembered id and leads a click back to its market. notify_alert
 * records the alert id, then the market under a new notification number; a click brings that
 * number back, and notification_clicked looks it up and posts the window work. Both records live
 * in Desk, each under its own mutex and limited in length, so old entries are forgotten.
 */
#include "shell/notify.hpp"

#include "lib/app.hpp"
#include "shell/links.hpp"
#include "shell/windows.hpp"

namespace shell {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could begin only overlong forms, so
  // these count as stray.
  if (lead >= 0xC2) return 2;
  return 1;
}

// The caller must hold the queue's mutex. The oldest entries are dropped first.
template <typename Queue, typename Value>
void push_bounded(Queue& queue, Value value) {
  queue.push_back(std::move(value));
  while (queue.size() > kRememberedAlerts) queue.pop_front();
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[at]));
    // A sequence cut short, or with a byte that does not continue it, is one
    // character of its first byte alone.
    bool whole = at + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) {
      whole = (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80;
    }
    at += whole ? len : 1;
  }
  return std::string(text.substr(0, at));
}

bool notify_alert(App& app, const std::string& id, const std::string& title, const std::string& body,
                  const std::string& market) {
  {
    // Test and insertion share one lock, so two windows reporting the same id at once cannot both
    // pass. The id stays recorded even if showing fails later.
    std::lock_guard lock(app.desk.seen_alerts_mu);
    for (const auto& seen : app.desk.seen_alerts) {
      if (seen == id) return false;
    }
    push_bounded(app.desk.seen_alerts, id);
  }
  std::string cut_title = first_chars(title, 120);
  std::string cut_body = first_chars(body, 300);
  std::int32_t nid = app.desk.notif_counter.fetch_add(1) + 1;
  std::string m = clean_market(market);
  {
    // Stored before the notification is shown, so an immediate click already finds its market.
    std::lock_guard lock(app.desk.nid_market_mu);
    push_bounded(app.desk.nid_market, std::make_pair(nid, m));
  }
  return app.notifier && app.notifier->show(nid, cut_title, cut_body);
}

std::optional<std::string> market_of_notification(Desk& desk, std::int32_t nid) {
  std::lock_guard lock(desk.nid_market_mu);
  for (const auto& [id, market] : desk.nid_market) {
    if (id == nid) return market;
  }
  return std::nullopt;
}

void notification_clicked(App& app, const std::string& action, std::optional<std::int32_t> nid, const Post& post) {
  if (action != "tap" || !nid) return;
  auto market = market_of_notification(app.desk, *nid);
  if (!market) return;
  // The number and market are captured by value because the job may run after this function has
  // returned; app is a reference and must outlive it.
  post([&app, id = *nid, m = *market] { open_clicked_market(app, id, m); });
}

void open_clicked_market(App& app, std::int32_t, const std::string& market) {
  if (!market.empty()) {
    deliver_link(app, std::string(link_prefix()) + "futures/" + market);
  } else if (app.windows) {
    show_main(*app.windows);
  }
}

}  // namespace shell
