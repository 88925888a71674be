#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/result.h"

namespace dorv::services {

// The managed model server's port range (five ports), tried in rising order.
inline constexpr std::uint16_t kOllamaFirstPort = 11435;
inline constexpr std::uint16_t kOllamaPortCount = 5;

// The managed local model server (Ollama): where its runtime lives, the port it was last started
// on, and the child process while we hold one. One instance per process, registered as shared state.
//
// On Linux the runtime is the release tarball's tree: the executable is `bin/ollama` inside the
// install directory (`{data home}/com.dorv.app/ollama`), and the models live in `models` beside it.
//
// Threads: every field is guarded by the state's own mutex; reach them through lock() or try_lock().
// A start holds the lock for its whole readiness wait (up to about 75 s, ended early by its cancellation
// token), so call the operations below from a long-task thread, never from an I/O thread.
class OllamaState {
 public:
  struct Fields {
    std::filesystem::path binary_path;
    std::filesystem::path models_dir;
    std::uint16_t port = kOllamaFirstPort;  // the last port a child was started on
    std::optional<platform::ChildProcess> child;  // dropping it kills the process
  };

  // A held lock with access to the fields.
  class Guard {
   public:
    Fields& operator*() { return *fields_; }
    Fields* operator->() { return fields_; }

   private:
    friend class OllamaState;
    Guard(std::unique_lock<std::mutex> lock, Fields* fields) : lock_(std::move(lock)), fields_(fields) {}
    std::unique_lock<std::mutex> lock_;
    Fields* fields_;
  };

  // `first_port` is the stored port at start (tests give each their own range).
  explicit OllamaState(const std::filesystem::path& install_dir, std::uint16_t first_port = kOllamaFirstPort);

  // `{data home}/com.dorv.app/ollama`, the data home being $XDG_DATA_HOME or ~/.local/share;
  // "./com.dorv.app/ollama" when neither can be resolved. Kept apart from the program's data folder.
  static std::filesystem::path default_install_dir();

  // The folder the runtime archive unpacks into: the parent of the executable's `bin` folder.
  // Empty when the binary path has no such parent.
  static std::filesystem::path install_dir_of(const std::filesystem::path& binary_path);

  Guard lock();
  std::optional<Guard> try_lock();

  // The one download slot (a download does not hold the lock): false when one already runs.
  bool try_begin_download() { return !downloading_.exchange(true); }
  void end_download() { downloading_ = false; }

 private:
  std::atomic<bool> downloading_{false};
  std::mutex mu_;
  Fields fields_;  // guarded by mu_
};

// The fixed waits and the port range of a start, injectable so tests run fast and side by side.
struct OllamaStartOptions {
  std::uint16_t first_port = kOllamaFirstPort;  // the range is first_port .. first_port + 4
  std::chrono::milliseconds probe_pause{500};
  int probe_attempts = 30;
  std::chrono::milliseconds probe_timeout{2000};
  // A server already listening is reused only when its socket belongs to this user.
  uid_t owner_uid = ::getuid();
  // Quit: the readiness wait and its probes end at once, the started child is stopped, and the start
  // fails with "Ollama start cancelled".
  platform::CancellationToken cancel;
};

// The first port of the managed server's range from DORV_OLLAMA_FIRST_PORT (decimal, 1024 to 65531), so test
// runs side by side keep to ranges of their own; nullopt when the variable is unset or not such a number.
std::optional<std::uint16_t> ollama_first_port_from_env();

// True when an HTTP GET of http://127.0.0.1:{port} answers 2xx within `timeout` (proxies ignored).
// Never fails: a refused connection, a time-out or another status all answer false.
// A cancelled `cancel` ends the probe at once (false).
bool probe_ollama(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(2),
                  const platform::CancellationToken* cancel = nullptr);

// The owner of the TCP socket listening where a connection to 127.0.0.1:{port} would land (an
// IPv4 socket on 127.0.0.1 or any address, or a dual-stack IPv6 socket), read from the kernel's TCP
// tables. nullopt when nothing listens there. When several sockets match, one of another user wins,
// so that the answer is never "ours" by accident.
std::optional<uid_t> loopback_listener_uid(std::uint16_t port);

// Makes sure a model server answers and returns its port. The caller holds the state's lock.
//  1. A live child: its port, unprobed. A child that has died is dropped first and not reported.
//  2. The stored port answers and its listener is ours: reused, no child held.
//  3. No executable: "Ollama binary not found".
//  4. For each port of the range (11435-11439) not held by another user's listener: start `ollama serve` with
//     OLLAMA_HOST=127.0.0.1:{port} and OLLAMA_MODELS; a spawn failure moves on to the next port;
//     otherwise wait for readiness and return the port, or stop the child and fail with
//     "Ollama started but not responding" (no further port; the wait ends early when the child exits).
//  5. "Failed to start Ollama on any port".
// When options.cancel fires (Quit) the wait ends within one probe's cancellation, the child is stopped
// and the start fails with "Ollama start cancelled".
Result<std::uint16_t, std::string> start_ollama(OllamaState::Fields& state, const OllamaStartOptions& options = {});

// Kills the held child, if any, and waits for it; the stored port stays. Never fails.
// The caller holds the state's lock.
void stop_ollama(OllamaState::Fields& state);

// The stored port while a live child is held, else nullopt (a dead child is dropped).
// The caller holds the state's lock.
std::optional<std::uint16_t> managed_ollama_port(OllamaState::Fields& state);

// Body of the set-up step's auto-start task: locks the state, starts, logs the outcome.
void ollama_auto_start(OllamaState& state, const OllamaStartOptions& options = {});

// At the final exit: kills the held child without waiting, but only when the lock is free at that
// moment (a start or stop in progress is left alone).
void ollama_kill_on_exit(OllamaState& state);

}  // namespace dorv::services
