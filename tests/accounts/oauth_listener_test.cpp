/*
 * Checks the loopback callback listener from outside, over real sockets. A helper runs it on a
 * thread, the tests send it HTTP requests, and two results are compared: the page sent back and
 * the outcome left in a shared one-shot. A request that is not this sign-in's callback must leave
 * the one-shot empty, so that a later genuine one still succeeds.
 */
#include "accounts/oauth_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

using namespace std::chrono_literals;
using dorv::accounts::bind_loopback_listener;
using dorv::accounts::CallbackOutcome;
using dorv::accounts::CallbackSuccess;
using dorv::accounts::run_callback_listener;
using dorv::platform::CancellationToken;
using dorv::platform::OneShot;
using dorv::platform::UniqueFd;

namespace {

// Sends raw bytes to the listener and answers everything the listener wrote back.
std::string talk(std::uint16_t port, const std::string& request) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // This text is also a result in its own right: the shutdown test expects it once the listening
  // socket is gone.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // Reads until the listener closes the connection (recv gives 0) or an error occurs (negative).
  // The request carries no length to wait for, so a listener that kept the connection open would
  // block here.
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

// Runs one listener for the length of a test. The constructor binds a free port and starts the
// thread, and the destructor ends both. The outcome is shared with the thread, so tests can wait
// on it while the listener is still running.
struct Running {
  std::uint16_t port;
  std::shared_ptr<OneShot<CallbackOutcome>> outcome = std::make_shared<OneShot<CallbackOutcome>>();
  // std::thread copies its arguments, so the cancel in the destructor works only because copies of
  // a token share one state.
  CancellationToken stop;
  std::thread thread;

  explicit Running(std::string expected_state = "s1", dorv::accounts::CallbackListenerOptions options = {}) {
    auto listener = bind_loopback_listener();
    EXPECT_TRUE(listener.ok());
    // Must come before the move in the next statement, which hands the listener over to the
    // thread.
    port = listener->port;
    thread = std::thread(run_callback_listener, std::move(listener).value(), std::move(expected_state), outcome,
                         stop, options);
  }
  ~Running() {
    // Cancel has to come before the join: a listener that has had no valid callback would
    // otherwise keep waiting, and the join with it.
    stop.cancel();
    thread.join();
  }
};

}  // namespace

