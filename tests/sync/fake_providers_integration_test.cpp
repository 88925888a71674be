// The fake provider server itself, exercised over real HTTP the way the synchroniser will use it.
#include "fakes/fake_providers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/http_client.h"

namespace dorv::fakes {
namespace {

using nlohmann::json;
using platform::HttpClient;
using platform::HttpRequest;

// Drives the fake mail server through HTTP, first inside the test process and at the end as a
// separate program, and checks paging, change feeds, token refresh and scripted failures. Tests
// register an account or token, then request pages and follow the links or tokens in the answers.
// Most reads go through this helper: an empty token sends no Authorization header, a failed
// transport gives a null value, and a body that is not JSON gives a discarded value instead of an
// exception. A wrong status is reported but does not stop the test.
json get_json(HttpClient& client, const std::string& url, const std::string& token, long expect = 200,
              std::vector<std::pair<std::string, std::string>> extra = {}) {
  HttpRequest req{.url = url};
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  for (auto& h : extra) req.headers.push_back(h);
  auto res = client.send(req);
  EXPECT_TRUE(res.ok());
  if (!res.ok()) return {};
  EXPECT_EQ(res->status, expect) << url << " " << res->body;
  return json::parse(res->body, nullptr, false);
}

TEST(FakeProviders, MailboxGenerationIsDeterministic) {
  auto a = generate_mailbox({.count = 12, .seed = 7});
  auto b = generate_mailbox({.count = 12, .seed = 7});
  auto c = generate_mailbox({.count = 12, .seed = 8});
  // The size must hold before the loop and the fixed indexes below read the elements.
  ASSERT_EQ(a.size(), 12u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].id, b[i].id);
    EXPECT_EQ(a[i].text_body, b[i].text_body);
  }
  EXPECT_NE(a[0].id, c[0].id);
  // The kind of a message follows from its position: with this seed, index 4 carries a share and
  // index 3 has HTML without text.
  EXPECT_TRUE(a[4].share_uuid.has_value());
  EXPECT_TRUE(a[3].text_body.empty());  // HTML only
  EXPECT_FALSE(a[3].html_body.empty());
}

TEST(FakeProviders, GmailListGetAndHistory) {
  FakeProviders fake;
  auto box = generate_mailbox({.count = 5});
  fake.add_account(Provider::Gmail, "a@gmail.test", "tok", box);
  HttpClient client;
  const std::string base = fake.base_url() + "/gmail/v1/users/me";

  // A request without a token is refused but still recorded, which makes it the first entry in the
  // request log checked at the end.
  get_json(client, base + "/messages?maxResults=2", "", 401);
  auto page1 = get_json(client, base + "/messages?maxResults=2", "tok");
  ASSERT_EQ(page1["messages"].size(), 2u);
  EXPECT_EQ(page1["resultSizeEstimate"], 5);
  std::string next = page1["nextPageToken"];
  // The page token is an offset into the list: 4 of 5 messages are passed over, so one is left and
  // no further token is given.
  auto page3 = get_json(client, base + "/messages?maxResults=2&pageToken=4", "tok");
  EXPECT_EQ(page3["messages"].size(), 1u);
  EXPECT_FALSE(page3.contains("nextPageToken"));

  std::string id = page1["messages"][0]["id"];
  auto full = get_json(client, base + "/messages/" + id + "?format=full", "tok");
  EXPECT_EQ(full["id"], id);
  EXPECT_TRUE(full["internalDate"].is_string());
  EXPECT_TRUE(full["payload"]["headers"].is_array());
  get_json(client, base + "/messages/nope?format=full", "tok", 404);

  auto profile = get_json(client, base + "/profile", "tok");
  // The history id has to be read before the changes below, because the history lists what
  // happened after it.
  std::string start = profile["historyId"];
  FakeMessage added = box[0];
  // The copy needs an id of its own to count as a new message beside box[0].
  added.id = "added1";
  fake.add_message("a@gmail.test", added);
  fake.delete_message("a@gmail.test", box[1].id);
  auto history = get_json(client, base + "/history?startHistoryId=" + start, "tok");
  // One addition and one deletion give two records, in the order they were made.
  ASSERT_EQ(history["history"].size(), 2u);
  EXPECT_EQ(history["history"][0]["messagesAdded"][0]["message"]["id"], "added1");
  EXPECT_EQ(history["history"][1]["messagesDeleted"][0]["message"]["id"], box[1].id);
  // The same start id that just worked now answers 404, which tells a client that its history
  // position is gone.
  fake.expire_history("a@gmail.test");
  get_json(client, base + "/history?startHistoryId=" + start, "tok", 404);

  auto recorded = fake.requests();
  EXPECT_EQ(recorded.front().target, "/gmail/v1/users/me/messages?maxResults=2");
  EXPECT_EQ(recorded[1].headers.at("authorization"), "Bearer tok");
}

