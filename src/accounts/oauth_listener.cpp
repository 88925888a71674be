/*
 * Receives the browser's redirect on a loopback port and turns it into one CallbackOutcome.
 * bind_loopback_listener opens the socket; run_callback_listener then serves it from a single
 * thread, polling the listening socket and the connections whose request line is still arriving.
 * Each finished connection is parsed and answered: other paths get 404, a callback without the
 * expected state gets 400, and both leave the loop waiting. The first callback with the right
 * state gets its page, its outcome is sent and the loop ends, as it also does on cancellation or a
 * socket error.
 */
#include "accounts/oauth_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/form_urlencoded.h"

namespace dorv::accounts {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// Carries no Content-Length, so the browser takes the end of the connection as the end of the
// page.
constexpr std::string_view kPageHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
// Content-Length must match the body by hand: "Not Found" is 9 bytes, and "Bad Request" below is
// 11.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    "Bad Request";

// The arguments must be string literals, since the page is joined by the compiler from adjacent
// literals. They are inserted as raw HTML and CSS without escaping.
#define DORV_CALLBACK_PAGE(colour, heading, text, tail)                                                   \
  "<!doctype html><html><head><title>Dorv</title><style>\n"                                              \
  "body{font-family:system-ui;display:flex;align-items:center;justify-content:center;height:100vh;"      \
  "margin:0;background:#080C15;color:#e5e7eb}\n"                                                         \
  ".card{text-align:center;max-width:360px}\n"                                                           \
  "h1{color:" colour ";font-size:1.5rem;margin-bottom:0.5rem}\n"                                         \
  "p{color:#9ca3af;font-size:0.9rem}\n"                                                                  \
  "</style></head><body><div class=\"card\"><h1>" heading "</h1>\n<p>" text "</p></div>" tail            \
  "</body></html>"

// Call it directly after the failing call, before anything else can change errno.
std::string errno_text() { return std::strerror(errno); }

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the program. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the browser went away; nothing to do
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};

// A request without a complete line (silent preconnect, over-long line, time-out) has no method.
RequestLine parse_request_line(std::string_view bytes) {
  std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return {};
  std::string_view line = bytes.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  RequestLine out;
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return out;
  out.method = std::string(line.substr(0, sp1));
  std::string_view rest = line.substr(sp1 + 1);
  // For "GET /callback?code=a&state=b HTTP/1.1" the method is "GET", the target stops at the
  // second blank, and the '?' at index 9 splits it into "/callback" and "code=a&state=b". Without
  // a second blank the target runs to the end of the line.
  std::string_view target = rest.substr(0, rest.find(' '));
  std::size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  return out;
}

// Whether the callback belongs to the sign-in that issued `expected`.
bool carries_state(const std::vector<std::pair<std::string, std::string>>& params, std::string_view expected) {
  const std::string* state = platform::find_last(params, "state");
  return state != nullptr &&
         platform::constant_time_equal(platform::as_bytes(*state), platform::as_bytes(expected));
}

// Builds the outcome and the page for the callback of our sign-in.
std::pair<CallbackOutcome, std::string_view> answer_callback(
    const std::vector<std::pair<std::string, std::string>>& params) {
  // An error wins over a code given beside it. Declining consent ("access_denied") gets a friendly
  // text of its own; other errors are passed on with their description, or an empty one.
  if (const std::string* error = platform::find_last(params, "error")) {
    const std::string* description = platform::find_last(params, "error_description");
    std::string message = *error == "access_denied"
                              ? std::string("Sign-in cancelled. You can try again anytime.")
                              : "Provider error: " + *error + " - " + (description ? *description : std::string());
    return {CallbackOutcome{std::move(message)}, kSignInFailedPage};
  }
  const std::string* code = platform::find_last(params, "code");
  const std::string* state = platform::find_last(params, "state");
  // The caller has matched the state by now, so in practice this catches a callback without a
  // code.
  if (code == nullptr || state == nullptr)
    return {CallbackOutcome{std::string("Callback missing code or state parameter.")}, kSignInFailedPage};
  return {CallbackOutcome{CallbackSuccess{*code, *state}}, kSignedInPage};
}

// One accepted connection whose request line is still arriving.
struct PendingConnection {
  UniqueFd fd;
  std::string bytes;
  // Fixed when the connection is accepted and not extended by arriving data, so a slow sender
  // cannot hold its place beyond it.
  std::chrono::steady_clock::time_point deadline;
  bool done = false;  // a line feed, the line limit, end of stream or an error
};

