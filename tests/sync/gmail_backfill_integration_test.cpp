// The Gmail backfill page by page against the fake Gmail API over real HTTP.
#include "sync/gmail_backfill.h"

#include <httplib.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "poll_fixture.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;
using std::chrono::milliseconds;

// Runs the Gmail backfill one page per call and checks what it requests, stores, reports and
// leaves as the sync phase. Each call takes the page token, the count so far and the estimate as
// arguments, and the tests pass on by hand what the previous call stored as the phase. A page
// moves the phase on once its messages are stored or skipped; a failure leaves the phase where it
// was, so the same page is asked for again. The last test uses a small server of its own to
// measure how many fetches overlap.
constexpr const char* kEmail = "g@gmail.test";

class GmailBackfill : public testing::SyncFixture {
 protected:
  void SetUp() override {
    // At 100 messages per page, 250 make two full pages and a last one of 50, with the page tokens
    // "100" and "200".
    box_ = fakes::generate_mailbox({.provider = Provider::Gmail, .count = 250, .seed = 11});
    fake_.add_account(Provider::Gmail, kEmail, "gtok", box_);
  }
  // The ids of the list in the order the fake serves it (newest first).
  std::vector<std::string> listed_ids() {
    auto sorted = box_;
    // The sort is stable so that messages with equal dates keep their mailbox order. The tests
    // index into this list, so it has to match the order the fake serves.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.date_ms > b.date_ms; });
    std::vector<std::string> ids;
    for (auto& m : sorted) ids.push_back(m.id);
    return ids;
  }
  // Returns the message ids in the order their fetches were recorded. The closing slash of the
  // prefix leaves out list requests, which continue with a question mark. Calls sent inside a
  // batch are recorded one by one under their own path.
  std::vector<std::string> fetched_ids() {
    std::vector<std::string> ids;
    for (auto& r : requests_to("/gmail/v1/users/me/messages/"))
      ids.push_back(r.path.substr(std::string("/gmail/v1/users/me/messages/").size()));
    return ids;
  }
  std::vector<fakes::FakeMessage> box_;
};

TEST_F(GmailBackfill, PagesInChunksOfTenThenHistoryIdAfterTheLastPage) {
  auto c = ctx(kEmail, "gtok");
  auto first = gmail_backfill(c, std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  const auto ids = listed_ids();
  ASSERT_EQ(first->size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ((*first)[i].id, ids[i]);  // stored in list order
  EXPECT_EQ(requests_to("/gmail/v1/users/me/messages?").at(0).target, "/gmail/v1/users/me/messages?maxResults=100");
  // Chunk k's ten requests are all sent before any of chunk k+1.
  auto sent = fetched_ids();
  ASSERT_EQ(sent.size(), 100u);
  for (std::size_t chunk = 0; chunk < 10; ++chunk) {
    // Sets are compared because the order inside a chunk is free; only the border between chunks
    // matters. Chunk 2, for example, must hold exactly ids 20 to 29.
    std::set<std::string> got(sent.begin() + chunk * 10, sent.begin() + chunk * 10 + 10);
    std::set<std::string> want(ids.begin() + chunk * 10, ids.begin() + chunk * 10 + 10);
    EXPECT_EQ(got, want) << "chunk " << chunk;
  }
  // Ten chunks give ten pauses, so there is one after the last chunk as well.
  EXPECT_EQ(clock_.sleeps, std::vector<milliseconds>(10, milliseconds(100)));
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("100", 100, 250));
  EXPECT_EQ(shell_.emitted_payloads("sync:backfill-progress").back(),
            (nlohmann::json{{"provider", "gmail"}, {"email", kEmail}, {"fetched", 100}, {"estimated_total", 250}}));

  ASSERT_TRUE(gmail_backfill(c, "100", 100, 250).ok());
  // Clearing the log makes the list request of the third page the first entry, which at(0) reads
  // below.
  fake_.clear_requests();
  auto last = gmail_backfill(c, "200", 200, 250);
  ASSERT_TRUE(last.ok()) << last.error().to_string();
  EXPECT_EQ(last->size(), 50u);
  EXPECT_EQ(requests_to("/gmail/v1/users/me/messages?").at(0).target,
            "/gmail/v1/users/me/messages?maxResults=100&pageToken=200");
  // After the last page the phase holds the history id of the mailbox, the point from which
  // incremental sync goes on.
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"),
            SyncPhase::incremental(std::to_string(fake_.gmail_history_id(kEmail))));
  const nlohmann::json complete = {{"provider", "gmail"}, {"email", kEmail}, {"total_synced", 250}, {"set_aside", 0}};
  EXPECT_EQ(shell_.emitted_payloads("sync:backfill-complete"), std::vector<nlohmann::json>{complete});
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 250u);
}

