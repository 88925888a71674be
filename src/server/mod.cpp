/*
 * Runs a loopback HTTP server on a caller's io_context: it binds a port, accepts connections and
 * runs each as a coroutine on its own strand. ServeState, shared by the accept loop and the
 * connections, counts live connections under its mutex and wakes waiters once accepting has ended
 * and the count is zero. Shutdown starts from a ShutdownSender, which closes the acceptor and asks
 * each open connection to drain. Work on a socket or the acceptor from elsewhere is posted to its
 * strand.
 */
#include "server/mod.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/hex.h"
#include "platform/log.h"
#include "platform/random.h"
#include "server/connection.h"

namespace dorv::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::Connection;
using detail::ServeState;

// The system's random source failing is fatal to the start: no token or port can be trusted then.
void fill_random(std::span<std::uint8_t> out) {
  auto r = platform::random_bytes(out);
  if (!r) throw std::runtime_error(r.error());
}

std::uint32_t random_u32() {
  std::array<std::uint8_t, 4> b{};
  fill_random(b);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A close-on-exec, non-blocking listener on 127.0.0.1:port with a queue of 128. SO_REUSEADDR lets a
// restart take the port back over connections in TIME_WAIT; on Linux it never shares a live listener.
Result<int, std::error_code> bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return make_err(std::error_code(errno, std::generic_category()));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Saved before close(), which may overwrite errno.
    std::error_code ec(errno, std::generic_category());
    ::close(fd);
    return make_err(ec);
  }
  return fd;
}

Result<int, std::error_code> try_bind(const ServerOptions& options, std::uint16_t port) {
  // A non-zero code from this hook counts as a failed bind, and no socket is opened for that port.
  if (options.refuse_bind) {
    if (auto ec = options.refuse_bind(port)) return make_err(ec);
  }
  return bind_loopback(port);
}

// The caller owns fd. preferred_missed stays false when last_port was bound, even if that differs
// from preferred_port.
struct Bound {
  int fd;
  bool preferred_missed;
};

