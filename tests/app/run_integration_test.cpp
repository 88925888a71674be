// The program's start with real processes: crash markers and safe mode across starts, fatal errors,
// native crash signals, and `run` under a test shell.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/crash.h"
#include "app/headless.h"
#include "services/ollama.h"
#include "app/run.h"
#include "platform/log.h"
#include "server/child_process.h"
#include "server/server_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::read_file;

const std::string kDorv = std::string(DORV_BINARY_DIR) + "/dorv";

// A data folder and a working folder with a small page, as a real start finds them.
struct StartDirs {
  // Removed together with this struct, so a StartDirs has to outlive the processes that use its
  // folders.
  testing::TempDir tmp;
  fs::path data_home() const { return tmp.path() / "data"; }
  fs::path data_dir() const { return data_home() / "io.dorv.desktop"; }
  fs::path cwd() const { return tmp.path() / "work"; }
  // Only the working folder is made here; the data folder is left for the program to create, as on
  // a first start.
  StartDirs() {
    fs::create_directories(cwd() / "dist");
    std::ofstream(cwd() / "dist" / "index.html") << "<!doctype html><title>Dorv</title>";
  }
  // Keeps the child away from the user's real data and sets the log level at which the lines the
  // tests wait for appear.
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + data_home().string(), "DORV_LOG=dorv_desktop_lib=info"};
  }
};

bool wait_until_gone(const fs::path& p, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (fs::exists(p) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Looks once more after the loop, so a file that vanished during the last sleep still counts as
  // gone.
  return !fs::exists(p);
}

// A start of the real program that runs until its set-up step has finished; then Quit (SIGTERM).
// Answers its standard error.
std::string start_and_quit(const StartDirs& dirs) {
  ChildProcess dorv({kDorv, "--headless"}, dirs.env(), dirs.cwd());
  // EXPECT is used throughout because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(dorv.wait_for_stderr("Localhost server running on 127.0.0.1:")) << dorv.err();
  // The server line appears before the set-up has ended. A SIGTERM sent in between could leave
  // .launching behind and turn the next start into a safe-mode one.
  EXPECT_TRUE(wait_until_gone(dirs.data_dir() / ".launching"));
  dorv.signal(SIGTERM);
  auto st = dorv.wait();
  EXPECT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << dorv.err();
  // Read after the process has ended, so the lines written during shutdown are included.
  std::string err = dorv.err();
  EXPECT_NE(err.find("Localhost server shutdown signal sent"), std::string::npos);
  return err;
}

// Three starts share one data folder, each finding what the one before left: the first is killed,
// the second runs in safe mode, the third is normal again.
TEST(StartCycle, KilledMidStartComesBackInSafeModeOnce) {
  StartDirs dirs;
  // First start: a real process that is killed while its start is under way.
  int ready[2];
  // The pipe lets the child report the exact point it has reached, so the parent does not have to
  // guess with a sleep.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::setenv("XDG_DATA_HOME", dirs.data_home().c_str(), 1);
    // Leaving here closes the child's end of the pipe, so the parent's read answers 0 and the test
    // fails instead of hanging.
    if (::chdir(dirs.cwd().c_str()) != 0) ::_exit(3);
    RunOptions options;
    options.before_setup = [&] {
      (void)!::write(ready[1], "x", 1);
      // pause() returns after a handled signal, hence the loop: the child must stay at this point
      // until it is killed.
      for (;;) ::pause();
    };
    ::_exit(run([] { return std::make_unique<HeadlessHost>(); }, options));
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  // The marker is on disk before the set-up begins, which is what lets a start killed at this
  // point be noticed later.
  ASSERT_TRUE(fs::exists(dirs.data_dir() / ".launching"));
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
  // Confirms that the child died of the kill and did not leave through one of its own _exit calls.
  ASSERT_TRUE(WIFSIGNALED(st));

  // Second start: safe mode; its completed set-up clears both markers.
  std::string second = start_and_quit(dirs);
  EXPECT_NE(second.find("Detected incomplete previous launch, entering safe mode"), std::string::npos) << second;
  EXPECT_NE(second.find("Safe mode active — background sync disabled"), std::string::npos) << second;
  EXPECT_FALSE(fs::exists(dirs.data_dir() / ".crashed"));

  // Third start: normal.
  std::string third = start_and_quit(dirs);
  // The search is case-sensitive and the two safe-mode messages differ in their first letter, so
  // both spellings are looked for.
  EXPECT_EQ(third.find("safe mode"), std::string::npos) << third;
  EXPECT_EQ(third.find("Safe mode"), std::string::npos) << third;
}

TEST(StartCycle, NativeCrashSignalLeavesPanicMarker) {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
    // New folders for each signal, so a .crashed file cannot be left over from the round before.
    StartDirs dirs;
    ChildProcess dorv({kDorv, "--headless"}, dirs.env(), dirs.cwd());
    ASSERT_TRUE(dorv.wait_for_stderr("Localhost server running on 127.0.0.1:")) << dorv.err();
    // With .launching gone, the marker checked below can only stem from the signal, not from an
    // unfinished start.
    ASSERT_TRUE(wait_until_gone(dirs.data_dir() / ".launching"));
    dorv.signal(sig);
    auto st = dorv.wait();
    ASSERT_TRUE(st.has_value());
    // The process must still die of the signal itself: whatever writes the marker may not turn the
    // crash into an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sig) << "signal " << sig;
    EXPECT_EQ(read_file(dirs.data_dir() / ".crashed"), "panic") << "signal " << sig;
  }
}

