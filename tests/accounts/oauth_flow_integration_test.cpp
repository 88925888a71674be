#include "accounts/oauth_flow.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <future>
#include <thread>

#include "accounts/oauth_listener.h"
#include "accounts/oauth_url.h"
#include "accounts/token_map.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/json_reader.h"
#include "support/fake_shell.h"

using namespace std::chrono_literals;
using dorv::accounts::OAuthFlowOptions;
using dorv::accounts::run_oauth_flow;
using dorv::accounts::TokenMap;
using dorv::fakes::FakeProviders;
using dorv::fakes::Route;
using dorv::fakes::TokenGrant;
using dorv::testing::FakeShell;

namespace {

const char* kGmailScopes =
    "openid https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/contacts.readonly";

std::string query_value(const std::string& url, std::string_view name) {
  auto parsed = boost::urls::parse_uri(url);
  for (auto p : parsed->params())
    if (p.key == name) return std::string(p.value);
  return {};
}

// Plays the user's browser: waits for the flow to open the authorization URL, then follows the
// redirect to the loopback listener with `code` and the state (or `state_override`).
class FlowRun {
 public:
  FlowRun(std::string provider, OAuthFlowOptions options = {})
      : tokens_(std::make_shared<dorv::platform::HttpClient>()) {
    // NOLINT
    result_ = std::async(std::launch::async, [this, provider, options] {
      return run_oauth_flow(shell, tokens_, provider, options);
    });
  }

  std::string wait_for_browser() {
    // Ends as soon as the URL is opened; the bound only matters on a failure (or a very busy machine).
    for (int i = 0; i < 3000 && shell.opened_urls().empty(); ++i) std::this_thread::sleep_for(10ms);
    return shell.opened_urls().empty() ? std::string() : shell.opened_urls().front();
  }

  void redirect(const std::string& query) {
    std::string url = wait_for_browser();
    std::string redirect_uri = query_value(url, "redirect_uri");
    std::string cmd = "curl -s -o /dev/null --noproxy '*' --max-time 10 '" + redirect_uri + "?" + query + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  dorv::accounts::OAuthAnswer result() { return result_.get(); }

  FakeShell shell;
  TokenMap tokens_;

 private:
  std::future<dorv::accounts::OAuthAnswer> result_;
};

class OAuthFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DORV_API_BASE", fake.base_url().c_str(), 1);
    ::setenv("DORV_GOOGLE_AUTH_URL", (fake.base_url() + "/o/oauth2/v2/auth").c_str(), 1);
    for (const char* name : {"GMAIL_DESKTOP_CLIENT_ID", "GMAIL_CLIENT_ID", "OUTLOOK_DESKTOP_CLIENT_ID", "OUTLOOK_CLIENT_ID"})
      ::unsetenv(name);
    fake.set_client_id("gmail", "client id/1");
    fake.set_client_id("outlook", "ms-client");
  }
  void TearDown() override {
    ::unsetenv("DORV_API_BASE");
    ::unsetenv("DORV_GOOGLE_AUTH_URL");
  }
  FakeProviders fake;
};

}  // namespace

TEST_F(OAuthFlow, GmailSignInEndToEnd) {
  fake.add_auth_code("gmail", "code/1", TokenGrant{"ann@example.com", "Ann", kGmailScopes, 3600, true});
  FlowRun run("gmail");
  std::string url = run.wait_for_browser();
  ASSERT_TRUE(url.starts_with(fake.base_url() + "/o/oauth2/v2/auth?client_id=client%20id%2F1&redirect_uri="));
  std::string state = query_value(url, "state");
  EXPECT_EQ(state.size(), 32u);
  run.redirect("code=code%2F1&state=" + state);
  auto result = run.result();
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& r = result.value();
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r.dump().starts_with(R"({"ok":true,"token":{"accessToken":)"));
  EXPECT_EQ(r["token"]["accountEmail"], "ann@example.com");
  EXPECT_EQ(r["token"]["scope"].size(), 3u);
  EXPECT_TRUE(r["message"].is_null());

  // The exchange carried the verifier whose SHA-256 is the challenge of the authorization URL.
  auto requests = fake.requests();
  auto exchange = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.path == "/oauth/gmail/token"; });
  ASSERT_NE(exchange, requests.end());
  auto body = nlohmann::ordered_json::parse(exchange->body);
  EXPECT_EQ(body.begin().key(), "code");
  EXPECT_EQ(body["code"], "code/1");
  std::string verifier = body["code_verifier"];
  auto digest = dorv::platform::sha256(dorv::platform::as_bytes(verifier));
  EXPECT_EQ(dorv::accounts::base64url_encode_unpadded(digest), query_value(url, "code_challenge"));
  EXPECT_EQ(body["redirect_uri"], query_value(url, "redirect_uri"));

  // Stored and announced.
  auto stored = run.shell.credentials().read(dorv::platform::kCredentialService, "oauth-gmail-ann@example.com");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), r["token"]["refreshToken"].get<std::string>());
  EXPECT_TRUE(run.tokens_.find("gmail", "ann@example.com").has_value());
  auto complete = run.shell.emitted_payloads("oauth:complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0], (nlohmann::json{{"provider", "gmail"}, {"email", "ann@example.com"}}));
  EXPECT_TRUE(run.shell.emitted_payloads("oauth:scope-warning").empty());
}

