// Quit while long work is in flight, in a real desktop process on the virtual display: a sign-in that
// waits for its browser, a model-server runtime download that trickles, the model server's readiness
// wait and the update check's first wait. The process ends within 2 seconds, leaves no crash marker,
// and the next start of the program works at once (the single-instance lock went with the process).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "commands/mod.h"
#include "app/crash.h"
#include "app/run.h"
#include "desktop/gtk/gtk_host.h"
#include "platform/shell.h"
#include "support/free_ports.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dorv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for_text(const fs::path& log, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A release host that answers at once and then sends a byte now and then, for as long as it runs.
class TricklingHost {
 public:
  TricklingHost() {
    server_.Get("/runtime.tgz", [this](const httplib::Request&, httplib::Response& res) {
      asked_ = true;
      res.set_content_provider(1'000'000, "application/gzip", [this](size_t, size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(200ms);
        return !stopping_ && sink.write("x", 1);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TricklingHost() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/runtime.tgz"; }
  bool asked() const { return asked_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> asked_{false}, stopping_{false};
};

// A browser that takes every https address and never comes back: the sign-in stays pending.
void install_silent_browser(const fs::path& data_home, const fs::path& config_home) {
  fs::create_directories(data_home / "applications");
  fs::create_directories(config_home);
  std::ofstream(data_home / "applications" / "silent-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Silent browser\nExec=true %u\n"
         "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=silent-browser.desktop\n"
         "x-scheme-handler/http=silent-browser.desktop\n";
}

// A model-server runtime that starts and never answers; each start leaves a line in install_dir/started.
void install_silent_runtime(const fs::path& install_dir) {
  fs::create_directories(install_dir / "bin");
  std::ofstream(install_dir / "bin" / "ollama")
      << "#!/bin/sh\necho serving >> '" << (install_dir / "started").string() << "'\nexec sleep 600\n";
  ::chmod((install_dir / "bin" / "ollama").c_str(), 0755);
}

void invoke(platform::Shell& shell, const char* command, nlohmann::json args) {
  // The answers come after Quit or never; one that comes early says why a wait did not happen.
  commands::route_invocation(shell, commands::Invocation{command, std::move(args), [command](auto answer) {
                                                           if (!answer.ok())
                                                             std::fprintf(stderr, "%s answered: %s\n", command,
                                                                          answer.error().c_str());
                                                         }});
}

// One start of the desktop program in a child process: `pending` runs after its set-up step; once
// `waiting` holds (checked here, in the test's process, for up to a minute) the child asks for Quit.
// Answers how long the process took to end after that, and its exit status (-1 when it did not end
// within a minute, or `waiting` never held).
struct QuitOutcome {
  std::chrono::milliseconds took{};
  int status = -1;
};
QuitOutcome start_then_quit(const fs::path& log, const fs::path& ollama_dir,
                            const std::function<void(platform::Shell&)>& pending, const std::function<bool()>& waiting) {
  int quit_pipe[2], go_pipe[2];
  if (::pipe(quit_pipe) != 0) return {};
  if (::pipe(go_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(quit_pipe[0]);
    ::close(go_pipe[1]);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 2);
    auto claim = desktop::gtk::claim_single_instance({});
    if (!std::holds_alternative<std::unique_ptr<desktop::gtk::InstanceLock>>(claim)) ::_exit(90);
    auto lock = std::move(std::get<std::unique_ptr<desktop::gtk::InstanceLock>>(claim));
    app::RunOptions options;
    options.ollama_install_dir = ollama_dir;
    options.after_setup = [&](platform::Shell& shell) {
      pending(shell);
      std::thread([&shell, fd = quit_pipe[1], go = go_pipe[0]] {
        char go_byte = 0;
        (void)!::read(go, &go_byte, 1);  // everything is waiting by now
        (void)!::write(fd, "q", 1);
        shell.request_exit(0);  // Quit
      }).detach();
    };
    ::_exit(app::run(
        [&] {
          desktop::gtk::GtkHostInputs inputs{app::crash::resolve_data_dir(),
                                             [](const std::string& text) { app::crash::fatal_error(text); }};
          return desktop::gtk::make_gtk_host(std::move(lock), {}, std::move(inputs));
        },
        options));
  }
  ::close(quit_pipe[1]);
  ::close(go_pipe[0]);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  (void)!::write(go_pipe[1], "g", 1);  // told to go even when the wait ran out: its outcome then says why
  ::close(go_pipe[1]);
  char byte = 0;
  bool asked = ::read(quit_pipe[0], &byte, 1) == 1;
  ::close(quit_pipe[0]);
  auto quit_at = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - quit_at < 60s)
    std::this_thread::sleep_for(10ms);
  QuitOutcome outcome;
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit_at);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return outcome;
  }
  if (asked) outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(Quit, EndsAtOnceWhileLongWorkIsPendingAndTheNextStartWorks) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a display and a session bus (scripts/run-tests runs this tier under xvfb-run)";
  testing::TempDir runtime_dir, home;
  ::chmod(runtime_dir.path().c_str(), 0700);
  const fs::path data_home = home.path() / "data", config_home = home.path() / "config";
  const fs::path data_dir = data_home / "io.dorv.desktop";
  install_silent_browser(data_home, config_home);
  install_silent_runtime(home.path() / "installed");
  TricklingHost release_host;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  ::setenv("DORV_LOG", "info", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("GMAIL_DESKTOP_CLIENT_ID", "test-client", 1);
  ::setenv("DORV_OLLAMA_RELEASE_URL", release_host.url().c_str(), 1);
  ::setenv("DORV_OLLAMA_SHA256", std::string(64, 'a').c_str(), 1);
  // Not the usual 11435 (five ports from there), where a model server of another run may answer.
  ::setenv("DORV_OLLAMA_FIRST_PORT", std::to_string(testing::free_port_range(5)).c_str(), 1);

  // 1. The runtime is installed: its auto-start waits for readiness (holding the model server's lock,
  // which the start command then waits for); a sign-in waits for its browser; the update check waits.
  const fs::path first_log = home.path() / "first.log";
  auto first = start_then_quit(
      first_log, home.path() / "installed",
      [](platform::Shell& shell) {
        invoke(shell, "start_oauth", {{"provider", "gmail"}});
        invoke(shell, "start_managed_ollama", nlohmann::json::object());
      },
      [&] {
        return slurp(first_log).find("OAuth started for gmail") != std::string::npos &&
               fs::exists(home.path() / "installed" / "started");
      });
  // 2. No runtime yet: its download trickles in while a sign-in waits.
  const fs::path second_log = home.path() / "second.log";
  auto second = start_then_quit(
      second_log, home.path() / "not-installed",
      [](platform::Shell& shell) {
        invoke(shell, "download_managed_ollama", nlohmann::json::object());
        invoke(shell, "start_oauth", {{"provider", "gmail"}});
      },
      [&] {
        return slurp(second_log).find("OAuth started for gmail") != std::string::npos && release_host.asked();
      });

  for (const auto& [outcome, log] : {std::pair{first, first_log}, std::pair{second, second_log}}) {
    std::string text = slurp(log);
    EXPECT_LT(outcome.took, 2s) << "Quit took " << outcome.took.count() << " ms\n" << text;
    EXPECT_EQ(outcome.status, 0) << text;
    EXPECT_NE(text.find("OAuth started for gmail"), std::string::npos) << text;
  }
  EXPECT_NE(slurp(first_log).find("Managed Ollama auto-start failed: Ollama start cancelled"), std::string::npos)
      << slurp(first_log);
  EXPECT_TRUE(release_host.asked()) << slurp(second_log);
  EXPECT_FALSE(fs::exists(data_dir / ".crashed"));
  EXPECT_FALSE(fs::exists(data_dir / ".launching"));

  // The next start is a normal one, at once.
  for (const char* name : {"GMAIL_DESKTOP_CLIENT_ID", "DORV_OLLAMA_RELEASE_URL", "DORV_OLLAMA_SHA256", "DORV_OLLAMA_FIRST_PORT"})
    ::unsetenv(name);
  const fs::path third_log = home.path() / "third.log";
  std::string exe = std::string(DORV_BINARY_DIR) + "/dorv";
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, third_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t third = 0;
  int status = 0;
  ASSERT_EQ(posix_spawn(&third, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(wait_for_text(third_log, "Emitted accounts:ready", 30s)) << slurp(third_log);
  EXPECT_EQ(slurp(third_log).find("safe mode"), std::string::npos) << slurp(third_log);
  ::kill(third, SIGTERM);
  ::waitpid(third, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(third_log);
}

}  // namespace
}  // namespace dorv
