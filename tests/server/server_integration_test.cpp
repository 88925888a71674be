// The loopback server through a real client (the curl CLI), over HTTP/1.1 and cleartext HTTP/2.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/runtime.h"
#include "server/child_process.h"
#include "server/mod.h"
#include "support/free_ports.h"
#include "support/temp_dir.h"

namespace dorv::server {
namespace {

using testing::curl;
using testing::HttpReply;
namespace fs = std::filesystem;

// This text is the answer for the root with status 200 and for unknown paths with 404, so the
// tests compare it byte for byte.
constexpr std::string_view kIndex = "<!doctype html><title>Dorv</title><script src=\"/assets/app.js\"></script>";

void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A page folder, a secret beside it that must never be served, and a started server.
class ServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The page folder lies inside the temporary folder, so the secret is exactly one ".." away from
  // it. The files and links are in place before the server starts.
  void SetUp() override {
    page_ = tmp_.path() / "dist";
    write(page_ / "index.html", kIndex);
    write(page_ / "assets" / "app.js", "console.log('dorv');\n");
    write(page_ / "assets" / "style.css", "body{}");
    write(page_ / "assets" / "data.bin", std::string("0123456789"));
    write(tmp_.path() / "secret.txt", "TOP-SECRET");
    // The request path for this link contains no dots at all, so a check of the path text alone
    // would not stop it.
    fs::create_symlink(tmp_.path() / "secret.txt", page_ / "assets" / "link.txt");
    // A folder whose index is a link out of the page folder.
    fs::create_directories(page_ / "linked");
    fs::create_symlink(tmp_.path() / "secret.txt", page_ / "linked" / "index.html");
    start(page_);
  }
  // The optional is empty when a test has stopped and released its server itself, or when the
  // start failed; then there is nothing to stop.
  void TearDown() override {
    if (started_) {
      started_->shutdown.send();
      EXPECT_TRUE(started_->task.wait_stopped(std::chrono::seconds(10)));
    }
  }

  // A failed ASSERT leaves this helper but not the test that called it, and started_ then stays
  // empty.
  void start(const fs::path& page_dir) {
    ServerOptions options;
    options.version = "0.1.50";
    options.preferred_port = 0;  // any free port: tests run side by side
    auto reply = start_localhost_server(runtime_.io(), page_dir, options);
    ASSERT_TRUE(reply.ok()) << reply.error();
    started_.emplace(std::move(reply).value());
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(started_->port) + std::string(path);
  }
  std::string bearer() const { return "Authorization: Bearer " + started_->session_token; }

  // The method depends on the extra arguments: curl sends GET by default, POST once a body is
  // given, and whatever -X names. The arguments for the protocol under test come first and the
  // address last.
  HttpReply get(std::string_view path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = protocol_args();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(path));
    return curl(args);
  }
  // With prior knowledge curl speaks HTTP/2 from the first byte, without an upgrade from 1.1. The
  // other case pins 1.1.
  std::vector<std::string> protocol_args() const {
    if (GetParam() == "h2c") return {"--http2-prior-knowledge"};
    return {"--http1.1"};
  }

  testing::TempDir tmp_;
  fs::path page_;
  // Members are destroyed in reverse order, so the server handle goes before the runtime it was
  // started on, and the folder it serves goes last.
  platform::Runtime runtime_{2, 1};
  // Holds the port, the session token, the shutdown sender and the task of the running server. It
  // is empty between a stop and a restart.
  std::optional<ServerStarted> started_;
};

