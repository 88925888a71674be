/*
 * Runs HttpClient against a real HTTP server on the loopback address and checks what is sent, how
 * answers come back and how failures are classified. A test adds routes to a LocalServer, starts
 * it, sends requests and may then read the requests the server recorded. An empty record proves
 * that a refused request never left the client. The server works on its own threads, so the record
 * is guarded by a mutex.
 */
#include "platform/http_client.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace dorv::platform {
namespace {

// A bare local server whose routes each test sets; it remembers every request it received.
class LocalServer {
 public:
  // Binds but does not serve yet, so url() already works while a test is still adding its routes;
  // routes go in between construction and start().
  LocalServer() {
    // Recorded before routing: the logger hook runs after the answer is sent, so a client could see
    // the answer before the request was recorded.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back(req);
      // Unhandled passes the request on to the routes; Handled would end it here.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~LocalServer() {
    server_.stop();
    // A server that was never started has no thread, and joining one that is not joinable throws.
    if (thread_.joinable()) thread_.join();
  }
  // Returns only once the server is running, so the caller can send its first request straight
  // away.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, so a test can read it while server threads go on
  // recording.
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<httplib::Request> seen_;
};

TEST(HttpClient, SendsHeadersAndBodyAndReadsTheAnswer) {
  LocalServer local;
  local.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Trace", "abc");
    res.set_content(req.body, "application/json");
  });
  local.start();

  HttpClient client;
  HttpRequest req;
  req.method = "POST";
  req.url = local.url("/echo");
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
  req.body = R"({"platform":"desktop"})";
  auto res = client.send(req);
  ASSERT_TRUE(res.ok()) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, req.body);
  // Sent as X-Trace and found under both spellings: header names match whatever their case.
  EXPECT_EQ(res->header("x-trace"), "abc");
  EXPECT_EQ(res->header("X-TRACE"), "abc");

  auto seen = local.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "application/json");
  // An Expect header would ask the server for an interim answer before the body is sent.
  EXPECT_FALSE(seen[0].has_header("Expect"));
}

TEST(HttpClient, PostWithoutContentTypeSendsNoFormType) {
  LocalServer local;
  local.server().Post("/p", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  local.start();
  HttpClient client;
  HttpRequest req;
  req.method = "POST";
  req.url = local.url("/p");
  req.body = "x";
  auto res = client.send(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 204);
  // Some HTTP libraries label a POST body as form data by themselves; without a type from the
  // caller, none may be sent.
  EXPECT_FALSE(local.seen().at(0).has_header("Content-Type"));
}

TEST(HttpClient, RedirectsAreNotFollowed) {
  LocalServer local;
  local.server().Get("/from", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(local.url("/to"));
  });
  local.server().Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
  local.start();
  HttpClient client;
  // Members not named here keep their defaults, and reaching a Get route shows that the default
  // method is GET.
  auto res = client.send({.url = local.url("/from")});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 302);
  // A second entry would mean that the client went on to /to.
  EXPECT_EQ(local.seen().size(), 1u);
}

TEST(HttpClient, HeaderValuesThatCouldInjectAreRefusedBeforeSending) {
  LocalServer local;
  local.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  local.start();
  HttpClient client;
  // A line break could start a header of its own. The explicit length of 10 keeps the text from
  // ending at the NUL: "Bearer " is 7 bytes, then a, NUL and b.
  const std::string bad[] = {"Bearer a\r\nX-Evil: 1", "Bearer a\nb", "Bearer a\rb", std::string("Bearer a\0b", 10),
                             "Bearer \x7f", "Bearer caf\xc3\xa9", "Bearer \x01"};
  for (const auto& value : bad) {
    auto res = client.send({.url = local.url("/"), .headers = {{"Authorization", value}}});
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, HttpError::Kind::InvalidRequest);
    EXPECT_EQ(res.error().message, "invalid header value");
  }
  auto bad_name = client.send({.url = local.url("/"), .headers = {{"X Evil", "1"}}});
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error().message, "invalid header name");
  // Seven bad values and one bad name, and none reached the server. This has to come before the
  // valid request below, which adds an entry.
  EXPECT_TRUE(local.seen().empty());

  // Blank and tab are allowed.
  auto ok = client.send({.url = local.url("/"), .headers = {{"X-Note", "a b\tc"}}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->status, 200);
}