TEST_F(GmailBackfill, A404SkipsButOtherFailuresKeepThePageAndLoseNothing) {
  auto c = ctx(kEmail, "gtok");
  const auto ids = listed_ids();
  fake_.script(Route::GmailGet, Scripted{.status = 404, .body = R"({"error":{"code":404}})", .message_id = ids[3]});
  auto skipped = gmail_backfill(c, std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(skipped.ok()) << skipped.error().to_string();
  EXPECT_EQ(skipped->size(), 99u);
  // The page token moves on although one message is missing, and the count is 99 because the
  // skipped message is not counted.
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("100", 99, 250));

  // A 500 lets the rest of the page arrive, and they are answered; the page stays, and the next poll
  // asks only for what is still missing.
  fake_.clear_requests();
  // Index 150 lies in the second page, which covers 100 to 199.
  fake_.script(Route::GmailGet, Scripted{.status = 500, .body = "oops", .message_id = ids[150]});
  auto partly = gmail_backfill(c, "100", 99, 250);
  ASSERT_TRUE(partly.ok()) << partly.error().to_string();
  EXPECT_EQ(partly->size(), 99u);
  EXPECT_EQ(fetched_ids().size(), 100u);
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("100", 99, 250));
  // 99 from the first page and 99 from the second are stored, while the phase still says 99
  // because the second page is not finished.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 198u);

  // A page that makes no progress at all reports its failure.
  fake_.script(Route::GmailGet, Scripted{.status = 500, .body = "oops", .message_id = ids[150]});
  // The other 99 messages of the page are already stored, so the failing one is all that is asked
  // for. Nothing new arrives, and the call returns the error instead of an empty success.
  auto failed = gmail_backfill(c, "100", 99, 250);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "HTTP 500: server error");
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("100", 99, 250));

  fake_.clear_requests();
  const std::size_t progress_events = shell_.emitted_payloads("sync:backfill-progress").size();
  auto again = gmail_backfill(c, "100", 99, 250);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(fetched_ids(), std::vector<std::string>{ids[150]});
  EXPECT_EQ(again->size(), 1u);
  // The count grows by the whole page, not by the one message fetched now: 99 + 100 = 199.
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("200", 199, 250));
  // The finished page adds exactly one progress event, even though it took several calls.
  EXPECT_EQ(shell_.emitted_payloads("sync:backfill-progress").size(), progress_events + 1);

  // 401, rate limits and transport failures stop the page at once (after the answers already asked for).
  struct Case {
    int status;
    std::string text;
  };
  for (const Case& k : {Case{401, "auth revoked: provider returned 401"}, Case{429, "rate limited (retry after unknown)"},
                        Case{403, "rate limited (retry after unknown)"}}) {
    fake_.clear_requests();
    // A 403 counts as a rate limit here because of the reason in its body. No Retry-After header
    // is sent, so the waiting time is reported as unknown.
    const std::string body =
        k.status == 403 ? R"({"error":{"code":403,"errors":[{"reason":"userRateLimitExceeded"}]}})" : "{}";
    // Without a message id the script applies to whichever fetch comes first.
    fake_.script(Route::GmailGet, Scripted{.status = k.status, .body = body});
    auto r = gmail_backfill(c, "200", 199, 250);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), k.text);
    EXPECT_EQ(fetched_ids().size(), 10u) << k.status;  // one chunk, then no more
    EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("200", 199, 250));
  }
}

// A chunk's batch refused as a whole counts as that refusal for each of its calls, and an answer that
// cannot be read stops the page: nothing is stored and the phase stays.
TEST_F(GmailBackfill, ABatchRefusedOrUnreadableAsAWholeStopsThePage) {
  auto c = ctx(kEmail, "gtok");
  struct Case {
    Scripted answer;
    std::string text;
  };
  // The three cases are a refused login, a rate limit whose header value 30 turns up in the error
  // text, and a success status whose body is not multipart and so cannot be split into answers.
  for (const Case& k : {Case{{.status = 401, .body = "{}"}, "auth revoked: provider returned 401"},
                        Case{{.status = 429, .body = "{}", .headers = {{"Retry-After", "30"}}}, "rate limited (retry after 30s)"},
                        Case{{.status = 200, .body = "{}"}, "network error: batch answer: not a multipart answer"}}) {
    fake_.clear_requests();
    fake_.script("gmail.batch", k.answer);
    auto r = gmail_backfill(c, std::nullopt, 0, std::nullopt);
    ASSERT_FALSE(r.ok()) << k.text;
    EXPECT_EQ(r.error().to_string(), k.text);
    EXPECT_EQ(requests_to("/batch/gmail/v1").size(), 1u) << k.text;  // one chunk, then no more
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0u);
    // No phase was stored before the call, so NotStarted shows that the failed page wrote none.
    EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::NotStarted);
  }
}

