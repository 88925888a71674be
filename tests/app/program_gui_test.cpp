// The real `dorv` program on the virtual display: a second start hands its dorv: link to the running
// one (which passes it to the command layer's deep-link handler) and ends with 0 without leaving a
// crash marker; SIGTERM ends the running one as Quit does.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child the
// variables the test has set.
extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns one child process whose standard error goes to a log file. A positive pid_ means the child
// has not been reaped; -1 means it failed to start or its end was already collected.
class Program {
 public:
  Program(std::vector<std::string> args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    static std::string exe = std::string(DORV_BINARY_DIR) + "/dorv";
    argv.push_back(exe.data());
    // The arguments are moved into the member first, so the pointers in argv stay valid until
    // posix_spawn has used them.
    for (auto& a : args_storage(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGKILL cannot be caught, so the blocking waitpid returns soon and leaves no zombie when a
  // test stops early.
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within `timeout`.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Forgets the reaped pid, as the system may give the number to another process that the
        // destructor must not kill.
        pid_ = -1;
        // A death by signal is reported the way a shell does it: SIGTERM, 15, gives 143, which no
        // test can take for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  std::vector<std::string>& args_storage(std::vector<std::string>& args) {
    storage_ = std::move(args);
    return storage_;
  }
  std::vector<std::string> storage_;
  pid_t pid_ = -1;
};

// Reads the whole log again on each round. A log not yet created counts as empty, so waiting can
// begin before the child opens it.
bool wait_for_text(const std::filesystem::path& log, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The set-up step removes .launching as its very last step, after accounts:ready and the services.
bool wait_until_gone(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  // A path that never existed counts as gone at once, so the caller first waits for a sign that
  // the start got far enough to create it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(Program, SecondStartForwardsTheLinkAndExitsZeroWithoutACrashMarker) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a display and a session bus (scripts/run-tests runs this tier under xvfb-run)";
  // Declared before the programs and so destroyed after them: the children are dead before their
  // folders are removed.
  dorv::testing::TempDir runtime, data;
  // The XDG rules ask for a runtime folder that only its owner can enter.
  chmod(runtime.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("DORV_LOG", "info", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  auto log = data.path() / "first.log";
  auto data_dir = data.path() / "io.dorv.desktop";

  Program first({}, log);
  ASSERT_TRUE(wait_for_text(log, "Emitted accounts:ready", 30s)) << slurp(log);
  EXPECT_TRUE(wait_until_gone(data_dir / ".launching", 30s)) << slurp(log);

  // Shares the first program's data and runtime folders but has its own log, so the event found
  // below in first.log must have been written by the first program.
  Program second({"dorv://auth/callback?code=the-code&state=the-state&provider=gmail"}, data.path() / "second.log");
  EXPECT_EQ(second.wait(15s), 0) << slurp(data.path() / "second.log");
  EXPECT_TRUE(wait_for_text(log, "Emitted oauth:deep-link event", 10s)) << slurp(log);
  EXPECT_EQ(slurp(log).find("the-code"), std::string::npos);  // never logged
  // The first start's marker was already gone, so one found here would come from the second start.
  EXPECT_FALSE(std::filesystem::exists(data_dir / ".launching"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / ".crashed"));

  first.signal(SIGTERM);
  // Exit status 0 instead of 143 shows that SIGTERM was handled and led to an orderly end.
  EXPECT_EQ(first.wait(15s), 0) << slurp(log);
  EXPECT_TRUE(wait_for_text(log, "Localhost server shutdown signal sent", 1s)) << slurp(log);
}

}  // namespace