TEST(FakeProviders, GraphPagesAndDeltaLinksStayOnTheFakeOrigin) {
  FakeProviders fake;
  auto box = generate_mailbox({.provider = Provider::Outlook, .count = 5});
  fake.add_account(Provider::Outlook, "o@outlook.test", "otok", box);
  // Five messages at two per page make a delta walk of 2, 2 and 1, hence the three pages expected
  // below.
  fake.set_graph_delta_page_size(2);
  HttpClient client;
  auto page = get_json(client,
                       fake.base_url() + "/v1.0/me/messages?$top=3&$orderby=receivedDateTime%20desc&$select=id,body,"
                                         "internetMessageHeaders",
                       "otok", 200, {{"Prefer", "outlook.body-content-type=\"text\""}});
  ASSERT_EQ(page["value"].size(), 3u);
  EXPECT_EQ(page["value"][0]["body"]["contentType"], "text");
  EXPECT_TRUE(page["value"][0].contains("internetMessageHeaders"));
  EXPECT_FALSE(page["value"][0].contains("subject"));
  std::string next = page["@odata.nextLink"];
  // The next link repeats the query as it was sent, escapes included, and adds the offset: 3 of 5
  // messages served gives $skip=3, leaving 2.
  EXPECT_EQ(next, fake.base_url() +
                      "/v1.0/me/messages?$top=3&$orderby=receivedDateTime%20desc&$select=id,body,"
                      "internetMessageHeaders&$skip=3");
  auto last = get_json(client, next, "otok");
  EXPECT_EQ(last["value"].size(), 2u);
  EXPECT_FALSE(last.contains("@odata.nextLink"));

  // A delta walk of three pages ends in a delta link; later changes come through it.
  std::string link = fake.base_url() + "/v1.0/me/mailFolders/inbox/messages/delta?$select=id";
  std::string delta;
  int pages = 0;
  // The limit of ten turns ends the test if no delta link ever arrives.
  while (delta.empty() && pages < 10) {
    auto d = get_json(client, link, "otok");
    ++pages;
    if (d.contains("@odata.deltaLink")) delta = d["@odata.deltaLink"];
    else link = d["@odata.nextLink"];
    EXPECT_EQ(link.rfind(fake.base_url(), 0), 0u);
  }
  EXPECT_EQ(pages, 3);
  // The deletion comes after the walk, so the delta link returns this one change and not the four
  // untouched messages.
  fake.delete_message("o@outlook.test", box[2].id);
  auto changes = get_json(client, delta, "otok");
  ASSERT_EQ(changes["value"].size(), 1u);
  EXPECT_EQ(changes["value"][0]["id"], box[2].id);
  EXPECT_TRUE(changes["value"][0].contains("@removed"));
  fake.expire_history("o@outlook.test");
  // An expired delta link answers 410, where expired Gmail history answers 404.
  get_json(client, delta, "otok", 410);
}

TEST(FakeProviders, ApiServerRefreshRotatesAndScriptsFail) {
  FakeProviders fake;
  fake.add_refresh_token("gmail", "a@gmail.test", "r1");
  fake.set_refresh_policy({.expires_in = std::nullopt, .rotate = true});
  HttpClient client;
  auto post = [&](const std::string& body) {
    return client.send({.method = "POST", .url = fake.base_url() + "/oauth/gmail/refresh",
                        .headers = {{"Content-Type", "application/json"}}, .body = body});
  };
  auto ok = post(R"({"platform":"desktop","refresh_token":"r1"})");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->status, 200);
  auto answer = json::parse(ok->body);
  EXPECT_FALSE(answer.contains("expires_in"));
  std::string rotated = answer["refresh_token"];
  // Rotation replaces the token: the new one is the only one left, so a second use of r1 is
  // refused with 400.
  EXPECT_EQ(fake.refresh_tokens("gmail", "a@gmail.test"), std::vector<std::string>{rotated});
  EXPECT_EQ(post(R"({"platform":"desktop","refresh_token":"r1"})")->status, 400);
  // The minted access token opens the mailbox.
  get_json(client, fake.base_url() + "/gmail/v1/users/me/profile", answer["access_token"]);

  fake.script(Route::ApiRefresh, {.status = 500, .body = "oops", .times = 1});
  // Scripts for a route are used in the order they were added, one answer each here. The body
  // names a key twice and is compared as raw text, since parsing would merge the two.
  fake.script(Route::ApiRefresh, {.status = 200, .body = R"({"access_token":"a","access_token":"b"})"});
  EXPECT_EQ(post("{}")->status, 500);
  EXPECT_EQ(post("{}")->body, R"({"access_token":"a","access_token":"b"})");
  EXPECT_EQ(post("{}")->status, 400);  // scripts used up: normal answer again
}

TEST(FakeProviders, RunsAsAStandaloneProgram) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child's standard output becomes the pipe. If the program cannot be started, the child
  // exits with 127, the pipe closes and the parent's fgets returns null instead of waiting.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(DORV_BINARY_DIR "/dorv-fake-providers", "dorv-fake-providers", "--port", "0", "--messages", "3",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Stops the child even when an assertion below ends the test early.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      // Zero means already waited for. The check matters because kill with pid 0 would signal the
      // whole process group of the test.
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  // The stream takes over the descriptor, so fclose at the end closes the pipe too.
  FILE* f = ::fdopen(out[0], "r");
  char line[256] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::string text(line);
  ASSERT_EQ(text.rfind("listening on http://127.0.0.1:", 0), 0u) << text;
  // "listening on " is 13 characters long, so the base address runs from there to the line end.
  // Port 0 lets the system choose the port, which is why it has to be read from this line.
  std::string base = text.substr(13, text.find('\n') - 13);

  {
    // The block destroys the client, and with it its connections, before the program is told to
    // stop.
    HttpClient client;
    auto res = client.send({.method = "POST", .url = base + "/oauth/gmail/refresh",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"platform":"desktop","refresh_token":"fake-refresh-gmail"})"});
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->status, 200);
    auto list = get_json(client, base + "/gmail/v1/users/me/messages", json::parse(res->body)["access_token"]);
    EXPECT_EQ(list["messages"].size(), 3u);
  }

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been waited for, so its pid may be given to another process; clearing it keeps
  // the reaper from signalling that one.
  reaper.pid = 0;
  std::fclose(f);
  // A normal exit with status 0 shows that the program handles SIGTERM, as an unhandled one would
  // end it by signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dorv::fakes