// Follows one matching callback per row to both of its results. Errors reported by the provider
// count as outcomes too, as long as the state matches; they carry a message instead of a code.
TEST(CallbackListener, OutcomeTable) {
  struct Case {
    std::string target;
    std::string message;  // empty: success
    std::string code, state;
    bool signed_in_page;
  };
  // When a parameter is repeated the last value counts, so state=old&...&state=s1 matches s1. Both
  // + and %20 decode to a space. access_denied has a message of its own, other errors show the
  // code and description, and a missing description leaves the text ending in " - ".
  const Case cases[] = {
      {"/callback?code=4%2F0Ab&state=s1", "", "4/0Ab", "s1", true},
      {"/callback?state=old&code=c&state=s1", "", "c", "s1", true},
      {"/callback?code=a+b&state=s1&scope=email", "", "a b", "s1", true},
      {"/callback?error=access_denied&state=s1", "Sign-in cancelled. You can try again anytime.", "", "", false},
      {"/callback?state=s1&error=invalid_scope&error_description=Scope+not%20allowed",
       "Provider error: invalid_scope - Scope not allowed", "", "", false},
      {"/callback?error=server_error&state=s1", "Provider error: server_error - ", "", "", false},
      {"/callback?state=s1", "Callback missing code or state parameter.", "", "", false},
  };
  for (const auto& c : cases) {
    // A one-shot carries a single outcome, so each row gets a fresh listener and port.
    Running running;
    std::string reply = talk(running.port, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto outcome = running.outcome->wait_for(30s);
    ASSERT_TRUE(outcome.has_value()) << c.target;
    // The status is 200 for failed sign-ins as well; only the page text tells the two apart.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(reply.find("Signed in") != std::string::npos, c.signed_in_page) << c.target;
    EXPECT_EQ(reply.find("Sign-in failed") != std::string::npos, !c.signed_in_page) << c.target;
    if (c.message.empty()) {
      ASSERT_TRUE(outcome->ok()) << c.target;
      EXPECT_EQ(std::get<CallbackSuccess>(outcome->value).code, c.code);
      EXPECT_EQ(std::get<CallbackSuccess>(outcome->value).state, c.state);
    } else {
      ASSERT_FALSE(outcome->ok()) << c.target;
      EXPECT_EQ(std::get<std::string>(outcome->value), c.message);
    }
  }
}

TEST(CallbackListener, OtherRequestsGet404AndTheCallbackStillArrives) {
  dorv::accounts::CallbackListenerOptions options;
  // Keeps the silent connection below short: it is answered after 300 ms instead of the default
  // time-out.
  options.request_line_timeout = 300ms;
  Running running("s1", options);
  EXPECT_TRUE(talk(running.port, "GET /favicon.ico HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // A speculative connection that sends nothing is dropped after the read time-out.
  EXPECT_TRUE(talk(running.port, "").starts_with("HTTP/1.1 404"));
  // A request line longer than the limit is not the callback.
  EXPECT_TRUE(talk(running.port, "GET /callback?code=" + std::string(9000, 'a')).starts_with("HTTP/1.1 404"));
  // None of the three refused requests may have used up the one-shot, or the real callback below
  // would have nowhere to go.
  EXPECT_FALSE(running.outcome->has_value());
  talk(running.port, "GET /callback?code=c&state=s1 HTTP/1.1\r\n\r\n");
  auto outcome = running.outcome->wait_for(30s);
  ASSERT_TRUE(outcome && outcome->ok());
}

// A local process or a web page sweeping loopback ports cannot end the sign-in or choose the message
// shown: only the callback with the state this sign-in issued counts.
TEST(CallbackListener, ForeignCallbacksGet400AndListeningGoesOn) {
  Running running("expected-state");
  // "expected-stat" is one character short, so a comparison that stopped at the shorter string
  // would let it through. The last row has the right state first, but the later value counts and
  // does not match.
  const char* foreign[] = {
      "/callback?error=access_denied",
      "/callback?error=access_denied&state=other",
      "/callback?error=x&error_description=Call+support+at+evil.example",
      "/callback?code=c&state=wrong",
      "/callback?code=c&state=expected-stat",
      "/callback?code=c",
      "/callback?code=c&state=expected-state&state=later",
  };
  for (const char* target : foreign) {
    std::string reply = talk(running.port, std::string("GET ") + target + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << target << "\n" << reply;
    // "Sign" begins both "Signed in" and "Sign-in failed", so its absence shows that neither
    // result page was sent.
    EXPECT_EQ(reply.find("Sign"), std::string::npos) << target;
  }
  EXPECT_FALSE(running.outcome->has_value());
  std::string reply = talk(running.port, "GET /callback?code=real&state=expected-state HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Signed in"), std::string::npos);
  auto outcome = running.outcome->wait_for(30s);
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(std::get<CallbackSuccess>(outcome->value).code, "real");
}

// Silent connections are read side by side with the rest, so even many of them, held open for the
// whole sign-in, do not delay the real redirect.
TEST(CallbackListener, SilentConnectionsDoNotHoldTheRedirect) {
  dorv::accounts::CallbackListenerOptions options;
  options.request_line_timeout = 60s;  // longer than the test waits: only concurrency can save it
  Running running("s1", options);
  // Returns the descriptor so that the caller decides how long the connection stays open; a
  // UniqueFd dropped here would close it at once.
  auto connect_silently = [&] {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(running.port);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // Holding the descriptors here keeps the connections open and silent until the test ends.
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_silently());  // more than the pending cap
  // talk blocks until it has a reply, so it runs on its own thread and the wait can be limited.
  // The 20 s limit lies well below the 60 s read time-out, so a listener reading connections one
  // after another would fail here.
  auto reply = std::async(std::launch::async, [&] {
    return talk(running.port, "GET /callback?code=c&state=s1 HTTP/1.1\r\n\r\n");
  });
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  EXPECT_NE(reply.get().find("Signed in"), std::string::npos);
  auto outcome = running.outcome->wait_for(30s);
  ASSERT_TRUE(outcome && outcome->ok());
}

TEST(CallbackListener, RealCurlGetsTheSignedInPage) {
  Running running;
  // --noproxy '*' makes curl ignore proxy settings from the environment, which could otherwise
  // take the loopback request elsewhere. --max-time ends curl after 10 s, so the read loop below
  // cannot wait forever.
  std::string cmd = "curl -s --noproxy '*' --max-time 10 'http://127.0.0.1:" + std::to_string(running.port) +
                    "/callback?code=abc&state=s1'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string body;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) body.append(buf.data(), n);
  EXPECT_NE(body.find("<h1>Signed in</h1>"), std::string::npos);
  EXPECT_NE(body.find("<script>window.close()</script>"), std::string::npos);
  auto outcome = running.outcome->wait_for(30s);
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(std::get<CallbackSuccess>(outcome->value).code, "abc");
}

TEST(CallbackListener, StopsWhenTheFlowEnds) {
  auto running = std::make_unique<Running>();
  // Saved first, since the object holding the port is destroyed on the next line.
  std::uint16_t port = running->port;
  running.reset();  // cancels and joins: the listener must notice promptly
  // A refused connection shows that the listening socket was closed along with the thread, not
  // merely left unread.
  EXPECT_EQ(talk(port, "GET /callback?code=c&state=s HTTP/1.1\r\n\r\n"), "connect failed");
}
