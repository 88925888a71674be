/*
 * Tests starting, reusing and stopping the managed Ollama server with real processes, using a fake
 * executable linked into a temporary install folder. A typical test takes a free port range from
 * ports(), builds an OllamaState on it, locks the state and hands the guard to the service
 * functions. The guard shows the held child and the stored port, while probes and the start record
 * show what really runs. The last test covers only the parsing of the first port from the
 * environment.
 */
#include "services/ollama.h"

#include "commands/ollama.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "support/free_ports.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dorv::services::OllamaState;
using dorv::services::OllamaStartOptions;
using dorv::platform::ChildProcess;
using dorv::platform::UniqueFd;

namespace {

const fs::path kFakeOllama = fs::path(DORV_BINARY_DIR) / "dorv-fake-ollama";

// Each test has its own range of five free ports, so the tests may run side by side (also beside another
// run of this program).
OllamaStartOptions fast(std::uint16_t first_port) {
  // 600 attempts with pauses of 50 ms leave about 30 seconds for the server to answer, so a loaded
  // machine does not fail the tests.
  return {.first_port = first_port, .probe_pause = 50ms, .probe_attempts = 600, .probe_timeout = 500ms};
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 30s) {
  // The steady clock keeps the deadline right when the system time is changed.
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline catches a condition that came true during the final sleep,
  // and makes a zero timeout still test once.
  return pred();
}

// Kills a child of ours and waits until it has died: a zombie whose threads are all gone, which is
// when its parent can reap it.
void kill_and_await_death(pid_t pid) {
  ::kill(pid, SIGKILL);
  auto dead = [pid] {
    // The zombie keeps its /proc entry until its parent reaps it. If it has been reaped already,
    // the file cannot be read, the content is empty and the wait runs to its timeout.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string content((std::istreambuf_iterator<char>(status)), {});
    return content.find("State:\tZ") != std::string::npos && content.find("Threads:\t1\n") != std::string::npos;
  };
  // A fatal assertion returns from this helper only; the calling test goes on after the failure is
  // recorded.
  ASSERT_TRUE(eventually(dead));
}

// A file that does not exist gives an empty list, the same as no starts recorded.
std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A TCP socket listening on 127.0.0.1:{port} that never speaks HTTP.
UniqueFd silent_listener(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the listener out of the programs started by the test, so the port is freed
  // when the returned descriptor closes. The caller must hold that descriptor for as long as the
  // port should stay taken.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections into this backlog although nothing accepts them. A probe
  // therefore connects and then waits for an answer until its own timeout.
  EXPECT_EQ(::listen(fd.get(), 16), 0);
  return fd;
}

// Every test runs the fake executable from its own install folder and records its starts.
class ManagedOllama : public ::testing::Test {
 protected:
  // The link puts the fake where the service looks for its binary, and the variable tells the fake
  // where to log its starts. The variable has to be set before a server is started.
  void SetUp() override {
    fs::create_directories(install() / "bin");
    fs::create_symlink(kFakeOllama, install() / "bin" / "ollama");
    ::setenv("FAKE_OLLAMA_RECORD", record().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("FAKE_OLLAMA_RECORD"); }

  // Picks five free ports for this test; nothing may answer on them.
  std::uint16_t ports() {
    // The range is probed as well, because a server already answering there could be taken for one
    // to reuse.
    const std::uint16_t first = dorv::testing::free_port_range(dorv::services::kOllamaPortCount);
    for (std::uint16_t p = first; p < first + dorv::services::kOllamaPortCount; ++p)
      EXPECT_FALSE(dorv::services::probe_ollama(p, 200ms)) << "port " << p << " is busy; the test needs its range free";
    return first;
  }
  fs::path install() const { return dir_.path() / "ollama"; }
  fs::path record() const { return dir_.path() / "starts.log"; }

  dorv::testing::TempDir dir_;
};

}  // namespace

TEST_F(ManagedOllama, StartsServeWithItsEnvironmentThenReusesAndStops) {
  const std::uint16_t b = ports();
  OllamaState state(install(), b);
  // The service functions work on the locked state, so the guard is held for the whole test.
  auto guard = state.lock();
  auto port = dorv::services::start_ollama(*guard, fast(b));
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(port.value(), b);
  ASSERT_TRUE(guard->child.has_value());
  pid_t pid = guard->child->pid();
  // Each start writes one line: pid and arguments, then the host, then the models folder. The
  // comparison shows that the child listens on loopback and keeps its models inside the install
  // folder.
  EXPECT_EQ(lines(record()), (std::vector<std::string>{std::to_string(pid) + " serve | 127.0.0.1:" + std::to_string(b) + " | " +
                                                       (install() / "models").string()}));
  EXPECT_EQ(dorv::services::managed_ollama_port(*guard), b);

  // A second start while the child lives answers at once with the same process.
  EXPECT_EQ(dorv::services::start_ollama(*guard, fast(b)).value_or(0), b);
  EXPECT_EQ(guard->child->pid(), pid);
  // Still one recorded start, so the second call launched no other process.
  EXPECT_EQ(lines(record()).size(), 1u);

  dorv::services::stop_ollama(*guard);
  EXPECT_FALSE(guard->child.has_value());
  EXPECT_EQ(guard->port, b);  // the stored port stays for the next start
  EXPECT_EQ(dorv::services::managed_ollama_port(*guard), std::nullopt);
  EXPECT_FALSE(dorv::services::probe_ollama(b, 200ms));
  dorv::services::stop_ollama(*guard);  // nothing held: nothing happens
}

TEST_F(ManagedOllama, ReusesOurOwnServerWithoutHoldingIt) {
  const std::uint16_t b = ports();
  // Started directly and not through a state, like a server left over from an earlier run. It must
  // answer before start_ollama is called, or there would be nothing to reuse.
  auto leftover = ChildProcess::spawn({.program = kFakeOllama,
                                       .args = {"serve"},
                                       .env = {{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(b)}, {"OLLAMA_MODELS", "/tmp"}}});
  ASSERT_TRUE(leftover.ok());
  ASSERT_TRUE(eventually([b] { return dorv::services::probe_ollama(b, 200ms); }));
  // The listener's user id is what tells our own server from another user's; the next test has the
  // opposite case.
  EXPECT_EQ(dorv::services::loopback_listener_uid(b), ::getuid());

  OllamaState state(install(), b);
  auto guard = state.lock();
  EXPECT_EQ(dorv::services::start_ollama(*guard, fast(b)).value_or(0), b);
  EXPECT_FALSE(guard->child.has_value());
  EXPECT_EQ(dorv::services::managed_ollama_port(*guard), std::nullopt);
  dorv::services::stop_ollama(*guard);  // leaves the server it did not start alone
  // A probe that should succeed gets a long limit, since a busy machine may answer late.
  EXPECT_TRUE(dorv::services::probe_ollama(b, 30s));
}

TEST_F(ManagedOllama, ServerOfAnotherUserIsNeverReused) {
  const std::uint16_t b = ports();
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  // Everything the child needs is prepared before fork.
  std::string host = "OLLAMA_HOST=127.0.0.1:" + std::to_string(b);
  std::string models = "OLLAMA_MODELS=/tmp";
  std::string program = kFakeOllama.string();
  std::string serve = "serve";
  char* child_argv[] = {program.data(), serve.data(), nullptr};
  // execve receives exactly this environment, so FAKE_OLLAMA_RECORD does not reach the foreign
  // server.
  char* child_env[] = {host.data(), models.data(), nullptr};
  pid_t foreign = ::fork();
  ASSERT_GE(foreign, 0);
  if (foreign == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. _exit leaves without running the test program's own cleanup in the child; 90
    // marks a failed change of user and 91 a failed exec.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
    ::execve(child_argv[0], child_argv, child_env);
    _exit(91);
  }
  // The destructor ends the foreign server when the test is left by a skip, a failed assertion or
  // its normal end.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{foreign};
  if (!eventually([b] { return dorv::services::probe_ollama(b, 200ms); })) {
    int status = 0;
    // WNOHANG looks without waiting. A child that already left with 90 or 91 could not be set up
    // here, which is a skip; one that still runs but stays silent is a failure.
    if (::waitpid(foreign, &status, WNOHANG) == foreign && WIFEXITED(status) && WEXITSTATUS(status) >= 90)
      GTEST_SKIP() << "the fake server cannot run as another user from this build folder";
    FAIL() << "the other user's server did not answer";
  }
  EXPECT_EQ(dorv::services::loopback_listener_uid(b), 65534u);

  OllamaState state(install(), b);
  auto guard = state.lock();
  auto port = dorv::services::start_ollama(*guard, fast(b));
  ASSERT_TRUE(port.ok()) << port.error();
  // Port b answers but belongs to user 65534, so the start passes it over and launches its own
  // server on b + 1.
  EXPECT_EQ(port.value(), b + 1);  // our own, on the next free port
  ASSERT_TRUE(guard->child.has_value());
  EXPECT_EQ(dorv::services::loopback_listener_uid(b + 1), ::getuid());
}

TEST_F(ManagedOllama, NonHttpListenerFailsTheStartWithoutTryingAnotherPort) {
  const std::uint16_t b = ports();
  UniqueFd listener = silent_listener(b);
  OllamaState state(install(), b);
  auto guard = state.lock();
  // With 20 attempts of at most 200 ms and pauses of 50 ms, the expected failure arrives in about
  // 5 seconds.
  auto port = dorv::services::start_ollama(*guard, {.first_port = b, .probe_pause = 50ms, .probe_attempts = 20, .probe_timeout = 200ms});
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), "Ollama started but not responding");
  EXPECT_FALSE(guard->child.has_value());
  auto starts = lines(record());
  // One start, on port b: the silent listener leads to an error and not to a further attempt on b
  // + 1.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("127.0.0.1:" + std::to_string(b)), std::string::npos);
  EXPECT_FALSE(dorv::services::probe_ollama(b + 1, 200ms));
}

