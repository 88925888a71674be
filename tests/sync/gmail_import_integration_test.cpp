// One full Gmail message fetched over real HTTP from the fake and stored in an encrypted database file.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_state.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store_memory.h"
#include "support/temp_dir.h"
#include "sync/gmail.h"
#include "sync/sync_error.h"

namespace dorv::sync {
namespace {

using fakes::FakeProviders;

// Each message goes through the same steps as an import: path, bearer request, status check,
// parsing, storing. The returned row is compared with the generated message, and the database is
// queried once all of them are in.
TEST(GmailImportOverHttp, FetchesStoresAndIndexesGeneratedMessages) {
  testing::TempDir dir;
  platform::MemoryCredentialStore creds;
  auto conn = db::open_database("me@gmail.test", creds, dir.path());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  db::DbState db(std::move(conn).value());

  FakeProviders fake;
  auto box = fakes::generate_mailbox({.count = 8, .seed = 3});
  // The id is changed before the mailbox is handed to the fake, so the server and the loop below
  // know the message by the same id.
  box[0].id = "id/with?odd#chars";  // must reach the server percent-encoded
  fake.add_account(fakes::Provider::Gmail, "me@gmail.test", "tok", box);
  platform::HttpClient http;

  for (const auto& m : box) {
    auto res = http.send(with_bearer_auth({.url = fake.base_url() + gmail_message_path(m.id)}, "tok"));
    ASSERT_TRUE(res.ok());
    // The status is checked before the body is parsed, so a refused request shows up as such and
    // not as a parse error.
    ASSERT_TRUE(check_unauthorized(res->status).ok()) << res->status;
    auto msg = fetch_gmail_message(res.value());
    ASSERT_TRUE(msg.ok()) << msg.error();
    auto row = store_gmail_message(db, msg.value());
    ASSERT_TRUE(row.ok()) << row.error().to_string();
    EXPECT_EQ(row->id, m.id);
    EXPECT_EQ(row->from_email, m.from_address);
    EXPECT_EQ(row->from_name, m.from_name);
    EXPECT_EQ(row->is_read, !m.unread);
    // A message counts as secure exactly when the generator gave it a share id.
    EXPECT_EQ(row->is_secure, m.share_uuid.has_value());
    EXPECT_EQ(row->date, m.date_ms);
  }
  // The first request belongs to box[0]. Its slash, question mark and hash become %2F, %3F and
  // %23. Left raw, the question mark would begin the query and the hash a fragment, and the server
  // would look up another id.
  EXPECT_EQ(fake.requests().front().target, "/gmail/v1/users/me/messages/id%2Fwith%3Fodd%23chars?format=full");

  auto guard = db.lock();
  // Runs a query that yields one row and returns its first column. It works through the guard
  // above, which stays held to the end of the test.
  auto count = [&](const std::string& sql) {
    auto stmt = guard->connection().prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.get_int(0).value();
  };
  // One row for each of the eight generated messages.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 8);
  // Text bodies are stored as sent; HTML-only ones are converted (no tags, references decoded).
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies WHERE body_text LIKE '%<p>%' OR body_text LIKE '%&amp;%'"), 0);
  // SQLite's length() counts characters for text but bytes for a blob. The cast makes the two
  // sides comparable: a body of one "é" has length 1 as text and 2 as bytes.
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN message_bodies b ON b.message_id = m.id "
                  "WHERE m.body_size_bytes = length(CAST(b.body_text AS BLOB))"),
            8);
  // One indexed message with one of the three words is enough. The check shows that storing also
  // fills the search index.
  EXPECT_GT(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'creme OR zurich OR meeting'"), 0);
}

TEST(GmailImportOverHttp, ListProfileAndHistoryPagesReadStrictly) {
  FakeProviders fake;
  // 150 messages do not fit into one page of 100, which forces a second list request.
  auto box = fakes::generate_mailbox({.count = 150, .seed = 9});
  fake.add_account(fakes::Provider::Gmail, "me@gmail.test", "tok", box);
  platform::HttpClient http;
  // The && keeps the status from being read when the send itself failed. In that case an empty
  // string goes to the parser, whose own check then fails too.
  auto get = [&](const std::string& path) {
    auto res = http.send(with_bearer_auth({.url = fake.base_url() + path}, "tok"));
    EXPECT_TRUE(res.ok() && res->status == 200) << path;
    return res.ok() ? res->body : std::string();
  };

  auto first = parse_gmail_message_list(get(gmail_list_path(std::nullopt)));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->messages->size(), 100u);
  EXPECT_EQ(first->result_size_estimate, 150u);
  ASSERT_TRUE(first->next_page_token.has_value());
  // The second page is asked for with the token of the first. It holds the remaining 50 messages
  // and no further token, which is how the end of the list is recognised.
  auto second = parse_gmail_message_list(get(gmail_list_path(*first->next_page_token)));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->messages->size(), 50u);
  EXPECT_FALSE(second->next_page_token.has_value());

  // The history id must be read before the two changes below. History asked for from this id then
  // holds exactly two records, the new message and the changed read state.
  auto start = parse_gmail_profile_history_id(get(std::string(kGmailProfilePath)));
  ASSERT_TRUE(start.ok()) << start.error();
  fake.add_message("me@gmail.test", fakes::generate_mailbox({.count = 1, .seed = 99})[0]);
  fake.set_unread("me@gmail.test", box[0].id, !box[0].unread);
  auto page = parse_gmail_history_response(get(gmail_history_path(start.value())));
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->history->size(), 2u);
  EXPECT_TRUE((*page->history)[0].messages_added.has_value());
  // After both changes the page reports the mailbox's current id, not the one the request started
  // from.
  EXPECT_EQ(page->history_id, std::to_string(fake.gmail_history_id("me@gmail.test")));

  // The order is first list, second list, profile, history, which makes the history request index
  // 3. Changing the fake's mailbox directly adds no request.
  auto targets = fake.requests();
  EXPECT_EQ(targets[0].target, "/gmail/v1/users/me/messages?maxResults=100");
  EXPECT_EQ(targets[1].target, "/gmail/v1/users/me/messages?maxResults=100&pageToken=" + *first->next_page_token);
  EXPECT_EQ(targets[3].target, gmail_history_path(start.value()));
}

