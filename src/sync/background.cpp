/*
 * Runs a loop that waits for a deadline or a trigger, polls the connected accounts one by one and
 * turns the outcome into shell events, a tray tooltip and a notification. run_background_sync
 * keeps the schedule and calls run_cycle, which collects the new mail of the accounts in one list
 * before announcing it. The database helpers here take the lock themselves and release it on
 * return, so run_cycle holds no lock while it polls. A failed step is logged or skipped and the
 * loop goes on; cancellation is what ends it.
 */
#include "sync/background.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "db/db_state.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/markup.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "sync/account_mail.h"
#include "sync/account_poll.h"
#include "sync/sync_clock.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib::sync::background";

// A group is ready once its pending rows reach the smallest threshold stored among them: three
// rows with threshold 3 pass (3 >= 3), two rows do not. Rows with another status are not counted.
constexpr std::string_view kReadySharesSql =
    "SELECT share_uuid, COUNT(*) as cnt,\n"
    "                        MIN(threshold) as thresh\n"
    "                 FROM pending_shares\n"
    "                 WHERE status = 'pending'\n"
    "                 GROUP BY share_uuid\n"
    "                 HAVING cnt >= thresh";
constexpr std::string_view kUnreadSql =
    "SELECT COUNT(*) FROM messages\n"
    "             WHERE is_read = 0 AND is_archived = 0\n"
    "               AND is_spam = 0 AND is_deleted = 0";

// Foreground is not produced here, so callers need to tell only Hidden from the rest.
WindowVisibility main_window_visibility(platform::Shell& shell) {
  return shell.is_main_window_visible() ? WindowVisibility::Background : WindowVisibility::Hidden;
}

// Answers the complete list or an error: a failure in a later row discards the ids collected so
// far.
Result<std::vector<std::string>, SyncError> ready_share_uuids(db::DbState& db) {
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  auto stmt = guard->connection().prepare(kReadySharesSql);
  if (!stmt) return make_err(SyncError::database(stmt.error()));
  std::vector<std::string> uuids;
  while (true) {
    auto row = stmt->step();
    if (!row) return make_err(SyncError::database(row.error()));
    // A false value marks the end of the rows, so it is tested before column 0 is read.
    if (!row.value()) break;
    auto uuid = stmt->get_text(0);
    if (!uuid) return make_err(SyncError::database(uuid.error()));
    uuids.push_back(std::move(uuid).value());
  }
  return uuids;
}

Result<std::uint32_t, SyncError> unread_count(db::DbState& db) {
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  auto stmt = guard->connection().prepare(kUnreadSql);
  if (!stmt) return make_err(SyncError::database(stmt.error()));
  // COUNT(*) without GROUP BY gives one row even for an empty table, so the step is checked for an
  // error but not for a missing row.
  auto row = stmt->step();
  if (!row) return make_err(SyncError::database(row.error()));
  auto n = stmt->get_int(0);
  if (!n) return make_err(SyncError::database(n.error()));
  // Clamped before narrowing: 5000000000 becomes 4294967295 instead of wrapping to 705032704.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n.value(), 0, UINT32_MAX));
}

// Builds the page's view of a message; `type` and `isSecure` both come from the same flag and so
// cannot disagree.
nlohmann::json summary(const NewMessage& m) {
  return {{"id", m.id},
          {"type", m.is_secure ? "secure" : "regular"},
          {"fromName", m.from_name},
          {"fromEmail", m.from_email},
          {"subject", m.subject},
          {"snippet", m.snippet},
          {"date", m.date},
          {"isRead", m.is_read},
          {"isSecure", m.is_secure},
          {"provider", m.provider},
          // A freshly synced row is stored unstarred, without labels or tier; the page reads these as the row.
          {"isStarred", false},
          {"labelIds", "[]"},
          {"securityTier", nullptr}};
}

// Holds references, not owners. They stay valid because run_background_sync keeps its shared
// handles and its token as parameters for as long as the loop runs.
struct LoopParts {
  platform::Shell& shell;
  const platform::CancellationToken& cancel;
  db::DbState& db;
  KeychainTokenStore& tokens;
  const platform::HttpClient& client;
  BackoffTable& backoff;
  NotificationSwitches switches;
  SyncClock& clock;
  std::chrono::milliseconds request_timeout;
};