TEST_F(ManagedOllama, MissingBinaryAndDeadChild) {
  const std::uint16_t b = ports();
  OllamaState missing(dir_.path() / "nowhere", b);  // not the shared 11435, where another program may answer
  {
    auto guard = missing.lock();
    auto port = dorv::services::start_ollama(*guard, fast(b));
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), "Ollama binary not found");
  }

  OllamaState state(install(), b);
  auto guard = state.lock();
  ASSERT_TRUE(dorv::services::start_ollama(*guard, fast(b)).ok());
  pid_t first = guard->child->pid();
  kill_and_await_death(first);
  // The dead child still held is not answered with: the start makes a new one.
  auto again = dorv::services::start_ollama(*guard, fast(b));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), b);
  ASSERT_TRUE(guard->child.has_value());
  pid_t second = guard->child->pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(dorv::services::probe_ollama(b, 30s));  // it answers; a loaded machine may take a while to say so

  // Nor is a dead child reported as the running server's port.
  kill_and_await_death(second);
  EXPECT_EQ(dorv::services::managed_ollama_port(*guard), std::nullopt);
  // Asking for the port also drops the dead child from the state, so this query can change what it
  // reads.
  EXPECT_FALSE(guard->child.has_value());
}

TEST_F(ManagedOllama, ExitKillsTheChildOnlyWhenTheLockIsFree) {
  const std::uint16_t b = ports();
  OllamaState state(install(), b);
  {
    auto guard = state.lock();
    ASSERT_TRUE(dorv::services::start_ollama(*guard, fast(b)).ok());
    // Called from another thread because this one holds the lock. The join makes sure the call has
    // returned before the child is checked.
    std::thread([&] { dorv::services::ollama_kill_on_exit(state); }).join();  // the lock is busy: nothing happens
    EXPECT_TRUE(guard->child->is_running());
  }
  // The block above has released the guard, so this call gets the lock and kills the child.
  dorv::services::ollama_kill_on_exit(state);
  EXPECT_TRUE(eventually([b] { return !dorv::services::probe_ollama(b, 200ms); }));
}

