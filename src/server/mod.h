#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/io_context.hpp>

#include "platform/result.h"

// The loopback HTTP server: the page's files and five token-protected JSON routes on 127.0.0.1,
// HTTP/1.1 and cleartext HTTP/2 on one port.
namespace dorv::server {

inline constexpr std::string_view kLogTarget = "dorv_desktop_lib::server";

namespace detail {
struct ShutdownChannel;
struct ServeState;
}  // namespace detail

// The sending end of the server's one-shot shutdown signal. Sending it, or dropping it unsent,
// makes the server stop accepting, finish the requests in progress and close every connection.
// Move-only. Threads: any.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<detail::ShutdownChannel> channel);
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();

  // Sends the signal once. Answers false when the server had already stopped (callers ignore it).
  bool send();

 private:
  std::shared_ptr<detail::ShutdownChannel> channel_;
};

// Where the set-up step keeps the server's shutdown sender until the final exit takes it.
// Threads: any, under `mu`.
struct ServerShutdownSlot {
  std::mutex mu;
  std::optional<ShutdownSender> sender;  // guarded by mu
};

// Takes the sender out of the slot and sends the signal; logs "Localhost server shutdown signal
// sent" when there was one. Does nothing for an empty slot.
void send_shutdown_signal(ServerShutdownSlot& slot);

// Lets a caller see when the serve task has ended (after the shutdown signal, once the last
// connection has closed).
class ServeTask {
 public:
  explicit ServeTask(std::shared_ptr<detail::ServeState> state) : state_(std::move(state)) {}
  bool wait_stopped(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<detail::ServeState> state_;
};

struct ServerStarted {
  std::string session_token;  // 64 lowercase hex digits; never logged
  std::uint16_t port = 0;
  // The port tried first (the last one bound, else the default) was taken, so the page's stored data,
  // which the browser keeps per origin (port included), is not there on this start.
  bool preferred_port_unavailable = false;
  ShutdownSender shutdown;
  ServeTask task;
};

// A successful start, or the failure text.
using ServerReply = Result<ServerStarted, std::string>;

struct ServerOptions {
  std::string version;                  // the application's version, answered by /health
  std::uint16_t preferred_port = 14200;  // then the nine ports after it, then ten random ones
  // The port this user's program bound last time, tried before all others: the page's stored data
  // lives with the origin, port included.
  std::optional<std::uint16_t> last_port;
  // Protocol limits: every wait for a peer is bounded, and connections are capped well below the
  // descriptor limit so a flood of local connections cannot starve the rest of the program.
  std::chrono::milliseconds request_timeout{10'000};  // HTTP/2 preface, request head or body
  std::chrono::milliseconds idle_timeout{60'000};     // keep-alive without a request, or without progress
  std::size_t max_connections = 0;  // 0: a quarter of the descriptor limit, at least 16, at most 4096
  std::size_t max_open_files = 0;   // files open for answers at once; 0: the same as max_connections
  // Test seam: called before each bind attempt; a non-zero error makes that attempt fail with it.
  std::function<std::error_code(std::uint16_t port)> refuse_bind;
};

// Makes the session token, binds 127.0.0.1 (the last port, the preferred port and the nine next ones,
// then ten random ports from 49152 up), starts serving `page_dir` and the routes on `io`, and answers
// at once.
// Failures: "Failed to find available port after 20 attempts", "Failed to get local address: {}".
// Throws std::runtime_error when the system's random source fails (a fatal error for the caller).
ServerReply start_localhost_server(boost::asio::io_context& io, const std::filesystem::path& page_dir,
                                   const ServerOptions& options);

// 32 bytes from the system's random source, as 64 lowercase hex digits.
std::string make_session_token();

// The connection cap for a descriptor limit of `soft_limit`: a quarter of it, within [16, 4096].
std::size_t connection_cap_for(std::uint64_t soft_limit);

}  // namespace dorv::server
