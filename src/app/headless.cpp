#include "app/headless.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <thread>

#include "platform/resource_dir.h"

namespace dorv::app {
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

// SIGINT and SIGTERM become Quit. Libraries loaded with the program may start threads of their own
// before run() (WebKit does), so masking the signals cannot cover every thread; instead the handler,
// on whichever thread it runs, writes one byte to a pipe that a waiting thread reads.
int g_quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
  const int saved = errno;
  ssize_t ignored = ::write(g_quit_pipe[1], "q", 1);
  (void)ignored;
  errno = saved;
}

bool arm_quit_signals() {
  if (g_quit_pipe[0] < 0 && ::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  return true;
}

}  // namespace

HeadlessShell::HeadlessShell(std::unique_ptr<platform::CredentialStore> credentials)
    : credentials_(credentials ? std::move(credentials) : std::make_unique<UnavailableCredentialStore>()),
      runtime_(std::make_unique<platform::Runtime>()) {}

HeadlessShell::~HeadlessShell() {
  runtime_->shutdown();  // first, and while runtime() still answers: tasks that end now may read its token
  runtime_.reset();
}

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

int HeadlessShell::loop(desktop::ShellHandlers& handlers) {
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
    handlers.on_run_event(desktop::RunEvent{desktop::RunEvent::Kind::ExitRequested, *exit, [&] { prevented = true; }});
    if (prevented) continue;
    handlers.on_run_event(desktop::RunEvent{desktop::RunEvent::Kind::Exit, *exit, {}});
    return exit->value_or(0);
  }
}

HeadlessHost::HeadlessHost(std::unique_ptr<platform::CredentialStore> credentials)
    : shell_(std::make_shared<HeadlessShell>(std::move(credentials))) {}

HeadlessHost::~HeadlessHost() = default;

std::optional<std::filesystem::path> HeadlessHost::resource_dir() { return platform::find_resource_dir(platform::executable_dir()); }

int HeadlessHost::run_event_loop(const config::AppContext&, desktop::ShellHandlers handlers) {
  // The waiting thread lives as long as the process: it is detached and only ever asks for Quit.
  if (arm_quit_signals()) {
    std::thread([weak = std::weak_ptr<HeadlessShell>(shell_), fd = g_quit_pipe[0]] {
      char byte;
      for (;;) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (auto shell = weak.lock()) shell->request_exit(0);
      }
    }).detach();
  }
  return shell_->loop(handlers);
}

}  // namespace dorv::app
