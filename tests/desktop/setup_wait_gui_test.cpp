// The set-up step may keep serving the window while it waits for slow work (the store's key derivation):
// the page loads meanwhile, and its commands wait until the step is done, then run in their order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/gtk/gtk_shell_internal.h"
#include "window_test_support.h"

namespace dorv::desktop::gtk {
namespace {

using nlohmann::json;
using namespace window_test;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>loading</title></head>
<body><script>
  const B = window.__DORV_BRIDGE__;
  for (const n of [1, 2, 3]) B.invoke('report', { n });
  document.title = 'sent';
</script></body></html>)HTML";

TEST(SetupWait, ThePageLoadsWhileTheStepWaitsAndItsCommandsRunAfterTheStepInOrder) {
  dorv::testing::TempDir runtime_dir;
  if (!prepare_window_environment(runtime_dir)) GTEST_SKIP() << kNeedsDisplay;
  dorv::testing::TempDir data_dir;
  PageServer server(std::map<std::string, std::string>{{"/app", kPage}});

  std::mutex mu;
  std::vector<int> ran;  // guarded by mu
  bool step_done = false;
  bool ran_during_step = false;
  GtkShellOptions o;
  o.data_dir = data_dir.path();
  o.on_fatal = [](const std::string& text) { ADD_FAILURE() << text; };
  o.url_opener = [](const std::string&) -> Result<void, std::string> { return {}; };
  o.invoke_handler = [&](platform::Shell&, commands::Invocation inv) {
    if (!step_done) ran_during_step = true;
    std::lock_guard lock(mu);
    ran.push_back(std::get<json>(inv.payload).value("n", 0));
    inv.resolve(nlohmann::ordered_json(nullptr));
  };
  GtkShell* gshell = nullptr;
  o.setup = [&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    MainWindowSpec spec;
    spec.url = server.origin() + "/app";
    auto made = host.create_main_window(spec);
    if (!made) return made;
    // Slow work on another thread that ends once the page has sent its commands (or after a generous
    // bound on a busy machine); the window is served meanwhile, so the page does load.
    std::atomic<bool> finished{false};
    std::thread slow([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::atomic<bool> sent{false};
      while (!sent && std::chrono::steady_clock::now() < deadline) {
        shell.run_on_main([&] {
          const char* title = webkit_web_view_get_title(gshell->webview());
          if (title && std::string(title) == "sent") sent = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the messages reach the shell
      finished = true;
      shell.run_on_main([] {});
    });
    host.wait_serving_window([&] { return finished.load(); });
    slow.join();
    const char* title = webkit_web_view_get_title(gshell->webview());
    EXPECT_STREQ(title, "sent") << "the page did not load while the step waited";
    {
      std::lock_guard lock(mu);
      EXPECT_TRUE(ran.empty()) << "a command ran before the step was done";
    }
    step_done = true;
    shell.run_on_main([&shell] { shell.request_exit(0); });
    return {};
  };
  auto app = make_gtk_shell(std::move(o));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
  EXPECT_FALSE(ran_during_step);
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace dorv::desktop::gtk