TEST(GmailImportOverHttp, AStatusOrTokenProblemIsClassifiedAndInjectionNeverLeaves) {
  FakeProviders fake;
  fake.add_account(fakes::Provider::Gmail, "me@gmail.test", "tok", fakes::generate_mailbox({.count = 1}));
  platform::HttpClient http;
  const std::string url = fake.base_url() + "/gmail/v1/users/me/profile";

  // The account exists, but the token is not its own, so the fake answers 401 by itself without a
  // script.
  auto unauthorized = http.send(with_bearer_auth({.url = url}, "wrong"));
  EXPECT_EQ(check_unauthorized(unauthorized->status).error().to_string(), "auth revoked: provider returned 401");

  fake.script(fakes::Route::GmailProfile, {.status = 429, .headers = {{"Retry-After", "30"}}});
  // Only the status reaches check_unauthorized, so the Retry-After header in the script has no
  // part in this classification.
  EXPECT_EQ(check_unauthorized(http.send(with_bearer_auth({.url = url}, "tok"))->status).error().kind,
            SyncError::Kind::RateLimited);
  fake.script(fakes::Route::GmailProfile, {.status = 503});
  EXPECT_TRUE(check_unauthorized(http.send(with_bearer_auth({.url = url}, "tok"))->status).error().is_retryable());

  // Empties the request log, so that the final check speaks of the next call alone.
  fake.clear_requests();
  // The line break in the token would end the Authorization header and start a second one. The
  // send has to fail locally, with nothing reaching the server.
  auto injected = http.send(with_bearer_auth({.url = url}, "tok\r\nX-Evil: 1"));
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(network_error(injected.error()).to_string(), "network error: invalid header value");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace dorv::sync
