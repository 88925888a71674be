/*
 * Keeps one running instance per user by holding a file lock, and passes a later start's arguments
 * to the holder over a Unix socket beside it. claim_single_instance tries the lock: the winner
 * binds the socket and gets an InstanceLock, while a loser goes through hand_over, which sends one
 * JSON object and waits for an answer. On the winner's side accept_one takes one connection,
 * checks the sender and the message, then answers. End of stream marks the end of a message in
 * both directions, so each side must close or shut down its writing half before the other can go
 * on.
 */
#include "desktop/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/gtk/gtk_shell.h"
#include "platform/log.h"

namespace dorv::desktop::gtk {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib::single_instance";
constexpr size_t kMaxMessage = 64 * 1024;
constexpr size_t kMaxArgs = 256;
constexpr const char* kAnswer = "ok\n";
// The running instance reads a hand-over on its main thread: the whole message must arrive in this time.
constexpr std::chrono::milliseconds kHandOverDeadline{2'000};
// A second start waits this long in total for the running instance's answer.
constexpr std::chrono::milliseconds kAnswerDeadline{10'000};

// A file descriptor closed on scope exit unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test. The mask
// 022 refuses write permission for group and others: modes 0700 and 0755 pass, 0775 does not.
bool owned_private_dir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
    // process by default. A send may take only part of the data, so the loop drops what went out
    // and continues.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, at most `limit` bytes, all within `budget` (a total, not per
// read: a peer that trickles a byte now and then must not hold the main thread); nullopt on error,
// overflow or time-out.
std::optional<std::string> read_all(int fd, size_t limit, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::string out;
  char buf[4096];
  for (;;) {
    // Worked out afresh each round: with a budget of 2000 ms and 1500 ms gone, poll waits at most
    // 500 ms more.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // poll can report a socket ready that then has nothing to read; MSG_DONTWAIT sends that case
    // back to poll, where the deadline still counts.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    // Checked before appending, so exactly `limit` bytes pass and one more fails the whole read.
    if (out.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the size of sun_path is
  // already too long.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string current_directory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Sends the hand-over to the running instance; true once it answered.
bool hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return false;
  std::string message = nlohmann::json{{"args", args}, {"cwd", current_directory()}}.dump();
  // The running instance may hold the lock but not listen yet (it is starting): retry for a while.
  for (int attempt = 0; attempt < 30; ++attempt) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    set_timeouts(s.fd, 5);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Only a failed connect is retried. Once connected, a failure ends the hand-over, so the
      // message is not sent twice.
      if (!write_all(s.fd, message)) return false;
      ::shutdown(s.fd, SHUT_WR);
      // Returns when the other side closes the connection, which accept_one does as its `peer`
      // goes out of scope. A message it rejected is closed without an answer and gives an empty
      // string here, hence false.
      auto answer = read_all(s.fd, 16, kAnswerDeadline);
      return answer && *answer == kAnswer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

Result<std::string, std::string> instance_directory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && owned_private_dir(xdg)) return std::string(xdg);
  std::string fallback = "/tmp/dorv-runtime-" + std::to_string(::getuid());
  // An existing directory is accepted at first because earlier starts leave it behind; the check
  // after it then rejects one that belongs to another user.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return make_err("cannot create " + fallback + ": " + std::strerror(errno));
  if (!owned_private_dir(fallback)) return make_err(fallback + " is not a private directory of this user");
  return fallback;
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The socket file is removed while the lock is still held. In the reverse order a new start could
// take the lock and bind its own socket, and this unlink would delete that one.
InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the flock
}

std::optional<SecondStart> InstanceLock::accept_one() {
  // The listener is non-blocking, so this gives nullopt at once when no connection is waiting.
  Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (peer.fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    log::warn(kTarget, "Refused a second-start message from another user");
    return std::nullopt;
  }
  // Bounds the sending of the answer; read_all keeps to its own budget.
  set_timeouts(peer.fd, 1);
  auto text = read_all(peer.fd, kMaxMessage, kHandOverDeadline);
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and fails the next test.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || j["args"].size() > kMaxArgs ||
      !j.contains("cwd") || !j["cwd"].is_string())
    return std::nullopt;
  SecondStart start;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return std::nullopt;
    start.args.push_back(a.get<std::string>());
  }
  start.cwd = j["cwd"].get<std::string>();
  write_all(peer.fd, kAnswer);
  return start;
}

std::variant<std::unique_ptr<InstanceLock>, ForwardedToRunningInstance, std::string> claim_single_instance(
    const std::vector<std::string>& args) {
  auto dir = instance_directory();
  if (!dir) return dir.error();
  std::string lock_path = *dir + "/io.dorv.desktop.lock";
  std::string socket_path = *dir + "/io.dorv.desktop.sock";

  // The file's existence means nothing, only the flock on it does, so it is never deleted. The
  // kernel drops the lock when the holder ends, even if killed. O_CLOEXEC keeps programs started
  // from here from inheriting the descriptor and holding the lock on.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return "cannot open " + lock_path + ": " + std::strerror(errno);
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return "cannot lock " + lock_path + ": " + std::strerror(errno);
    if (hand_over(socket_path, args)) return ForwardedToRunningInstance{};
    return std::string("Dorv is already running but did not answer");
  }

  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return "socket path too long: " + socket_path;
  ::unlink(socket_path.c_str());  // left behind by a start that was killed; we hold the lock now
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0) return std::string("cannot create the instance socket: ") + std::strerror(errno);
  // The mode is narrowed between bind and listen, so no connection can be made while the file
  // still has its default permissions.
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.fd, 8) != 0)
    return "cannot listen on " + socket_path + ": " + std::strerror(errno);
  // Until this point an early return closes both descriptors and so gives up the lock; from here
  // the InstanceLock owns them.
  return std::make_unique<InstanceLock>(lock.release(), listener.release(), socket_path);
}

}  // namespace dorv::desktop::gtk
