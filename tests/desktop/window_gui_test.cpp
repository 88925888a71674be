// The real window under a virtual display and a private D-Bus session (scripts/run-tests runs the gui
// tier under xvfb-run and dbus-run-session): the bridge, its refusals, navigation, closing to the tray,
// the second start, the menu's shortcut and a screenshot.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/asset_table_fixture.h"
#include "fake_status_notifier_watcher.h"
#include "desktop/menu.h"
#include "desktop/gtk/gtk_shell_internal.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace dorv::desktop::gtk {
namespace {

using nlohmann::json;

// Runs the shell in-process and tests it from its own setup step. A test passes a scenario to
// options(); the scenario creates or re-creates the window, then spins the main loop itself so
// that page, bridge and window events advance while it waits. Pages answer through the bridge's
// "report" command, which the invoke handler files in reports_ by topic, and the native side
// asserts on those topics. Opened links are recorded in opened_ instead of reaching a browser. A
// scenario must request an exit, or trigger the tray's Quit, before it returns, because the test
// body then checks the status that run() gives back.
const char* kTestPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Dorv window test</title>
<style>body{font-family:sans-serif;margin:0;background:#f6f7f9}h1{margin:0;padding:16px;color:#0f172a}
#ext{display:block;position:absolute;left:0;top:80px;width:320px;height:120px;background:#10B981;color:#fff}</style>
</head><body>
<h1>Dorv window test</h1>
<a id="ext" href="https://example.org/from-click">external link</a>
<iframe id="mail" sandbox="allow-scripts" style="position:absolute;top:220px;width:300px;height:60px" srcdoc="
<script>
  const r = { hasBridge: typeof window.__DORV_BRIDGE__ !== 'undefined' };
  try { r.parentBridge = typeof parent.__DORV_BRIDGE__; } catch (e) { r.parentBridge = 'blocked'; }
  const h = window.webkit.messageHandlers.dorv;
  const forged = JSON.stringify({ nonce: 'f'.repeat(64), cmd: 'report', args: { what: 'forged-call', value: 1 } });
  const bare = JSON.stringify({ cmd: 'report', args: { what: 'forged-call', value: 2 } });
  Promise.all([h.postMessage(forged), h.postMessage(bare)]).then(
    (v) => { r.replies = v; parent.postMessage({ forged: r }, '*'); },
    (e) => { r.replies = String(e); parent.postMessage({ forged: r }, '*'); });
</script>"></iframe>
<script>
  const B = window.__DORV_BRIDGE__;
  const report = (what, value) => B.invoke('report', { what, value: value === undefined ? null : value });
  window.addEventListener('message', (e) => { if (e.data && e.data.forged) report('forged', e.data.forged); });
  for (const name of ['test:ping', 'menu:new-message', 'oauth:deep-link', 'deep-link://new-url']) {
    B.listen(name, (p) => report(name, p));
  }
  const off = B.listen('test:never', () => report('unlistened-fired'));
  off();
  B.invoke('echo', { a: 1, s: 'x' }).then((v) => report('echo', v), (e) => report('echo-error', e));
  B.invoke('text', {}).then((v) => report('text', v), (e) => report('text-error', e));
  B.invoke('fail', {}).then((v) => report('fail-ok', v), (e) => report('fail', e));
  B.invoke('plugin:shell|execute', {}).then((v) => report('acl-ok', v), (e) => report('acl', e));
  B.emit('page:said', { hi: true }).then(() => report('emitted'));
  report('ready', { writable: Object.getOwnPropertyDescriptor(window, '__DORV_BRIDGE__').writable });
  // A navigation away that no user asked for.
  setTimeout(() => { report('navigating'); location.href = 'http://example.invalid/away'; }, 1500);
</script></body></html>)HTML";

using window_test::click;
using window_test::NotificationDaemon;
using window_test::PageServer;
using window_test::press_key;
using window_test::Reports;
using window_test::spin_for;
using window_test::spin_until;

// The data folder, page server and report store are built with the fixture, before SetUp, and
// outlive the shell, which is a local of the test body. That is why the callbacks made in
// options() may capture `this`.
class WindowTest : public ::testing::Test {
 protected:
  // A new runtime folder for each test keeps its single-instance socket apart from other tests,
  // while two shells started in the same test still find each other through it.
  void SetUp() override {
    runtime_dir_ = std::make_unique<dorv::testing::TempDir>();
    // Skipping in SetUp also keeps the test body from running, so the tests need no display check
    // of their own.
    if (!window_test::prepare_window_environment(*runtime_dir_)) GTEST_SKIP() << window_test::kNeedsDisplay;
  }

