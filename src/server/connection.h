#pragma once

// Internals shared by the HTTP/1.1 and HTTP/2 halves of the loopback server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "server/routes.h"

namespace dorv::server::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;

// The limits every connection lives under (ServerOptions fills them).
struct ConnectionLimits {
  std::chrono::milliseconds request_timeout{10'000};  // preface / request head (and body) from its first byte
  std::chrono::milliseconds idle_timeout{60'000};     // keep-alive with nothing asked, or no progress
  std::size_t max_connections = 256;
};

// One accepted connection. Everything but construction, `idle_since` and `evict` runs on the
// connection's strand.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(Socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}
  Socket socket;
  bool busy = false;      // a request is being answered; strand only
  bool draining = false;  // finish the request in progress, then close; strand only
  // HTTP/2 connections announce the end with GOAWAY instead of being closed at once.
  std::function<void()> on_drain;  // strand only
  // Closes the socket when it fires: every wait for the peer runs under it, so a peer that sends
  // half a request, or nothing, or stops reading, loses its connection. Strand only.
  boost::asio::steady_timer watchdog;
  // Since when (steady clock, nanoseconds) the connection waits for a new request with nothing in
  // progress; 0 while it is busy. Any thread reads it to pick a connection to give way at the cap.
  std::atomic<std::int64_t> idle_since{0};

  // Called on the strand when the server shuts down.
  void drain();
  // (Re)starts the watchdog: the socket is closed `after` from now unless arm() or disarm() runs first.
  void arm(std::chrono::milliseconds after);
  void disarm();
  void mark_idle(bool idle);
  // Any thread: closes the connection on its strand (the oldest idle one gives way at the cap).
  void evict();
};

// The serve task: the listener, the router and the open connections.
// Threads: the acceptor lives on its own strand; `mu` guards the connection list and the flags.
struct ServeState {
  ServeState(boost::asio::io_context& io, std::shared_ptr<const Router> r, ConnectionLimits l);
  boost::asio::io_context& io;
  Strand accept_strand;
  boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, Strand> acceptor;
  std::shared_ptr<const Router> router;
  const ConnectionLimits limits;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<Connection>> connections;  // guarded by mu
  std::size_t live = 0;                                 // guarded by mu
  bool draining = false;                                // guarded by mu
  bool accepting = true;                                // guarded by mu
  bool stopped = false;                                 // guarded by mu

  // Registers a new connection; answers whether the server is already draining.
  bool add(const std::shared_ptr<Connection>& c);
  // Whether another connection may be accepted. At the cap the connection idle the longest is asked to
  // give way and the answer is false; the caller waits a moment and asks again.
  bool make_room();
  void remove();
  void accept_finished();

 private:
  void check_stopped_locked();
};

// Stops accepting and asks every open connection to finish its request in progress and close.
void begin_shutdown(const std::shared_ptr<ServeState>& self);

// Ends a connection without losing what the peer has not read yet: sends FIN, then reads and discards
// until the peer closes (at most two seconds), and only then closes. Closing with unread input at once
// would make the kernel send a reset, which can drop the end of the last answer at the client.
boost::asio::awaitable<void> close_gracefully(Socket& socket);

boost::asio::awaitable<void> serve_http1(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> conn,
                                         boost::beast::flat_buffer buffer);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> conn,
                                         boost::beast::flat_buffer buffer);

}  // namespace dorv::server::detail
