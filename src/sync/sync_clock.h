#pragma once

#include <chrono>

#include "platform/runtime.h"

namespace dorv::sync {

// Every clock reading and every wait of the poller goes through this, so tests and benchmarks run the
// loop, the back-off and the backfill's pacing without real pauses.
// Threads: the poller's thread only (an implementation may be used from one thread at a time).
class SyncClock {
 public:
  virtual ~SyncClock() = default;
  // The monotonic clock (back-off instants, the loop's timer and its sleep/wake check).
  virtual std::chrono::steady_clock::time_point now() = 0;
  // A fixed pause (the backfill's 100 ms after each chunk).
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Waits for the first of: `trigger` notified (or already pending), `timeout` passed, `cancel` cancelled.
  virtual platform::SyncTrigger::Wake wait(platform::SyncTrigger& trigger, std::chrono::milliseconds timeout,
                                           const platform::CancellationToken& cancel) = 0;
};

// The real clock: steady_clock, this_thread::sleep_for, SyncTrigger::wait. Stateless; one instance for all.
SyncClock& system_sync_clock();

}  // namespace dorv::sync
