#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

TEST(Runtime, LongTasksLeaveThePoolToShortWorkAndEndOnShutdown) {
  auto runtime = std::make_unique<dorv::platform::Runtime>(1, 1);
  std::atomic<int> ended_by_shutdown{0};
  for (int i = 0; i < 4; ++i)
    runtime->spawn_long([&, token = runtime->shutdown_token()] {
      if (token.wait_for(std::chrono::minutes(10))) ++ended_by_shutdown;
    });
  // The one pool thread is free for short work while four long waits are pending.
  std::promise<void> short_done;
  runtime->spawn_blocking([&] { short_done.set_value(); });
  EXPECT_EQ(short_done.get_future().wait_for(10s), std::future_status::ready);

  auto before = std::chrono::steady_clock::now();
  runtime->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // not the ten minutes they would wait
  EXPECT_EQ(ended_by_shutdown.load(), 4);
  runtime->spawn_long([&] { ++ended_by_shutdown; });  // after shutdown: dropped unrun
  runtime.reset();
  EXPECT_EQ(ended_by_shutdown.load(), 4);
}

TEST(OneShot, WaitEndsWhenTheTokenIsCancelled) {
  dorv::platform::OneShot<int> shot;
  CancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_EQ(shot.wait_for(std::chrono::minutes(10), token), std::nullopt);
  canceller.join();
  shot.send(3);
  EXPECT_EQ(shot.wait_for(10s, token), 3);  // a value that is there is still answered
}
