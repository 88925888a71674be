/*
 * Drives the loopback listener that waits for a sign-in callback, over real sockets. Running binds
 * a port and runs the listener on its own thread; talk or curl sends a request there, and the test
 * then compares the page sent back with the result delivered through the shared OneShot. Requests
 * that are not the callback get a 404 and leave that result unset, so the same listener can still
 * take the real one. Destroying Running cancels and joins the thread, which also ends a listener
 * that never saw a callback.
 */
#include "commands/oauth_listener.h"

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

#include "platform/unique_fd.h"

using namespace std::chrono_literals;
using dorv::commands::bind_loopback_listener;
using dorv::commands::CallbackOutcome;
using dorv::commands::CallbackSuccess;
using dorv::commands::run_callback_listener;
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
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // recv returns 0 once the listener closes its side, so the loop gathers the whole reply however
  // it is split; with a listener that kept the connection open it would block.
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

struct Running {
  std::uint16_t port;
  std::shared_ptr<OneShot<CallbackOutcome>> outcome = std::make_shared<OneShot<CallbackOutcome>>();
  CancellationToken stop;
  std::thread thread;

  // The port is copied out before the listener is moved into the thread. std::thread copies
  // outcome and stop, so the test and the listener share the OneShot through the shared_ptr.
  explicit Running(dorv::commands::CallbackListenerOptions options = {}) {
    auto listener = bind_loopback_listener();
    EXPECT_TRUE(listener.ok());
    port = listener->port;
    thread = std::thread(run_callback_listener, std::move(listener).value(), outcome, stop, options);
  }
  ~Running() {
    // Cancel comes first, or join would wait for a callback that may never arrive; a thread still
    // joinable at destruction would terminate the program.
    stop.cancel();
    thread.join();
  }
};

}  // namespace

TEST(CallbackListener, OutcomeTable) {
  struct Case {
    std::string target;
    std::string message;  // empty: success
    std::string code, state;
    bool signed_in_page;
  };
  // Traced: 4%2F0Ab decodes to 4/0Ab, a+b to "a b", the last of two state values wins, and an
  // unrelated parameter such as scope is ignored. With no error_description the message still ends
  // in the separator " - ".
  const Case cases[] = {
      {"/callback?code=4%2F0Ab&state=s1", "", "4/0Ab", "s1", true},
      {"/callback?state=old&code=c&state=new", "", "c", "new", true},
      {"/callback?code=a+b&state=x&scope=email", "", "a b", "x", true},
      {"/callback?error=access_denied", "Sign-in cancelled. You can try again anytime.", "", "", false},
      {"/callback?error=invalid_scope&error_description=Scope+not%20allowed",
       "Provider error: invalid_scope - Scope not allowed", "", "", false},
      {"/callback?error=server_error", "Provider error: server_error - ", "", "", false},
      {"/callback?code=only", "Callback missing code or state parameter.", "", "", false},
      {"/callback", "Callback missing code or state parameter.", "", "", false},
  };
  for (const auto& c : cases) {
    Running running;
    std::string reply = talk(running.port, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto outcome = running.outcome->wait_for(30s);
    ASSERT_TRUE(outcome.has_value()) << c.target;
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
  dorv::commands::CallbackListenerOptions options;
  // The silent connection below is held until this time-out, so a short one keeps the test quick.
  // The long request is 19 + 9000 bytes and has no line end.
  options.read_timeout = 300ms;
  Running running(options);
  EXPECT_TRUE(talk(running.port, "GET /favicon.ico HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  // A speculative connection that sends nothing is dropped after the read time-out.
  EXPECT_TRUE(talk(running.port, "").starts_with("HTTP/1.1 404"));
  // A request line longer than the limit is not the callback.
  EXPECT_TRUE(talk(running.port, "GET /callback?code=" + std::string(9000, 'a')).starts_with("HTTP/1.1 404"));
  EXPECT_FALSE(running.outcome->has_value());
  talk(running.port, "GET /callback?code=c&state=s HTTP/1.1\r\n\r\n");
  auto outcome = running.outcome->wait_for(30s);
  ASSERT_TRUE(outcome && outcome->ok());
}

TEST(CallbackListener, RealCurlGetsTheSignedInPage) {
  Running running;
  // --noproxy keeps a proxy set in the environment from diverting the loopback request, and
  // --max-time bounds a hang.
  std::string cmd = "curl -s --noproxy '*' --max-time 10 'http://127.0.0.1:" + std::to_string(running.port) +
                    "/callback?code=abc&state=def'";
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
  std::uint16_t port = running->port;
  running.reset();  // cancels and joins: the listener must notice promptly
  EXPECT_EQ(talk(port, "GET /callback?code=c&state=s HTTP/1.1\r\n\r\n"), "connect failed");
}
