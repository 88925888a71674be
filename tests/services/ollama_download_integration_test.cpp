/*
 * Runs download_managed_ollama against a local HTTP server that plays the release host. SetUp
 * builds a tarball in memory, registers routes that serve it, redirect or fail, and runs the
 * server on its own thread; each fixture test then picks a route and a digest through settings().
 * Outcomes are read from the returned error text, the progress events recorded by shell_ and the
 * files under install(). The last two tests call the percent and status-text helpers directly,
 * without a server.
 */
#include "services/ollama_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/sha256_stream.h"
#include "support/fake_shell.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using dorv::services::OllamaDownloadSettings;
using dorv::services::OllamaState;

namespace {

using dorv::testing::read_file;

// A gzip tarball in memory holding an executable `bin/ollama` of incompressible bytes, so the
// download arrives in several pieces.
std::string runtime_tarball(std::string& executable) {
  // The fixed seed makes the same bytes in each run. They hardly compress, so the archive stays
  // near 400,000 bytes and fits the buffer below, which libarchive cannot enlarge.
  std::mt19937 random(7);
  executable.resize(400'000);
  for (auto& c : executable) c = static_cast<char>(random());
  std::vector<char> buffer(1'000'000);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "bin/ollama");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  // A tar header comes before its data and holds the size, so the size has to be set before the
  // header is written.
  archive_entry_set_size(entry, static_cast<la_int64_t>(executable.size()));
  archive_write_header(a, entry);
  archive_write_data(a, executable.data(), executable.size());
  archive_entry_free(entry);
  // Closing flushes the gzip filter and writes the end of the archive. `used` has its final value
  // only after this, which is why the string is built last.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string sha256_hex(const std::string& data) {
  dorv::platform::Sha256Stream s;
  s.update(data);
  return s.finish_hex();
}


// The release host: the archive with and without a content length, and a missing file.
class RuntimeDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = runtime_tarball(executable_);
    // set_content sends a Content-Length, which gives the download a total to compute percentages
    // from.
    server_.Get("/runtime.tgz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/gzip");
    });
    server_.Get("/chunked.tgz", [this](const httplib::Request&, httplib::Response& res) {
      // `offset` counts the bytes already sent. Each call adds at most 32,768 of them, so an
      // archive of about 400,000 bytes takes some 13 calls before done() ends the stream. Chunked
      // transfer announces no total.
      res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
        if (offset < archive_.size()) {
          sink.write(archive_.data() + offset, std::min<size_t>(32'768, archive_.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    });
    server_.Get("/missing.tgz", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(100'000, 'n'), "text/plain");  // an error body that must not reach a file
    });
    // The release host answers with redirects to its file store, as public code hosts do.
    server_.Get("/releases/latest", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/store/hop");  // relative to the address that answered
      res.set_content("moved", "text/plain");
    });
    server_.Get("/store/hop", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "http://localhost:" + std::to_string(port_) + "/runtime.tgz");
    });
    // Each hop redirects to the next number until 10, so the starting number sets the length of
    // the chain: /loop/5 gives five redirects and /loop/0 gives ten.
    server_.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int hop = std::stoi(req.matches[1]);
      if (hop >= 10) {  // the end of the chain
        res.status = 404;
        return;
      }
      res.status = 301;
      res.set_header("Location", "/loop/" + std::to_string(hop + 1));
    });
    server_.Get("/to-plain-http", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://release.example/runtime.tgz");
    });
    server_.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    // Binding happens before the thread starts, so port_ is already set when settings() or the
    // /store/hop handler reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() makes listen_after_bind return, which lets join() finish. The thread must be joined
  // before the members go, because destroying a joinable std::thread ends the program.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // The digest is a parameter so that a test can pass a wrong or empty one for the same archive.
  OllamaDownloadSettings settings(const std::string& path, const std::string& digest) const {
    return {.release_url = "http://127.0.0.1:" + std::to_string(port_) + path, .sha256 = digest};
  }
  fs::path install() const { return dir_.path() / "ollama"; }
  fs::path temp_archive() const { return install() / "ollama-download.tgz"; }
  std::vector<nlohmann::json> progress() const { return shell_.emitted_payloads("ollama:download-progress"); }

  // Members are built in this order and destroyed in reverse: state_ takes its path from dir_, and
  // the archive outlives the server whose handlers read it.
  dorv::testing::TempDir dir_;
  dorv::testing::FakeShell shell_;
  OllamaState state_{dir_.path() / "ollama"};
  std::string executable_;
  std::string archive_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

nlohmann::json event(int percent, const char* status) { return {{"percent", percent}, {"status", status}}; }

}  // namespace

TEST_F(RuntimeDownload, WithLengthReportsProgressUpToNinetyThenUnpacks) {
  auto result = dorv::services::download_managed_ollama(shell_, state_, settings("/runtime.tgz", sha256_hex(archive_)));
  ASSERT_TRUE(result.ok()) << result.error();

  auto events = progress();
  ASSERT_GE(events.size(), 5u);  // start, at least two pieces, extracting, complete
  EXPECT_EQ(events.front(), event(0, "Starting download..."));
  EXPECT_EQ(events[events.size() - 2], event(92, "Extracting..."));
  EXPECT_EQ(events.back(), event(100, "Complete"));
  int last = 0;
  // Skips the start event and the last two, leaving the download pieces. Writing i + 2 < size
  // avoids an unsigned subtraction; with five events it visits 1 and 2.
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    int percent = events[i]["percent"];
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 90);
    // The whole archive is well under one MB, so both whole-number MB counts are 0 even at 90
    // percent.
    EXPECT_EQ(events[i]["status"], "Downloading... 0 / 0 MB");
    last = percent;
  }
  // The last piece completes the announced length, so the download phase must end on exactly 90.
  EXPECT_EQ(last, 90);

  fs::path binary = install() / "bin" / "ollama";
  EXPECT_EQ(read_file(binary), executable_);
  EXPECT_EQ(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(fs::is_directory(install() / "models"));
  EXPECT_FALSE(fs::exists(temp_archive()));
}

