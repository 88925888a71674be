// Window, tray and menu events against FakeShell and a recording desktop.

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "desktop/menu.h"
#include "platform/runtime.h"
#include "support/fake_shell.h"
#include "sync/sync_state.h"
#include "desktop/tray.h"

namespace dorv::desktop {
namespace {

using nlohmann::json;

// Records what the handlers ask of the window, menu and tray.
class FakeDesktop : public DesktopHost {
 public:
  // The fields down to loopback are answers a test sets before it calls a handler; calls, created
  // and trays are what the handler did, read afterwards.
  bool exists = true;
  bool tray = true;  // a StatusNotifierWatcher runs
  std::optional<WindowState> geometry = WindowState{10, 20, 1200, 800, false};
  double scale = 1.0;
  std::optional<std::string> loopback = "http://127.0.0.1:14200/app";
  // Window operations in the order they were asked for. Queries such as tray_is_shown and the
  // creation of a tray leave no entry, so a test can compare the whole list exactly.
  std::vector<std::string> calls;
  std::vector<MainWindowSpec> created;
  std::vector<TraySpec> trays;

  bool main_window_exists() override { return exists; }
  // A missing window has no geometry, even when the field still holds one.
  std::optional<WindowState> main_window_geometry() override { return exists ? geometry : std::nullopt; }
  double scale_factor() override { return scale; }
  void hide_main_window() override { calls.push_back("hide"); }
  bool tray_is_shown() override { return tray; }
  void minimize_main_window() override { calls.push_back("minimize"); }
  void show_main_window_only() override { calls.push_back("show"); }
  void unminimize_main_window() override { calls.push_back("unminimize"); }
  void focus_main_window() override { calls.push_back("focus"); }
  void maximize_main_window() override { calls.push_back("maximize"); }
  // Setting exists makes a later event in the same test find the new window and show it instead of
  // creating a second one.
  Result<void, std::string> create_main_window(const MainWindowSpec& spec) override {
    calls.push_back("create");
    created.push_back(spec);
    exists = true;
    return {};
  }
  std::optional<std::string> loopback_app_url() override { return loopback; }
  std::string asset_app_url() override { return "dorv-asset://localhost/app"; }
  // The spec is kept with its on_menu_item callback, so a test can choose a tray entry by calling
  // it.
  Result<void, std::string> create_tray(const TraySpec& spec) override {
    trays.push_back(spec);
    return {};
  }
  void subscribe_deep_links(std::function<void(const std::string&)>) override {}
};

// An empty database: no migrations run here, so a test that needs a table has to create it first.
// The handlers find the database only after the test passes it to shell.states().manage.
std::shared_ptr<db::DbState> memory_db() {
  auto conn = db::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  return std::make_shared<db::DbState>(std::move(conn).value());
}

// Keeps the order of emission and any repeats, so comparing with a full list also catches an extra
// event.
std::vector<std::string> names(const testing::FakeShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.emitted()) out.push_back(e.name);
  return out;
}

TEST(MenuEvents, TableOfItems) {
  struct Case {
    const char* id;
    std::vector<std::string> events;
    // {0} is one exit request with code 0, while {} means that no exit was requested.
    std::vector<std::optional<int>> exits;
    std::vector<std::string> window_calls;
  } cases[] = {
      {"file_new_message", {"menu:new-message"}, {}, {}},
      {"file_quit", {}, {0}, {}},
      {"view_refresh", {"menu:refresh"}, {}, {}},
      {"view_settings", {"menu:open-settings"}, {}, {}},
      {"help_about", {"menu:about"}, {}, {"show", "focus"}},  // not unminimized
      {"something_else", {}, {}, {}},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    FakeDesktop desktop;
    on_menu_event(shell, desktop, c.id);
    EXPECT_EQ(names(shell), c.events) << c.id;
    EXPECT_EQ(shell.exit_requests(), c.exits) << c.id;
    EXPECT_EQ(desktop.calls, c.window_calls) << c.id;
    // Menu events carry a JSON null: the page acts on the name alone.
    for (const auto& e : shell.emitted()) EXPECT_EQ(e.payload, json(nullptr)) << c.id;
  }
  // About while the window is gone still tells the page.
  testing::FakeShell shell;
  FakeDesktop desktop;
  // The menu's About does not create a window when there is none; the tray's About does, as the
  // TrayEvents table shows.
  desktop.exists = false;
  on_menu_event(shell, desktop, "help_about");
  EXPECT_EQ(names(shell), std::vector<std::string>{"menu:about"});
  EXPECT_TRUE(desktop.calls.empty());
}

TEST(MenuEvents, MenuLayoutAndAccelerators) {
  auto menu = app_menu();
  // ASSERT stops the test here on a wrong count, since the lines below index up to menu[3]. They
  // address entries by position, so an entry inserted above one of them shifts what they check.
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "File");
  EXPECT_EQ(menu[0].entries[0].accelerator, "CmdOrCtrl+N");
  EXPECT_EQ(menu[0].entries[2].accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(menu[1].entries.size(), 8u);
  EXPECT_EQ(menu[2].entries[1].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu[3].entries[0].label, "About Dorv");
  EXPECT_TRUE(menu[3].entries[0].accelerator.empty());
}

TEST(TrayEvents, TableOfItems) {
  struct Case {
    // An id appears twice when its result depends on the window: an existing one is shown,
    // unminimized and focused, a missing one is created. The about rows expect app:navigate in
    // both cases.
    const char* id;
    bool window_exists;
    std::vector<std::string> events;
    std::vector<std::string> window_calls;
    bool cancelled;
    std::vector<std::optional<int>> exits;
  } cases[] = {
      {"open", true, {}, {"show", "unminimize", "focus"}, false, {}},
      {"open", false, {}, {"create"}, false, {}},
      {"mark_read", true, {"sync:messages-read"}, {}, false, {}},
      {"about", true, {"app:navigate"}, {"show", "unminimize", "focus"}, false, {}},
      {"about", false, {"app:navigate"}, {"create"}, false, {}},
      {"quit", true, {}, {}, true, {0}},
      {"nonsense", true, {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    FakeDesktop desktop;
    desktop.exists = c.window_exists;
    // A new token for each row, so the cancellation by "quit" cannot show up in the row after it.
    platform::CancellationToken token;
    on_tray_menu_event(shell, desktop, c.id, token);
    // The event need not be out when the handler returns, so the test waits for the last expected
    // one before it compares the full list. Rows without events have nothing to wait for.
    if (!c.events.empty()) {
      EXPECT_TRUE(shell.wait_for_event(c.events.back())) << c.id;
    }
    EXPECT_EQ(names(shell), c.events) << c.id;
    EXPECT_EQ(desktop.calls, c.window_calls) << c.id;
    EXPECT_EQ(token.is_cancelled(), c.cancelled) << c.id;
    EXPECT_EQ(shell.exit_requests(), c.exits) << c.id;
  }
  testing::FakeShell shell;
  FakeDesktop desktop;
  platform::CancellationToken token;
  // A tooltip other than the default, so that its return to "Dorv" after mark_read is visible.
  shell.set_tray_tooltip("3 unread");
  on_tray_menu_event(shell, desktop, "mark_read", token);
  ASSERT_TRUE(shell.wait_for_event("sync:messages-read"));
  EXPECT_EQ(shell.tray_tooltip(), "Dorv");
  EXPECT_EQ(shell.emitted_payloads("sync:messages-read"), (std::vector<json>{json{{"count", 0}}}));  // no database
  on_tray_menu_event(shell, desktop, "about", token);
  // The payload is the bare path as a JSON string, not an object like the count above.
  EXPECT_EQ(shell.emitted_payloads("app:navigate"), std::vector<json>{json("/app/about")});
}

TEST(TrayMenu, MarkAllReadMarksEveryUnreadUndeletedMessageAndReportsTheCount) {
  testing::FakeShell shell;
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  // The migrations create the messages table that the insert below needs.
  ASSERT_TRUE(db::run_migrations(conn.value()).ok());
  auto db = std::make_shared<db::DbState>(std::move(conn).value());
  shell.states().manage(db);
  {
    // The guard lives only in this block. The handler works on the same database, so the lock has
    // to be released before the menu event below.
    auto guard = db->lock();
    ASSERT_TRUE(guard.ok());
    // Three unread (one of them archived), one already read, one unread but deleted.
    ASSERT_TRUE(guard.value()
                    .connection()
                    .execute_batch(
                        "INSERT INTO messages (id, type, account_email, from_email, date, created_at, is_read, "
                        "is_archived, is_deleted) VALUES ('a', 'regular', 'me@x', 'f@x', 1, 1, 0, 0, 0), "
                        "('b', 'regular', 'me@x', 'f@x', 2, 2, 0, 1, 0), ('c', 'regular', 'me@x', 'f@x', 3, 3, 0, 0, 0), "
                        "('d', 'regular', 'me@x', 'f@x', 4, 4, 1, 0, 0), ('e', 'regular', 'me@x', 'f@x', 5, 5, 0, 0, 1);")
                    .ok());
  }
  FakeDesktop desktop;
  platform::CancellationToken token;
  on_tray_menu_event(shell, desktop, "mark_read", token);
  // Waiting for the event also orders the test: it reports the count of marked messages, so the
  // query below runs after the update and not beside it.
  ASSERT_TRUE(shell.wait_for_event("sync:messages-read"));
  EXPECT_EQ(shell.emitted_payloads("sync:messages-read"), (std::vector<json>{json{{"count", 3}}}));
  auto guard = db->lock();
  ASSERT_TRUE(guard.ok());
  // group_concat folds the unread ids into one row, so a single step is enough. Had 'b' been
  // skipped for being archived, the text would hold both b and e. The statement is declared after
  // the guard and is therefore destroyed before the lock is released.
  auto stmt = guard.value().connection().prepare("SELECT group_concat(id, ',') FROM messages WHERE is_read = 0");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->step().ok());
  EXPECT_EQ(stmt->get_text(0).value(), "e");  // only the deleted one stays unread
}

TEST(TrayIcon, BuiltWithIdTooltipAndMenuWhoseQuitCancelsThePoller) {
  testing::FakeShell shell;
  FakeDesktop desktop;
  platform::CancellationToken token;
  ASSERT_TRUE(build_tray_icon(shell, desktop, token).ok());
  ASSERT_EQ(desktop.trays.size(), 1u);
  const auto& tray = desktop.trays[0];
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Dorv");
  std::vector<std::string> labels;
  // Separators are written as "-" so that their place among the labels is checked too.
  for (const auto& e : tray.entries) labels.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Dorv", "Mark all read", "About Dorv", "-", "Quit"}));
  // Calls the callback stored in the spec, as a click on the entry would. The test's own token
  // must end up cancelled, which shows that the callback acts on the token given to
  // build_tray_icon.
  tray.on_menu_item("quit");
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(shell.exit_requests(), std::vector<std::optional<int>>{0});
}

TEST(WindowEvents, CloseSavesGeometryHidesAndNotifiesOncePerRun) {
  testing::FakeShell shell;
  auto db = memory_db();
  shell.states().manage(db);
  FakeDesktop desktop;
  // A negative x is a normal position on a monitor left of the primary one, so the sign has to
  // survive saving.
  desktop.geometry = WindowState{-1920, 40, 1400, 900, true};
  // The memory of having shown the notice belongs to this object, so a second WindowEvents stands
  // for a new run of the program.
  WindowEvents events;
  events.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  events.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"hide", "hide"}));
  ASSERT_EQ(shell.notifications().size(), 1u);
  EXPECT_EQ(shell.notifications()[0].title, "Dorv");
  EXPECT_EQ(shell.notifications()[0].body,
            "Dorv is still running in the background. Right-click the tray icon to quit.");
  // The same key from which show_main_window restores the geometry.
  auto saved = sync::kv_get(*db, "window_state");
  ASSERT_TRUE(saved.ok());
  // Compared as text, which fixes the key order and the absence of spaces, although
  // parse_window_state accepts other orders and spacing.
  EXPECT_EQ(*saved, R"({"x":-1920,"y":40,"width":1400,"height":900,"maximized":true})");

  // A new run shows the notice again; a failing notification is not retried.
  WindowEvents next_run;
  shell.fail_notifications("no daemon");
  next_run.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  // Notifications work again before the second close, so a retry would succeed and be counted. The
  // one notice expected below is the first run's, recorded by the same shell: a failed attempt
  // uses up the run's notice.
  shell.fail_notifications(std::nullopt);
  next_run.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  EXPECT_EQ(shell.notifications().size(), 1u);
}

