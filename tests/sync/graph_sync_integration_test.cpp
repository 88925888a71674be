// The Outlook import page by page against the fake Graph over real HTTP.
#include "sync/graph_sync.h"

#include "poll_fixture.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;

// The account most tests work with. The fixture gives it 150 messages, and tests that need a short
// mailbox add an account of their own.
constexpr const char* kEmail = "o@outlook.test";
// Compared as an exact string, so the order of the parameters and the encoding matter: the space
// in $orderby is %20, while "$" and the commas stay as they are.
constexpr const char* kFirstTarget =
    "/v1.0/me/messages?$top=100&$orderby=receivedDateTime%20desc&$select=id,subject,bodyPreview,body,"
    "receivedDateTime,from,isRead,internetMessageHeaders";

class GraphSync : public testing::SyncFixture {
 protected:
  // 150 messages make two list pages, 100 and 50. The delta page size of 40 splits the same
  // mailbox into four delta pages: 40, 40, 40 and 30.
  void SetUp() override {
    box_ = fakes::generate_mailbox({.provider = Provider::Outlook, .count = 150, .seed = 3});
    fake_.add_account(Provider::Outlook, kEmail, "otok", box_);
    fake_.set_graph_delta_page_size(40);
  }
  std::vector<fakes::FakeMessage> box_;
};

TEST_F(GraphSync, PagesThenDeltaWalkToIncremental) {
  auto c = ctx(kEmail, "otok");
  // No link and a count of 0 mean a fresh start. One call imports one page and records in the
  // stored phase where the next call has to go on.
  auto first = outlook_sync(c, std::nullopt, 0);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->size(), 100u);
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kFirstTarget);
  EXPECT_EQ(reqs[0].headers.at("prefer"), "outlook.body-content-type=\"text\"");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer otok");

  SyncPhase phase = load_sync_phase(db_, kEmail, "outlook");
  ASSERT_EQ(phase.kind, SyncPhase::Kind::Backfilling);
  // For Outlook the page token is the full next link, not a bare token. The next call sends a
  // request to it as it stands.
  ASSERT_TRUE(phase.page_token.has_value());
  EXPECT_EQ(phase.messages_fetched, 100u);
  EXPECT_FALSE(phase.estimated_total.has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 100u);

  fake_.clear_requests();
  // Resumes with what the first call stored. The passed count of 100 is what the running total
  // builds on.
  auto second = outlook_sync(c, phase.page_token, phase.messages_fetched);
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second->size(), 50u);
  reqs = fake_.requests();
  // The stored link is sent exactly as Graph gave it, with Prefer; the delta walk (4 pages) without it.
  ASSERT_EQ(reqs.size(), 5u);
  // Base address plus target gives back the stored link, so nothing in it was encoded again or
  // reordered.
  EXPECT_EQ(fake_.base_url() + reqs[0].target, *phase.page_token);
  EXPECT_EQ(reqs[0].headers.count("prefer"), 1u);
  // The list is finished after the second page, and the same call goes on to walk the delta pages.
  // Only ids are selected, since the messages are already stored and the walk just has to reach
  // its final link.
  EXPECT_EQ(reqs[1].target, "/v1.0/me/mailFolders/inbox/messages/delta?$select=id");
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].headers.count("prefer"), 0u) << i;

  phase = load_sync_phase(db_, kEmail, "outlook");
  ASSERT_EQ(phase.kind, SyncPhase::Kind::Incremental);
  // The cursor comes from the last delta page, and later syncs start from it. Reaching it is what
  // moves the phase from backfilling to incremental.
  EXPECT_NE(phase.cursor.find("$deltatoken="), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 150u);
  // Every message has its body and the secure ones are flagged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE body_size_bytes = 0"), 0u);
  // 30 of the 150 generated messages carry the share header.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE is_secure = 1"), 30u);

  auto progress = shell_.emitted_payloads("sync:backfill-progress");
  ASSERT_EQ(progress.size(), 2u);
  // One event per page. The second reports the running total, 100 + 50 = 150, not the size of its
  // page. The unknown total is sent as 0.
  EXPECT_EQ(progress[1], (nlohmann::json{{"provider", "outlook"}, {"email", kEmail}, {"fetched", 150},
                                         {"estimated_total", 0}}));
  auto complete = shell_.emitted_payloads("sync:backfill-complete");
  // Sent once, after the second call. The first page alone must not announce completion.
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0], (nlohmann::json{{"provider", "outlook"}, {"email", kEmail}, {"total_synced", 150}, {"set_aside", 0}}));
}