TEST_P(ServerTest, SessionTokenTable) {
  const std::string token = started_->session_token;
  // Two refusals are told apart. A header without the exact prefix "Bearer ", or with bytes
  // outside ASCII, is malformed; a well-formed one with other text after the prefix is an invalid
  // token. With two spaces, for example, the compared text is a space plus the token, so it is
  // invalid. The header name ignores case but the scheme does not, and of two headers the first
  // decides.
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string body;
  } cases[] = {
      {{}, 401, R"J({"error":"Missing or malformed Authorization header"})J"},
      {{"Authorization: bearer " + token}, 401, R"J({"error":"Missing or malformed Authorization header"})J"},
      {{"Authorization: Bearer" + token}, 401, R"J({"error":"Missing or malformed Authorization header"})J"},
      {{"Authorization: Basic " + token}, 401, R"J({"error":"Missing or malformed Authorization header"})J"},
      {{"Authorization: Bearer " + token + "\xC3\xA9"}, 401, R"J({"error":"Missing or malformed Authorization header"})J"},
      {{"Authorization: Bearer 0000"}, 401, R"J({"error":"Invalid session token"})J"},
      {{"Authorization: Bearer " + token + "0"}, 401, R"J({"error":"Invalid session token"})J"},
      {{"Authorization: Bearer  " + token}, 401, R"J({"error":"Invalid session token"})J"},
      {{"Authorization: Bearer " + [&] { auto t = token; for (auto& c : t) c = static_cast<char>(std::toupper(c)); return t; }()},
       401, R"J({"error":"Invalid session token"})J"},
      {{"Authorization: Bearer wrong", "Authorization: Bearer " + token}, 401, R"J({"error":"Invalid session token"})J"},
      {{"aUtHoRiZaTiOn: Bearer " + token}, 200, R"J({"status":"ok","version":"0.1.50"})J"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    // Each header gets its own -H, so the case with two Authorization headers really sends both.
    for (const auto& h : c.headers) args.insert(args.end(), {"-H", h});
    HttpReply r = get("/health", args);
    SCOPED_TRACE(c.headers.empty() ? std::string("no header") : c.headers.front());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The refusal carries no challenge header, which would make a browser open its own login
    // prompt.
    EXPECT_FALSE(r.has_header("www-authenticate"));
  }
}

TEST_P(ServerTest, RoutesAnswerTheirFixedBodies) {
  // The query string plays no part in finding the route.
  auto health = get("/health?x=1", {"-H", bearer()});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.http_version, GetParam() == "h2c" ? "2" : "1.1");
  EXPECT_EQ(health.body, R"J({"status":"ok","version":"0.1.50"})J");

  auto head = get("/health", {"-I", "-H", bearer()});
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length that GET would send: the health body is 34 bytes long.
  EXPECT_EQ(head.header("content-length"), "34");
  EXPECT_EQ(head.body.find("status"), std::string::npos);  // curl -I puts only the head in its output

  EXPECT_EQ(get("/session", {"-H", bearer()}).body, R"J({"valid":true})J");
  auto messages = get("/messages", {"-H", bearer()});
  EXPECT_EQ(messages.status, 501);
  EXPECT_EQ(messages.body, R"J({"error":"Message listing not yet implemented (N1.4)","messages":[],"stub":true})J");

  // The token goes with each of these requests and the body is sent unchanged. Callers pass the
  // media type themselves, because curl would otherwise label the body as form data.
  auto post = [&](std::string_view path, std::string body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-X", "POST", "-H", bearer(), "--data-binary", std::move(body)};
    args.insert(args.end(), extra.begin(), extra.end());
    return get(path, args);
  };
  const std::vector<std::string> json = {"-H", "Content-Type: application/json"};
  // The provider is named in the answer when it is a string. A missing key, an array in place of
  // an object, and a number all become "unknown" and still answer 501, not a client error.
  struct Case {
    std::string body;
    std::string answer;
  } oauth[] = {
      {R"J({"provider":"gmail"})J", R"J({"error":"OAuth for gmail not yet implemented (N1.3)","stub":true})J"},
      {"{}", R"J({"error":"OAuth for unknown not yet implemented (N1.3)","stub":true})J"},
      {"[]", R"J({"error":"OAuth for unknown not yet implemented (N1.3)","stub":true})J"},
      {R"J({"provider":7})J", R"J({"error":"OAuth for unknown not yet implemented (N1.3)","stub":true})J"},
  };
  for (const auto& c : oauth) {
    auto r = post("/oauth/start", c.body, json);
    EXPECT_EQ(r.status, 501) << c.body;
    EXPECT_EQ(r.body, c.answer);
  }
  // A media type that ends in +json counts as JSON, and parameters after it are ignored.
  auto vendor = post("/messages/send", "{\"a\":1}", {"-H", "Content-Type: application/vnd.dorv+json; charset=utf-8"});
  EXPECT_EQ(vendor.status, 501);
  EXPECT_EQ(vendor.body, R"J({"error":"Message sending not yet implemented (N1.5)","stub":true})J");
}

