/*
 * Drives the loopback callback listener end to end with headless Chromium. The test thread runs
 * the browser and collects its DOM dump, while a second thread runs the listener; the two meet in
 * a shared one-shot outcome. The listener is cancelled and joined before that outcome is checked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "accounts/oauth_listener.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using dorv::accounts::CallbackOutcome;
using dorv::accounts::CallbackSuccess;

// A real browser following the redirect: whatever else it asks for first (favicon, preconnects),
// the callback decides the outcome and the page it renders says "Signed in".
TEST(CallbackListenerInBrowser, ChromiumFollowsTheRedirect) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  auto listener = dorv::accounts::bind_loopback_listener();
  ASSERT_TRUE(listener.ok());
  // The port is copied out now because the listener itself is moved into the thread below.
  std::uint16_t port = listener->port;
  auto outcome = std::make_shared<dorv::platform::OneShot<CallbackOutcome>>();
  dorv::platform::CancellationToken stop;
  std::thread thread(dorv::accounts::run_callback_listener, std::move(listener).value(), std::string("xyz"), outcome, stop,
                     dorv::accounts::CallbackListenerOptions{});

  dorv::testing::TempDir profile;
  // Single quotes keep the shell from reading the & in the URL as a command separator. The code
  // travels as 4%2Fabc and must come out decoded as 4/abc.
  std::string cmd = "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                    "--disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                    profile.path().string() + " --dump-dom 'http://127.0.0.1:" + std::to_string(port) +
                    "/callback?code=4%2Fabc&state=xyz' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string dom;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) dom.append(buf, n);
  // Closing the pipe waits for the browser command to exit.
  pipe.reset();

  auto received = outcome->wait_for(30s);
  // Cancelling even after a timed-out wait lets the listener return, so the join cannot hang.
  stop.cancel();
  thread.join();
  ASSERT_TRUE(received && received->ok());
  EXPECT_EQ(std::get<CallbackSuccess>(received->value).code, "4/abc");
  EXPECT_EQ(std::get<CallbackSuccess>(received->value).state, "xyz");
  EXPECT_NE(dom.find("Signed in"), std::string::npos) << dom;
}
