#pragma once

// Real child processes for tests: the curl CLI as an HTTP client, and the dorv program itself.
// Header-only so the server and start-up test programs share it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace dorv::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A started child whose standard output and error go to files in a private folder.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {},
               std::optional<std::filesystem::path> cwd = std::nullopt) {
    out_ = dir_.path() / "stdout";
    err_ = dir_.path() / "stderr";
    // Everything the child needs is prepared here: between fork and exec it may not allocate.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& x : env_extra)
        if (entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) replaced = true;
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      if (cwd && ::chdir(cwd->c_str()) != 0) ::_exit(126);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

  // Waits until the standard error holds `text`; answers whether it did in time.
  bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (err().find(text) != std::string::npos) return true;
      if (poll_exit()) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The raw wait status once the child has ended, waiting at most `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!poll_exit() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
  }

 private:
  bool poll_exit() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }

  TempDir dir_;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct HttpReply {
  int status = 0;  // 0: no HTTP answer (connection refused, reset...)
  int curl_exit = -1;
  std::string http_version;  // "1.1", "2"
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names lower-cased
  std::string body;
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
};

// Runs the curl CLI with `args` (plus silent mode, no proxy) and reads the final answer.
inline HttpReply curl(std::vector<std::string> args) {
  TempDir dir;
  auto headers = dir.path() / "headers", body = dir.path() / "body";
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "--max-time", "30", "-D", headers.string(),
                                   "-o", body.string(), "-w", "%{http_code} %{http_version}"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  auto st = child.wait(std::chrono::seconds(40));
  HttpReply reply;
  if (st && WIFEXITED(*st)) reply.curl_exit = WEXITSTATUS(*st);
  const std::string written = child.out();
  reply.status = std::atoi(written.c_str());
  if (auto blank = written.find(' '); blank != std::string::npos) reply.http_version = written.substr(blank + 1);
  reply.body = read_file(body);
  std::istringstream hs(read_file(headers));
  std::string line;
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      reply.headers.clear();  // a later status line (after 1xx) starts the final answer
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(name, value);
  }
  return reply;
}

}  // namespace dorv::testing
