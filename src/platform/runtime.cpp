/*
 * Runs tasks on io threads, a blocking pool or a thread of their own, and provides the waits that
 * let them end early. Cancelling a token sets its flag, wakes the token's own waiters and then
 * notifies each registered condition variable. Shutdown relies on this: the token is cancelled
 * before any thread is joined, so that long tasks can return.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include <boost/asio/post.hpp>

namespace dorv::platform {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  // The work guard already exists at this point; without it run() would return at once on an empty
  // queue and the thread would end. Zero threads are raised to one.
  for (unsigned i = 0; i < std::max(1u, io_threads); ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  shutdown_.cancel();
  std::vector<LongTask> long_tasks;
  {
    std::lock_guard lock(long_mu_);
    // A second call, such as the destructor's after an explicit shutdown, ends here, so no thread
    // is joined twice.
    if (stopped_) return;
    stopped_ = true;
    // Taken out under the lock but joined without it, since a long task that calls spawn_long
    // needs long_mu_ before it can finish.
    long_tasks.swap(long_tasks_);
  }
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  // Long tasks end on the token; short blocking tasks end by themselves.
  for (auto& task : long_tasks) task.thread.join();
  // Drops what is still queued; join then waits only for the tasks already running.
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { boost::asio::post(blocking_, std::move(task)); }

void Runtime::spawn_long(std::function<void()> task) {
  std::vector<LongTask> finished;
  std::lock_guard lock(long_mu_);
  if (stopped_) return;
  // Running tasks move to the front and finished ones to the back, from where they are taken out
  // and joined.
  auto keep = std::partition(long_tasks_.begin(), long_tasks_.end(), [](const LongTask& t) { return !t.done->load(); });
  std::move(keep, long_tasks_.end(), std::back_inserter(finished));
  long_tasks_.erase(keep, long_tasks_.end());
  // Shared with the thread, because the LongTask itself moves about inside the vector.
  auto done = std::make_shared<std::atomic<bool>>(false);
  long_tasks_.push_back(LongTask{std::thread([task = std::move(task), done]() mutable {
                                   task();
                                   task = nullptr;  // what the task holds goes before the thread counts as done
                                   done->store(true);
                                 }),
                                 done});
  for (auto& t : finished) t.thread.join();  // they have returned from their task: the join is immediate
}

// Waiters of a token register their condition variable here, so cancel() reaches SyncTrigger waits too.
struct CancellationToken::State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
  std::vector<std::pair<std::mutex*, std::condition_variable*>> watchers;  // guarded by mu
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::pair<std::mutex*, std::condition_variable*>> watchers;
  {
    std::lock_guard lock(state_->mu);
    // Set under mu, so a wait_for between its check and its sleep cannot miss the wake-up.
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

CancellationToken::Watch::Watch(const CancellationToken& token, std::mutex& mu, std::condition_variable& cv)
    : state_(token.state()), entry_(&mu, &cv) {
  std::lock_guard lock(state_->mu);
  state_->watchers.push_back(entry_);
}

CancellationToken::Watch::~Watch() {
  std::lock_guard lock(state_->mu);
  auto& w = state_->watchers;
  // Removes one entry only: two watches on the same pair register it twice, and each takes out
  // one.
  w.erase(std::find(w.begin(), w.end(), entry_));
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled.load(); });
}

void SyncTrigger::notify() {
  {
    std::lock_guard lock(mu_);
    // A flag, not a counter: three notifications before a wait end that one wait and leave nothing
    // for the next.
    pending_ = true;
  }
  cv_.notify_one();
}

SyncTrigger::Wake SyncTrigger::wait(std::chrono::milliseconds timeout, const CancellationToken& cancel) {
  // Registering and unregistering happen outside mu_, so this method never holds the two mutexes
  // together; the predicate can read the cancelled flag without token.mu because it is atomic.
  auto& token = *cancel.state();
  {
    std::lock_guard lock(token.mu);
    token.watchers.emplace_back(&mu_, &cv_);
  }
  Wake wake;
  {
    std::unique_lock lock(mu_);
    bool woke = cv_.wait_for(lock, timeout, [&] { return pending_ || token.cancelled.load(); });
    // Checked first so that cancellation wins. pending_ is not cleared here, so a notification
    // that came as well stays for a later wait.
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