// The port search: the last port bound (or the preferred one), the preferred port and the nine after
// it, then ten random ports in 49152-65535.
Result<Bound, std::string> find_listener(const ServerOptions& options) {
  const std::uint16_t preferred = options.last_port.value_or(options.preferred_port);
  auto first = try_bind(options, preferred);
  if (first) {
    log::info(kLogTarget, "Bound to preferred port {}", preferred);
    return Bound{first.value(), false};
  }
  log::warn(kLogTarget, "Preferred port {} unavailable: {}", preferred, first.error().message());
  for (std::uint16_t i = 0; i <= 9; ++i) {
    const auto port = static_cast<std::uint16_t>(options.preferred_port + i);
    // Skips the port tried first. With preferred_port 8000 and last_port 8003, the order is 8003,
    // 8000 to 8002, then 8004 to 8009.
    if (port == preferred || (i == 0 && !options.last_port)) continue;
    auto r = try_bind(options, port);
    if (r) {
      log::info(kLogTarget, "Bound to sequential fallback port {}", port);
      return Bound{r.value(), true};
    }
    log::warn(kLogTarget, "Sequential port {} unavailable: {}", port, r.error().message());
  }
  for (int attempt = 1; attempt <= 10; ++attempt) {
    // The top 14 bits of r: every port from 49152 to 65535 equally likely.
    auto port = static_cast<std::uint16_t>(49152 + (random_u32() >> 18));
    auto r = try_bind(options, port);
    if (r) {
      log::info(kLogTarget, "Bound to port {} on attempt {}", port, attempt);
      return Bound{r.value(), true};
    }
    log::warn(kLogTarget, "Port {} unavailable (attempt {}): {}", port, attempt, r.error().message());
  }
  return make_err(std::string("Failed to find available port after 20 attempts"));
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> conn) {
  // The HTTP/2 connection preface picks HTTP/2; anything else is HTTP/1.1.
  static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  // The preface, or the first request's head, must arrive within the request time-out.
  conn->arm(state->limits.request_timeout);
  boost::beast::flat_buffer buffer;
  bool http2 = false;
  for (;;) {
    // Taken anew on each pass, since prepare() may move the buffer's memory.
    std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    std::size_t n = std::min(seen.size(), kPreface.size());
    // Compares only what has arrived. "GET" differs at its first byte and "PUT" at its second,
    // while "PR" still matches and needs another read, as does an empty buffer.
    if (seen.substr(0, n) != kPreface.substr(0, n)) break;
    if (seen.size() >= kPreface.size()) {
      http2 = true;
      break;
    }
    boost::system::error_code ec;
    std::size_t got = co_await conn->socket.async_read_some(buffer.prepare(4096),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    buffer.commit(got);
  }
  // The bytes read so far go along in the buffer, because the chosen protocol still has to parse
  // them.
  if (http2)
    co_await detail::serve_http2(state, conn, std::move(buffer));
  else
    co_await detail::serve_http1(state, conn, std::move(buffer));
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServeState> state) {
  for (;;) {
    boost::system::error_code ec;
    // Waits for readiness without accepting, so the connection cap can be checked while the peer
    // is still in the listen queue.
    co_await state->acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    // The acceptor may be closed after the wait has succeeded but before this coroutine resumes,
    // hence the second test.
    if (ec || !state->acceptor.is_open()) {
      if (ec && ec != asio::error::operation_aborted) log::error(kLogTarget, "Localhost server error: {}", ec.message());
      break;
    }
    // At the cap, the connection idle the longest gives way; until one has, new ones wait in the
    // listen queue (they cost the program no descriptor there).
    if (!state->make_room()) {
      // The listener is still readable, so without a pause the loop would spin. Eviction only
      // takes effect once the evicted connection's coroutine has ended and remove() has run.
      asio::steady_timer pause(state->accept_strand, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    int fd = ::accept4(state->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: wait a little rather than spin, as the condition may pass.
      log::error(kLogTarget, "Localhost server error: {}", std::strerror(errno));
      asio::steady_timer pause(state->accept_strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    int one = 1;  // answers are written as they are ready; waiting to coalesce only adds latency
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A strand per connection keeps its handlers from running at the same time, even if several
    // threads run io.
    detail::Socket socket(asio::make_strand(state->io));
    socket.assign(tcp::v4(), fd, ec);
    // After a failed assign the descriptor still belongs to this function.
    if (ec) {
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    // Set before the coroutine is spawned: a connection added after begin_shutdown() took its list
    // gets no drain() call and learns of the shutdown only from this flag.
    conn->draining = state->add(conn);
    // The completion handler also runs when the coroutine ends by exception, so each add() is
    // matched by one remove().
    asio::co_spawn(conn->socket.get_executor(), serve_connection(state, conn),
                   [state, conn](std::exception_ptr) { state->remove(); });
  }
  state->accept_finished();
}

}  // namespace

namespace detail {

// Links a ShutdownSender to its server. The weak pointer keeps the sender from prolonging the
// server's life, and fire() releases mu before it takes the server's own mutex.
struct ShutdownChannel {
  std::mutex mu;
  bool fired = false;                 // guarded by mu
  std::weak_ptr<ServeState> receiver;  // guarded by mu

  // Fires once; answers whether a running server received it.
  bool fire() {
    std::shared_ptr<ServeState> target;
    {
      std::lock_guard lock(mu);
      if (fired) return false;
      fired = true;
      target = receiver.lock();
    }
    if (!target) return false;
    bool was_running;
    {
      // Read before begin_shutdown(), as a server without connections could stop at once on
      // another thread and then look as if it had not been running.
      std::lock_guard lock(target->mu);
      was_running = !target->stopped;
    }
    begin_shutdown(target);
    return was_running;
  }
};

// Restarts the connection's single watchdog: a new expiry cancels the pending wait, whose handler
// then sees an error and returns. On expiry the socket is closed, which makes a pending read or
// write fail and so ends its coroutine. The weak pointer keeps the timer from holding the
// connection alive.
void Connection::arm(std::chrono::milliseconds after) {
  watchdog.expires_after(after);
  watchdog.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // re-armed or disarmed
    if (auto c = weak.lock()) {
      boost::system::error_code ignored;
      c->socket.close(ignored);
    }
  });
}

void Connection::disarm() { watchdog.cancel(); }

void Connection::mark_idle(bool idle) {
  // Zero means not idle; any other value is the steady-clock time at which the wait began, which
  // make_room() compares.
  idle_since.store(idle ? std::chrono::steady_clock::now().time_since_epoch().count() : 0);
}

void Connection::evict() {
  // The exchange lets just one caller claim the idle period, and the zero it leaves makes
  // make_room() pass over this connection on its next scan.
  if (idle_since.exchange(0) == 0) return;  // busy again, or already asked
  asio::post(socket.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket.close(ignored);
  });
}

// Has to run on the connection's strand. A busy HTTP/1.1 connection is left to finish its answer,
// then sees draining and ends; one waiting for a request is closed, which makes its read fail.
void Connection::drain() {
  draining = true;
  if (on_drain) {
    on_drain();
  } else if (!busy) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
}

ServeState::ServeState(asio::io_context& ctx, std::shared_ptr<const Router> r, ConnectionLimits l)
    : io(ctx), accept_strand(asio::make_strand(ctx)), acceptor(accept_strand), router(std::move(r)), limits(l) {}

// Answers true if one more connection fits. Otherwise it asks the longest idle one to close and
// answers false, so the caller has to try again later; if none is idle, nothing is evicted.
bool ServeState::make_room() {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(mu);
    if (live < limits.max_connections) return true;
    std::int64_t since = 0;
    for (const auto& w : connections) {
      auto c = w.lock();
      if (!c) continue;
      std::int64_t t = c->idle_since.load();
      // The smallest non-zero time wins: of 50, 0 and 30, the connection with 30 is chosen.
      if (t != 0 && (since == 0 || t < since)) {
        since = t;
        oldest = std::move(c);
      }
    }
  }
  if (oldest) oldest->evict();
  return false;
}

bool ServeState::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  ++live;
  // The list holds weak pointers, so ended connections are dropped here; the cap relies on live,
  // not on the list's size.
  std::erase_if(connections, [](const auto& w) { return w.expired(); });
  connections.push_back(c);
  return draining;
}

void ServeState::remove() {
  std::lock_guard lock(mu);
  --live;
  check_stopped_locked();
}

void ServeState::accept_finished() {
  std::lock_guard lock(mu);
  accepting = false;
  check_stopped_locked();
}

// The caller must hold mu. Both conditions are needed, as an accept loop that still runs could add
// a connection after live has reached zero.
void ServeState::check_stopped_locked() {
  if (!accepting && live == 0 && !stopped) {
    stopped = true;
    cv.notify_all();
  }
}

void begin_shutdown(const std::shared_ptr<ServeState>& self) {
  log::info(kLogTarget, "Localhost server shutting down gracefully");
  // Closing on the accept strand aborts the loop's pending wait, and the loop then calls
  // accept_finished().
  asio::post(self->accept_strand, [self] {
    boost::system::error_code ec;
    self->acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(self->mu);
    // The flag and the list are handled under one lock, so a connection being added is either in
    // the list or gets true from add().
    self->draining = true;
    for (auto& w : self->connections)
      if (auto c = w.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) asio::post(c->socket.get_executor(), [c] { c->drain(); });
}

// Closing with unread input can make TCP send a reset, which may cost the peer the end of the
// answer. So only the sending side is shut first, and input is dropped until the peer closes, two
// seconds pass or the read limit is reached.
asio::awaitable<void> close_gracefully(Socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    asio::steady_timer deadline(socket.get_executor(), std::chrono::seconds(2));
    deadline.async_wait([&socket](const boost::system::error_code& e) {
      if (!e) {
        boost::system::error_code ignored;
        socket.cancel(ignored);
      }
    });
    std::array<char, 4096> scratch;
    for (int i = 0; i < 4096; ++i) {  // bounded: at most 16 MiB of leftovers are read and dropped
      co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    deadline.cancel();
  }
  socket.close(ec);
}

}  // namespace detail

ShutdownSender::ShutdownSender(std::shared_ptr<detail::ShutdownChannel> channel) : channel_(std::move(channel)) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    // The server this sender held so far is stopped before the new channel takes its place.
    if (channel_) channel_->fire();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (channel_) channel_->fire();  // a dropped sender stops the server too
}

bool ShutdownSender::send() {
  if (!channel_) return false;
  // Moving the channel out leaves channel_ null, so a second send() answers false and the
  // destructor has nothing to fire.
  auto channel = std::move(channel_);
  return channel->fire();
}

void send_shutdown_signal(ServerShutdownSlot& slot) {
  std::lock_guard lock(slot.mu);
  if (!slot.sender) return;
  auto sender = std::move(*slot.sender);
  slot.sender.reset();
  sender.send();  // a server that is already gone is no failure here
  log::info(kLogTarget, "Localhost server shutdown signal sent");
}

// Blocks the calling thread and answers false on time-out. If that thread is the only one running
// the io_context, the server cannot make progress meanwhile.
bool ServeTask::wait_stopped(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->stopped; });
}