TEST_F(GmailBackfill, ListOrProfileFailuresStoreNothing) {
  auto c = ctx(kEmail, "gtok");
  fake_.script(Route::GmailList, Scripted{.status = 401, .body = "{}"});
  auto revoked = gmail_backfill(c, std::nullopt, 0, std::nullopt);
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().kind, SyncError::Kind::AuthRevoked);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0u);
  EXPECT_TRUE(shell_.emitted().empty());

  // Last page stored, profile fails: the phase still points at the last page.
  const SyncPhase before = SyncPhase::backfilling("200", 200, 250);
  // The phase is stored first because the backfill takes its position from the arguments; without
  // this there would be nothing to compare with afterwards.
  ASSERT_TRUE(store_sync_phase(db_, kEmail, "gmail", before).ok());
  fake_.script(Route::GmailProfile, Scripted{.status = 503, .body = "{}"});
  auto profile = gmail_backfill(c, "200", 200, 250);
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().to_string(), "HTTP 503: server error");
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), before);
  // The 50 messages of the last page stay stored although the call failed, as the profile is read
  // after them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 50u);
  EXPECT_TRUE(shell_.emitted_payloads("sync:backfill-complete").empty());
}

TEST_F(GmailBackfill, StorageCapPausesBeforeAnyRequest) {
  ASSERT_TRUE(kv_set(db_, "storage.cap_mb", "1024").ok());
  // 1024 MB is 1073741824 bytes, so the store is at 100 percent of its cap, above the nine tenths
  // where the backfill pauses.
  ASSERT_TRUE(kv_set(db_, "storage.current_db_bytes", "1073741824").ok());
  auto paused = gmail_backfill(ctx(kEmail, "gtok"), std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(paused.ok());
  // A pause is a success with no messages, not an error, and it leaves the phase alone.
  EXPECT_TRUE(paused->empty());
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::NotStarted);
}

// A Gmail stand-in of our own that counts the message fetches in flight at once: the calls of the
// batches it is serving.
TEST(GmailBackfillConcurrency, AtMostTenRequestsInFlight) {
  httplib::Server server;
  // With 40 threads the server could serve far more than ten requests at once, so the limit
  // measured is the client's own.
  server.new_task_queue = [] { return new httplib::ThreadPool(40); };
  server.set_keep_alive_timeout(1);  // an idle connection holds stop() up for a second at most
  // The handlers run on several pool threads, hence the atomic counters.
  std::atomic<int> in_flight{0}, peak{0}, gets{0};
  server.Get("/gmail/v1/users/me/messages", [](const httplib::Request&, httplib::Response& res) {
    std::string refs;
    for (int i = 0; i < 100; ++i) refs += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + "\"}";
    // The next page token marks this as not the last page, so the backfill has no need of a
    // profile, which this server does not offer.
    res.set_content(R"({"messages":[)" + refs + R"(],"nextPageToken":"p2"})", "application/json");
  });
  server.Post("/batch/gmail/v1", [&](const httplib::Request& req, httplib::Response& res) {
    // Finds each call inside the batch body and captures its Content-ID and its message id.
    static const std::regex kCall(R"(Content-ID: <(item\d+)>\r\n\r\nGET /gmail/v1/users/me/messages/(m\d+)\?format=full)");
    std::vector<std::pair<std::string, std::string>> calls;  // Content-ID, message id
    for (std::sregex_iterator it(req.body.begin(), req.body.end(), kCall), end; it != end; ++it)
      calls.emplace_back((*it)[1], (*it)[2]);
    const int n = static_cast<int>(calls.size());
    // The whole batch is added in one step, and now holds the total including this batch.
    int now = in_flight += n;
    int seen = peak.load();
    // Raises the peak to now unless another thread has already set it as high. A failed exchange
    // reloads seen, so the loop compares again with the latest value.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(milliseconds(5));  // a later batch sent early would overlap this one
    gets += n;
    in_flight -= n;
    std::string out;
    // Each answer names its call by putting "response-" before the Content-ID: item3 is answered
    // as response-item3. The part then holds a complete HTTP response of its own.
    for (const auto& [content_id, id] : calls)
      out += "--a\r\nContent-ID: <response-" + content_id + ">\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{\"id\":\"" + id + "\"}\r\n";
    res.set_content(out + "--a--\r\n", "multipart/mixed; boundary=a");
  });
  // Binding before the thread starts makes the port known here, and the wait below keeps the
  // backfill from connecting too early.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("DORV_GMAIL_API_BASE", base.c_str(), 1);

  db::DbState db(testing::migrated_memory_db());
  ASSERT_TRUE(db::ensure_sync_kv_table(db).ok());
  dorv::testing::FakeShell shell;
  platform::HttpClient client;
  testing::FakeSyncClock clock;
  auto r = gmail_backfill(StepContext{db, client, shell, clock, "c@gmail.test", "t"}, std::nullopt, 0, std::nullopt);
  // The server is stopped and its thread joined before the assertions, because a failed ASSERT
  // returns at once and destroying a thread that is still joinable ends the whole program.
  server.stop();
  serving.join();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->size(), 100u);
  EXPECT_EQ(gets.load(), 100);
  // Exactly 10 shows both that chunks do not overlap and that a chunk's ten calls travel in one
  // batch.
  EXPECT_EQ(peak.load(), 10);
}

}  // namespace
}  // namespace dorv::sync