TEST_P(ServerTest, MethodAndMediaTypeRefusals) {
  // With a valid token a wrong method answers 405 and names the allowed one. The same request
  // without a token answers 401 below, so the token is checked before the method.
  auto wrong_method = get("/messages/send", {"-H", bearer()});
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("allow"), "POST");
  EXPECT_EQ(wrong_method.body, "");
  EXPECT_EQ(get("/messages/send").status, 401);
  auto post_health = get("/health", {"-X", "POST", "-H", bearer()});
  EXPECT_EQ(post_health.status, 405);
  // A GET route answers HEAD as well, so both are listed.
  EXPECT_EQ(post_health.header("allow"), "GET,HEAD");

  EXPECT_EQ(get("/oauth/start", {"-X", "POST"}).status, 401);  // no token, no body: 401 before 415
  // A header name with nothing after the colon tells curl to leave that header out.
  auto no_type = get("/messages/send", {"-X", "POST", "-H", bearer(), "-H", "Content-Type:"});
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(no_type.header("content-type"), "text/plain; charset=utf-8");
  // The subtype json under text is not accepted. No -X is needed here, since giving a body already
  // makes curl use POST.
  EXPECT_EQ(get("/messages/send", {"-H", bearer(), "-H", "Content-Type: text/json", "--data-binary", "{}"}).status, 415);
  auto bad_json = get("/messages/send", {"-H", bearer(), "-H", "Content-Type: application/json", "--data-binary", "{} x"});
  EXPECT_EQ(bad_json.status, 400);
  // Text after a complete JSON value is an error. Just the start of the message is compared, as
  // the rest is the parser's own detail.
  EXPECT_TRUE(bad_json.body.starts_with("Failed to parse the request body as JSON: ")) << bad_json.body;

  // A path that is no route belongs to the static files. Those ask for no token, so the answer is
  // 405 and not 401.
  auto post_static = get("/anything", {"-X", "POST", "--data-binary", "x"});
  EXPECT_EQ(post_static.status, 405);
  EXPECT_EQ(post_static.header("allow"), "GET,HEAD");
  EXPECT_EQ(get("/assets/app.js", {"-X", "DELETE"}).status, 405);
}

TEST_P(ServerTest, BodyLimitIsTwoMebibytes) {
  // A JSON string of exactly 2 MiB is read; one byte more is refused, whether the length is
  // announced or the body comes in chunks.
  const std::size_t limit = 2 * 1024 * 1024;
  // Two quotes and 2,097,150 letters make exactly 2,097,152 bytes. The text is valid JSON, so the
  // route can parse it and give its usual answer.
  std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
  write(tmp_.path() / "at_limit.json", at_limit);
  // A trailing space is still valid JSON, so nothing but the size can cause the refusal.
  write(tmp_.path() / "over.json", at_limit + " ");
  const std::vector<std::string> common = {"-H", bearer(), "-H", "Content-Type: application/json"};
  auto send = [&](const std::string& file, bool chunked) {
    std::vector<std::string> args = common;
    // This header makes curl send the body in chunks and announce no length, so the server has to
    // count the bytes as they arrive.
    if (chunked) args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
    args.insert(args.end(), {"--data-binary", "@" + (tmp_.path() / file).string()});
    // The body comes from a file because Linux does not accept a single argument of this size.
    return get("/messages/send", args);
  };
  // The 501 is the route's normal answer, so it means the body passed the size and JSON checks.
  EXPECT_EQ(send("at_limit.json", false).status, 501);
  auto over = send("over.json", false);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // Chunked transfer coding belongs to HTTP/1.1 and HTTP/2 forbids it, so the other protocol
  // leaves this part out.
  if (GetParam() == "http1") {
    EXPECT_EQ(send("at_limit.json", true).status, 501);
    EXPECT_EQ(send("over.json", true).status, 413);
  }
}

