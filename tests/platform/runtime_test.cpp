#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using dorv::platform::CancellationToken;
using dorv::platform::SyncTrigger;

TEST(SyncTrigger, PendingNotificationEndsNextWaitOnce) {
  SyncTrigger trigger;
  CancellationToken token;
  trigger.notify();
  trigger.notify();  // a second notification before the wait adds nothing
  EXPECT_EQ(trigger.wait(5s, token), SyncTrigger::Wake::Notified);
  EXPECT_EQ(trigger.wait(10ms, token), SyncTrigger::Wake::TimedOut);
}

TEST(SyncTrigger, WakesWaiterAndCancellationWins) {
  SyncTrigger trigger;
  CancellationToken token;
  std::thread notifier([&] {
    std::this_thread::sleep_for(20ms);
    trigger.notify();
  });
  EXPECT_EQ(trigger.wait(5s, token), SyncTrigger::Wake::Notified);
  notifier.join();

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_EQ(trigger.wait(5s, token), SyncTrigger::Wake::Cancelled);
  canceller.join();
  trigger.notify();
  EXPECT_EQ(trigger.wait(5s, token), SyncTrigger::Wake::Cancelled);  // already cancelled: at once
  EXPECT_TRUE(token.wait_for(0ms));
}