TEST(HttpClient, TransportFailuresAreClassified) {
  LocalServer local;
  local.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  local.start();
  HttpClient client;
  // 200 ms against an answer that takes 1500 ms, so the time-out comes first by a wide margin.
  auto slow = client.send({.url = local.url("/slow"), .total_timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);

  // A port nobody listens on: bound here, but never listening, and held for the request so that no other
  // program's server can take it meanwhile.
  int dead_port = 0;
  dorv::platform::UniqueFd dead(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  {
    // The port stays zero, which makes bind() pick a free one; getsockname() then reports it in
    // network byte order, hence ntohs().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(dead.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    dead_port = ntohs(addr.sin_port);
  }
  auto refused = client.send({.url = "http://127.0.0.1:" + std::to_string(dead_port) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);

  // A file URL is turned down as an invalid request instead of being read from disk.
  auto bad_scheme = client.send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(bad_scheme.ok());
  EXPECT_EQ(bad_scheme.error().kind, HttpError::Kind::InvalidRequest);
}

// Quit: a request waiting on a stalled server ends soon after its token (its own, or the client's for
// every request) is cancelled, long before its time-out.
TEST(HttpClient, ACancelledTokenEndsARequestInFlight) {
  LocalServer local;
  local.server().Get("/stalled", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    res.set_content("late", "text/plain");
  });
  local.start();
  for (bool client_wide : {false, true}) {
    dorv::platform::CancellationToken quit;
    // The first round puts the token on the request, the second on the client. The token is
    // declared before the client, which is handed its address, and so outlives it.
    HttpClient client(client_wide ? &quit : nullptr);
    HttpRequest request{.url = local.url("/stalled"), .total_timeout = std::chrono::seconds(60)};
    if (!client_wide) request.cancel = &quit;
    // send() blocks this thread, so the cancel has to come from another; 200 ms gives the request
    // time to get under way.
    std::thread quitter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      quit.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto answer = client.send(request);
    // Joined before the assertions: an ASSERT that returned with the thread still joinable would
    // terminate the whole program.
    quitter.join();
    // 5 s is less than the handler's 6 s sleep and the 60 s time-out, so only the cancel can have
    // ended the wait in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000)) << client_wide;
    ASSERT_FALSE(answer.ok()) << client_wide;
    EXPECT_EQ(answer.error().kind, HttpError::Kind::Aborted);
    EXPECT_EQ(answer.error().message, "cancelled");
    auto again = client.send(request);  // a cancelled token refuses at once
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "cancelled");
  }
}

TEST(HttpClient, StreamsIntoTheSinkWithProgressAndTheSinkCanAbort) {
  LocalServer local;
  const std::string big(300'000, 'z');
  local.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  local.start();
  HttpClient client;

  std::string sunk;
  std::uint64_t last_received = 0, last_total = 0;
  HttpRequest req{.url = local.url("/big")};
  req.body_sink = [&](std::string_view chunk) {
    sunk.append(chunk);
    return true;
  };
  req.progress = [&](std::uint64_t received, std::uint64_t total) {
    last_received = received;
    // Keeps the largest total reported, so a call that gives zero while the length is unknown does
    // not erase it.
    last_total = std::max(last_total, total);
  };
  auto res = client.send(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 200);
  // With a sink set, the body goes there and is not kept in the response as well.
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(sunk, big);
  EXPECT_EQ(last_received, big.size());
  EXPECT_EQ(last_total, big.size());

  HttpRequest abort_req{.url = local.url("/big")};
  // False on the first chunk stops the transfer, which is reported with the same kind as a
  // cancelled token.
  abort_req.body_sink = [](std::string_view) { return false; };
  auto aborted = client.send(abort_req);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().kind, HttpError::Kind::Aborted);
}

TEST(HttpClient, NoProxyIgnoresTheProxyEnvironment) {
  LocalServer local;
  local.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  local.start();
  // A proxy that does not exist: only a request that ignores it can succeed.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("no_proxy", "", 1);
  ::setenv("NO_PROXY", "", 1);
  // Built after the variables are set, so they count whether they are read on construction or on
  // sending.
  HttpClient client;
  auto direct = client.send({.url = local.url("/"), .no_proxy = true});
  // The control: its failure shows that the proxy setting takes effect, without which the direct
  // request would prove nothing.
  auto proxied = client.send({.url = local.url("/")});
  ::unsetenv("http_proxy");
  // Asserted only after http_proxy is cleared, so a failure here cannot leave the dead proxy set
  // for later tests.
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  EXPECT_EQ(direct->status, 200);
  EXPECT_FALSE(proxied.ok());
}

TEST(HttpClient, DescribeRedactsCredentials) {
  HttpRequest req{.method = "POST", .url = "https://x.test/a",
                  .headers = {{"Authorization", "Bearer secret-token"}, {"cookie", "s=secret2"}, {"Prefer", "p"}},
                  .body = "secret-body"};
  std::string text = describe(req);
  // The token, the cookie and the body all contain this word, so one search covers the three; the
  // lowercase "cookie" shows that redaction does not depend on the usual spelling.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos);
  EXPECT_NE(text.find("Prefer: p"), std::string::npos);
}

}  // namespace
}  // namespace dorv::platform
