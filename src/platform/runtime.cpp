#include "platform/runtime.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/post.hpp>

namespace dorv::platform {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, io_threads); ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { boost::asio::post(blocking_, std::move(task)); }

// Waiters of a token register their condition variable here, so cancel() reaches SyncTrigger waits too.
struct CancellationToken::State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
  std::vector<std::pair<std::mutex*, std::condition_variable*>> watchers;  // guarded by mu
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() {
  std::vector<std::pair<std::mutex*, std::condition_variable*>> watchers;
  {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
    watchers = state_->watchers;
  }
  state_->cv.notify_all();
  for (auto [mu, cv] : watchers) {
    std::lock_guard lock(*mu);  // so a waiter between its check and its wait cannot miss the wake-up
    cv->notify_all();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled.load(); });
}

void SyncTrigger::notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}

SyncTrigger::Wake SyncTrigger::wait(std::chrono::milliseconds timeout, const CancellationToken& cancel) {
  auto& token = *cancel.state();
  {
    std::lock_guard lock(token.mu);
    token.watchers.emplace_back(&mu_, &cv_);
  }
  Wake wake;
  {
    std::unique_lock lock(mu_);
    bool woke = cv_.wait_for(lock, timeout, [&] { return pending_ || token.cancelled.load(); });
    if (token.cancelled.load()) {
      wake = Wake::Cancelled;
    } else if (woke) {
      pending_ = false;
      wake = Wake::Notified;
    } else {
      wake = Wake::TimedOut;
    }
  }
  {
    std::lock_guard lock(token.mu);
    auto& w = token.watchers;
    w.erase(std::find(w.begin(), w.end(), std::make_pair(&mu_, &cv_)));
  }
  return wake;
}

}  // namespace dorv::platform