  GtkShellOptions options(std::function<Result<void, std::string>(platform::Shell&, DesktopHost&)> scenario) {
    GtkShellOptions o;
    o.data_dir = data_dir_.path();
    o.args = {};
    o.setup = std::move(scenario);
    o.on_fatal = [](const std::string& text) { ADD_FAILURE() << text; };
    // Records the link and reports success, so a test can assert on exactly which links were
    // handed out without starting a browser.
    o.url_opener = [this](const std::string& url) -> Result<void, std::string> {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return {};
    };
    // Each branch resolves the invocation once; without that the page's promise would stay pending
    // and the report that depends on it would never come. The payload must hold parsed JSON, since
    // std::get throws on another alternative.
    o.invoke_handler = [this](platform::Shell&, commands::Invocation inv) {
      const json& args = std::get<json>(inv.payload);
      if (inv.command == "report") {
        // A missing topic is filed under the empty string and a missing value as null, so an
        // incomplete report is still stored.
        reports_.add(args.value("what", ""), args.value("value", json()));
        inv.resolve(nlohmann::ordered_json(nullptr));
      } else if (inv.command == "echo") {
        inv.resolve(nlohmann::ordered_json(args));
      } else if (inv.command == "text") {  // an answer a command wrote as JSON text itself
        inv.resolve(commands::JsonText{R"({"s":"é \"q\"\n","n":[1,null,true]})"});
      } else {
        // The page's "fail" command ends here, as does any other name not listed above. "boom"
        // therefore also marks a command that reached this handler when it should have been dealt
        // with earlier.
        inv.resolve(make_err(std::string("boom")));
      }
    };
    return o;
  }

