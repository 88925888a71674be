#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "accounts/oauth_flow.h"
#include "accounts/token_map.h"
#include "fakes/fake_providers.h"
#include "platform/http_client.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The provider's consent page, reduced to what a browser sees after the user agrees: a redirect back
// to the program's loopback listener with a code and the state it was given.
class FakeConsentPage {
 public:
  FakeConsentPage() {
    server_.Get("/o/oauth2/v2/auth", [](const httplib::Request& req, httplib::Response& res) {
      std::string target = req.get_param_value("redirect_uri") + "?code=" + httplib::detail::encode_query_param("4/consented") +
                           "&state=" + req.get_param_value("state") + "&scope=email";
      res.set_redirect(target, 302);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeConsentPage() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

// The whole sign-in with a real browser: the flow opens the authorization URL, Chromium follows the
// consent redirect to the loopback listener, and the account ends up connected.
TEST(OAuthInBrowser, ChromiumConnectsAGmailAccount) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  dorv::fakes::FakeProviders api;
  FakeConsentPage consent;
  ::setenv("DORV_API_BASE", api.base_url().c_str(), 1);
  ::setenv("DORV_GOOGLE_AUTH_URL", (consent.base() + "/o/oauth2/v2/auth").c_str(), 1);
  ::setenv("GMAIL_DESKTOP_CLIENT_ID", "desktop-client", 1);
  api.add_auth_code("gmail", "4/consented",
                    dorv::fakes::TokenGrant{"carol@example.com", "Carol",
                                            "email https://www.googleapis.com/auth/contacts.readonly", 3600, true});

  dorv::testing::FakeShell shell;
  dorv::accounts::TokenMap tokens(std::make_shared<dorv::platform::HttpClient>());
  auto flow = std::async(std::launch::async, [&] { return dorv::accounts::run_oauth_flow(shell, tokens, "gmail"); });
  for (int i = 0; i < 3000 && shell.opened_urls().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(shell.opened_urls().empty());

  dorv::testing::TempDir profile;
  std::string cmd = "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                    "--disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                    profile.path().string() + " --dump-dom '" + shell.opened_urls().front() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  auto result = flow.get();
  ::unsetenv("DORV_API_BASE");
  ::unsetenv("DORV_GOOGLE_AUTH_URL");
  ::unsetenv("GMAIL_DESKTOP_CLIENT_ID");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value()["ok"].get<bool>()) << result.value().dump();
  EXPECT_EQ(result.value()["token"]["accountEmail"], "carol@example.com");
  EXPECT_TRUE(tokens.find("gmail", "carol@example.com").has_value());
  EXPECT_EQ(shell.emitted_payloads("oauth:complete").size(), 1u);
}