TEST_P(ServerTest, StaticFiles) {
  // The page files are served without a token.
  auto root = get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, kIndex);
  EXPECT_EQ(root.header("content-type"), "text/html");
  EXPECT_EQ(get("/index.html").status, 200);

  auto js = get("/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("content-type"), "text/javascript");
  EXPECT_FALSE(js.header("last-modified").empty());
  // An extension without a known media type falls back to plain bytes.
  EXPECT_EQ(get("/assets/data.bin").header("content-type"), "application/octet-stream");

  // Unknown paths get the index page, but with status 404. With its trailing slash "/health/" is
  // not the health route, so it lands here too and needs no token.
  for (std::string path : {"/app", "/app/settings", "/assets/missing.js", "/health/"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, kIndex) << path;
    EXPECT_EQ(r.header("content-type"), "text/html") << path;
  }

  // A folder named without its trailing slash is redirected to the name with it, and the query is
  // kept.
  auto dir = get("/assets?v=1");
  EXPECT_EQ(dir.status, 307);
  EXPECT_EQ(dir.header("location"), "/assets/?v=1");
}

TEST_P(ServerTest, TraversalNeverLeavesThePageFolder) {
  // The spellings cover plain and percent-encoded dots, encoded slashes, backslashes, a zero byte,
  // absolute paths, a broken escape, and the links made in SetUp.
  for (std::string path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt",
                           "/assets/%2E%2E/%2E%2E/secret.txt", "/..%5csecret.txt", "/%5c..%5csecret.txt",
                           "/assets/link.txt", "/%00/../secret.txt", "/assets%00.txt", "//etc/passwd",
                           "/%2fetc%2fpasswd", "/%zz", "/linked/", "/linked/index.html", "/linked/./"}) {
    // Without this option curl would resolve "/../" itself and the server would not see it.
    auto r = get(path, {"--path-as-is"});
    EXPECT_EQ(r.body.find("TOP-SECRET"), std::string::npos) << path;
    // The password file holds a line that starts with "root:", so this catches an absolute path
    // that got through.
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
    // Either status is a refusal: 400 for a path the server rejects, 404 for one it does not find.
    EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " -> " << r.status;
  }
}