  // Returns a copy taken under the lock, so the caller can compare it while the opener may still
  // add to the list.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  std::unique_ptr<dorv::testing::TempDir> runtime_dir_;
  dorv::testing::TempDir data_dir_;
  PageServer server_{{{"/app", kTestPage}}};
  Reports reports_;
  // Guards opened_ only; Reports has a lock of its own.
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// The menu callback keeps references to the shell and host, so both must outlive the window made
// from this spec.
MainWindowSpec main_spec(const std::string& url, DesktopHost& host, platform::Shell& shell) {
  MainWindowSpec spec;
  spec.url = url;
  spec.menu = app_menu();
  spec.on_menu_item = [&shell, &host](const std::string& id) { on_menu_event(shell, host, id); };
  return spec;
}

TEST_F(WindowTest, BridgeRoundTripRefusalsNavigationMenuAndScreenshot) {
  // Still null when the scenario is defined. The lambda captures the variable by reference, and it
  // is filled in before run(), so the scenario sees the real shell.
  GtkShell* gshell = nullptr;
  int page_emits_heard_natively = 0;
  auto opts = options([&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    // Registered before the window exists, so an emit made while the page loads could not slip
    // past the counter.
    shell.listen("page:said", [&](const json&) { ++page_emits_heard_natively; });
    auto created = host.create_main_window(main_spec(server_.origin() + "/app", host, shell));
    // Scenarios use EXPECT rather than ASSERT because ASSERT returns without a value, which a
    // lambda returning a Result cannot do. Later steps must therefore cope with an earlier
    // failure.
    EXPECT_TRUE(created.ok());
    EXPECT_TRUE(spin_until([&] { return reports_.count("ready") && reports_.count("forged"); }))
        << "the page did not report";

    // Round trip, a rejected command, the permission check, a hidden bridge that cannot be replaced.
    EXPECT_EQ(reports_.first("echo"), (json{{"a", 1}, {"s", "x"}}));
    // This topic needs two trips: the command's answer goes to the page, and only then does the
    // page send its report. Hence a wait of its own.
    EXPECT_TRUE(spin_until([&] { return reports_.count("text") > 0; }));
    // The handler wrote escapes as JSON text; the page must see the decoded string, with real
    // quotes and a real line break, and a number, null and boolean in the array. Comparing with an
    // absent report fails, because first() returns an empty optional for it.
    EXPECT_EQ(reports_.first("text"), (json{{"s", "é \"q\"\n"}, {"n", json::array({1, nullptr, true})}}));
    EXPECT_EQ(reports_.first("fail"), json("boom"));
    // The text shows the command was stopped before the invoke handler, which would have answered
    // "boom".
    EXPECT_EQ(reports_.first("acl"), json("Command plugin:shell|execute not allowed by ACL"));
    EXPECT_EQ(reports_.first("ready"), (json{{"writable", false}}));
    // The page reports this after its emit's promise resolves, so the zero checked next is read
    // after the emit was handled, not before.
    EXPECT_TRUE(spin_until([&] { return reports_.count("emitted") > 0; }));
    EXPECT_EQ(page_emits_heard_natively, 0);  // a page's emit never reaches native listeners

    // The sandboxed frame has no bridge, cannot reach the parent's, and its forged posts are refused.
    auto forged = reports_.first("forged");
    EXPECT_TRUE(forged);
    // Keeps the dereferences below valid when no report came. Indexing a missing key of an empty
    // object yields null, so the comparisons fail instead of crashing.
    if (!forged) forged = json::object();
    EXPECT_EQ((*forged)["hasBridge"], false);
    // The frame's sandbox allows scripts but not same-origin, so it gets an opaque origin. Reading
    // a property of the parent throws, and the frame's catch block stores this word.
    EXPECT_EQ((*forged)["parentBridge"], "blocked");
    // Promise.all keeps the order: first the post with a wrong nonce, then the one with none. A
    // rejected post would arrive as a single string and fail this comparison.
    EXPECT_EQ((*forged)["replies"],
              (json::array({R"({"ok":false,"error":"refused"})", R"({"ok":false,"error":"refused"})"})));
    EXPECT_EQ(reports_.count("forged-call"), 0u);

    // Native events reach the page in order, JSON intact; an unlistened callback stays silent.
    for (int i = 0; i < 5; ++i) (void)shell.emit("test:ping", json{{"n", i}, {"quote", "it's \"</script>"}});
    // The payload mixes an apostrophe, a double quote and a closing script tag, the characters
    // that would break a message pasted unescaped into script text.
    EXPECT_TRUE(spin_until([&] { return reports_.count("test:ping") == 5; }));
    EXPECT_EQ(reports_.first("test:ping"), (json{{"n", 0}, {"quote", "it's \"</script>"}}));
    EXPECT_EQ(reports_.count("unlistened-fired"), 0u);

    // Ctrl+N in the window emits menu:new-message.
    GdkWindow* gdk = gtk_widget_get_window(gshell->window_widget());
    press_key(gshell->window_widget(), GDK_KEY_n, GDK_CONTROL_MASK);
    // This page has no Ctrl+N handler of its own, so the key falls through to the menu's
    // accelerator.
    EXPECT_TRUE(spin_until([&] { return reports_.count("menu:new-message") > 0; }, 5000));
    // A stored null is a report with no payload, which differs from no report at all.
    EXPECT_EQ(reports_.first("menu:new-message"), json(nullptr));

    // Screenshot of the window for a human look.
    spin_for(300);
    int w = gtk_widget_get_allocated_width(gshell->window_widget());
    int h = gtk_widget_get_allocated_height(gshell->window_widget());
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 800);
    // The call returns a new reference or null. Null is recorded as a failure and skips the save;
    // otherwise the reference is released below.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    EXPECT_NE(shot, nullptr);
    if (shot) {
      std::filesystem::create_directories(std::string(DORV_BINARY_DIR) + "/gui-screenshots");
      gdk_pixbuf_save(shot, (std::string(DORV_BINARY_DIR) + "/gui-screenshots/main-window.png").c_str(), "png",
                      nullptr, nullptr);
      g_object_unref(shot);
    }

    // A script navigating away is cancelled and opens nothing; a user's click opens the system browser.
    std::string before = webkit_web_view_get_uri(gshell->webview());
    EXPECT_TRUE(spin_until([&] { return reports_.count("navigating") > 0; }, 5000));
    // The page reports "navigating" just before it sets the location, so the attempt is still
    // ahead at this point. A cancelled navigation gives no signal here, so the test allows it time
    // to show.
    spin_for(800);
    EXPECT_EQ(webkit_web_view_get_uri(gshell->webview()), before);
    EXPECT_TRUE(opened().empty());
    // The link covers x 0 to 320 and y 80 to 200 in the page, so (100, 140) falls inside it and
    // above the frame that starts at y 220.
    click(GTK_WIDGET(gshell->webview()), 100, 140);
    EXPECT_TRUE(spin_until([&] { return !opened().empty(); }, 5000));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.org/from-click"});
    EXPECT_EQ(webkit_web_view_get_uri(gshell->webview()), before);

    shell.request_exit(0);
    return {};
  });
  auto app = make_gtk_shell(std::move(opts));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
}

TEST_F(WindowTest, CloseHidesAndNotifiesOnceSecondStartShowsAndForwardsTheLink) {
  NotificationDaemon daemon(data_dir_.path() / "notifications.log");
  // A notification sent before the daemon owns its bus name could go unlogged, which would upset
  // the exact count below.
  ASSERT_TRUE(daemon.wait_ready());
  GtkShell* gshell = nullptr;
  platform::CancellationToken cancel;
  auto opts = options([&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    dorv::testing::FakeStatusNotifierWatcher watcher;  // this desktop shows tray icons
    // The tray must be seen first: without one, closing minimizes the window and it would still
    // count as visible.
    EXPECT_TRUE(spin_until([&] { return host.tray_is_shown(); }, 10000));
    EXPECT_TRUE(host.create_main_window(main_spec(server_.origin() + "/app", host, shell)).ok());
    EXPECT_TRUE(spin_until([&] { return reports_.count("ready") > 0; }));
    // The page's deep-link listener plays the command layer's handler here.
    host.subscribe_deep_links([&shell](const std::string& url) {
      (void)shell.emit("oauth:deep-link", json{{"url", url}});
    });

    gtk_window_close(GTK_WINDOW(gshell->window_widget()));
    spin_for(200);
    EXPECT_FALSE(shell.is_main_window_visible());
    EXPECT_TRUE(host.main_window_exists());
    host.show_main_window_only();
    gtk_window_close(GTK_WINDOW(gshell->window_widget()));
    // Both closes have happened by now. Waiting for the first notification and then a further 500
    // ms gives a wrong second one time to reach the log before the exact count.
    EXPECT_TRUE(spin_until([&] { return daemon.notify_calls() >= 1; }, 5000));
    spin_for(500);
    EXPECT_EQ(daemon.notify_calls(), 1);
    EXPECT_FALSE(shell.is_main_window_visible());

    // A second start hands over its link, brings the window forward and ends with 0.
    const std::string link = "dorv://auth/callback?code=abc&state=xyz&provider=gmail";
    // Only the link is set. This instance is expected to find the running one through the shared
    // runtime folder, hand over and return, so it has no scenario.
    GtkShellOptions second;
    second.args = {link};
    auto second_app = make_gtk_shell(std::move(second));
    int second_status = -1;
    // The second run() needs its own thread because this one must keep spinning the first shell's
    // main loop to receive the link. The join comes before second_status is read, so the read
    // cannot race with the write.
    std::thread starter([&] { second_status = second_app->run(); });
    EXPECT_TRUE(spin_until([&] { return reports_.count("oauth:deep-link") > 0; }, 10000));
    starter.join();
    EXPECT_EQ(second_status, 0);
    // The second close left the window hidden, so being visible now is the second start's doing.
    EXPECT_TRUE(shell.is_main_window_visible());
    EXPECT_EQ(reports_.first("oauth:deep-link"), (json{{"url", link}}));
    EXPECT_EQ(reports_.first("deep-link://new-url"), json::array({link}));

    // The tray's Quit cancels the poller's token and ends the program with 0.
    EXPECT_TRUE(build_tray_icon(shell, host, cancel).ok());
    EXPECT_NE(gshell->tray_item("quit"), nullptr);
    // Without a Quit item nothing would end the program, so the fallback exit keeps run() from
    // blocking after the failure is recorded.
    if (gshell->tray_item("quit")) gtk_menu_item_activate(GTK_MENU_ITEM(gshell->tray_item("quit")));
    else shell.request_exit(0);
    return {};
  });
  auto app = make_gtk_shell(std::move(opts));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(cancel.is_cancelled());
}


// The page reports after 300 ms, which gives the missing image time to fail and its onerror
// handler a chance to run, so that a false handlerRan means something.
const char* kAssetIndex = R"HTML(<!doctype html>
<html><head><title>Dorv from the table</title><style>#styled{color:rgb(16, 185, 129)}</style></head>
<body><p id="styled">styled</p><p id="inline" style="color: rgb(1, 2, 3)">inline style</p>
<img src="/missing.png" onerror="window.handlerRan = true">
<script>
  setTimeout(() => {
    const B = window.__DORV_BRIDGE__;
    B.invoke('report', { what: 'asset-page', value: {
      url: location.href,
      styled: getComputedStyle(document.getElementById('styled')).color,
      inline: getComputedStyle(document.getElementById('inline')).color,
      handlerRan: window.handlerRan === true,
    } });
    B.invoke('plugin:event|listen', { event: 'x', handler: 1 }).then(() => B.invoke('report', { what: 'asset-acl', value: 'allowed' }),
      (e) => B.invoke('report', { what: 'asset-acl', value: e }));
  }, 300);
</script></body></html>
)HTML";