TEST(WindowEvents, WithoutATrayCloseMinimizesAndTheNoticeSaysSo) {
  testing::FakeShell shell;
  FakeDesktop desktop;
  // This test manages no database, so it also covers a close whose geometry has nowhere to be
  // saved.
  desktop.tray = false;
  WindowEvents events;
  events.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  desktop.tray = true;  // a tray host that starts later is used from then on
  events.on_main_window_event(shell, desktop, WindowEvents::Event::CloseRequested);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"minimize", "hide"}));
  // The second close hides the window but adds no notice with the tray wording: one notice per
  // run, whichever way the window goes.
  ASSERT_EQ(shell.notifications().size(), 1u);
  EXPECT_EQ(shell.notifications()[0].body,
            "Dorv is still running. This desktop shows no tray icon, so closing the window minimizes it; choose "
            "Quit in the File menu to quit.");
}

TEST(WindowEvents, FocusWakesThePollerOnce) {
  testing::FakeShell shell;
  FakeDesktop desktop;
  WindowEvents events;
  events.on_main_window_event(shell, desktop, WindowEvents::Event::FocusGained);  // no trigger: nothing
  auto trigger = std::make_shared<platform::SyncTrigger>();
  shell.states().manage(trigger);
  // Never cancelled, so the waits below can end only by a notification or by their timeout of
  // zero.
  platform::CancellationToken never;
  for (int i = 0; i < 3; ++i) events.on_main_window_event(shell, desktop, WindowEvents::Event::FocusGained);
  // Three focus events leave one pending wake: the first wait takes it and the second finds
  // nothing, so quick focus changes do not queue up several syncs.
  EXPECT_EQ(trigger->wait(std::chrono::milliseconds(0), never), platform::SyncTrigger::Wake::Notified);
  EXPECT_EQ(trigger->wait(std::chrono::milliseconds(0), never), platform::SyncTrigger::Wake::TimedOut);
}