TEST_F(GraphSync, LinksToAnotherOriginAreNeverFollowed) {
  auto c = ctx(kEmail, "otok");
  // A stored page link on another port of the same host: refused before anything is sent.
  auto stored = outlook_sync(c, "http://127.0.0.1:1/v1.0/me/messages?$skip=100", 100);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().to_string(), "network error: unexpected link origin");
  // An empty request log shows that the check comes before sending, so the bearer token does not
  // leave for the other origin.
  EXPECT_TRUE(fake_.requests().empty());

  // A delta walk whose next link leaves the Graph origin: the walk stops, the phase stays.
  ASSERT_TRUE(store_sync_phase(db_, kEmail, "outlook", SyncPhase::backfilling(std::nullopt, 0, std::nullopt)).ok());
  // The script replaces the answer of the delta route. The list route still serves the real
  // mailbox, so the import gets as far as the walk.
  fake_.script(Route::GraphDelta,
               Scripted{.status = 200, .body = R"({"value":[],"@odata.nextLink":"https://evil.test/steal"})"});
  // Three messages fit into one list page, so the walk starts within this single call.
  auto small = fakes::generate_mailbox({.provider = Provider::Outlook, .count = 3, .seed = 9});
  fake_.add_account(Provider::Outlook, "small@outlook.test", "stok", small);
  auto walk = outlook_sync(ctx("small@outlook.test", "stok"), std::nullopt, 0);
  ASSERT_FALSE(walk.ok());
  EXPECT_EQ(walk.error().to_string(), "network error: unexpected link origin");
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.target.find("steal"), std::string::npos);
  // This account never had a phase stored. The failed walk must not write one, not even a
  // backfilling phase, so the next sync starts from the beginning.
  EXPECT_EQ(load_sync_phase(db_, "small@outlook.test", "outlook").kind, SyncPhase::Kind::NotStarted);
}

TEST_F(GraphSync, DeltaWalkWithoutLinksOrAFailedListKeepsThePhase) {
  auto c = ctx(kEmail, "otok");
  // A stored backfilling phase differs from the NotStarted of an unknown account, so the
  // comparisons below can tell a kept phase from a lost one.
  const SyncPhase before = SyncPhase::backfilling(std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(store_sync_phase(db_, kEmail, "outlook", before).ok());
  auto small = fakes::generate_mailbox({.provider = Provider::Outlook, .count = 2, .seed = 5});
  fake_.add_account(Provider::Outlook, "two@outlook.test", "ttok", small);
  ASSERT_TRUE(store_sync_phase(db_, "two@outlook.test", "outlook", before).ok());

  // Valid JSON, but not a delta page. The walk ends without a final link, and without a link there
  // is no cursor to store.
  fake_.script(Route::GraphDelta, Scripted{.status = 200, .body = "[1,2]"});
  // The two messages of the list page are stored before the walk fails. They stay in the database,
  // as the count at the end of the test shows.
  auto r = outlook_sync(ctx("two@outlook.test", "ttok"), std::nullopt, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "parse error: No deltaLink found in Outlook response");
  EXPECT_EQ(load_sync_phase(db_, "two@outlook.test", "outlook"), before);

  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {{401, "auth revoked: provider returned 401"},
                        {429, "rate limited (retry after unknown)"},
                        {503, "HTTP 503: server error"},
                        {200, ""}};  // 200 with an unreadable body: Parse
  for (const auto& k : cases) {
    // The body is the same in every case and unreadable, because the id is a number. It matters
    // only with status 200; for the others the status decides before the body is parsed.
    fake_.script(Route::GraphList, Scripted{.status = k.status, .body = R"({"value":[{"id":1}]})"});
    auto failed = outlook_sync(c, std::nullopt, 0);
    ASSERT_FALSE(failed.ok());
    if (k.status == 200)
      EXPECT_EQ(failed.error().kind, SyncError::Kind::Parse);
    else
      EXPECT_EQ(failed.error().to_string(), k.text);
    // A failed list request leaves the phase untouched, so the next sync repeats the same page.
    EXPECT_EQ(load_sync_phase(db_, kEmail, "outlook"), before);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2u);  // only the small account's page
}

}  // namespace
}  // namespace dorv::sync
