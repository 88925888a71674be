/*
 * Plays the desktop for product code under test: a command goes in through
 * commands::route_invocation, and its answer returns through a callback, which call() turns into a
 * blocking wait with a deadline. What the command asks of the desktop meanwhile lands in members
 * guarded by one mutex. Readers return copies, so a test can inspect them while other threads keep
 * recording. That mutex is not recursive, so tasks and answer callbacks run without it and may
 * call back into the shell.
 */
#include "support/fake_shell.h"

#include <future>
#include <utility>

#include "commands/mod.h"

namespace dorv::testing {
namespace {

bool has_openable_scheme(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) same = false;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

FakeShell::FakeShell(MainThread main)
    : main_mode_(main),
      credentials_(std::make_unique<platform::MemoryCredentialStore>()),
      runtime_(std::make_unique<platform::Runtime>(2, 2)) {}

FakeShell::~FakeShell() {
  // Done in the destructor body, while virtual calls from a command still running reach this
  // class's overrides and its members are alive.
  commands::stop_command_thread(*this);
  runtime_->shutdown();  // while runtime() still answers: tasks that end now may read its token
  runtime_.reset();
}

void FakeShell::call_async(std::string name, std::variant<nlohmann::json, std::vector<std::uint8_t>> payload,
                           std::function<void(Result<nlohmann::ordered_json, std::string>)> on_answer) {
  // JSON text a command wrote itself is parsed, so that tests look into every answer alike.
  auto resolve = [on_answer = std::move(on_answer)](commands::Reply reply) { on_answer(std::move(reply).to_value()); };
  commands::route_invocation(*this, commands::Invocation{std::move(name), std::move(payload), std::move(resolve)});
}

std::optional<Result<nlohmann::ordered_json, std::string>> FakeShell::call(std::string name, nlohmann::json payload,
                                                                          std::chrono::milliseconds timeout) {
  using Answer = Result<nlohmann::ordered_json, std::string>;
  // Shared because std::function needs a copyable callable and a promise can only be moved. It
  // also lets an answer arriving after the timeout land in live state that nobody reads.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  call_async(std::move(name), std::move(payload), [promise](Answer answer) { promise->set_value(std::move(answer)); });
  // A timeout does not cancel the command. In Queued mode this wait drains nothing, so an answer
  // that depends on a main-thread task needs another thread to call drain_main().
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void FakeShell::run_on_main(std::function<void()> task) {
  if (main_mode_ == MainThread::Inline) {
    task();
    return;
  }
  std::lock_guard lock(mu_);
  main_queue_.push_back(std::move(task));
}

std::size_t FakeShell::drain_main() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      // Taking the whole queue lets tasks run unlocked and queue more. If the first of two tasks
      // queues a third, the rounds run 2 and 1, and the result is 3. A task that always queues
      // itself again would keep this loop going forever.
      batch.swap(main_queue_);
    }
    if (batch.empty()) return ran;
    for (auto& task : batch) {
      task();
      ++ran;
    }
  }
}

void FakeShell::deliver_to_page(std::string_view name, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mu_);
    emitted_.push_back({std::string(name), payload});
  }
  // Wakes all waiters, since each may be waiting for a different name or count.
  changed_.notify_all();
}

Result<void, std::string> FakeShell::show_notification(std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  // A failed notification is not recorded.
  if (notification_error_) return make_err(*notification_error_);
  notifications_.push_back({std::string(title), std::string(body)});
  return {};
}

bool FakeShell::is_main_window_visible() {
  std::lock_guard lock(mu_);
  return window_visible_;
}

void FakeShell::show_main_window() {
  std::lock_guard lock(mu_);
  window_visible_ = true;
  ++show_window_calls_;
}

void FakeShell::set_tray_tooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  tray_tooltip_ = std::string(text);
}

Result<void, std::string> FakeShell::open_url(std::string_view url) {
  if (!has_openable_scheme(url)) return make_err("refused to open an address of this kind: " + std::string(url));
  std::lock_guard lock(mu_);
  opened_urls_.emplace_back(url);
  return {};
}

void FakeShell::request_exit(std::optional<int> code) {
  std::lock_guard lock(mu_);
  exit_requests_.push_back(code);
}

Result<void, std::string> FakeShell::clear_website_data() {
  std::lock_guard lock(mu_);
  ++website_data_clears_;
  return {};
}

std::vector<EmittedEvent> FakeShell::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::vector<nlohmann::json> FakeShell::emitted_payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& e : emitted_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

bool FakeShell::wait_for_event(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts from the shell's creation, not from this call: after one event was seen, waiting for
  // the next takes a count of 2. Events already emitted satisfy it without sleeping.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& e : emitted_)
      if (e.name == name) ++seen;
    return seen >= count;
  });
}

std::vector<ShownNotification> FakeShell::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

void FakeShell::fail_notifications(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  notification_error_ = std::move(text);
}

std::optional<std::string> FakeShell::tray_tooltip() const {
  std::lock_guard lock(mu_);
  return tray_tooltip_;
}

void FakeShell::set_main_window_visible(bool visible) {
  std::lock_guard lock(mu_);
  // Leaves show_window_calls_ alone, so that counter reflects only show_main_window().
  window_visible_ = visible;
}

int FakeShell::show_main_window_calls() const {
  std::lock_guard lock(mu_);
  return show_window_calls_;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_urls_;
}

std::vector<std::optional<int>> FakeShell::exit_requests() const {
  std::lock_guard lock(mu_);
  return exit_requests_;
}

int FakeShell::website_data_clears() const {
  std::lock_guard lock(mu_);
  return website_data_clears_;
}

}  // namespace dorv::testing