// A quarter of the descriptor limit, kept within 16 to 4096: 1024 gives 256, 40 gives 16, and an
// unlimited value gives 4096.
std::size_t connection_cap_for(std::uint64_t soft_limit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(soft_limit / 4, 16, 4096));
}

std::string make_session_token() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  return platform::hex_encode(bytes);
}

// Failures to bind or set up the listener come back as an error, but a failing random source
// throws. Until the acceptor has taken fd over, each error path must close it.
ServerReply start_localhost_server(asio::io_context& io, const std::filesystem::path& page_dir,
                                   const ServerOptions& options) {
  std::string token = make_session_token();
  auto bound = find_listener(options);
  if (!bound) return make_err(std::move(bound).error());
  const int fd = bound->fd;

  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Asks the kernel for the port actually bound, which differs from the requested one if that was
  // 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string text = std::strerror(errno);
    ::close(fd);
    return make_err("Failed to get local address: " + text);
  }
  const std::uint16_t port = ntohs(addr.sin_port);
  log::info(kLogTarget, "Localhost server starting on 127.0.0.1:{}", port);

  auto channel = std::make_shared<detail::ShutdownChannel>();
  detail::ConnectionLimits limits;
  limits.request_timeout = options.request_timeout;
  limits.idle_timeout = options.idle_timeout;
  limits.max_connections = options.max_connections;
  // Zero asks for a cap derived from the process's descriptor limit; if that cannot be read, 1024
  // is assumed, giving 256.
  if (limits.max_connections == 0) {
    rlimit files{};
    limits.max_connections = connection_cap_for(::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024);
  }
  const std::size_t max_open_files = options.max_open_files != 0 ? options.max_open_files : limits.max_connections;
  auto router = std::make_shared<const Router>(token, options.version, page_dir, max_open_files);
  auto state = std::make_shared<ServeState>(io, router, limits);
  boost::system::error_code ec;
  state->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return make_err("Failed to get local address: " + ec.message());
  }
  // Set without the channel's lock, as no sender shares the channel yet.
  channel->receiver = state;
  // The coroutine holds its own reference to state and makes progress only while io is being run.
  asio::co_spawn(state->accept_strand, accept_loop(state), asio::detached);
  ServerStarted started{std::move(token), port, bound->preferred_missed, ShutdownSender(channel), ServeTask(state)};
  return started;
}

}  // namespace dorv::server