TEST_F(OAuthFlow, FailureMessages) {
  fake.add_auth_code("gmail", "good", TokenGrant{"bob@example.com", "", "openid email", std::nullopt, false});
  fake.add_auth_code("gmail", "noemail", TokenGrant{"", "", "", 3600, true});

  {  // a callback with another state neither ends the sign-in nor stores anything
    OAuthFlowOptions quick;
    quick.browser_timeout = 3s;
    FlowRun run("gmail", quick);
    run.redirect("code=good&state=00000000000000000000000000000000");
    run.redirect("error=access_denied&state=00000000000000000000000000000000");
    auto r = run.result();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["message"], "OAuth timed out -- no response within 5 minutes.");
    EXPECT_TRUE(run.tokens_.accounts().empty());
  }
  {  // the user cancels at the provider
    FlowRun run("gmail");
    run.redirect("error=access_denied&state=" + query_value(run.wait_for_browser(), "state"));
    EXPECT_EQ(run.result().value()["message"], "Sign-in cancelled. You can try again anytime.");
  }
  {  // nobody comes back
    OAuthFlowOptions quick;
    quick.browser_timeout = 300ms;
    FlowRun run("gmail", quick);
    EXPECT_EQ(run.result().value()["message"], "OAuth timed out -- no response within 5 minutes.");
  }
  {  // the exchange fails with a status: number, reason phrase and body
    fake.script(Route::ApiToken, {400, R"({"error":"invalid_grant"})"});
    FlowRun run("gmail");
    std::string state = query_value(run.wait_for_browser(), "state");
    run.redirect("code=good&state=" + state);
    EXPECT_EQ(run.result().value()["message"], R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant"})");
  }
  {  // Gmail without contacts scopes warns; no refresh token and no expiry still fill the map
    FlowRun run("gmail");
    std::string state = query_value(run.wait_for_browser(), "state");
    run.redirect("code=good&state=" + state);
    auto r = run.result().value();
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["token"]["refreshToken"], "");
    EXPECT_EQ(run.shell.emitted_payloads("oauth:scope-warning").size(), 1u);
    auto entry = run.tokens_.find("gmail", "bob@example.com");
    ASSERT_TRUE(entry);
    EXPECT_NEAR(static_cast<double>(entry->expires_at_ms - r["token"]["expiresAt"].get<std::int64_t>()), 0, 1);
  }
  {  // unknown and Yahoo providers bind nothing
    FlowRun run("Gmail");
    EXPECT_EQ(run.result().value()["message"], "Unknown provider: Gmail");
    FlowRun yahoo("yahoo");
    EXPECT_EQ(yahoo.result().value()["message"],
              "Yahoo uses server-mediated OAuth via " + fake.base_url() + "/oauth/yahoo/callback (not yet implemented)");
  }
  {  // the client identifier look-up fails
    fake.script(Route::ApiClientId, {503, "down"});
    FlowRun run("outlook");
    EXPECT_EQ(run.result().value()["message"], "Server returned 503 Service Unavailable for outlook client ID");
  }
}

TEST_F(OAuthFlow, EmptyClientIdFromTheEnvironmentSkipsTheLookUp) {
  ::setenv("GMAIL_DESKTOP_CLIENT_ID", "", 1);
  OAuthFlowOptions quick;
  quick.browser_timeout = 200ms;
  FlowRun run("gmail", quick);
  EXPECT_NE(run.wait_for_browser().find("?client_id=&redirect_uri="), std::string::npos);
  (void)run.result();
  ::unsetenv("GMAIL_DESKTOP_CLIENT_ID");
  for (const auto& q : fake.requests()) EXPECT_EQ(q.path.find("client-id"), std::string::npos);
}