TEST_P(ServerTest, RangesAndConditionalRequests) {
  // Positions count from 0 and both ends are included, so 2-5 is the four bytes "2345" of the ten
  // in the file.
  auto first = get("/assets/data.bin", {"-H", "Range: bytes=2-5"});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "2345");
  EXPECT_EQ(first.header("content-range"), "bytes 2-5/10");
  // A range with no start counts from the end, so -3 is the last three bytes, the same as 7- in a
  // file of ten.
  EXPECT_EQ(get("/assets/data.bin", {"-H", "Range: bytes=-3"}).body, "789");
  EXPECT_EQ(get("/assets/data.bin", {"-H", "Range: bytes=7-"}).body, "789");
  // An end past the file is cut back to the last byte, so 8-100 gives bytes 8 and 9.
  EXPECT_EQ(get("/assets/data.bin", {"-H", "Range: bytes=8-100"}).body, "89");
  // The last position is 9, so a range from 10 holds nothing. The answer is 416 with the real size
  // in place of a range.
  auto unsatisfiable = get("/assets/data.bin", {"-H", "Range: bytes=10-"});
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.header("content-range"), "bytes */10");

  const std::string modified = get("/assets/data.bin").header("last-modified");
  // The server's own time is sent back to it, and an equal time counts as unchanged. The date
  // further down is older than the file, so the whole file comes again.
  auto not_modified = get("/assets/data.bin", {"-H", "If-Modified-Since: " + modified});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");
  EXPECT_EQ(get("/assets/data.bin", {"-H", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"}).status, 200);
}

TEST_P(ServerTest, MissingPageFolderKeepsTheRoutes) {
  // The server from SetUp is stopped and released before start fills the same member again.
  started_->shutdown.send();
  ASSERT_TRUE(started_->task.wait_stopped(std::chrono::seconds(10)));
  started_.reset();
  start(tmp_.path() / "no-such-folder");
  auto r = get("/app");
  EXPECT_EQ(r.status, 404);
  // Without a page folder there is no index to send, so the body is empty. The routes still work,
  // and the header helper reads the token of the new server.
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(get("/health", {"-H", bearer()}).status, 200);
}

TEST_P(ServerTest, GracefulShutdownFinishesTheDownloadInFlight) {
  // At the rate limit below, 8 MiB take about one second, long enough to stop the server in the
  // middle.
  const std::string big(8 * 1024 * 1024, 'x');
  write(page_ / "big.bin", big);
  testing::TempDir out;
  // The command is built by hand because the curl helper returns only after the transfer has
  // ended.
  std::vector<std::string> argv = {"curl", "-sv", "--noproxy", "*", "--limit-rate", "8M", "-o",
                                   (out.path() / "big").string(), "-w", "%{http_code}"};
  for (auto& a : protocol_args()) argv.push_back(a);
  argv.push_back(url("/big.bin"));
  testing::ChildProcess download(argv);
  // Wait until the download is under way, then stop the server.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Existence is tested first because file_size throws when the file is missing. Some bytes on
  // disk show that the server is already sending.
  while (std::chrono::steady_clock::now() < until &&
         (!fs::exists(out.path() / "big") || fs::file_size(out.path() / "big") == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(fs::file_size(out.path() / "big"), 0u);
  const std::uint16_t port = started_->port;
  EXPECT_TRUE(started_->shutdown.send());

  // New connections are refused at once, while the download goes on to its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Status 0 means no HTTP answer arrived at all, as with a refused connection.
  auto refused = curl({"--connect-timeout", "2", "http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_EQ(refused.status, 0);
  auto st = download.wait(std::chrono::seconds(30));
  ASSERT_TRUE(st && WIFEXITED(*st));
  // Exit code 0, status 200 and the full size together show that the download was not cut off.
  EXPECT_EQ(WEXITSTATUS(*st), 0) << download.err();
  EXPECT_EQ(download.out(), "200");
  EXPECT_EQ(fs::file_size(out.path() / "big"), big.size());
  EXPECT_TRUE(started_->task.wait_stopped(std::chrono::seconds(10)));
  // With the member empty, TearDown does not stop the server a second time.
  started_.reset();
}

TEST_P(ServerTest, IdleKeepAliveConnectionsDoNotHoldTheShutdown) {
  // curl keeps its connection open between two transfers on one command line.
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*"};
  for (auto& a : protocol_args()) argv.push_back(a);
  // The options after --next belong to the second transfer, so the limit of one byte per second
  // does not slow the first.
  argv.insert(argv.end(), {url("/"), "--next", "--limit-rate", "1", url("/index.html")});
  testing::ChildProcess slow(argv);
  // Gives the client time to connect and start its transfers before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  started_->shutdown.send();
  // The stop has to finish within ten seconds whether or not the client has ended. A client still
  // running is killed when its handle goes out of scope.
  EXPECT_TRUE(started_->task.wait_stopped(std::chrono::seconds(10)));
  started_.reset();
}

// Each TEST_P above runs once per protocol, and the value becomes the last part of the test name.
// The helpers compare these exact strings, so a renamed value would silently select HTTP/1.1.
INSTANTIATE_TEST_SUITE_P(Protocols, ServerTest, ::testing::Values(std::string("http1"), std::string("h2c")),
                         [](const auto& param_info) { return param_info.param; });

// --- port search, token -------------------------------------------------------------------------

// Holds real listeners on loopback ports, so the server finds them busy.
struct PortBlocker {
  // Holds just the sockets that are really listening; a failed attempt closes its own.
  std::vector<int> fds;
  // Answers false when the port is already taken, so the caller can move on to another run of
  // ports.
  bool block(std::uint16_t port) {
    // Close-on-exec keeps a child program from holding the port after this object has released it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      return false;
    }
    fds.push_back(fd);
    return true;
  }
  // Frees the ports, including those of a run that was blocked only in part.
  ~PortBlocker() {
    for (int fd : fds) ::close(fd);
  }
};

// Captures the server's log lines (info and up) while it lives.
struct LogCapture {
  // Log lines can come from the server's threads while the test reads them, so both sides take
  // this lock.
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    log::set_filter("dorv_desktop_lib::server=info");
    // The sink keeps a pointer to this object, so it must not outlive it.
    log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  ~LogCapture() {
    // The sink is removed first, while the lock and the list it uses still exist.
    log::set_sink({});
    log::set_filter("");
  }
  // The messages after the "[time LEVEL target] " prefix, each with its level.
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // In "[12:00:00 WARN srv] Port" the first space is at 9, so the level starts at 10 and runs
      // to the space at 14. The bracket is at 18 and the message starts at 20, which gives "WARN
      // Port". This relies on a time without spaces in it.
      auto level = l.find(' ') + 1;
      auto close = l.find("] ");
      out.push_back(l.substr(level, l.find(' ', level) - level) + " " + l.substr(close + 2));
    }
    return out;
  }
};

TEST(PortSearch, BusyPortsAreSkippedInOrder) {
  platform::Runtime runtime(1, 1);
  testing::TempDir tmp;
  LogCapture capture;
  // A run of free ports below the kernel's ephemeral range (32768 up), so no client socket of a test
  // running beside this one takes a port between the check and the bind.
  for (std::uint16_t base = 20000 + static_cast<std::uint16_t>(::getpid() % 1000) * 10; base < 32700; base += 10) {
    // Declared inside the loop, so a failed try releases its ports before the next one begins.
    PortBlocker blocker;
    bool ok = true;
    // Takes the four ports from base to base+3 and stops at the first one it cannot get. The
    // server should then settle on base+4.
    for (std::uint16_t p = base; p < base + 4 && ok; ++p) ok = blocker.block(p);
    if (!ok) continue;
    ServerOptions options;
    options.preferred_port = base;
    auto reply = start_localhost_server(runtime.io(), tmp.path(), options);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->port, base + 4);
    // The text comes from the same error code as in the server, because its wording depends on the
    // system library.
    const std::string busy = std::make_error_code(std::errc::address_in_use).message();
    auto messages = capture.messages();
    // An ASSERT, since the lines below index into the list.
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(messages[0], "WARN Preferred port " + std::to_string(base) + " unavailable: " + busy);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(messages[i], "WARN Sequential port " + std::to_string(base + i) + " unavailable: " + busy);
    EXPECT_EQ(messages[4], "INFO Bound to sequential fallback port " + std::to_string(base + 4));
    EXPECT_EQ(messages[5], "INFO Localhost server starting on 127.0.0.1:" + std::to_string(base + 4));
    reply->shutdown.send();
    EXPECT_TRUE(reply->task.wait_stopped(std::chrono::seconds(5)));
    // One free run is enough. The failure after the loop is reached when each run had a port in
    // use.
    return;
  }
  FAIL() << "no free run of ports";
}

// The page's stored data belongs to the origin it was served from: the port bound last time is tried
// first, and a start that could not have it says so.
TEST(PortSearch, TheLastBoundPortComesFirst) {
  platform::Runtime runtime(1, 1);
  testing::TempDir tmp;
  const std::uint16_t base = testing::free_port_range(11);  // base..base+9 the defaults, base+10 the last
  const auto last = static_cast<std::uint16_t>(base + 10);
  // Both passes use the same two ports, so each pass stops its server at the end to free them.
  for (bool last_free : {true, false}) {
    SCOPED_TRACE(last_free);
    std::vector<std::uint16_t> tried;
    ServerOptions options;
    options.preferred_port = base;
    options.last_port = last;
    // The hook notes each port and can claim it is busy. An empty error code lets the real bind go
    // ahead.
    options.refuse_bind = [&](std::uint16_t port) -> std::error_code {
      tried.push_back(port);
      if (port == last && !last_free) return std::make_error_code(std::errc::address_in_use);
      return {};
    };
    auto reply = start_localhost_server(runtime.io(), tmp.path(), options);
    ASSERT_TRUE(reply.ok()) << reply.error();
    if (last_free) {
      // The last port worked, so the preferred one was not even tried.
      EXPECT_EQ(tried, std::vector<std::uint16_t>{last});
      EXPECT_EQ(reply->port, last);
      EXPECT_FALSE(reply->preferred_port_unavailable);
    } else {
      // After the refusal the search goes straight to the preferred port, and the flag reports
      // that the last one could not be had.
      EXPECT_EQ(tried, (std::vector<std::uint16_t>{last, base}));
      EXPECT_EQ(reply->port, base);
      EXPECT_TRUE(reply->preferred_port_unavailable);
    }
    reply->shutdown.send();
    EXPECT_TRUE(reply->task.wait_stopped(std::chrono::seconds(5)));
  }
}

TEST(PortSearch, TwentyFailuresEndTheStart) {
  platform::Runtime runtime(1, 1);
  testing::TempDir tmp;
  LogCapture capture;
  std::vector<std::uint16_t> tried;
  ServerOptions options;
  // Refuses each port, so the search runs to its end without binding anything. No preferred port
  // is set, so the default applies.
  options.refuse_bind = [&](std::uint16_t port) {
    tried.push_back(port);
    return std::make_error_code(std::errc::address_in_use);
  };
  auto reply = start_localhost_server(runtime.io(), tmp.path(), options);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to find available port after 20 attempts");
  ASSERT_EQ(tried.size(), 20u);
  // The first ten attempts go up in order from 14200 to 14209. The next ten take ports from 49152
  // up, the start of the dynamic range.
  for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(tried[i], 14200 + i);
  for (std::size_t i = 10; i < 20; ++i) EXPECT_GE(tried[i], 49152);
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 20u);  // one warn line per attempt, none of its own for the failure
  // The attempt number in these lines starts again at 1: index 10 is attempt 1 and index 19 is
  // attempt 10.
  for (std::size_t i = 10; i < 20; ++i)
    EXPECT_EQ(messages[i], "WARN Port " + std::to_string(tried[i]) + " unavailable (attempt " + std::to_string(i - 9) +
                               "): " + std::make_error_code(std::errc::address_in_use).message());
}

TEST(Listener, RestartTakesThePortBackAndChildrenNeverHoldIt) {
  platform::Runtime runtime(2, 1);
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "index.html") << "x";
  ServerOptions options;
  // Not port 0: a port from the kernel's ephemeral range, once free again, could become the local port of
  // any outgoing connection on this machine before the restart binds it.
  options.preferred_port = testing::free_port_range(1);
  auto first = start_localhost_server(runtime.io(), tmp.path(), options);
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = first->port;

  // A child started while the server runs inherits none of its sockets.
  auto fds = testing::ChildProcess({"sh", "-c", "ls -l /proc/self/fd"});
  // The listing shows the descriptors of ls itself, which would have inherited any left open. A
  // socket appears there as a link to "socket:" and a number.
  fds.wait();
  EXPECT_EQ(fds.out().find("socket:"), std::string::npos) << fds.out();

  // Nobody can share the live port, not even with SO_REUSEPORT.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both sharing options are set on this socket, and the bind must fail all the same.
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(other);

  // Connections the server closed itself stay in TIME_WAIT; a new start still binds the same port.
  EXPECT_EQ(curl({"--http1.1", "-H", "Connection: close", "http://127.0.0.1:" + std::to_string(port) + "/"}).status, 200);
  first->shutdown.send();
  ASSERT_TRUE(first->task.wait_stopped(std::chrono::seconds(10)));
  // Uses the port that was really bound, which may differ from the one first asked for.
  options.preferred_port = port;
  auto second = start_localhost_server(runtime.io(), tmp.path(), options);
  ASSERT_TRUE(second.ok());
  // The same number shows that the restart did not fall back to another port.
  EXPECT_EQ(second->port, port);
  second->shutdown.send();
  EXPECT_TRUE(second->task.wait_stopped(std::chrono::seconds(10)));
}

TEST(SessionToken, SixtyFourLowercaseHexDigitsNewEachTime) {
  std::string a = make_session_token(), b = make_session_token();
  // Each hex digit holds 4 bits, so 64 digits are 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace dorv::server
