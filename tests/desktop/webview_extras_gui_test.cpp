// The main window's webview additions under a virtual display and a private D-Bus session: the page's
// Notification permission for our own origin, page notifications while shown and hidden, and keys that
// reach the page before the menu's accelerators (which stay as the fallback).

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/gtk/gtk_shell_internal.h"
#include "desktop/menu.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace dorv::desktop::gtk {
namespace {

using nlohmann::json;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>extras</title></head>
<body><p>Some page text to select.</p><script>
  const B = window.__DORV_BRIDGE__;
  const report = (what, value) => B.invoke('report', { what, value: value === undefined ? null : value });
  for (const name of ['menu:new-message', 'menu:refresh']) B.listen(name, () => report(name));
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && e.key === 'n') { e.preventDefault(); report('page-ctrl-n'); }
    if (e.ctrlKey && e.key === 'r') report('page-saw-ctrl-r');
  });
  window.notifyNow = () => new Notification('New message', { body: 'Ann: <b>Budget</b>' });
  report('permission', Notification.permission);
</script></body></html>)HTML";

using window_test::NotificationDaemon;
using window_test::PageServer;
using window_test::press_key;
using window_test::Reports;
using window_test::spin_for;
using window_test::spin_until;

void run_script(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(WebviewExtras, NotificationsForOurPageOnlyWhileShownAndKeysReachThePageFirst) {
  dorv::testing::TempDir runtime_dir;
  if (!window_test::prepare_window_environment(runtime_dir)) GTEST_SKIP() << window_test::kNeedsDisplay;
  dorv::testing::TempDir data_dir;
  PageServer server{{{"/app", kPage}}};
  Reports reports;
  NotificationDaemon daemon(data_dir.path() / "notify.log");
  ASSERT_TRUE(daemon.wait_ready()) << "python3-dbusmock's notification daemon did not start";

  GtkShellOptions o;
  o.data_dir = data_dir.path();
  o.on_fatal = [](const std::string& text) { ADD_FAILURE() << text; };
  o.url_opener = [](const std::string&) -> Result<void, std::string> { return {}; };
  o.invoke_handler = [&](platform::Shell&, commands::Invocation inv) {
    const json& args = std::get<json>(inv.payload);
    if (inv.command == "report") reports.add(args.value("what", ""), args.value("value", json()));
    inv.resolve(nlohmann::ordered_json(nullptr));
  };
  GtkShell* gshell = nullptr;
  o.setup = [&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    MainWindowSpec spec;
    spec.url = server.origin() + "/app";
    spec.menu = app_menu();
    spec.on_menu_item = [&shell, &host](const std::string& id) { on_menu_event(shell, host, id); };
    auto made = host.create_main_window(spec);
    if (!made) return made;

    EXPECT_TRUE(spin_until([&] { return reports.count("permission") > 0; }));
    EXPECT_EQ(reports.first("permission"), "granted");

    // The page handles Ctrl+N itself: the menu's accelerator does not fire as well.
    gtk_widget_grab_focus(GTK_WIDGET(gshell->webview()));
    press_key(gshell->window_widget(), GDK_KEY_n, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([&] { return reports.count("page-ctrl-n") > 0; }, 5000));
    spin_for(800);
    EXPECT_EQ(reports.count("menu:new-message"), 0u);
    // A key the page leaves alone still reaches the menu.
    press_key(gshell->window_widget(), GDK_KEY_r, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([&] { return reports.count("menu:refresh") > 0; }, 5000));
    EXPECT_EQ(reports.count("page-saw-ctrl-r"), 1u);

    // A page notification is shown while the window is; a hidden window leaves it to the poller.
    run_script(gshell->webview(), "notifyNow()");
    EXPECT_TRUE(spin_until([&] { return daemon.notify_calls() == 1; }, 5000));
    gtk_widget_hide(gshell->window_widget());
    run_script(gshell->webview(), "notifyNow()");
    spin_for(1000);
    EXPECT_EQ(daemon.notify_calls(), 1);

    shell.request_exit(0);
    return {};
  };
  auto app = make_gtk_shell(std::move(o));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
}

}  // namespace
}  // namespace dorv::desktop::gtk
