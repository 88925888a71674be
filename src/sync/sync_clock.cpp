/*
 * Backs the SyncClock interface with the steady clock, a real thread sleep and the trigger's own
 * wait, through one shared object built on the first call.
 */
#include "sync/sync_clock.h"

#include <thread>

namespace dorv::sync {
namespace {

class SystemSyncClock final : public SyncClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override {
    // A zero or negative pause returns at once, without giving up the thread.
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
  platform::SyncTrigger::Wake wait(platform::SyncTrigger& trigger, std::chrono::milliseconds timeout,
                                   const platform::CancellationToken& cancel) override {
    return trigger.wait(timeout, cancel);
  }
};

}  // namespace

SyncClock& system_sync_clock() {
  static SystemSyncClock clock;  // stateless: no mutable global state
  return clock;
}

}  // namespace dorv::sync
