// The Gmail history and Graph delta steps against the fake providers over real HTTP.
#include "sync/incremental.h"

#include "poll_fixture.h"
#include "sync/gmail_backfill.h"
#include "sync/graph_sync.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;

constexpr const char* kGmail = "g@gmail.test";
constexpr const char* kOutlook = "o@outlook.test";

std::vector<fakes::FakeMessage> fresh(Provider p, std::size_t n, std::uint64_t seed) {
  return fakes::generate_mailbox({.provider = p, .count = n, .seed = seed});
}

class Incremental : public testing::SyncFixture {
 protected:
  // An account whose whole mailbox is imported, so its phase is Incremental.
  void import_gmail(std::size_t n) {
    gbox_ = fresh(Provider::Gmail, n, 21);
    fake_.add_account(Provider::Gmail, kGmail, "gtok", gbox_);
    ASSERT_TRUE(gmail_backfill(ctx(kGmail, "gtok"), std::nullopt, 0, std::nullopt).ok());
    ASSERT_EQ(load_sync_phase(db_, kGmail, "gmail").kind, SyncPhase::Kind::Incremental);
  }
  void import_outlook(std::size_t n) {
    obox_ = fresh(Provider::Outlook, n, 22);
    fake_.add_account(Provider::Outlook, kOutlook, "otok", obox_);
    ASSERT_TRUE(outlook_sync(ctx(kOutlook, "otok"), std::nullopt, 0).ok());
    ASSERT_EQ(load_sync_phase(db_, kOutlook, "outlook").kind, SyncPhase::Kind::Incremental);
  }
  Result<std::vector<NewMessage>, SyncError> gmail_step() {
    return gmail_history_step(ctx(kGmail, "gtok"), load_sync_phase(db_, kGmail, "gmail").cursor);
  }
  Result<std::vector<NewMessage>, SyncError> graph_step() {
    return graph_delta_step(ctx(kOutlook, "otok"), load_sync_phase(db_, kOutlook, "outlook").cursor);
  }
  std::string labels(const std::string& id) { return column("SELECT label_ids FROM messages WHERE id = '" + id + "'").at(0); }

  std::vector<fakes::FakeMessage> gbox_, obox_;
};

TEST_F(Incremental, GmailHistoryAppliesAddsDeletesAndMergesLabels) {
  import_gmail(9);
  // Pick messages by their state in the fake: one read (gains UNREAD), two unread (lose it), one to delete.
  std::vector<std::string> read_ids, unread_ids;
  for (const auto& m : gbox_) (m.unread ? unread_ids : read_ids).push_back(m.id);
  ASSERT_GE(read_ids.size(), 2u);
  ASSERT_GE(unread_ids.size(), 2u);
  const std::string gains = read_ids[0], loses = unread_ids[0], damaged = unread_ids[1], gone = read_ids[1];
  exec("UPDATE messages SET label_ids = '[\"INBOX\"]' WHERE id = '" + gains + "'");
  exec("UPDATE messages SET label_ids = '[\"INBOX\",\"UNREAD\"]' WHERE id = '" + loses + "'");
  exec("UPDATE messages SET label_ids = 'not json' WHERE id = '" + damaged + "'");
  auto added = fresh(Provider::Gmail, 1, 99)[0];
  fake_.add_message(kGmail, added);
  fake_.delete_message(kGmail, gone);
  fake_.set_unread(kGmail, gains, true);    // labelsAdded UNREAD
  fake_.set_unread(kGmail, loses, false);   // labelsRemoved UNREAD
  fake_.set_unread(kGmail, damaged, false);

  auto step = gmail_step();
  ASSERT_TRUE(step.ok()) << step.error().to_string();
  ASSERT_EQ(step->size(), 1u);
  EXPECT_EQ((*step)[0].id, added.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = '" + gone + "'"), 0u);
  EXPECT_EQ(labels(gains), R"(["INBOX","UNREAD"])");  // merged, not replaced
  EXPECT_EQ(labels(loses), R"(["INBOX"])");
  EXPECT_EQ(labels(damaged), "[]");
  // The backfill's rows and the one the history brought are the account's mail.
  EXPECT_EQ(column("SELECT DISTINCT account_email FROM messages"), std::vector<std::string>{kGmail});
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, std::to_string(fake_.gmail_history_id(kGmail)));
  EXPECT_EQ(column("SELECT key FROM sync_kv WHERE key LIKE '%last_sync_ts'"),
            std::vector<std::string>{std::string(kGmail) + ":last_sync_ts"});

  // Expired history: back to NotStarted, a success with nothing.
  fake_.expire_history(kGmail);
  auto expired = gmail_step();
  ASSERT_TRUE(expired.ok());
  EXPECT_TRUE(expired->empty());
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").kind, SyncPhase::Kind::NotStarted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 9u);
}