TEST_F(WindowTest, RecreatedWindowWithoutServerStateLoadsTheAssetTableWithItsPolicy) {
  dorv::testing::spit(data_dir_.path() / "dist" / "index.html", kAssetIndex);
  auto built = dorv::testing::build_asset_table(data_dir_.path() / "dist", data_dir_.path() / "assets-out");
  ASSERT_TRUE(built);
  auto opts = options([&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    show_main_window(shell, host);  // no window yet and no loopback server: re-created from the table
    EXPECT_TRUE(host.main_window_exists());
    EXPECT_TRUE(spin_until([&] { return reports_.count("asset-page") && reports_.count("asset-acl"); }));
    // An absent report becomes an empty object, so the lookups below yield null rather than
    // dereferencing nothing.
    auto page = reports_.first("asset-page").value_or(json::object());
    EXPECT_EQ(page["url"], "dorv-asset://localhost/app");
    EXPECT_EQ(page["styled"], "rgb(16, 185, 129)");       // the style element carries the served nonce
    EXPECT_NE(page["inline"], "rgb(1, 2, 3)");            // the policy header refuses inline styles
    EXPECT_EQ(page["handlerRan"], false);                 // and inline handlers
    // The page sends "allowed" only if its listen call resolves; a rejection would put the error
    // text here instead.
    EXPECT_EQ(reports_.first("asset-acl"), json("allowed"));
    shell.request_exit(0);
    return {};
  });
  // A raw pointer: `built` owns the table and is declared before the app, so it is destroyed after
  // it.
  opts.assets = built->table.get();
  auto app = make_gtk_shell(std::move(opts));
  EXPECT_EQ(app->run(), 0);
}

