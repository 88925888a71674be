#include "headless.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace dorv {
namespace {

// Stands in where no credential store was given: every operation says it is not available.
class UnavailableCredentialStore : public platform::CredentialStore {
 public:
  Result<std::string, platform::CredentialError> read(std::string_view, std::string_view) override { return fail(); }
  Result<void, platform::CredentialError> write(std::string_view, std::string_view, std::string_view) override {
    return fail();
  }
  Result<void, platform::CredentialError> remove(std::string_view, std::string_view) override { return fail(); }

 private:
  static Err<platform::CredentialError> fail() {
    return Err{platform::CredentialError::store("secure storage is not available yet in a headless start")};
  }
};

// SIGINT and SIGTERM are blocked in every thread (the mask is inherited from here) and taken by one
// waiting thread, which turns them into Quit.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

HeadlessShell::HeadlessShell(std::unique_ptr<platform::CredentialStore> credentials)
    : credentials_(credentials ? std::move(credentials) : std::make_unique<UnavailableCredentialStore>()),
      runtime_(std::make_unique<platform::Runtime>()) {}

HeadlessShell::~HeadlessShell() { runtime_.reset(); }

void HeadlessShell::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

Result<void, std::string> HeadlessShell::show_notification(std::string_view, std::string_view) {
  return make_err(std::string("notifications are not available in a headless start"));
}

Result<void, std::string> HeadlessShell::open_url(std::string_view) {
  return make_err(std::string("opening addresses is not available in a headless start"));
}

void HeadlessShell::request_exit(std::optional<int> code) {
  {
    std::lock_guard lock(mu_);
    exit_requests_.push_back(code);
  }
  cv_.notify_all();
}

int HeadlessShell::loop(ShellHandlers& handlers) {
  handlers.setup();
  for (;;) {
    std::function<void()> task;
    std::optional<std::optional<int>> exit;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !tasks_.empty() || !exit_requests_.empty(); });
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else {
        exit = exit_requests_.front();
        exit_requests_.pop_front();
      }
    }
    if (task) {
      task();
      continue;
    }
    bool prevented = false;
    handlers.on_run_event(RunEvent{RunEvent::Kind::ExitRequested, *exit, [&] { prevented = true; }});
    if (prevented) continue;
    handlers.on_run_event(RunEvent{RunEvent::Kind::Exit, *exit, {}});
    return exit->value_or(0);
  }
}

HeadlessHost::HeadlessHost(std::unique_ptr<platform::CredentialStore> credentials) {
  sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the run time's threads exist
  shell_ = std::make_shared<HeadlessShell>(std::move(credentials));
}

HeadlessHost::~HeadlessHost() = default;

std::optional<std::filesystem::path> HeadlessHost::resource_dir() {
  // An installed program keeps its resources in ../share/dorv beside its bin folder.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto dir = exe.parent_path().parent_path() / "share" / "dorv";
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

int HeadlessHost::run_event_loop(const config::AppContext&, ShellHandlers handlers) {
  // The waiting thread lives as long as the process: it is detached and only ever asks for Quit.
  std::thread([weak = std::weak_ptr<HeadlessShell>(shell_)] {
    sigset_t set = quit_signals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (auto shell = weak.lock()) shell->request_exit(0);
    }
  }).detach();
  return shell_->loop(handlers);
}

}  // namespace dorv