TEST_F(Incremental, GmailHistoryPagesContinueAfterTheLastRecordApplied) {
  import_gmail(1);
  const std::uint64_t start = fake_.gmail_history_id(kGmail);
  for (const auto& m : fresh(Provider::Gmail, 150, 77)) fake_.add_message(kGmail, m);
  auto first = gmail_step();
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->size(), 100u);
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, std::to_string(start + 100));
  auto second = gmail_step();
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second->size(), 50u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 151u);
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, std::to_string(fake_.gmail_history_id(kGmail)));
}

TEST_F(Incremental, GmailTransientFailuresKeepTheCursorAndLoseNothing) {
  import_gmail(1);
  const std::string cursor = load_sync_phase(db_, kGmail, "gmail").cursor;
  for (const auto& m : fresh(Provider::Gmail, 4, 55)) fake_.add_message(kGmail, m);
  struct Case {
    int status;
    std::string text;
    std::size_t stored;
  };
  // These stop the step at once; what arrived before stays and is not asked for again.
  for (const Case& k : {Case{429, "rate limited (retry after unknown)", 2},
                        Case{401, "auth revoked: provider returned 401", 3}}) {
    fake_.script(Route::GmailGet, Scripted{});  // the next message arrives
    fake_.script(Route::GmailGet, Scripted{.status = k.status, .body = "{}"});
    auto r = gmail_step();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), k.text);
    EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, cursor);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), k.stored);
  }
  // A 5xx lets the other messages arrive (they are answered), and the cursor stays where it was.
  fake_.script(Route::GmailGet, Scripted{.status = 500, .body = "{}"});
  auto r = gmail_step();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, cursor);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 4u);  // the 401's message was the one refused
  // Without any progress the failure is reported.
  fake_.script(Route::GmailGet, Scripted{.status = 500, .body = "{}"});
  auto stuck = gmail_step();
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().to_string(), "HTTP 500: server error");
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, cursor);

  // The same changes again: only the missing message is fetched, and then the cursor moves.
  fake_.clear_requests();
  auto done = gmail_step();
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_EQ(done->size(), 1u);
  EXPECT_EQ(requests_to("/gmail/v1/users/me/messages/").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 5u);
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, std::to_string(fake_.gmail_history_id(kGmail)));
}

// A history page with a nextPageToken but no records says nothing about where to continue: its next
// page is read at once instead of asking the same question on every poll for ever.
TEST_F(Incremental, GmailEmptyHistoryPageWithANextPageIsFollowed) {
  import_gmail(1);
  for (const auto& m : fresh(Provider::Gmail, 2, 56)) fake_.add_message(kGmail, m);
  fake_.script(Route::GmailHistory, Scripted{.status = 200, .body = R"({"historyId":"1","nextPageToken":"0"})"});
  fake_.clear_requests();
  auto step = gmail_step();
  ASSERT_TRUE(step.ok()) << step.error().to_string();
  EXPECT_EQ(step->size(), 2u);
  auto pages = requests_to("/gmail/v1/users/me/history");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].target, pages[0].target + "&pageToken=0");
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").cursor, std::to_string(fake_.gmail_history_id(kGmail)));

  // A history that answers nothing but such pages is given up like an expired one: the backfill starts
  // again (and skips what is stored).
  testing::LogLines logs;
  fake_.script(Route::GmailHistory,
               Scripted{.status = 200, .body = R"({"historyId":"1","nextPageToken":"0"})", .times = -1});
  fake_.clear_requests();
  auto endless = gmail_step();
  ASSERT_TRUE(endless.ok()) << endless.error().to_string();
  EXPECT_EQ(requests_to("/gmail/v1/users/me/history").size(), kMaxEmptyHistoryPages);
  EXPECT_EQ(load_sync_phase(db_, kGmail, "gmail").kind, SyncPhase::Kind::NotStarted);
  EXPECT_EQ(logs.count("Gmail history of g@gmail.test answers only empty pages, re-starting backfill"), 1u);
}