// The measurement has released its lock before kv_set is given the database. When nothing can be
// measured, the value stored earlier stays as it is.
void record_database_size(db::DbState& db) {
  auto bytes = measure_database_bytes(db);
  if (!bytes) return;
  auto written = kv_set(db, "storage.current_db_bytes", std::to_string(*bytes));
  if (!written) log::warn(kTarget, "Failed to record the database size: {}", written.error().to_string());
}

// Asks the token store again instead of using the cycle's own list, which was taken before the
// polls and would not show a disconnection. Address and provider must both match.
bool still_connected(const KeychainTokenStore& tokens, const std::string& email, const std::string& provider) {
  for (const auto& [e, pr] : tokens.accounts())
    if (e == email && pr == provider) return true;
  return false;
}

void run_cycle(LoopParts& p) {
  // A list of the cycle's own, so an account added or removed during the polls does not disturb
  // the iteration.
  std::vector<std::pair<std::string, std::string>> accounts = p.tokens.accounts();
  if (accounts.empty()) {
    log::debug(kTarget, "No connected accounts — skipping poll");
    return;
  }
  record_database_size(p.db);
  // Read before the polls, so the notification below follows the window's state at the start of
  // the cycle.
  const bool shown = main_window_visibility(p.shell) != WindowVisibility::Hidden;

  std::vector<NewMessage> fresh;
  for (const auto& [email, provider] : accounts) {
    // Leaves just the account loop: the steps after it still run and announce the mail already
    // fetched.
    if (p.cancel.is_cancelled()) break;  // Quit: leave the other accounts for good
    const std::string label = provider + ":" + email;
    auto polled = poll_account(p.db, p.tokens, SyncAccount{email, provider}, p.shell, p.backoff, p.client, p.clock,
                               p.request_timeout);
    // Tested before the poll's result, so the clean-up happens whether the poll succeeded or
    // failed.
    if (!still_connected(p.tokens, email, provider)) {
      // Disconnected while its poll ran: the rows the poll stored after the disconnection deleted the
      // account's mail go too, and its new mail is not announced.
      if (auto deleted = delete_disconnected_mail(p.db, email, provider); !deleted)
        log::warn(kTarget, "Mail of disconnected {} not deleted: {}", label, deleted.error().to_string());
      continue;
    }
    if (!polled) {
      log::warn(kTarget, "Poll failed for {}: {}", label, polled.error().to_string());
      continue;
    }
    if (!polled->empty()) {
      log::info(kTarget, "Fetched {} new messages from {}", polled->size(), label);
      std::move(polled->begin(), polled->end(), std::back_inserter(fresh));
    }
  }

  // Runs without regard to new mail, so a group whose rows stay pending is announced again in the
  // next cycle that has accounts.
  auto uuids = ready_share_uuids(p.db);
  if (!uuids) {
    log::warn(kTarget, "Failed to check ready UUIDs: {}", uuids.error().to_string());
  } else if (!uuids->empty()) {
    log::info(kTarget, "{} share UUIDs ready for reconstruction", uuids->size());
    (void)p.shell.emit("sync:shares-ready", {{"uuids", *uuids}});
  }

  auto unread = unread_count(p.db);
  if (!unread)
    log::warn(kTarget, "Failed to query unread count: {}", unread.error().to_string());
  else
    p.shell.set_tray_tooltip(tray_tooltip_text(*unread));

  // What follows concerns new mail; the shares and the tooltip above are refreshed even when none
  // came.
  if (fresh.empty()) return;
  if (auto body = notification_body(fresh, shown, p.switches)) {
    auto shown_ok = p.shell.show_notification("Dorv", *body);
    if (!shown_ok) log::warn(kTarget, "Failed to show notification: {}", shown_ok.error());
  }
  // Emitted also when no notification was due, so the page learns of new mail while it is shown.
  // The provider is "all" because the list mixes accounts.
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& m : fresh) messages.push_back(summary(m));
  (void)p.shell.emit("sync:new-messages", {{"count", static_cast<std::uint32_t>(fresh.size())},
                                           {"provider", "all"},
                                           {"messages", std::move(messages)}});
}

}  // namespace

