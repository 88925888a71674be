#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {

// How to start a child process.
struct ProcessOptions {
  std::filesystem::path program;  // run as given (no PATH search)
  std::vector<std::string> args;  // after the program name
  // Added to (or replacing in) this process's own environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  bool discard_output = true;  // standard output and error go to /dev/null; standard input is inherited
};

// A child process owned by this object: dropping it kills the process (SIGKILL) and reaps it.
// The child inherits no descriptor of ours beyond 0-2: every other descriptor is closed on exec,
// so a model server we started never keeps our listening sockets or files alive.
//
// Threads: one owner at a time (the object is move-only and not internally locked).
class ChildProcess {
 public:
  // Starts the process. Fails with the system's reason when it cannot be started, including
  // when exec itself fails (missing or non-executable program): that is reported here, not as
  // an early exit of a child.
  static Result<ChildProcess, std::string> spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // True while the process has not exited (reaps it when it has). Never blocks.
  bool is_running();
  // Sends SIGKILL and waits until the process has exited. Fails when the signal cannot be sent.
  Result<void, std::string> kill_and_wait();
  // Sends SIGKILL without waiting; the process is reaped when this object is dropped.
  void kill();
  // Gives up ownership: the process keeps running after this object is dropped (used to hand
  // over to a restarted program). The caller no longer reaps it.
  void release() { pid_ = -1; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void reset();

  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace dorv::platform