TEST(StartCycleDeathTest, AllPortsBusyIsFatalWithCrashReport) {
  // The "fast" style forks and runs the statement directly. The "threadsafe" style would run the
  // test program again from its beginning, and the child would make a different temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folders
  StartDirs dirs;
  ::setenv("XDG_DATA_HOME", dirs.data_home().c_str(), 1);
  RunOptions options;
  // Refuses every port through the hook, so no real port has to be occupied for the search to run
  // out.
  options.server.refuse_bind = [](std::uint16_t) { return std::make_error_code(std::errc::address_in_use); };
  // run() ends the forked child with 101, while this process goes on and reads the files the child
  // left in the shared folder.
  EXPECT_EXIT(run([] { return std::make_unique<HeadlessHost>(); }, options), ::testing::ExitedWithCode(101), "");
  ::unsetenv("XDG_DATA_HOME");
  const std::string log = read_file(dirs.data_dir() / "crash.log");
  EXPECT_NE(log.find("] PANIC: panicked at "), std::string::npos) << log;
  // Each layer puts its own prefix before the cause: set-up, then server, then the port search.
  // The text stops at the opening quote of the file name because that path depends on the build.
  EXPECT_NE(log.find(":\nFailed to setup app: Localhost server failed to start: Failed to find available port after "
                     "20 attempts\nLocation: Some(Location { file: \""),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(dirs.data_dir() / ".crashed"), "panic");
  EXPECT_TRUE(fs::exists(dirs.data_dir() / ".launching"));  // the next start is a safe-mode start
}

