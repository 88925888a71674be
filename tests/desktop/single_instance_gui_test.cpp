// The single-instance lock and hand-over socket, with real sockets in a private runtime folder.

#include "desktop/gtk/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dorv::desktop::gtk::claim_single_instance;
using dorv::desktop::gtk::InstanceLock;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    ::chmod(runtime_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  dorv::platform::UniqueFd connect_to_instance() {
    dorv::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (runtime_.path() / "io.dorv.desktop.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  dorv::testing::TempDir runtime_;
  std::optional<std::string> saved_;
};

// The running instance reads a hand-over on its main thread: a peer that trickles a byte every few
// hundred milliseconds (each read alone is quick) must not freeze the window for long.
TEST_F(SingleInstance, TheHandOverReadHasATotalDeadline) {
  auto claim = claim_single_instance({});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(claim));
  auto& lock = std::get<std::unique_ptr<InstanceLock>>(claim);

  auto peer = connect_to_instance();
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string message = R"({"args":[],"cwd":"/"})";
    for (int i = 0; i < 60 && !done; ++i) {  // up to 30 s, one byte at a time
      ::send(peer.get(), &message[static_cast<std::size_t>(i) % message.size()], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(500ms);
    }
  });
  auto started = std::chrono::steady_clock::now();
  auto start = lock->accept_one();
  auto took = std::chrono::steady_clock::now() - started;
  done = true;
  trickle.join();
  EXPECT_FALSE(start.has_value());
  EXPECT_LT(took, 10s);

  // A well-behaved second start is still heard.
  auto good = connect_to_instance();
  const std::string message = R"({"args":["dorv://auth/callback?code=1&state=2"],"cwd":"/tmp"})";
  ::send(good.get(), message.data(), message.size(), MSG_NOSIGNAL);
  ::shutdown(good.get(), SHUT_WR);
  auto handed = lock->accept_one();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->cwd, "/tmp");
  ASSERT_EQ(handed->args.size(), 1u);
}

}  // namespace
