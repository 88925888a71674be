// How far the bridge reaches, in the real window under a virtual display: only documents of our
// origins get it and its events, sub-frames never get their own, a same-origin frame without
// scripts (as the page's mail frames are) cannot use the parent's, the main window never shows a
// data: or blob: document, and the page's notifications are escaped as the program's own are.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/gtk/bridge.h"
#include "desktop/gtk/gtk_shell_internal.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace dorv::desktop::gtk {
namespace {

using nlohmann::json;

const char* kScopePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Dorv bridge scope</title></head><body>
<iframe id="same" src="/frame.html"></iframe>
<iframe id="scriptless" sandbox="allow-same-origin" srcdoc="<script>
  parent.__DORV_BRIDGE__.invoke('report', { what: 'scriptless-frame-ran', value: 1 });
</script>"></iframe>
<script>
  const B = window.__DORV_BRIDGE__;
  const report = (what, value) => B.invoke('report', { what, value: value === undefined ? null : value });
  window.addEventListener('message', (e) => { if (e.data && e.data.frame) report('frame', e.data.frame); });
  B.listen('test:ping', (p) => report('test:ping', p));
  B.listen('test:navigate', (kind) => {
    if (kind === 'data') location.href = 'data:text/html,<title>data page</title>';
    if (kind === 'blob')
      location.href = URL.createObjectURL(new Blob(['<title>blob page</title>'], { type: 'text/html' }));
    if (kind === 'download') {  // an attachment saved from a blob: the one blob navigation that must work
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['attachment'], { type: 'text/plain' }));
      a.download = 'note.txt';
      document.body.appendChild(a);
      a.click();
    }
  });
  B.invoke('plugin:notification|notify', { options: { title: 'Dorv', body: '<b>Bold</b> & <a href="x">link</a>' } })
    .then(() => report('notified'), (e) => report('notify-error', e));
  report('ready', location.href);
</script></body></html>)HTML";

// A same-origin frame with scripts: it has no bridge of its own, and its direct posts to the native
// handler are refused (it cannot know the nonce).
const char* kSameOriginFrame = R"HTML(<!doctype html><html><body><script>
  const r = { ownBridge: typeof window.__DORV_BRIDGE__ };
  const h = window.webkit.messageHandlers.dorv;
  h.postMessage(JSON.stringify({ nonce: '0'.repeat(64), cmd: 'report', args: { what: 'frame-call', value: 1 } }))
    .then((v) => { r.reply = v; parent.postMessage({ frame: r }, '*'); },
          (e) => { r.reply = String(e); parent.postMessage({ frame: r }, '*'); });
</script></body></html>)HTML";

using window_test::NotificationDaemon;
using window_test::PageServer;
using window_test::Reports;
using window_test::spin_for;
using window_test::spin_until;

class BridgeScope : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window_test::prepare_window_environment(runtime_dir_)) GTEST_SKIP() << window_test::kNeedsDisplay;
  }

  std::size_t count(const std::string& what) const { return reports_.count(what); }
  json first(const std::string& what) const { return reports_.first(what).value_or(json()); }

  GtkShellOptions options(std::function<Result<void, std::string>(platform::Shell&, DesktopHost&)> scenario) {
    GtkShellOptions o;
    o.data_dir = data_dir_.path();
    o.setup = std::move(scenario);
    o.on_fatal = [](const std::string& text) { ADD_FAILURE() << text; };
    o.url_opener = [](const std::string&) -> Result<void, std::string> { return {}; };
    o.invoke_handler = [this](platform::Shell&, commands::Invocation inv) {
      const json& args = std::get<json>(inv.payload);
      if (inv.command == "report") reports_.add(args.value("what", ""), args.value("value", json()));
      inv.resolve(nlohmann::ordered_json(nullptr));
    };
    return o;
  }

  dorv::testing::TempDir runtime_dir_;
  dorv::testing::TempDir data_dir_;
  PageServer server_{{{"/app", kScopePage}, {"/frame.html", kSameOriginFrame}}};
  Reports reports_;
};

