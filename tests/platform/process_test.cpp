/*
 * Starts small real programs to check the child handle. A program that cannot start comes back as
 * an error, dropping the handle or calling kill_and_wait ends and reaps the process, and the child
 * gets the given environment but no stray descriptor.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/file_io.h"
#include "support/temp_dir.h"

using dorv::platform::ChildProcess;
using dorv::platform::ProcessOptions;
using namespace std::chrono_literals;

namespace {

using dorv::testing::read_file;

// Signal 0 delivers nothing and just checks that the process exists. It succeeds for a zombie too,
// so false for a child of ours means it was also reaped.
bool pid_exists(pid_t pid) { return ::kill(pid, 0) == 0; }


}  // namespace

TEST(ChildProcess, MissingProgramIsAStartFailure) {
  auto child = ChildProcess::spawn({.program = "/nonexistent/ollama", .args = {"serve"}});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, DroppingTheHandleKillsTheProcess) {
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  pid_t pid = child->pid();
  EXPECT_TRUE(child->is_running());
  { ChildProcess owner = std::move(child).value(); }
  EXPECT_FALSE(pid_exists(pid));  // killed and reaped: not even a zombie is left
}

TEST(ChildProcess, ExitedChildIsNotRunningAndKillAndWaitReaps) {
  auto quick = ChildProcess::spawn({.program = "/bin/true"});
  ASSERT_TRUE(quick.ok());
  // Polls for at most 200 times 10 ms, about two seconds, and stops as soon as the child has
  // ended.
  for (int i = 0; i < 200 && quick->is_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(quick->is_running());

  auto slow = ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(slow.ok());
  pid_t pid = slow->pid();
  ASSERT_TRUE(slow->kill_and_wait().ok());
  EXPECT_FALSE(slow->is_running());
  EXPECT_FALSE(pid_exists(pid));
}

TEST(ChildProcess, PassesEnvironmentAndLeaksNoDescriptor) {
  dorv::testing::TempDir dir;
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which a child has anyway, so a lower number would
  // prove nothing.
  ASSERT_GE(leaky, 3);
  auto out = dir.path() / "out";
  // In the shell, $$ is its own process id, so the script looks for the same descriptor number in
  // itself. A leak adds a second line, and the exact comparison at the end then fails.
  std::string script = "echo \"$DORV_TEST_VALUE\" > '" + out.string() + "'; " + "if [ -e /proc/$$/fd/" +
                       std::to_string(leaky) + " ]; then echo leaked >> '" + out.string() + "'; fi";
  auto child = ChildProcess::spawn(
      {.program = "/bin/sh", .args = {"-c", script}, .env = {{"DORV_TEST_VALUE", "models dir"}}});
  ::close(leaky);
  ASSERT_TRUE(child.ok());
  for (int i = 0; i < 500 && child->is_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(out), "models dir\n");
}