const char* to_string(WindowVisibility visibility) {
  switch (visibility) {
    case WindowVisibility::Foreground: return "Foreground";
    case WindowVisibility::Background: return "Background";
    case WindowVisibility::Hidden: return "Hidden";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast.
  return "Hidden";
}

std::string tray_tooltip_text(std::uint32_t unread) {
  if (unread == 0) return "Dorv";
  // The cap starts at 100: 99 still reads "99 unread", 100 reads "99+ unread".
  if (unread >= 100) return "Dorv \u2014 99+ unread";
  return "Dorv \u2014 " + std::to_string(unread) + " unread";
}

std::optional<std::string> notification_body(const std::vector<NewMessage>& messages, bool window_shown,
                                             const NotificationSwitches& switches) {
  if (messages.empty() || window_shown) return std::nullopt;
  const bool any_secure = std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.is_secure; });
  // One secure message puts the whole batch under the secure switch. With secure on and regular
  // off, one secure and four regular messages give "5 new messages", while five regular ones give
  // nothing.
  if (!(any_secure ? switches.secure_mail : switches.regular_mail)) return std::nullopt;
  if (messages.size() > 1) return std::to_string(messages.size()) + " new messages";
  const NewMessage& m = messages.front();
  const std::string sender = platform::escape_markup(m.from_name.empty() ? m.from_email : m.from_name);
  return m.is_secure ? sender + " sent you a secure message" : "New message from " + sender;
}

std::optional<std::uint64_t> measure_database_bytes(db::DbState& db) {
  std::string path;
  {
    // The inner block releases the lock before the file system is asked, so slow disk access does
    // not hold up other users of the database.
    auto guard = db.lock();
    if (!guard) return std::nullopt;
    const char* name = sqlite3_db_filename(guard->connection().raw(), "main");
    if (name == nullptr || *name == '\0') return std::nullopt;  // in-memory
    // Copied under the lock because the text belongs to SQLite's connection.
    path = name;
  }
  std::error_code ec;
  const auto main_bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::uint64_t total = main_bytes;
  const auto wal_bytes = std::filesystem::file_size(path + "-wal", ec);
  // The log file may be absent, which counts as zero bytes and not as a failure; a missing main
  // file does end the measurement.
  if (!ec) total += wal_bytes;
  return total;
}

void run_background_sync(platform::Shell& shell, platform::CancellationToken cancel, platform::SyncTrigger& trigger,
                         db::DbState& db, std::shared_ptr<KeychainTokenStore> tokens,
                         std::shared_ptr<platform::HttpClient> client, std::shared_ptr<BackoffTable> backoff,
                         NotificationSwitches switches, SyncClock& clock, BackgroundTiming timing) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  log::info(kTarget, "Background sync started");
  // The shared handles are dereferenced here without a test, so they must not be null.
  LoopParts parts{shell, cancel, db, *tokens, *client, *backoff, switches, clock, timing.request_timeout};
  auto next_due = clock.now();  // the first cycle runs at once
  auto last_poll = clock.now();
  while (true) {
    // A deadline already passed, as after a sleep, gives a negative difference; it is raised to
    // zero so the cycle runs at once.
    const auto timeout = std::max(milliseconds(0), duration_cast<milliseconds>(next_due - clock.now()));
    const auto wake = clock.wait(trigger, timeout, cancel);
    if (wake == platform::SyncTrigger::Wake::Cancelled) {
      log::info(kTarget, "Background sync shutting down");
      return;
    }
    // A notification and a timeout lead to the same cycle; they differ just in this log line.
    if (wake == platform::SyncTrigger::Wake::Notified) log::debug(kTarget, "Immediate poll triggered (window focused)");

    // Counted from the end of the last cycle, so the time spent polling is left out. With the
    // default timing an ordinary wait of 300 s stays below the 600 s limit. The result is logged
    // and changes nothing else.
    const auto gap = clock.now() - last_poll;
    if (gap > timing.sleep_wake_gap)
      log::info(kTarget, "Detected sleep/wake: {}s since last poll",
                std::chrono::duration_cast<std::chrono::seconds>(gap).count());

    run_cycle(parts);

    last_poll = clock.now();
    // Read afresh after the polls. The interval chosen then holds for the whole wait; hiding or
    // showing the window does not itself move the deadline.
    const WindowVisibility visibility = main_window_visibility(shell);
    const std::chrono::seconds wait =
        visibility == WindowVisibility::Hidden ? timing.hidden_interval : timing.shown_interval;
    // Counted from the end of the cycle: if polling takes 20 s and the interval is 30 s, two
    // cycles start 50 s apart, and cycles cannot pile up.
    next_due = clock.now() + wait;
    log::debug(kTarget, "Next poll in {}s (visibility={}, low_power={})", wait.count(), to_string(visibility), false);
  }
}

}  // namespace dorv::sync
