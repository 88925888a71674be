#pragma once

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

// The asynchronous run time: an Asio io_context served by a pool of threads (timers, sockets, tasks),
// plus a separate pool for work that blocks its thread (database, PBKDF2, blocking HTTP).
// Threads: spawn/spawn_blocking from any thread. The destructor stops the pool and joins every thread;
// tasks still queued are dropped.
class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  boost::asio::thread_pool blocking_;
};

// A cancellation flag shared by reference count. Once cancelled it stays cancelled.
// Threads: any. Waiters wake at once when the token is cancelled.
class CancellationToken {
 public:
  CancellationToken();
  void cancel();
  bool is_cancelled() const;
  // Waits until cancelled or `timeout` passed; answers true when cancelled (at once if it already was).
  bool wait_for(std::chrono::milliseconds timeout) const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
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
