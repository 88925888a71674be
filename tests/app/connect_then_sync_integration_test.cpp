#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "accounts/oauth_tokens.h"
#include "app/crash.h"
#include "fakes/fake_providers.h"
#include "app/run.h"
#include "app/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

// An account connected while the program runs must be polled at once by the running poller, not only
// after the next start: the oauth:complete handler and the poller share one account store and one
// wake-up trigger.
TEST(ConnectThenSync, ANewAccountIsPolledByTheRunningPoller) {
  dorv::fakes::FakeProviders fake;
  dorv::testing::TempDir data;
  ::setenv("DORV_API_BASE", fake.base_url().c_str(), 1);
  ::setenv("DORV_GMAIL_API_BASE", fake.base_url().c_str(), 1);
  fake.add_account(dorv::fakes::Provider::Gmail, "dana@example.com", "tok-initial",
                   dorv::fakes::generate_mailbox({dorv::fakes::Provider::Gmail, 3}));
  fake.add_refresh_token("gmail", "dana@example.com", "refresh-dana");

  {
    dorv::testing::FakeShell shell;
    shell.states().manage(std::make_shared<dorv::app::crash::CrashState>(dorv::app::crash::CrashState{data.path(), false}));
    dorv::app::SetupInputs inputs;
    inputs.shutdown_slot = std::make_shared<dorv::server::ServerShutdownSlot>();
    inputs.sync_trigger_accounts = inputs.sync_trigger_poller = std::make_shared<dorv::platform::SyncTrigger>();
    shell.states().manage(inputs.sync_trigger_poller);

    auto startup = dorv::app::init_accounts(shell, inputs.sync_trigger_accounts, 0ms);
    dorv::app::start_background_sync(shell, startup, inputs, /*safe_mode=*/false);

    // What a finished sign-in leaves behind: the refresh token stored, then the native announcement.
    ASSERT_TRUE(dorv::accounts::store_refresh_token(shell.credentials(), "gmail", "dana@example.com", "refresh-dana").ok());
    ASSERT_TRUE(shell.emit("oauth:complete", {{"provider", "gmail"}, {"email", "dana@example.com"}}).ok());

    bool polled = false;
    for (int i = 0; i < 200 && !polled; ++i) {
      for (const auto& request : fake.requests())
        if (request.path.starts_with("/gmail/v1/users/me/")) polled = true;
      if (!polled) std::this_thread::sleep_for(50ms);
    }
    inputs.cancel.cancel();
    if (auto poller = shell.states().find<dorv::app::BackgroundPoller>()) poller->stop();
    EXPECT_TRUE(polled) << "the new account was not polled";
  }
  ::unsetenv("DORV_API_BASE");
  ::unsetenv("DORV_GMAIL_API_BASE");
}
