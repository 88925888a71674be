// The background loop with a fake clock, against the fake providers over real HTTP.
#include "sync/background.h"
#include "sync/provider_request.h"

#include <filesystem>
#include <mutex>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "db/migrations.h"
#include "poll_fixture.h"
#include "support/temp_dir.h"
#include "sync/account_poll.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using nlohmann::json;
using platform::SyncTrigger;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps what the loop is given as members, so that event listeners and clock hooks can cancel,
// wake or change it while run() is blocking the test's own thread.
class BackgroundLoop : public testing::SyncFixture {
 protected:
  BackgroundLoop()
      : tokens_(std::make_shared<KeychainTokenStore>(std::make_shared<platform::HttpClient>(), shell_.credentials(),
                                                     std::make_shared<accounts::RefreshLocks>(), fake_.base_url())),
        client_ptr_(std::make_shared<platform::HttpClient>()),
        backoff_(std::make_shared<BackoffTable>()) {}

  // Besides the mailbox and the tokens, the account must be added to the token store: that is
  // where the loop finds the accounts to poll.
  void connect(Provider p, const std::string& email, std::size_t messages) {
    const std::string provider = p == Provider::Gmail ? "gmail" : "outlook";
    fake_.add_account(p, email, "", fakes::generate_mailbox({.provider = p, .count = messages, .seed = 6}));
    fake_.add_refresh_token(provider, email, "r-" + email);
    ASSERT_TRUE(accounts::store_refresh_token(shell_.credentials(), provider, email, "r-" + email).ok());
    tokens_->add_account(email, provider);
  }
  // Runs the loop on this thread; the fake clock's waits decide when it ends.
  void run(db::DbState& db, BackgroundTiming timing = {}) {
    // Returns only when the loop ends, so each test has to arrange for that, by a wait that
    // reports Cancelled or by cancelling the token.
    run_background_sync(shell_, cancel_, trigger_, db, tokens_, client_ptr_, backoff_, NotificationSwitches{},
                        clock_, timing);
  }
  void run() { run(db_); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell_.emitted()) names.push_back(e.name);
    return names;
  }

  platform::CancellationToken cancel_;
  SyncTrigger trigger_;
  std::shared_ptr<KeychainTokenStore> tokens_;
  std::shared_ptr<platform::HttpClient> client_ptr_;
  std::shared_ptr<BackoffTable> backoff_;
};