TEST_F(BridgeScope, OnlyOurOriginsGetTheBridgeAndItsEvents) {
  NotificationDaemon daemon(data_dir_.path() / "notifications.log");
  ASSERT_TRUE(daemon.wait_ready());
  GtkShell* gshell = nullptr;
  auto opts = options([&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    MainWindowSpec spec;
    spec.url = server_.origin() + "/app";
    EXPECT_TRUE(host.create_main_window(spec).ok());
    EXPECT_TRUE(spin_until([&] { return count("ready") == 1 && count("frame") == 1 && count("notified") == 1; }));

    // The same-origin frame has no bridge of its own and cannot post without the nonce; the
    // script-less frame (the mail frames' form) never runs its script at all.
    EXPECT_EQ(first("frame")["ownBridge"], "undefined");
    EXPECT_EQ(first("frame")["reply"], R"({"ok":false,"error":"refused"})");
    EXPECT_EQ(count("frame-call"), 0u);
    EXPECT_EQ(count("scriptless-frame-ran"), 0u);

    // The page's notification reaches the notification server escaped, as the program's own are.
    EXPECT_TRUE(spin_until([&] { return daemon.log_text().find("Notify") != std::string::npos; }, 5000));
    std::string log = daemon.log_text();
    EXPECT_NE(log.find("&lt;b&gt;Bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;link&lt;/a&gt;"), std::string::npos) << log;
    EXPECT_EQ(log.find("<b>"), std::string::npos) << log;

    // The main window never shows a data: or blob: document: the page stays (or comes back).
    for (const char* kind : {"data", "blob"}) {
      SCOPED_TRACE(kind);
      (void)shell.emit("test:navigate", json(kind));
      spin_for(1500);
      EXPECT_TRUE(spin_until([&] {
        const char* uri = webkit_web_view_get_uri(gshell->webview());
        return uri && std::string(uri).starts_with(server_.origin());
      }, 5000)) << webkit_web_view_get_uri(gshell->webview());
    }
    EXPECT_TRUE(spin_until([&] {
      const char* title = webkit_web_view_get_title(gshell->webview());
      return title && std::string(title) == "Dorv bridge scope";
    }, 5000));

    // A blob link with `download` is a download, not a document: it still starts.
    int downloads = 0;
    g_signal_connect(webkit_web_view_get_context(gshell->webview()), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer counter) {
                       ++*static_cast<int*>(counter);
                       webkit_download_cancel(download);
                     }),
                     &downloads);
    (void)shell.emit("test:navigate", json("download"));
    EXPECT_TRUE(spin_until([&] { return downloads == 1; }, 10000));
    spin_for(500);
    EXPECT_TRUE(std::string(webkit_web_view_get_uri(gshell->webview())).starts_with(server_.origin()));

    // Events reach our page ...
    (void)shell.emit("test:ping", json{{"n", 1}});
    EXPECT_TRUE(spin_until([&] { return count("test:ping") == 1; }));

    // ... but a document of another origin gets neither the bridge nor the events, even one that
    // defines the entry point itself.
    webkit_web_view_load_html(gshell->webview(),
                              "<script>document.title = 'bridge:' + typeof window.__DORV_BRIDGE__;"
                              "window.__DORV_EVENT__ = (n) => { document.title = 'event:' + n; };</script>",
                              nullptr);
    EXPECT_TRUE(spin_until([&] {
      const char* title = webkit_web_view_get_title(gshell->webview());
      return title && std::string(title).starts_with("bridge:");
    }));
    EXPECT_STREQ(webkit_web_view_get_title(gshell->webview()), "bridge:undefined");
    (void)shell.emit("test:ping", json{{"n", 2}});
    spin_for(1000);
    EXPECT_STREQ(webkit_web_view_get_title(gshell->webview()), "bridge:undefined");

    shell.request_exit(0);
    return {};
  });
  auto app = make_gtk_shell(std::move(opts));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
}

// A failing random source refuses the window's token instead of spinning for ever or using zeros.
TEST(BridgeNonce, AFailingRandomSourceIsAnErrorNotALoop) {
  auto failed = new_bridge_nonce_from([](std::span<std::uint8_t>) -> Result<void, std::string> {
    return make_err(std::string("getrandom: Function not implemented; /dev/urandom: No such file or directory"));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("getrandom"), std::string::npos);

  auto made = new_bridge_nonce();
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*made, new_bridge_nonce().value());
}

}  // namespace
}  // namespace dorv::desktop::gtk
