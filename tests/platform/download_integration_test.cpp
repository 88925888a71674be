// Streaming downloads against a real HTTP server on 127.0.0.1.

#include "platform/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <httplib.h>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dorv::platform::DownloadError;

// A server that sends the head and a first piece of a large body, then nothing more for up to
// 60 seconds (or until the test ends): a stalled release host.
class StalledServer {
 public:
  // Binds before the thread starts, so the port is known and url() works once the constructor
  // returns.
  StalledServer() {
    server_.Get("/stall.zip", [this](const httplib::Request&, httplib::Response& res) {
      // The declared 10,000,000 bytes never arrive, so after the first four the client goes on
      // expecting more.
      res.set_content_provider(10'000'000, "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("PK\x03\x04", 4);
        // 600 waits of 100 ms make the 60 seconds; the short step lets the handler notice the end
        // of the test or a closed connection quickly.
        for (int i = 0; i < 600 && !stopping_ && sink.is_writable(); ++i) std::this_thread::sleep_for(100ms);
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  // stopping_ is set first so that a handler still in its wait loop gives up; otherwise the join
  // could last until the loop ran out.
  ~StalledServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stall.zip"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the test's thread sets it while a server thread reads it.
  std::atomic<bool> stopping_{false};
};

TEST(DownloadToFile, AStalledServerEndsTheDownloadAtTheLowSpeedLimit) {
  StalledServer server;
  dorv::testing::TempDir dir;
  dorv::platform::FileDownload download;
  download.url = server.url();
  download.path = dir.path() / "archive.zip";
  download.low_speed_time = 2s;  // the product waits 60 s
  auto started = std::chrono::steady_clock::now();
  // Runs on a second thread so that the test can put a bound on its own wait.
  auto result = std::async(std::launch::async, [&] { return dorv::platform::download_to_file(download); });
  ASSERT_EQ(result.wait_for(40s), std::future_status::ready) << "the download hangs on a stalled server";
  auto r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DownloadError::Kind::Stream) << r.error().message;
  // The lower bound shows that the download sat through the stall and did not fail at once; 1 s
  // leaves slack below the 2 s limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST(DownloadToFile, ThePlatformDefaultsBoundEveryDownload) {
  dorv::platform::FileDownload download;
  EXPECT_GT(download.low_speed_bytes, 0);
  EXPECT_GT(download.low_speed_time.count(), 0);
  EXPECT_LE(download.low_speed_time, 120s);
}

}  // namespace
