// The loopback server under hostile local clients: raw HTTP/2 frames with amplified header lists,
// floods of idle and half-sent connections, streams that never end. Every probe must leave memory and
// descriptors bounded while a normal request still answers.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.h"
#include "platform/runtime.h"
#include "platform/unique_fd.h"
#include "server/child_process.h"
#include "server/mod.h"
#include "server/port_memory.h"
#include "support/temp_dir.h"

namespace dorv::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether the server has closed (or reset) the connection within `timeout`; what it sent is dropped.
bool closed_within(int fd, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// --- HTTP/2 frames and HPACK, just enough to write the probes by hand ----------------------------

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(payload.size() >> 16));
  f.push_back(static_cast<char>(payload.size() >> 8));
  f.push_back(static_cast<char>(payload.size()));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>(stream >> shift));
  f.append(payload);
  return f;
}

constexpr std::uint8_t kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kGoaway = 0x7, kContinuation = 0x9;
constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4;

// An HPACK integer with an n-bit prefix whose high bits are `first`.
std::string hpack_int(std::uint8_t first, int prefix_bits, std::size_t value) {
  const std::size_t max = (1u << prefix_bits) - 1;
  std::string out;
  if (value < max) {
    out.push_back(static_cast<char>(first | value));
    return out;
  }
  out.push_back(static_cast<char>(first | max));
  value -= max;
  while (value >= 128) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// GET / with the static table's :method, :scheme and :path and a literal :authority.
std::string plain_request_block() {
  std::string b = "\x82\x86\x84";
  b += hpack_int(0x40, 6, 1);  // :authority, literal with incremental indexing, indexed name
  b += hpack_int(0x00, 7, 9);
  b += "127.0.0.1";
  return b;
}

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// Reads frames until `want` matches one or the time runs out.
std::optional<Frame> read_until(int fd, std::string& pending, const std::function<bool(const Frame&)>& want,
                                std::vector<Frame>* seen = nullptr, std::chrono::milliseconds timeout = 20s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (pending.size() >= 9) {
      std::size_t len = (std::uint8_t(pending[0]) << 16) | (std::uint8_t(pending[1]) << 8) | std::uint8_t(pending[2]);
      if (pending.size() < 9 + len) break;
      Frame f;
      f.type = static_cast<std::uint8_t>(pending[3]);
      f.flags = static_cast<std::uint8_t>(pending[4]);
      f.stream = ((std::uint8_t(pending[5]) & 0x7f) << 24) | (std::uint8_t(pending[6]) << 16) |
                 (std::uint8_t(pending[7]) << 8) | std::uint8_t(pending[8]);
      f.payload = pending.substr(9, len);
      pending.erase(0, 9 + len);
      if (seen) seen->push_back(f);
      if (want(f)) return f;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

class ServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::raise_descriptor_limit();  // the probes hold both ends of every connection in this process
    page_ = tmp_.path() / "dist";
    fs::create_directories(page_);
    std::ofstream(page_ / "index.html") << "<!doctype html><title>Dorv</title>";
  }
  void TearDown() override {
    if (started_) {
      started_->shutdown.send();
      EXPECT_TRUE(started_->task.wait_stopped(30s));
    }
  }
  void start(ServerOptions options) {
    options.version = "0.1.50";
    options.preferred_port = 0;
    auto reply = start_localhost_server(runtime_.io(), page_, options);
    ASSERT_TRUE(reply.ok()) << reply.error();
    started_.emplace(std::move(reply).value());
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(started_->port) + std::string(path);
  }

  testing::TempDir tmp_;
  fs::path page_;
  platform::Runtime runtime_{4, 1};
  std::optional<ServerStarted> started_;
};

// HPACK lets one byte name a 4,000-byte table entry again: 20,000 such bytes would be 80 MB of headers.
// The stream is reset once its list passes the limit, nothing more is stored, and the connection
// still answers the next stream.
TEST_F(ServerLimits, AmplifiedHeaderListsAreResetBeforeTheyAreStored) {
  start({});
  UniqueFd fd = connect_to(started_->port);
  ASSERT_TRUE(fd.valid());
  std::string block = plain_request_block();
  block += hpack_int(0x40, 6, 0);  // literal with incremental indexing, new name
  block += hpack_int(0x00, 7, 3) + "x-a";
  block += hpack_int(0x00, 7, 4000) + std::string(4000, 'a');
  std::string references(20000, '\xbe');  // index 62: the entry just added

  const std::size_t before = resident_bytes();
  std::string wire(kPreface);
  wire += frame(kSettings, 0, 0, "");
  std::string first = block + references.substr(0, 16384 - block.size());
  wire += frame(kHeaders, 0, 1, first);
  std::string rest = references.substr(16384 - block.size());
  for (std::size_t at = 0; at < rest.size(); at += 16384) {
    bool last = at + 16384 >= rest.size();
    wire += frame(kContinuation, last ? kEndHeaders : 0, 1, rest.substr(at, 16384));
  }
  send_all(fd.get(), wire);

  std::string pending;
  std::vector<Frame> seen;
  auto reset = read_until(fd.get(), pending, [](const Frame& f) { return f.type == kRstStream && f.stream == 1; }, &seen);
  ASSERT_TRUE(reset) << "stream 1 was not reset";
  EXPECT_LT(resident_bytes() - std::min(resident_bytes(), before), 8u * 1024 * 1024);

  // The server's SETTINGS announce the header-list limit (identifier 0x6).
  bool announced = false;
  for (const auto& f : seen) {
    if (f.type != kSettings || (f.flags & 1)) continue;
    for (std::size_t i = 0; i + 6 <= f.payload.size(); i += 6)
      if (f.payload[i] == 0 && f.payload[i + 1] == 6) {
        std::uint32_t v = (std::uint8_t(f.payload[i + 2]) << 24) | (std::uint8_t(f.payload[i + 3]) << 16) |
                          (std::uint8_t(f.payload[i + 4]) << 8) | std::uint8_t(f.payload[i + 5]);
        announced = v >= 16 * 1024 && v <= 64 * 1024;
      }
  }
  EXPECT_TRUE(announced);

  // Too many small fields are refused as well.
  std::string many = plain_request_block();
  for (int i = 0; i < 150; ++i) many += "\x40\x01x\x01y";  // "x: y", new name each time
  send_all(fd.get(), frame(kHeaders, kEndHeaders | kEndStream, 3, many));
  ASSERT_TRUE(read_until(fd.get(), pending, [](const Frame& f) { return f.type == kRstStream && f.stream == 3; }));

  // The connection lives on: a plain request is answered.
  send_all(fd.get(), frame(kHeaders, kEndHeaders | kEndStream, 5, plain_request_block()));
  auto answer = read_until(fd.get(), pending, [](const Frame& f) {
    return (f.type == kHeaders && f.stream == 5) || f.type == kGoaway;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, kHeaders);
}

// Silent, half-sent and idle connections are closed after their deadlines; while they are open the
// server holds no more than its cap of descriptors for them; a normal request still answers.
TEST_F(ServerLimits, FloodsOfIdleAndHalfSentConnectionsAreBounded) {
  ServerOptions options;
  options.request_timeout = 1s;
  options.idle_timeout = 2s;
  options.max_connections = 32;
  start(options);
  const std::size_t baseline = open_descriptors();

  const std::string half_head = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string h2_no_end = std::string(kPreface) + frame(kSettings, 0, 0, "") +
                                frame(kHeaders, kEndHeaders, 1, plain_request_block());
  std::vector<UniqueFd> probes;
  for (int i = 0; i < 300; ++i) {
    UniqueFd fd = connect_to(started_->port);
    ASSERT_TRUE(fd.valid()) << i;
    switch (i % 5) {
      case 0: break;                                                  // silent
      case 1: send_all(fd.get(), half_head); break;                   // a head that never ends
      case 2: send_all(fd.get(), kPreface.substr(0, 10)); break;      // half a preface
      case 3: send_all(fd.get(), h2_no_end); break;                   // a stream that never ends
      case 4: send_all(fd.get(), std::string(kPreface) + frame(kSettings, 0, 0, "")); break;  // idle HTTP/2
    }
    probes.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(300ms);
  // Our 300 client ends, the server's capped ends, a little slack for the run time.
  EXPECT_LE(open_descriptors(), baseline + 300 + options.max_connections + 16);

  for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
    auto r = testing::curl({protocol, url("/index.html")});
    EXPECT_EQ(r.status, 200) << protocol;
  }
  for (std::size_t i = 0; i < probes.size(); ++i)
    EXPECT_TRUE(closed_within(probes[i].get(), 30s)) << "probe " << i << " kind " << i % 5;

  // A keep-alive connection that asks nothing more is closed after the idle time-out.
  UniqueFd keep = connect_to(started_->port);
  send_all(keep.get(), "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(closed_within(keep.get(), 20s));
}

// A stream whose request has not ended holds no file: 90 such streams open no descriptor.
TEST_F(ServerLimits, StaticFilesAreOpenedOnlyForCompleteRequests) {
  start({});
  UniqueFd fd = connect_to(started_->port);
  std::string wire(kPreface);
  wire += frame(kSettings, 0, 0, "");
  send_all(fd.get(), wire);
  std::string pending;
  ASSERT_TRUE(read_until(fd.get(), pending, [](const Frame& f) { return f.type == kSettings; }));
  std::this_thread::sleep_for(200ms);
  const std::size_t before = open_descriptors();
  std::string streams;
  for (std::uint32_t id = 1; id < 180; id += 2) streams += frame(kHeaders, kEndHeaders, id, plain_request_block());
  send_all(fd.get(), streams);
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(open_descriptors(), before + 5);
  // Ending one stream answers it.
  send_all(fd.get(), frame(0x0 /* DATA */, kEndStream, 1, ""));
  auto answer = read_until(fd.get(), pending, [](const Frame& f) { return f.type == kHeaders && f.stream == 1; });
  EXPECT_TRUE(answer);
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = limit;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(platform::raise_descriptor_limit(), limit.rlim_max);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(lowered.rlim_cur, limit.rlim_max);
  EXPECT_EQ(connection_cap_for(1024), 256u);
  EXPECT_EQ(connection_cap_for(40), 16u);
  EXPECT_EQ(connection_cap_for(1 << 20), 4096u);
}

TEST(PortMemory, StoredStrictlyAndReadBack) {
  testing::TempDir dir;
  EXPECT_EQ(read_last_port(dir.path()), std::nullopt);
  remember_port(dir.path(), 14203);
  EXPECT_EQ(read_last_port(dir.path()), std::optional<std::uint16_t>(14203));
  for (const char* bad : {"", "0", "65536", "14200x", " 14200", "-1", "99999999999999", "14200\n\n"}) {
    std::ofstream(dir.path() / "loopback-port", std::ios::trunc) << bad;
    EXPECT_EQ(read_last_port(dir.path()), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace dorv::server