// Reads what is there without blocking; marks the connection done once its request line is complete
// or can no longer arrive.
void read_available(PendingConnection& c, std::size_t max_line) {
  char chunk[2048];
  while (!c.done) {
    // Keeps bytes from growing past max_line: with a limit of 5000 the reads ask for at most 2048,
    // 2048 and 904. The loop ends at the limit, so the subtraction cannot wrap and want stays
    // above zero.
    std::size_t want = std::min(sizeof chunk, max_line - c.bytes.size());
    ssize_t n = ::recv(c.fd.get(), chunk, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero is the end of the stream. What has arrived stays in bytes and is still parsed; without
    // a line feed it yields no method and is answered with 404.
    if (n <= 0) {
      c.done = true;
      return;
    }
    c.bytes.append(chunk, static_cast<std::size_t>(n));
    // Headers that came along after the line feed are kept but not looked at.
    if (c.bytes.find('\n') != std::string::npos || c.bytes.size() >= max_line) c.done = true;
  }
}

}  // namespace

const char* const kSignedInPage =
    DORV_CALLBACK_PAGE("#10B981", "Signed in", "Returning to Dorv...", "<script>window.close()</script>");
const char* const kSignInFailedPage =
    DORV_CALLBACK_PAGE("#EF4444", "Sign-in failed", "Something went wrong. Please close this tab and try again.", "");

Result<std::uint16_t, std::string> listener_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return make_err(errno_text());
  return ntohs(addr.sin_port);
}

Result<LoopbackListener, std::string> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_err(errno_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only, so other machines cannot reach the port. Port 0 lets the system choose a free
  // one, which listener_port then reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return make_err(errno_text());
  if (::listen(fd.get(), 16) != 0) return make_err(errno_text());
  auto port = listener_port(fd.get());
  if (!port) return make_err(std::move(port).error());
  return LoopbackListener{std::move(fd), port.value()};
}

void run_callback_listener(LoopbackListener listener, std::string expected_state,
                           std::shared_ptr<platform::OneShot<CallbackOutcome>> outcome,
                           platform::CancellationToken stop, CallbackListenerOptions options) {
  std::vector<PendingConnection> pending;
  while (!stop.is_cancelled()) {
    std::vector<pollfd> fds;
    fds.push_back({listener.fd.get(), POLLIN, 0});
    for (const auto& c : pending) fds.push_back({c.fd.get(), POLLIN, 0});
    // Waits at most 100 ms, so that cancellation and deadlines are noticed even when no socket
    // stirs.
    int ready = ::poll(fds.data(), fds.size(), 100);
    if (ready < 0 && errno != EINTR) {
      outcome->send(CallbackOutcome{"Localhost listener accept failed: " + errno_text()});
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // fds[0] is the listening socket, so pending[i] belongs to fds[i + 1]. This holds only while
      // pending is unchanged since fds was built, which is why accepting and erasing come after
      // this loop. After an interrupted poll, ready is negative and revents is not consulted.
      if (ready > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        read_available(pending[i], options.max_request_line);
      if (now >= pending[i].deadline) pending[i].done = true;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      UniqueFd conn(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.valid()) {
        // At the limit the oldest connection makes room, so idle preconnects cannot keep the real
        // callback out.
        if (pending.size() >= options.max_pending_connections) pending.erase(pending.begin());
        pending.push_back({std::move(conn), {}, now + options.request_line_timeout});
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        outcome->send(CallbackOutcome{"Localhost listener accept failed: " + errno_text()});
        return;
      }
    }

    for (auto it = pending.begin(); it != pending.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      // The descriptor is moved out first, since erasing the entry would otherwise destroy it
      // before the answer is written.
      UniqueFd conn = std::move(it->fd);
      RequestLine request = parse_request_line(it->bytes);
      it = pending.erase(it);
      if (request.method != "GET" || request.path != "/callback") {
        write_all(conn.get(), kNotFound);
        continue;
      }
      auto params = platform::parse_form_urlencoded(request.query);
      // A callback of an earlier sign-in or from an unrelated page is refused without an outcome,
      // so it cannot end the sign-in still being waited for.
      if (!carries_state(params, expected_state)) {
        write_all(conn.get(), kBadRequest);
        continue;
      }
      auto [result, page] = answer_callback(params);
      std::string response(kPageHead);
      response += page;
      write_all(conn.get(), response);
      ::shutdown(conn.get(), SHUT_WR);
      // The page is written and the connection closed before the outcome goes out, so the
      // browser's answer does not depend on what the waiting flow does next.
      conn.reset();
      outcome->send(std::move(result));
      return;
    }
  }
}

}  // namespace dorv::accounts