TEST_F(WindowTest, WithoutATrayHostCloseMinimizesAndSaysSoAndAHostThatAppearsIsUsed) {
  NotificationDaemon daemon(data_dir_.path() / "notifications.log");
  ASSERT_TRUE(daemon.wait_ready());
  GtkShell* gshell = nullptr;
  auto opts = options([&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    EXPECT_TRUE(host.create_main_window(main_spec(server_.origin() + "/app", host, shell)).ok());
    // Gives the shell time to look for a tray host, so the negative check below is not merely too
    // early.
    spin_for(300);
    EXPECT_FALSE(host.tray_is_shown());  // stock GNOME: no StatusNotifierWatcher on the bus
    gtk_window_close(GTK_WINDOW(gshell->window_widget()));
    EXPECT_TRUE(spin_until([&] { return daemon.notify_calls() >= 1; }, 5000));
    EXPECT_TRUE(shell.is_main_window_visible());  // minimized, not hidden: the taskbar still has it
    // Read only after the daemon logged a call, so the message text is there to be searched.
    std::ifstream in(data_dir_.path() / "notifications.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("This desktop shows no tray icon"), std::string::npos) << log;

    dorv::testing::FakeStatusNotifierWatcher watcher;  // a tray host starts later
    // The same window is closed again once the host is noticed; this time it must be hidden, which
    // shows that the choice is made at each close and not fixed at start.
    EXPECT_TRUE(spin_until([&] { return host.tray_is_shown(); }, 10000));
    gtk_window_close(GTK_WINDOW(gshell->window_widget()));
    spin_for(200);
    EXPECT_FALSE(shell.is_main_window_visible());
    shell.request_exit(0);
    return {};
  });
  auto app = make_gtk_shell(std::move(opts));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
}

// The shell stops its run time before anything else goes: work that finishes during the shutdown (a
// command answering late) still finds the main-thread queue whole, and what it queued is released.
TEST_F(WindowTest, RunTimeStopsFirstSoLateWorkFindsTheQueueWhole) {
  // Shared ownership lets the task and the test each hold the flag and the promise, whichever
  // finishes last.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  std::weak_ptr<int> queued;
  auto opts = options([&](platform::Shell& shell, DesktopHost&) -> Result<void, std::string> {
    shell.runtime().spawn_blocking([&shell, finished, started, &queued, token = shell.runtime().shutdown_token()] {
      started->set_value();
      // Blocks until the shutdown token fires; the five minutes are only an upper limit. With the
      // extra 100 ms the task posts its work when shutdown is already under way.
      token.wait_for(std::chrono::minutes(5));              // the program quits while this works
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and it finishes a moment later
      auto sentinel = std::make_shared<int>(1);
      queued = sentinel;
      // Once the task returns, this queued closure holds the last strong reference to the
      // sentinel, so the weak pointer tells whether the queue released it.
      shell.run_on_main([sentinel] {});
      *finished = true;
    });
    // Quit only once the task runs: one still queued at shutdown is dropped by design, not late work.
    EXPECT_EQ(started->get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    shell.request_exit(0);
    return {};
  });
  auto app = make_gtk_shell(std::move(opts));
  EXPECT_EQ(app->run(), 0);
  // Destroys the shell, and its queue with it, before the checks below.
  app.reset();
  // This check gives the next one its meaning: the flag is set after the closure was queued,
  // whereas a weak pointer that was never assigned would also count as expired.
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(queued.expired()) << "the late task's closure outlived the shell's queue";
}

}  // namespace
}  // namespace dorv::desktop::gtk