TEST(StartCycleDeathTest, ServerTooSlowFailsTheSetUp) {
  GTEST_FLAG_SET(death_test_style, "fast");
  StartDirs dirs;
  ::setenv("XDG_DATA_HOME", dirs.data_home().c_str(), 1);
  RunOptions options;
  // The hook sleeps 500 ms against a deadline of 50 ms, so the wait runs out well before the
  // server can reply.
  options.server_start_deadline = std::chrono::milliseconds(50);
  options.server.preferred_port = 0;
  options.server.refuse_bind = [](std::uint16_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the reply comes after the deadline
    // An empty error code lets the bind go ahead, so the delay is the only thing that makes this
    // start fail.
    return std::error_code{};
  };
  EXPECT_EXIT(run([] { return std::make_unique<HeadlessHost>(); }, options), ::testing::ExitedWithCode(101), "");
  ::unsetenv("XDG_DATA_HOME");
  const std::string log = read_file(dirs.data_dir() / "crash.log");
  EXPECT_NE(log.find("Failed to setup app: Localhost server startup timed out: timed out waiting on channel\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(dirs.data_dir() / ".crashed"), "panic");
}

// --- run under FakeShell -------------------------------------------------------------------------

// What the scripted loop saw; owned by the test, as the host dies with run().
struct Findings {
  std::vector<desktop::Plugin> plugins;
  std::string version;
  std::optional<server::ServerState> server_state;
  testing::HttpReply health;
  bool crash_state_registered = false, trigger_registered = false, ollama_registered = false;
  // Empty means no reply came in time; a Result holding an error means the command replied and
  // failed.
  std::optional<Result<nlohmann::ordered_json, std::string>> port_command;
  bool refused_without_code = false, refused_with_code = false;
  std::vector<testing::ShownNotification> notifications;
};

// Plays the event loop with a scripted sequence: set-up, a refused exit, Quit, the final exit.
class ScriptedHost : public desktop::ShellHost {
 public:
  ScriptedHost(Findings& f, fs::path resources) : f_(f), resources_(std::move(resources)) {}
  platform::Shell& shell() override { return shell_; }
  void add_plugin(desktop::Plugin plugin) override { f_.plugins.push_back(plugin); }
  // The test process does not change its working folder, so this is how run() learns where the
  // page in dist lies.
  std::optional<std::filesystem::path> resource_dir() override { return resources_; }
  int run_event_loop(const config::AppContext& context, desktop::ShellHandlers handlers) override {
    f_.version = context.config.version;
    // Has to come first: the states looked up below are registered by the set-up, and the request
    // to /health needs its server running.
    handlers.setup();
    if (auto state = shell_.states().find<server::ServerState>()) {
      // Copied out, because the shell and its states are gone by the time the test looks at the
      // findings.
      f_.server_state = *state;
      f_.health = testing::curl({"-H", "Authorization: Bearer " + state->session_token,
                                 "http://127.0.0.1:" + std::to_string(state->port) + "/health"});
    }
    f_.crash_state_registered = shell_.states().find<crash::CrashState>() != nullptr;
    f_.trigger_registered = shell_.states().find<platform::SyncTrigger>() != nullptr;
    f_.ollama_registered = shell_.states().find<services::OllamaState>() != nullptr;
    // A command of the page reaches the dispatcher and reads the server's state.
    platform::OneShot<Result<nlohmann::ordered_json, std::string>> answer;
    // The callback refers to the local answer, which holds the reply until wait_for below takes
    // it.
    handlers.invoke(commands::Invocation{"get_local_server_port", nlohmann::json::object(),
                                         [&](commands::Reply r) { answer.send(std::move(r).to_value()); }});
    // A reply that does not come within 30 seconds leaves port_command empty, and the test fails
    // instead of hanging.
    f_.port_command = answer.wait_for(std::chrono::seconds(30));
    // The callback is the way to refuse an exit. A request without a code is expected to call it,
    // while the next one, carrying code 0, must go through.
    handlers.on_run_event(desktop::RunEvent{desktop::RunEvent::Kind::ExitRequested, std::nullopt, [&] { f_.refused_without_code = true; }});
    handlers.on_run_event(desktop::RunEvent{desktop::RunEvent::Kind::ExitRequested, 0, [&] { f_.refused_with_code = true; }});
    // The final exit tells the server to stop, so the request to /health had to be made before it.
    handlers.on_run_event(desktop::RunEvent{desktop::RunEvent::Kind::Exit, 0, {}});
    f_.notifications = shell_.notifications();
    // An unusual value, so the test can tell that run() hands back the loop's own code and not a
    // plain 0.
    return 7;
  }

 private:
  Findings& f_;
  fs::path resources_;
  testing::FakeShell shell_;
};

TEST(Run, UnderFakeShell) {
  StartDirs dirs;
  ::setenv("XDG_DATA_HOME", dirs.data_home().c_str(), 1);
  ::setenv("DORV_LOG", "dorv_desktop_lib=info", 1);
  std::mutex mu;
  std::vector<std::string> lines;
  // Lines may be logged from the server's threads as well as this one, hence the lock around the
  // list.
  log::set_sink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Findings f;
  RunOptions options;
  options.server.preferred_port = 0;
  int code = run([&] { return std::make_unique<ScriptedHost>(f, dirs.cwd()); }, options);
  // The sink refers to mu and lines, so it is taken away before those locals go out of scope.
  log::set_sink({});
  ::unsetenv("DORV_LOG");
  ::unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(code, 7);  // the loop's exit code
  // Comparing whole vectors checks the order as well as that no plugin is missing or added twice.
  EXPECT_EQ(f.plugins, std::vector<desktop::Plugin>(std::begin(desktop::kPluginOrder), std::end(desktop::kPluginOrder)));
  EXPECT_EQ(f.version, "0.1.50");
  ASSERT_TRUE(f.server_state.has_value());
  EXPECT_EQ(f.server_state->session_token.size(), 64u);
  EXPECT_EQ(f.health.status, 200);
  EXPECT_TRUE(f.crash_state_registered);
  EXPECT_TRUE(f.trigger_registered);
  EXPECT_TRUE(f.ollama_registered);
  ASSERT_TRUE(f.port_command.has_value());
  ASSERT_TRUE(f.port_command->ok()) << f.port_command->error();
  EXPECT_EQ(f.port_command->value(), f.server_state->port);
  EXPECT_TRUE(f.refused_without_code);
  EXPECT_FALSE(f.refused_with_code);
  EXPECT_FALSE(fs::exists(dirs.data_dir() / ".launching"));

  std::lock_guard lock(mu);
  auto has = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("Frontend dist: " + (dirs.cwd() / "dist").string()));
  EXPECT_TRUE(has("Localhost server running on 127.0.0.1:"));
  EXPECT_TRUE(has("Localhost server shutdown signal sent"));
  // The session token opens the local server, so it may not appear in any log line.
  for (const auto& l : lines) EXPECT_EQ(l.find(f.server_state->session_token), std::string::npos) << l;
}

// The page's stored data belongs to the port it was served from: a start tries the port bound last
// time first, and when that one is taken the user is told, instead of finding the page empty.
TEST(Run, TheLastBoundPortComesBackAndATakenOneIsAnnounced) {
  // The runs below share this data folder, which is how one start can learn the port of the start
  // before it.
  StartDirs dirs;
  ::setenv("XDG_DATA_HOME", dirs.data_home().c_str(), 1);
  RunOptions options;
  options.server.preferred_port = 0;
  Findings first;
  run([&] { return std::make_unique<ScriptedHost>(first, dirs.cwd()); }, options);
  ASSERT_TRUE(first.server_state.has_value());
  const std::uint16_t port = first.server_state->port;
  EXPECT_TRUE(first.notifications.empty());

  Findings again;
  // The options still ask for port 0, so getting the same number again shows that the remembered
  // port is tried first.
  run([&] { return std::make_unique<ScriptedHost>(again, dirs.cwd()); }, options);
  ASSERT_TRUE(again.server_state.has_value());
  EXPECT_EQ(again.server_state->port, port);
  EXPECT_TRUE(again.notifications.empty());

  // Another program holds the port now.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Binding alone is not enough: on Linux two sockets that both set SO_REUSEADDR may share an
  // address as long as neither is listening.
  ASSERT_EQ(::listen(holder, 1), 0);
  Findings moved;
  run([&] { return std::make_unique<ScriptedHost>(moved, dirs.cwd()); }, options);
  ::close(holder);
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(moved.server_state.has_value());
  // The start moves to another port and still serves the page's requests, so a taken port is not
  // fatal.
  EXPECT_NE(moved.server_state->port, port);
  EXPECT_EQ(moved.health.status, 200);
  ASSERT_EQ(moved.notifications.size(), 1u);
  EXPECT_EQ(moved.notifications[0].title, "Dorv");
  // The notice names both ports, the one that was taken and the one now in use.
  EXPECT_NE(moved.notifications[0].body.find("Port " + std::to_string(port) + " was in use, so Dorv opened on port " +
                                             std::to_string(moved.server_state->port)),
            std::string::npos)
      << moved.notifications[0].body;
}

TEST(OnRunEvent, FinalExitWithoutSenderSendsNothing) {
  // Info lines are let through on purpose, so an empty list means that nothing was logged and not
  // that it was filtered out.
  log::set_filter("dorv_desktop_lib=info");
  std::vector<std::string> lines;
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  testing::FakeShell shell;
  // No server was started, so the slot holds no sender. With one in it, the same Exit event logs
  // the shutdown line that the run tests look for.
  server::ServerShutdownSlot slot;
  on_run_event(shell, desktop::RunEvent{desktop::RunEvent::Kind::Exit, 0, {}}, slot);
  // The sink and filter are global to the process, so both are put back for the tests that follow.
  log::set_sink({});
  log::set_filter("");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace dorv::app