// Objects may have their keys in any order and unknown keys besides, while arrays go by position
// and need exactly five values. The overflow rows lie one past the limit: 2147483648 is one more
// than a signed 32-bit x can hold, 4294967296 one more than an unsigned 32-bit width.
TEST(WindowState, ParsesObjectAndArrayFormsStrictly) {
  const WindowState s{-5, 7, 1024, 768, true};
  struct Case {
    const char* text;
    std::optional<WindowState> expected;
  } cases[] = {
      {R"({"x":-5,"y":7,"width":1024,"height":768,"maximized":true})", s},
      {R"( {"maximized":true,"height":768,"width":1024,"y":7,"x":-5,"extra":[1]} )", s},
      {R"([-5,7,1024,768,true])", s},
      {R"({"x":-5,"y":7,"width":1024,"height":768})", std::nullopt},                           // missing
      {R"({"x":-5,"x":-5,"y":7,"width":1024,"height":768,"maximized":true})", std::nullopt},    // repeated
      {R"({"x":-5,"y":7,"width":-1,"height":768,"maximized":true})", std::nullopt},             // negative width
      {R"({"x":2147483648,"y":7,"width":1,"height":768,"maximized":true})", std::nullopt},      // i32 overflow
      {R"({"x":-5,"y":7,"width":4294967296,"height":768,"maximized":true})", std::nullopt},     // u32 overflow
      {R"({"x":1.5,"y":7,"width":1,"height":768,"maximized":true})", std::nullopt},             // not an integer
      {R"({"x":-5,"y":7,"width":1,"height":768,"maximized":1})", std::nullopt},                 // not a boolean
      {R"([-5,7,1024,768])", std::nullopt},
      {R"([-5,7,1024,768,true] x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.expected) << c.text;
  // What the program writes, it must be able to read back.
  EXPECT_EQ(parse_window_state(window_state_json(s)), s);
}

TEST(ShowMainWindow, RecreatesFromSavedGeometryInLogicalPixels) {
  struct Case {
    // The stored text is in physical pixels and the fields from width on are the expected window.
    // At scale 2.0, 2800x1800 at (200, 100) becomes 1400x900 at (100, 50). Missing or incomplete
    // text gives 1200x800 with no position, leaving the placement open.
    std::optional<std::string> stored;
    double scale;
    bool loopback;
    int width, height;
    std::optional<std::pair<int, int>> position;
    bool maximized;
    std::string url;
  } cases[] = {
      {std::nullopt, 1.0, true, 1200, 800, std::nullopt, false, "http://127.0.0.1:14200/app"},
      {R"({"x":100,"y":50,"width":1400,"height":900,"maximized":false})", 1.0, true, 1400, 900,
       std::pair{100, 50}, false, "http://127.0.0.1:14200/app"},
      {R"({"x":200,"y":100,"width":2800,"height":1800,"maximized":true})", 2.0, true, 1400, 900,
       std::pair{100, 50}, true, "http://127.0.0.1:14200/app"},
      {R"({"x":1,"y":2,"width":3})", 1.0, false, 1200, 800, std::nullopt, false, "dorv-asset://localhost/app"},
  };
  for (const auto& c : cases) {
    testing::FakeShell shell;
    auto db = memory_db();
    shell.states().manage(db);
    // kv_set needs its table, which memory_db does not create. The row with nothing stored skips
    // both steps.
    if (c.stored) {
      ASSERT_TRUE(db::ensure_sync_kv_table(*db).ok());
      ASSERT_TRUE(sync::kv_set(*db, "window_state", *c.stored).ok());
    }
    FakeDesktop desktop;
    desktop.exists = false;
    desktop.scale = c.scale;
    // Without a loopback address the window has to load the asset address instead.
    if (!c.loopback) desktop.loopback.reset();
    show_main_window(shell, desktop);
    ASSERT_EQ(desktop.created.size(), 1u);
    const auto& spec = desktop.created[0];
    EXPECT_EQ(spec.url, c.url);
    EXPECT_EQ(spec.width, c.width);
    EXPECT_EQ(spec.height, c.height);
    EXPECT_EQ(spec.position, c.position);
    EXPECT_EQ(spec.min_width, 900);
    EXPECT_EQ(spec.min_height, 600);
    EXPECT_TRUE(spec.menu.empty());  // a re-created window has no menu bar
    // Maximizing has to come last, after the window exists. The comparison works both ways: a row
    // that is not maximized must end with some other call. The list is not empty here, because
    // creating the window added "create".
    EXPECT_EQ(desktop.calls.back() == "maximize", c.maximized);
  }
}

TEST(SecondInstance, ShowsAnExistingWindowAndNeverRecreatesOne) {
  FakeDesktop desktop;
  on_second_instance(desktop, {"dorv"}, "/");
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  FakeDesktop gone;
  gone.exists = false;
  // Unlike the tray's "open", a second start does nothing when the window is gone.
  on_second_instance(gone, {}, "/");
  EXPECT_TRUE(gone.calls.empty());
}

TEST(EmitTextEvent, InvalidNameEmitsNothing) {
  testing::FakeShell shell;
  // A space or a dot in the name makes the call fail, and the error is returned before anything
  // reaches the page. The colon in the valid name below is accepted.
  EXPECT_FALSE(emit_text_event(shell, "app navigate", "/x").ok());
  EXPECT_FALSE(emit_text_event(shell, "app.navigate", "/x").ok());
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_TRUE(emit_text_event(shell, "app:navigate", "/app/about").ok());
  EXPECT_EQ(shell.emitted_payloads("app:navigate"), std::vector<json>{json("/app/about")});
}

}  // namespace
}  // namespace dorv::desktop