TEST_F(ManagedOllama, CommandsAnswerFromTheState) {
  const std::uint16_t b = ports();
  OllamaState absent(dir_.path() / "nowhere", b);
  EXPECT_EQ(dorv::commands::check_managed_ollama(absent)->dump(), "false");
  EXPECT_EQ(dorv::commands::get_managed_ollama_port(absent)->dump(), "null");
  EXPECT_EQ(dorv::commands::stop_managed_ollama(absent)->dump(), "null");

  OllamaState state(install(), b);
  // True before any start: the command reports that the binary is installed, not that a server is
  // running.
  EXPECT_EQ(dorv::commands::check_managed_ollama(state)->dump(), "true");
  // The temporary guard lives until the end of this statement, so the lock is free again for the
  // commands below, which take the state itself.
  ASSERT_TRUE(dorv::services::start_ollama(*state.lock(), fast(b)).ok());
  EXPECT_EQ(dorv::commands::get_managed_ollama_port(state)->dump(), std::to_string(b));
  EXPECT_EQ(dorv::commands::stop_managed_ollama(state)->dump(), "null");
  EXPECT_EQ(dorv::commands::get_managed_ollama_port(state)->dump(), "null");
  EXPECT_FALSE(dorv::services::probe_ollama(b, 200ms));
}

TEST(OllamaFirstPort, TakesOnlyADecimalPortWhoseWholeRangeFits) {
  // Five ports are needed: from 65531 they end at 65535, the highest there is, while 65532 would
  // reach 65536. Below 1024 is refused. Signs, spaces and extra leading zeros are refused even
  // where the number itself would fit, as with 0000024000.
  const std::vector<std::pair<const char*, std::optional<std::uint16_t>>> cases = {
      {"24000", 24000}, {"1024", 1024}, {"65531", 65531}, {"65532", std::nullopt}, {"1023", std::nullopt},
      {"", std::nullopt}, {"12a45", std::nullopt}, {"-2000", std::nullopt}, {"+2000", std::nullopt},
      {"0000024000", std::nullopt}, {" 24000", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    ::setenv("DORV_OLLAMA_FIRST_PORT", text, 1);
    EXPECT_EQ(dorv::services::ollama_first_port_from_env(), expected) << '"' << text << '"';
  }
  ::unsetenv("DORV_OLLAMA_FIRST_PORT");
  // An unset variable gives the same result as a refused value.
  EXPECT_EQ(dorv::services::ollama_first_port_from_env(), std::nullopt);
}