TEST_F(BackgroundLoop, IntervalsFollowTheWindowAndFocusWakesOnce) {
  testing::LogLines logs;
  connect(Provider::Gmail, "g@gmail.test", 2);
  int completes = 0;
  shell_.listen("sync:complete", [&](const json&) {
    // The loop is busy with its cycle at this point, so both notifications are pending when it
    // next waits, and they must count as one.
    if (++completes == 3) {  // focus events during the third cycle
      trigger_.notify();
      trigger_.notify();
    }
  });
  // `n` counts the waits from 1, so wait 2 is `waits[1]`. An empty answer leaves the wait to the
  // fake clock, while Cancelled ends the loop.
  clock_.on_wait = [&](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    // The second wait was already set at 30 s when the window is hidden, so the longer interval
    // shows from the third wait on.
    if (n == 2) shell_.set_main_window_visible(false);
    if (n == 6) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  run();
  ASSERT_EQ(clock_.waits.size(), 6u);
  EXPECT_EQ(clock_.waits[0], milliseconds(0));  // the first cycle runs at once
  EXPECT_EQ(clock_.waits[1], seconds(30));      // window shown
  EXPECT_EQ(clock_.waits[2], seconds(300));     // hidden since the second wait
  // Five waits are each followed by a cycle and the sixth ends the loop. The fourth of them is cut
  // short by the focus events.
  EXPECT_EQ(completes, 5);                      // the two focus events gave one extra cycle
  EXPECT_EQ(logs.count("Immediate poll triggered (window focused)"), 1u);
  EXPECT_EQ(logs.count("Background sync started"), 1u);
  // Waits 3 to 6, all of them after the window was hidden.
  EXPECT_EQ(logs.count("Next poll in 300s (visibility=Hidden, low_power=false)"), 4u);
  EXPECT_EQ(logs.count("Background sync shutting down"), 1u);
}

TEST_F(BackgroundLoop, CancelDuringACycleEndsItAfterThePollInFlight) {
  testing::LogLines logs;
  connect(Provider::Gmail, "g@gmail.test", 2);
  connect(Provider::Outlook, "o@outlook.test", 2);
  shell_.listen("sync:complete", [&](const json&) { cancel_.cancel(); });  // Quit during the first poll
  run();
  // One wait before the cycle and one after it, where the loop ends. No hook is set, so the
  // cancelled token alone does this.
  EXPECT_EQ(clock_.waits.size(), 2u);
  EXPECT_TRUE(requests_to("/v1.0/").empty());  // the second account is not polled
  EXPECT_EQ(shell_.emitted_payloads("sync:complete").size(), 1u);
  EXPECT_EQ(logs.count("Background sync shutting down"), 1u);
}

TEST_F(BackgroundLoop, AStalledProviderEndsItsPollAtTheTimeOutAndTheCycleGoesOn) {
  testing::LogLines logs;
  connect(Provider::Gmail, "g@gmail.test", 2);
  connect(Provider::Outlook, "o@outlook.test", 2);
  // This delay passes in real time, unlike the loop's waits. It is far longer than the 200 ms
  // allowed to a request below.
  fake_.script(fakes::Route::GmailList, fakes::Scripted{.delay = milliseconds(1500)});
  clock_.on_wait = [](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    if (n == 2) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  const auto start = std::chrono::steady_clock::now();
  run(db_, BackgroundTiming{.request_timeout = milliseconds(200)});
  // Less than the delay of the fake server, so the poll did not sit out the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(logs.count("Poll failed for gmail:g@gmail.test: network error: "), 1u);
  // Only Outlook completes: the failed account neither reports completion nor keeps the next one
  // from its turn.
  EXPECT_EQ(shell_.emitted_payloads("sync:complete"), (std::vector<json>{{{"provider", "outlook"}, {"newCount", 2}}}));
}

// Quit while a provider stalls: the request in flight ends on the run time's shutdown token, long
// before its time-out, so the poller's thread can be joined at once.
TEST_F(BackgroundLoop, QuitEndsAStalledProviderRequestAtOnce) {
  // Tests a single request without the loop, since the shutdown token has to reach down to the
  // transfer itself.
  connect(Provider::Gmail, "g@gmail.test", 2);
  fake_.script(fakes::Route::GmailList, fakes::Scripted{.delay = milliseconds(8'000)});
  // A second thread is needed because the request blocks this one. The 300 ms give it time to get
  // to the stalled server before the token is cancelled.
  std::thread quit([this] {
    std::this_thread::sleep_for(milliseconds(300));
    shell_.runtime().shutdown_token().cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto page = provider_get(ctx("g@gmail.test", "t"), fake_.base_url() + "/gmail/v1/users/me/messages");
  // Joined before the checks: a failing ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the program.
  quit.join();
  // Far above the 300 ms at which the token is cancelled and well below the 8 s of the stalled
  // answer, so a slow machine does not blur the two.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(6'000));  // not the stalled answer
  ASSERT_FALSE(page.ok());
}

// Disconnected while its poll runs (the settings page's Disconnect deletes its mail meanwhile): what that
// poll stored goes too, and the other account's mail stays.
TEST_F(BackgroundLoop, MailAPollStoresForAnAccountDisconnectedMeanwhileIsDeleted) {
  connect(Provider::Gmail, "g@gmail.test", 3);
  connect(Provider::Outlook, "o@outlook.test", 2);
  // The event comes after the poll has stored its mail. The listener only takes the account off
  // the list and deletes nothing itself, so the mail can only go through the loop.
  shell_.listen("sync:complete", [&](const json& payload) {
    if (payload["provider"] == "gmail") tokens_->remove_account("g@gmail.test", "gmail");
  });
  clock_.on_wait = [](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    if (n == 2) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  run();
  EXPECT_EQ(column("SELECT DISTINCT account_email FROM messages"), std::vector<std::string>{"o@outlook.test"});
  // Keys that belong to an account contain its address. The phase of the disconnected one must be
  // gone as well, leaving only Outlook's.
  EXPECT_EQ(column("SELECT key FROM sync_kv WHERE key LIKE '%@%'"), std::vector<std::string>{"fullsync:o@outlook.test:outlook:phase"});
}

TEST_F(BackgroundLoop, ACycleAnnouncesSharesTooltipNotificationAndNewMessagesInOrder) {
  shell_.set_main_window_visible(false);
  connect(Provider::Gmail, "g@gmail.test", 5);  // the fifth message is a share mail
  // Only U is ready: it has two pending shares, enough for the threshold of 2 in its first row
  // although the other row says 3. V has one share of the two it needs, and those of W are already
  // delivered.
  exec(R"(INSERT INTO pending_shares (id, share_uuid, recipient_email, sender_email, share_index, total_shares,
                                      threshold, encrypted_share_data, status, created_at) VALUES
          ('1', 'U', 'r', 's', 1, 3, 2, x'00', 'pending', 0), ('2', 'U', 'r', 's', 2, 3, 3, x'00', 'pending', 0),
          ('3', 'V', 'r', 's', 1, 3, 2, x'00', 'pending', 0),
          ('4', 'W', 'r', 's', 1, 2, 2, x'00', 'delivered', 0), ('5', 'W', 'r', 's', 2, 2, 2, x'00', 'delivered', 0))");
  clock_.on_wait = [](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    if (n == 2) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  run();
  // The order matters: the events of the poll come first, then those of the cycle as a whole, with
  // the new messages last.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sync:backfill-progress", "sync:backfill-complete",
                                                     "sync:complete", "sync:shares-ready", "sync:new-messages"}));
  EXPECT_EQ(shell_.emitted_payloads("sync:shares-ready")[0], (json{{"uuids", {"U"}}}));
  const auto unread = static_cast<std::uint32_t>(count("SELECT COUNT(*) FROM messages WHERE is_read = 0"));
  ASSERT_GT(unread, 0u);
  // The expected text is built from the stored unread count by the same function, so this checks
  // the number and not the wording.
  EXPECT_EQ(shell_.tray_tooltip(), tray_tooltip_text(unread));
  // One notification for the whole cycle, not one for each message.
  ASSERT_EQ(shell_.notifications().size(), 1u);
  EXPECT_EQ(shell_.notifications()[0].title, "Dorv");
  EXPECT_EQ(shell_.notifications()[0].body, "5 new messages");
  const json payload = shell_.emitted_payloads("sync:new-messages")[0];
  EXPECT_EQ(payload["count"], 5);
  EXPECT_EQ(payload["provider"], "all");
  ASSERT_EQ(payload["messages"].size(), 5u);
  const json& first = payload["messages"][0];
  for (const char* key : {"id", "type", "fromName", "fromEmail", "subject", "snippet", "date", "isRead", "isSecure",
                          "provider", "isStarred", "labelIds", "securityTier"})
    EXPECT_TRUE(first.contains(key)) << key;
  // The event speaks of provider "all", but each message still names its own.
  EXPECT_TRUE(first["provider"] == "gmail" || first["provider"] == "outlook") << first.dump();
  // The fifth message is the share mail, and it must be marked as secure in the event.
  EXPECT_EQ(payload["messages"][4]["type"], "secure");
}

TEST_F(BackgroundLoop, NoAccountsDoNothingAndLongGapsAreLogged) {
  testing::LogLines logs;
  clock_.on_wait = [&](std::size_t n, milliseconds timeout) -> std::optional<SyncTrigger::Wake> {
    // The fake clock adds the time-out itself after the hook, so only the rest is added here: with
    // a wait of 30 s, 570 + 30 make 600. That is still no gap, while the 601 s of the next wait
    // are one.
    if (n == 2) clock_.advance(seconds(600) - timeout);  // exactly 600 s since the last poll
    if (n == 3) clock_.advance(seconds(601) - timeout);
    if (n == 4) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  run();
  // One for each cycle after waits 1 to 3; the fourth wait ends the loop.
  EXPECT_EQ(logs.count("No connected accounts \u2014 skipping poll"), 3u);
  EXPECT_EQ(logs.count("Detected sleep/wake"), 1u);
  EXPECT_EQ(logs.count("Detected sleep/wake: 601s since last poll"), 1u);
  EXPECT_TRUE(shell_.emitted().empty());
  // Without accounts the tooltip is left unset, not set to a count of zero.
  EXPECT_FALSE(shell_.tray_tooltip().has_value());
}

TEST_F(BackgroundLoop, TheMeasuredDatabaseSizeFeedsTheStorageCap) {
  // The size is measured on disk, so this test needs a database file of its own instead of the
  // fixture's.
  dorv::testing::TempDir dir;
  const auto path = dir.path() / "dorv.db";
  auto conn = db::Connection::open(path.string());
  ASSERT_TRUE(conn.ok());
  // With a write-ahead log, recent pages may still be in the -wal file, which is why the size on
  // disk is added up from both files below.
  ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode=WAL").ok());
  ASSERT_TRUE(db::run_migrations(*conn).ok());
  db::DbState file_db(std::move(conn).value());
  ASSERT_TRUE(db::ensure_sync_kv_table(file_db).ok());
  ASSERT_TRUE(kv_set(file_db, "storage.cap_mb", "1").ok());
  // The cap is 1 MB, or 1,048,576 bytes, and this value of 1,200,000 bytes alone exceeds it.
  ASSERT_TRUE(kv_set(file_db, "filler", std::string(1'200'000, 'x')).ok());
  connect(Provider::Gmail, "g@gmail.test", 3);
  clock_.on_wait = [](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    if (n == 2) return SyncTrigger::Wake::Cancelled;
    return std::nullopt;
  };
  run(file_db);
  auto written = kv_get(file_db, "storage.current_db_bytes");
  ASSERT_TRUE(written.ok() && written.value().has_value());
  std::uint64_t on_disk = std::filesystem::file_size(path);
  if (std::filesystem::exists(path.string() + "-wal")) on_disk += std::filesystem::file_size(path.string() + "-wal");
  // Bounds rather than an exact size: at least 90% of a megabyte, so the filler was counted, and
  // no more than both files hold after the run.
  EXPECT_GT(std::stoull(**written), 1'048'576u * 9 / 10);
  EXPECT_LE(std::stoull(**written), on_disk);
  EXPECT_TRUE(requests_to("/gmail/").empty());  // paused by the cap: no list request
  // A poll paused by the cap still reports completion, with nothing new.
  EXPECT_EQ(shell_.emitted_payloads("sync:complete")[0]["newCount"], 0);
}

}  // namespace
}  // namespace dorv::sync
