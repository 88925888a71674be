/*
 * Sends events through FakeShell and checks who hears them, then checks the fake's own main-thread
 * queue and credential store. An emit calls the native listeners and is recorded in emitted(),
 * while a dispatch with the page as origin does neither. Each test builds its own shell, so
 * listeners and stored values do not carry over.
 */
#include "platform/event_bus.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

using dorv::platform::EventOrigin;
using dorv::testing::FakeShell;
using nlohmann::json;

TEST(EventBus, NativeEmitReachesPageAndNativeListenersPageEmitOnlyThePage) {
  FakeShell shell;
  std::vector<json> heard;
  shell.listen("oauth:complete", [&](const json& p) { heard.push_back(p); });

  ASSERT_TRUE(shell.emit("oauth:complete", json{{"provider", "gmail"}}).ok());
  // What the page emits goes through the bus with the page as origin: native listeners never see it.
  shell.events().dispatch("oauth:complete", json{{"provider", "forged"}}, EventOrigin::Page);

  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["provider"], "gmail");
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].name, "oauth:complete");
}

TEST(EventBus, InvalidNamesAreRefusedAndReachNobody) {
  FakeShell shell;
  int heard = 0;
  // Listening under a refused name does no harm; the counter shows that the refused emit does not
  // get through to it.
  shell.listen("bad name", [&](const json&) { ++heard; });
  for (const char* name : {"", "bad name", "sync:new\"messages", "ünicode"})
    EXPECT_FALSE(shell.emit(name, json::object()).ok()) << name;
  // Colons, slashes and hyphens are allowed, and this emit is the one entry recorded below.
  EXPECT_TRUE(shell.emit("deep-link://new-url", json::array()).ok());
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(shell.emitted().size(), 1u);
}

TEST(EventBus, ListenerMayUnlistenItselfWhileBeingCalled) {
  FakeShell shell;
  int calls = 0;
  // Declared before listen() so that the lambda can capture it by reference; the real id is in
  // place before the first emit.
  dorv::platform::ListenerId id = 0;
  id = shell.listen("menu:refresh", [&](const json&) {
    ++calls;
    shell.unlisten(id);
  });
  ASSERT_TRUE(shell.emit("menu:refresh", nullptr).ok());
  ASSERT_TRUE(shell.emit("menu:refresh", nullptr).ok());
  EXPECT_EQ(calls, 1);
}

TEST(FakeShell, QueuedMainThreadRunsOnlyWhenDrainedInOrder) {
  FakeShell shell(FakeShell::MainThread::Queued);
  std::vector<int> order;
  // This task queues 3 while it runs, and 3 goes behind 2, which is already waiting.
  shell.run_on_main([&] {
    order.push_back(1);
    shell.run_on_main([&] { order.push_back(3); });
  });
  shell.run_on_main([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  // The drain also runs and counts the task added during it: two at the start and one more make
  // three.
  EXPECT_EQ(shell.drain_main(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FakeShell, CredentialStoreTellsNoEntryApart) {
  FakeShell shell;
  auto& store = shell.credentials();
  EXPECT_TRUE(store.read("io.dorv.desktop", "primary-email").error().is_no_entry());
  ASSERT_TRUE(store.write("io.dorv.desktop", "primary-email", "a@b.c").ok());
  // A second write under the same names replaces the value.
  ASSERT_TRUE(store.write("io.dorv.desktop", "primary-email", "d@e.f").ok());
  EXPECT_EQ(store.read("io.dorv.desktop", "primary-email").value(), "d@e.f");
  EXPECT_TRUE(store.remove("io.dorv.desktop", "primary-email").ok());
  EXPECT_TRUE(store.remove("io.dorv.desktop", "primary-email").error().is_no_entry());
}