TEST_F(RuntimeDownload, WithoutLengthSendsNoProgressWhileDownloading) {
  auto result = dorv::services::download_managed_ollama(shell_, state_, settings("/chunked.tgz", sha256_hex(archive_)));
  ASSERT_TRUE(result.ok()) << result.error();
  // Without a total there is no percentage to report, so the list is compared whole: any event
  // between the start and the unpacking would fail the test.
  EXPECT_EQ(progress(), (std::vector<nlohmann::json>{event(0, "Starting download..."), event(92, "Extracting..."),
                                                     event(100, "Complete")}));
  EXPECT_EQ(read_file(install() / "bin" / "ollama"), executable_);
}

TEST_F(RuntimeDownload, NotFoundFailsBeforeAnyArchiveFile) {
  auto result = dorv::services::download_managed_ollama(shell_, state_, settings("/missing.tgz", sha256_hex(archive_)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(temp_archive()));
  // The start event goes out before the status is known, so it is present even though the download
  // fails.
  EXPECT_EQ(progress(), (std::vector<nlohmann::json>{event(0, "Starting download...")}));
}

TEST_F(RuntimeDownload, ChecksumMismatchDeletesTheArchiveAndUnpacksNothing) {
  // A well-formed digest of slightly different data, so the failure comes from the comparison and
  // not from the digest's format.
  std::string wrong = sha256_hex(archive_ + "x");
  for (const char* path : {"/runtime.tgz", "/chunked.tgz"}) {
    auto result = dorv::services::download_managed_ollama(shell_, state_, settings(path, wrong));
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "Download checksum mismatch");
    EXPECT_FALSE(fs::exists(temp_archive()));
    EXPECT_FALSE(fs::exists(install() / "bin"));
  }
  // shell_ has collected the events of both runs by now. A 92 among them would mean that unpacking
  // was announced before the digest was checked.
  for (const auto& e : progress()) EXPECT_LE(e["percent"].get<int>(), 90);

  // A missing digest is an error of its own, not a reason to skip the check.
  auto unset = dorv::services::download_managed_ollama(shell_, state_, settings("/runtime.tgz", ""));
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), "Download checksum not configured (set DORV_OLLAMA_SHA256)");
}

TEST_F(RuntimeDownload, FollowsTheReleaseHostsRedirectsAndStillChecksTheDigest) {
  // The route goes through a relative 302 to /store/hop and an absolute 307 to /runtime.tgz, so
  // the archive arrives after two redirects.
  auto result = dorv::services::download_managed_ollama(shell_, state_, settings("/releases/latest", sha256_hex(archive_)));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(install() / "bin" / "ollama"), executable_);
  EXPECT_EQ(progress().back(), event(100, "Complete"));

  // Removes what the first run installed; otherwise the bin check at the end would find the
  // earlier binary.
  fs::remove_all(install());
  auto tampered = dorv::services::download_managed_ollama(shell_, state_, settings("/releases/latest", sha256_hex("x")));
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "Download checksum mismatch");
  EXPECT_FALSE(fs::exists(install() / "bin"));
}

TEST_F(RuntimeDownload, RedirectsAreBoundedAndStayOnHttps) {
  // A null `error` stands for the 404 text, which shows that the redirects were followed to the
  // end. Five redirects pass and ten do not, so the table places the limit somewhere from five to
  // nine.
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/loop/5", nullptr},  // five redirects: the sixth answer is the 404 at the end of the chain
      {"/loop/0", "Download request failed: too many redirects"},
      {"/to-plain-http", "Download request failed: redirect to an address that is not https"},
      {"/no-location", "Download request failed: redirect without a valid Location"},
  };
  for (const auto& c : cases) {
    auto result = dorv::services::download_managed_ollama(shell_, state_, settings(c.path, sha256_hex(archive_)));
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error ? c.error : "Download failed: HTTP 404 Not Found") << c.path;
    // Holds for each case: no archive file is left behind, whether the chain was refused or ended
    // in an error status.
    EXPECT_FALSE(fs::exists(temp_archive())) << c.path;
  }
}

TEST(RuntimeDownloadStatus, PercentStopsAtNinety) {
  // Downloading fills 0 to 90: 850 of 1700 MiB is half, and half of 90 is 45. The rest of the
  // scale is left for unpacking (92) and completion (100). A total of 0 gives 0 instead of a
  // division by zero.
  constexpr std::uint64_t MiB = 1'048'576;
  EXPECT_EQ(dorv::services::runtime_download_percent(850 * MiB, 1700 * MiB), 45);
  EXPECT_EQ(dorv::services::runtime_download_percent(1700 * MiB, 1700 * MiB), 90);
  EXPECT_EQ(dorv::services::runtime_download_percent(1800 * MiB, 1700 * MiB), 90);  // more than announced
  EXPECT_EQ(dorv::services::runtime_download_percent(5, 0), 0);
}

TEST(RuntimeDownloadStatus, ReasonPhrases) {
  EXPECT_EQ(dorv::services::status_with_reason(404), "404 Not Found");
  EXPECT_EQ(dorv::services::status_with_reason(503), "503 Service Unavailable");
  // 299 has no registered reason phrase, so a fixed placeholder takes its place and the number is
  // still shown.
  EXPECT_EQ(dorv::services::status_with_reason(299), "299 <unknown status code>");
}
