/*
 * Starts a child process with fork and exec and keeps hold of it until it is reaped. The parent
 * prepares arguments and environment before the fork, and a close-on-exec pipe then tells it
 * whether exec worked. Afterwards pid_ and exited_ carry the state: a positive pid_ with exited_
 * false means there is still a process to signal and reap. Once it has been reaped no signal may
 * be sent, since the system can give the number to another process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace dorv::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Builds the child's environment: ours, with the given variables added or replaced.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  // The map keeps one entry for each name, so a variable from the options replaces the inherited
  // one instead of appearing twice.
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, bool discard_output,
                             int error_fd) {
  sigset_t none;
  sigemptyset(&none);
  // The signal mask and ignored signals survive exec, so both are reset here or the program would
  // start with those of the forking thread.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);

  if (discard_output) {
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);  // dup2 clears close-on-exec on the copies
      dup2(null_fd, STDERR_FILENO);
    }
  }
  // Whatever descriptor another thread opened without O_CLOEXEC is not handed on either.
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Taken when close_range is refused, for example by an older kernel. The cap bounds the loop
    // when the limit is unknown (-1) or huge.
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
    for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(program, argv, envp);
  // Reached only when execve failed, as on success it does not return. The error number goes to
  // the parent through the pipe.
  int err = errno;
  ssize_t written = write(error_fd, &err, sizeof err);
  (void)written;
  // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, which are copies of the
  // parent's.
  _exit(127);
}

}  // namespace

Result<ChildProcess, std::string> ChildProcess::spawn(const ProcessOptions& options) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::string program = options.program.string();
  std::vector<std::string> arg_storage;
  arg_storage.push_back(program);
  arg_storage.insert(arg_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers lead into arg_storage, which therefore must not grow or change any more;
  // env_storage below follows the same rule.
  for (auto& a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return make_err(errno_text(errno));

  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(error_pipe[0]);
    close(error_pipe[1]);
    return make_err(errno_text(err));
  }
  if (pid == 0) exec_child(program.c_str(), argv.data(), envp.data(), options.discard_output, error_pipe[1]);

  // The parent's write end has to be closed before reading, or the read would never see the end of
  // the pipe. A successful exec closes the child's end and read gives 0; a failed one delivers a
  // whole int.
  close(error_pipe[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(error_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    // The child that failed to exec is exiting, so it is reaped here and leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return make_err(errno_text(child_errno));
  }
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exited_(std::exchange(other.exited_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped before its pid is overwritten.
    reset();
    pid_ = std::exchange(other.pid_, -1);
    exited_ = std::exchange(other.exited_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  exited_ = false;
}

bool ChildProcess::is_running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no such child left to wait for, so it counts as exited too.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    exited_ = true;
    return false;
  }
  return true;
}

Result<void, std::string> ChildProcess::kill_and_wait() {
  if (pid_ <= 0) return make_err(std::string("no process"));
  if (!exited_) {
    // ESRCH is no failure, as the process is already gone; the wait below still runs.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return make_err(errno_text(errno));
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    exited_ = true;
  }
  return {};
}

void ChildProcess::kill() {
  // exited_ stays false on purpose, so that is_running, kill_and_wait or reset still reaps the
  // process.
  if (pid_ > 0 && !exited_) ::kill(pid_, SIGKILL);
}

}  // namespace dorv::platform
