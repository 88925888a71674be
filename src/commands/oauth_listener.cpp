/*
 * Receives one OAuth redirect over a loopback socket and turns it into a CallbackOutcome.
 * bind_loopback_listener opens the socket and reports its port; run_callback_listener then owns
 * that socket, accepts connections one at a time, reads only the request line of each and answers
 * it. A callback request goes through answer_callback, which picks both the outcome and the page,
 * and the outcome is sent once the page has been written. Waits are cut into slices of at most 200
 * ms so that cancellation is noticed soon.
 */
#include "commands/oauth_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/form_urlencoded.h"

namespace dorv::commands {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// Carries no Content-Length, so the browser takes the end of the connection as the end of the
// page. The connection must therefore be closed after the body.
constexpr std::string_view kPageHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
// The length 9 counts the bytes of "Not Found"; changing the body means changing the number.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found";

// The page is joined by the compiler from adjacent string literals, so each argument must itself
// be a literal, the empty tail included.
#define DORV_CALLBACK_PAGE(colour, heading, text, tail)                                                   \
  "<!doctype html><html><head><title>Dorv</title><style>\n"                                              \
  "body{font-family:system-ui;display:flex;align-items:center;justify-content:center;height:100vh;"      \
  "margin:0;background:#080C15;color:#e5e7eb}\n"                                                         \
  ".card{text-align:center;max-width:360px}\n"                                                           \
  "h1{color:" colour ";font-size:1.5rem;margin-bottom:0.5rem}\n"                                         \
  "p{color:#9ca3af;font-size:0.9rem}\n"                                                                  \
  "</style></head><body><div class=\"card\"><h1>" heading "</h1>\n<p>" text "</p></div>" tail            \
  "</body></html>"

std::string errno_text() { return std::strerror(errno); }

// Repeats because send may take only part of the data. MSG_NOSIGNAL makes a closed peer show up as
// an error instead of a SIGPIPE, which would by default end the process.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the browser went away; nothing to do
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the first line feed, the line limit, end of stream or the time-out. Answers the bytes read.
std::string read_request_line(int fd, const CallbackListenerOptions& options, const platform::CancellationToken& stop) {
  std::string buffer;
  // One deadline covers the whole line, so a peer that sends a byte now and then cannot extend the
  // time.
  auto deadline = std::chrono::steady_clock::now() + options.read_timeout;
  char chunk[2048];
  while (buffer.size() < options.max_request_line && buffer.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || stop.is_cancelled()) break;
    pollfd p{fd, POLLIN, 0};
    // Waits for the time left or 200 ms, whichever is shorter: with 10 s left it wakes after 200
    // ms to look at stop again, with 50 ms left after 50 ms.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Caps the read so that the buffer never exceeds max_request_line. At the default of 8192
    // bytes, four full chunks of 2048 reach the limit.
    std::size_t want = std::min(sizeof chunk, options.max_request_line - buffer.size());
    ssize_t n = ::recv(fd, chunk, want, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return buffer;
}

struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};

// A request without a complete line (silent preconnect, over-long line, time-out) has no method.
RequestLine parse_request_line(std::string_view bytes) {
  // For "GET /callback?code=a&state=b HTTP/1.1" the parts are method "GET", path "/callback" and
  // query "code=a&state=b". Without a line feed all three stay empty, which the caller answers
  // with a 404.
  std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return {};
  std::string_view line = bytes.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  RequestLine out;
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return out;
  out.method = std::string(line.substr(0, sp1));
  std::string_view rest = line.substr(sp1 + 1);
  // When no version follows the target, find answers npos and substr keeps the whole rest.
  std::string_view target = rest.substr(0, rest.find(' '));
  std::size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  return out;
}

// Builds the outcome and the page for one callback request.
std::pair<CallbackOutcome, std::string_view> answer_callback(const std::string& query) {
  auto params = platform::parse_form_urlencoded(query);
  // An error parameter is looked at first, so it decides the outcome even if a code is present as
  // well.
  if (const std::string* error = platform::find_last(params, "error")) {
    const std::string* description = platform::find_last(params, "error_description");
    std::string message = *error == "access_denied"
                              ? std::string("Sign-in cancelled. You can try again anytime.")
                              : "Provider error: " + *error + " - " + (description ? *description : std::string());
    return {CallbackOutcome{std::move(message)}, kSignInFailedPage};
  }
  const std::string* code = platform::find_last(params, "code");
  const std::string* state = platform::find_last(params, "state");
  if (code == nullptr || state == nullptr)
    return {CallbackOutcome{std::string("Callback missing code or state parameter.")}, kSignInFailedPage};
  // Both values are passed on as received; nothing here compares the state with an expected one.
  return {CallbackOutcome{CallbackSuccess{*code, *state}}, kSignedInPage};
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
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which is why the number has to be read back with
  // listener_port after the bind.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return make_err(errno_text());
  if (::listen(fd.get(), 16) != 0) return make_err(errno_text());
  auto port = listener_port(fd.get());
  if (!port) return make_err(std::move(port).error());
  return LoopbackListener{std::move(fd), port.value()};
}

// Takes the listener by value, so the listening socket closes on return. Since connections are
// served in turn, read_timeout also bounds how long a silent one can hold up the real callback.
void run_callback_listener(LoopbackListener listener, std::shared_ptr<platform::OneShot<CallbackOutcome>> outcome,
                           platform::CancellationToken stop, CallbackListenerOptions options) {
  while (!stop.is_cancelled()) {
    pollfd p{listener.fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    // A failed poll skips the accept and leaves an invalid descriptor, so both kinds of failure go
    // through the branch below.
    UniqueFd conn(ready > 0 ? ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC) : -1);
    if (!conn.valid()) {
      // These errors concern one attempt or one client that left early, not the listening socket,
      // so the loop goes on. Other errors end the listener, and the waiting flow is told.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      outcome->send(CallbackOutcome{"Localhost listener accept failed: " + errno_text()});
      return;
    }
    RequestLine request = parse_request_line(read_request_line(conn.get(), options, stop));
    if (request.method != "GET" || request.path != "/callback") {
      write_all(conn.get(), kNotFound);
      continue;
    }
    auto [result, page] = answer_callback(request.query);
    std::string response(kPageHead);
    response += page;
    write_all(conn.get(), response);
    ::shutdown(conn.get(), SHUT_WR);
    // Closes the connection before the outcome is sent, so the page is already handed over when
    // the flow continues.
    conn.reset();
    outcome->send(std::move(result));
    return;
  }
}

}  // namespace dorv::commands
