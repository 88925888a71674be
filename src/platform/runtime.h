#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

namespace dorv::platform {

// A cancellation flag shared by reference count. Once cancelled it stays cancelled.
// Threads: any. Waiters wake at once when the token is cancelled.
class CancellationToken {
 public:
  struct State;

  CancellationToken();
  void cancel() const;  // a token is a handle: every copy cancels the same flag
  bool is_cancelled() const;
  // Waits until cancelled or `timeout` passed; answers true when cancelled (at once if it already was).
  bool wait_for(std::chrono::milliseconds timeout) const;

  // While it lives, cancel() also notifies `cv` (under `mu`), so a wait on another condition variable
  // can end on cancellation too: the waiter includes is_cancelled() in its predicate.
  class Watch {
   public:
    Watch(const CancellationToken& token, std::mutex& mu, std::condition_variable& cv);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    std::shared_ptr<State> state_;
    std::pair<std::mutex*, std::condition_variable*> entry_;
  };

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// The asynchronous run time: an Asio io_context served by a pool of threads (timers, sockets, tasks),
// a separate pool for short work that blocks its thread (database, PBKDF2, one HTTP request), and a
// thread of its own for each task that waits long (a sign-in waiting for the browser, a download, a
// readiness wait, the update check's interval), so that such waits never hold the threads that short
// commands need.
//
// Shutdown: shutdown() cancels shutdown_token() first, then stops the io_context and joins every
// thread; tasks still queued are dropped. Long tasks must watch shutdown_token() (every wait ends on
// it), since they are joined, not abandoned. The destructor calls shutdown().
// Threads: spawn*, shutdown_token from any thread; shutdown() from one owner thread, outside the
// run time's own threads.
class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  // Runs `task` on a thread of its own; after shutdown() began, `task` is dropped unrun.
  void spawn_long(std::function<void()> task);
  // Cancelled when the process is quitting: every long wait ends on it.
  const CancellationToken& shutdown_token() const { return shutdown_; }
  void shutdown();

 private:
  struct LongTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  CancellationToken shutdown_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  boost::asio::thread_pool blocking_;
  std::mutex long_mu_;
  std::vector<LongTask> long_tasks_;  // guarded by long_mu_; finished ones are joined on the next spawn
  bool stopped_ = false;              // guarded by long_mu_
};

// Wakes the poller. notify() wakes a waiter at once; with no waiter it is held as ONE pending
// notification that ends the next wait at once (further notifications before that wait add nothing).
// notify() never blocks and never fails. Threads: any.
class SyncTrigger {
 public:
  enum class Wake { Notified, TimedOut, Cancelled };
  SyncTrigger() = default;
  void notify();
  // Waits for the first of: a notification (pending or new), `timeout`, or `cancel` being cancelled.
  // Cancellation wins when both happened.
  Wake wait(std::chrono::milliseconds timeout, const CancellationToken& cancel);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // guarded by mu_
};

// A one-shot signal carrying a value: the first send() wins, later ones answer false.
// Threads: any.
template <class T>
class OneShot {
 public:
  bool send(T value) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_ = std::move(value);
    cv_.notify_all();
    return true;
  }
  // Waits up to `timeout`; answers the value, or nullopt on time-out.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }
  // The same, ending early (nullopt unless a value is there) when `cancel` is cancelled.
  std::optional<T> wait_for(std::chrono::milliseconds timeout, const CancellationToken& cancel) {
    CancellationToken::Watch watch(cancel, mu_, cv_);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value() || cancel.is_cancelled(); });
    return value_;
  }
  bool has_value() const {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;  // guarded by mu_
};

}  // namespace dorv::platform