TEST_F(Incremental, GraphDeltaFetchesNewMessagesWholeAndLeavesKnownOnes) {
  import_outlook(5);
  exec("UPDATE message_bodies SET body_text = 'kept' WHERE message_id = '" + obox_[0].id + "'");
  auto added = fresh(Provider::Outlook, 5, 98)[4];  // every fifth generated message is a share mail
  ASSERT_TRUE(added.share_uuid.has_value());
  fake_.add_message(kOutlook, added);
  fake_.set_unread(kOutlook, obox_[0].id, true);
  fake_.delete_message(kOutlook, obox_[1].id);
  fake_.clear_requests();

  auto step = graph_step();
  ASSERT_TRUE(step.ok()) << step.error().to_string();
  ASSERT_EQ(step->size(), 1u);
  const NewMessage& got = (*step)[0];
  EXPECT_EQ(got.id, added.id);
  EXPECT_EQ(got.subject, added.subject);
  EXPECT_EQ(got.from_email, added.from_address);
  EXPECT_TRUE(got.is_secure);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = '" + added.id + "' AND body_size_bytes > 0"), 1u);
  EXPECT_EQ(column("SELECT body_text FROM message_bodies WHERE message_id = '" + obox_[0].id + "'").at(0), "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = '" + obox_[1].id + "'"), 0u);
  EXPECT_EQ(column("SELECT DISTINCT account_email FROM messages"), std::vector<std::string>{kOutlook});

  auto by_id = requests_to("/v1.0/me/messages/");
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0].path, "/v1.0/me/messages/" + added.id);
  EXPECT_EQ(by_id[0].target.substr(by_id[0].target.find('?')), std::string("?$select=") + std::string(kOutlookSelect));
  EXPECT_EQ(by_id[0].headers.at("prefer"), "outlook.body-content-type=\"text\"");
  EXPECT_EQ(column("SELECT key FROM sync_kv WHERE key LIKE '%outlook_sync_ts'").size(), 1u);
}

TEST_F(Incremental, GraphDeltaFailuresKeepTheCursor) {
  import_outlook(2);
  const std::string cursor = load_sync_phase(db_, kOutlook, "outlook").cursor;
  auto news = fresh(Provider::Outlook, 2, 97);
  for (const auto& m : news) fake_.add_message(kOutlook, m);

  fake_.script(Route::GraphGet, Scripted{.status = 503, .body = "{}"});
  auto partly = graph_step();
  ASSERT_TRUE(partly.ok()) << partly.error().to_string();
  ASSERT_EQ(partly->size(), 1u);  // the other new message arrived all the same
  EXPECT_EQ(load_sync_phase(db_, kOutlook, "outlook").cursor, cursor);
  fake_.script(Route::GraphGet, Scripted{.status = 503, .body = "{}"});
  auto failed = graph_step();  // no progress: the failure is reported
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "HTTP 503: server error");
  EXPECT_EQ(load_sync_phase(db_, kOutlook, "outlook").cursor, cursor);

  // The next step asks only for the missing message again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = '" + (*partly)[0].id + "'"), 1u);
  fake_.script(Route::GraphGet, Scripted{.status = 404, .body = "{}"});
  auto skipped = graph_step();
  ASSERT_TRUE(skipped.ok()) << skipped.error().to_string();
  EXPECT_TRUE(skipped->empty());
  EXPECT_NE(load_sync_phase(db_, kOutlook, "outlook").cursor, cursor);

  // An expired delta token: a warning, NotStarted, and success; the rows stay for the new import.
  fake_.expire_history(kOutlook);
  auto expired = graph_step();
  ASSERT_TRUE(expired.ok()) << expired.error().to_string();
  EXPECT_TRUE(expired->empty());
  EXPECT_EQ(load_sync_phase(db_, kOutlook, "outlook").kind, SyncPhase::Kind::NotStarted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 3u);
}

TEST_F(Incremental, GraphCursorOnAnotherOriginSendsNothing) {
  fake_.add_account(Provider::Outlook, kOutlook, "otok", {});
  for (const char* cursor : {"https://evil.test/v1.0/me/mailFolders/inbox/messages/delta?$deltatoken=x",
                             "not a url"}) {
    auto r = graph_delta_step(ctx(kOutlook, "otok"), cursor);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::Network);
  }
  EXPECT_EQ(graph_delta_step(ctx(kOutlook, "otok"), "https://evil.test/x").error().text, "unexpected link origin");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace dorv::sync
