#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

// One running Dorv per user. The first start holds an exclusive lock on
// "$XDG_RUNTIME_DIR/io.dorv.desktop.lock" and listens on "io.dorv.desktop.sock" beside it; a later
// start finds the lock taken, sends its arguments and working directory over the socket, waits for the
// answer and exits. The first start only hears peers of its own user id (SO_PEERCRED).
namespace dorv::desktop::gtk {

// What a second start handed over.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// The held lock and the listening socket; released (socket file removed) on destruction.
// Threads: accept_one() from one thread at a time (the main thread).
class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd, std::string socket_path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  int listen_fd() const { return listen_fd_; }
  // Accepts one waiting connection and answers it. Gives the hand-over of a peer of this user, or
  // nullopt for a foreign peer, a malformed or oversized message, or nothing waiting.
  std::optional<SecondStart> accept_one();

 private:
  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
};

// The directory holding the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute path to a
// directory of ours, else /tmp/dorv-runtime-<uid> created with mode 0700 (refused when it is not ours).
Result<std::string, std::string> instance_directory();

// The arguments were handed to the running Dorv, which brought its window forward; exit with 0.
struct ForwardedToRunningInstance {};

// Decides whether this start is the first one. Call it before anything touches the data directory
// (crash markers included): a second start must leave no trace but the hand-over.
// Answers the held lock (first start), ForwardedToRunningInstance, or an error text (the runtime
// directory is unusable, or a running instance did not answer).
std::variant<std::unique_ptr<InstanceLock>, ForwardedToRunningInstance, std::string> claim_single_instance(
    const std::vector<std::string>& args);

}  // namespace dorv::desktop::gtk
