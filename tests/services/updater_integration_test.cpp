/*
 * Runs the updater end to end against a local HTTP server, with packages and signatures made by
 * real tar and minisign tools. The fixture lays out an installed version behind a "current" link;
 * a test then picks the manifest and package to serve, calls the service or command, and compares
 * the result, the emitted events and the install folder. The served manifest and package are
 * shared with the server's threads, so they are touched under one mutex once the server runs. A
 * test that downloads sets its manifest after the server has its port, because the package URL
 * contains it.
 */
#include "services/updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "commands/updater.h"
#include "platform/runtime.h"
#include "support/fake_shell.h"
#include "support/file_io.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dorv::services::UpdaterConfig;

namespace {

using dorv::testing::base64_decode;
using dorv::testing::base64_encode;
using dorv::testing::line_of;
using dorv::testing::read_file;
using dorv::testing::replace_line;
using dorv::testing::write_file;

// An ASSERT inside a helper returns from the helper alone, so a failing command marks the test
// failed while the caller carries on with its next line.
void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// Everything under `root`, links not followed: path -> kind, content or link target, and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map makes two snapshots comparable with ==, whatever order the directory iterator
  // happens to visit entries in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // st_mode holds the file type as well as the permission bits, so a change of permissions shows
    // up as a difference even when the content is the same.
    std::string mode = std::to_string(st.st_mode);
    // Links are tested first because is_directory follows them: a link to a version folder would
    // otherwise be recorded as a directory.
    if (e.is_symlink())
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel] = "dir " + mode;
    else
      out[rel] = "file " + mode + " " + read_file(e.path());
  }
  return out;
}

// An install of version 0.1.50, a signed 0.2.0 package made with the real minisign tool, and the
// product's update server on 127.0.0.1 serving whatever manifest and package the test sets.
class Updates : public ::testing::Test {
 protected:
  // The order matters: the package must exist before it is signed, and the port must be bound
  // before anything can connect to the server.
  void SetUp() override {
    write_file(root() / "versions/0.1.50/bin/dorv", "old program");
    write_file(root() / "versions/0.1.50/share/readme", "0.1.50");
    // The link target is relative to the install root. The install tests expect the same form
    // afterwards, "versions/0.2.0" and not an absolute path.
    fs::create_symlink("versions/0.1.50", root() / "current");

    write_file(dir_.path() / "tree/bin/dorv", "new program");
    write_file(dir_.path() / "tree/share/readme", "0.2.0");
    ::chmod((dir_.path() / "tree/bin/dorv").c_str(), 0755);
    // With "-C tree ." the archive holds bin/ and share/ directly, with no folder around them. Tar
    // also records the 0755 mode just set, which the install test looks for on the unpacked
    // program.
    run("tar -czf " + path("package.tar.gz") + " -C " + path("tree") + " .");
    const fs::path package = dir_.path() / "package.tar.gz";
    // Key "a" is the one config() trusts. Key "b" is equally valid but unknown to the updater, and
    // stands for a signer who must be refused.
    dorv::testing::minisign_keypair(dir_.path(), "a");
    dorv::testing::minisign_keypair(dir_.path(), "b");
    // The last text is the trusted comment, which minisign signs too. It names product, version
    // and platform, and the updater compares it with the manifest.
    dorv::testing::minisign_sign(dir_.path() / "a.key", package, dir_.path() / "ed.minisig", "dorv 0.2.0 linux-x86_64");
    dorv::testing::minisign_sign(dir_.path() / "a.key", package, dir_.path() / "legacy.minisig", "dorv 0.2.0 linux-x86_64",
                                 /*legacy=*/true);
    dorv::testing::minisign_sign(dir_.path() / "b.key", package, dir_.path() / "other.minisig", "dorv 0.2.0 linux-x86_64");
    // Tests may alter this copy in memory. The file on disk stays as it was signed, so the good
    // bytes can be read back later.
    package_ = read_file(dir_.path() / "package.tar.gz");
    // set_manifest builds its URL from port_, which is assigned further down. This first manifest
    // serves the tests that only check for an update; those that download call set_manifest again.
    set_manifest("0.2.0", read_file(dir_.path() / "ed.minisig"));

    // The route is the endpoint template with target and version filled in, so a wrong
    // substitution ends in a 404. Handlers run on the server's threads, hence the lock.
    server_.Get("/desktop/update/linux-x86_64/0.1.50", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      manifest_requests_.push_back(std::chrono::steady_clock::now());
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(package_, "application/gzip");
    });
    // 1,000 bytes in pieces of 300, 300 and 400, with a pause between them so each arrives alone.
    server_.Get("/pieces.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // The provider is called again with the new offset until 1000 bytes are sent: offsets 0 and
      // 300 give 300 bytes each, offset 600 gives the last 400. The announced length is what lets
      // the client compute a percentage.
      res.set_content_provider(1000, "application/gzip", [](size_t offset, size_t, httplib::DataSink& sink) {
        size_t piece = offset < 600 ? 300 : 400;
        if (offset > 0) std::this_thread::sleep_for(150ms);
        sink.write(std::string(piece, 'x').data(), piece);
        return true;
      });
    });
    // A chunked response carries no Content-Length, so the client cannot know the total. Offsets
    // 0, 300 and 600 send a piece each, and the call at 900 ends the body.
    server_.Get("/unsized.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/gzip", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 900) {
          sink.done();
          return true;
        }
        if (offset > 0) std::this_thread::sleep_for(50ms);
        sink.write(std::string(300, 'x').data(), 300);
        return true;
      });
    });
    // Binding happens here, not in the thread, so the port the system picked is known before any
    // URL is built from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks until the server stops, so it needs its own thread. The wait below
    // keeps a test from starting, or TearDown from stopping the server, before it is listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  void TearDown() override {
    // Stop comes before join: it makes listen_after_bind return, and without it the join would
    // wait forever. A thread still joinable when destroyed would end the process.
    server_.stop();
    thread_.join();
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  fs::path root() const { return dir_.path() / "app"; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Version, signature and package path are independent, so a test can announce a version that the
  // signed package does not carry, or a path that nothing serves.
  void set_manifest(const std::string& version, const std::string& signature,
                    const std::string& package_path = "/package.tar.gz") {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Faster"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", base() + package_path}, {"signature", signature}}}}}};
    std::lock_guard lock(mu_);
    manifest_ = manifest.dump();
  }

  UpdaterConfig config() {
    UpdaterConfig c;
    // The doubled braces are placeholders that the updater must replace. They are left raw here so
    // that the tests cover the replacement.
    c.endpoints = {base() + "/desktop/update/{{target}}/{{current_version}}"};
    c.pubkey = base64_encode(read_file(dir_.path() / "a.pub"));  // the compiled-in form: base64 of the key file
    c.current_version = "0.1.50";
    c.install_root = root();
    // Records the release folder instead of restarting anything, and reports success. It captures
    // the fixture, so the config must not be used after the test ends.
    c.restart = [this](const fs::path& release) {
      restarted_.push_back(release);
      return dorv::Result<void, std::string>();
    };
    return c;
  }

  // Percentages in the order they were emitted to shell_. A test that needs a separate count uses
  // a shell of its own.
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const auto& p : shell_.emitted_payloads("update:progress")) out.push_back(p.get<int>());
    return out;
  }

  // Declared first and so destroyed last, after the shell, the server and the other members.
  dorv::testing::TempDir dir_;
  dorv::testing::FakeShell shell_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string manifest_;                                            // guarded by mu_
  int manifest_status_ = 200;                                       // guarded by mu_
  std::string package_;                                             // guarded by mu_
  std::vector<std::chrono::steady_clock::time_point> manifest_requests_;  // guarded by mu_
  std::vector<fs::path> restarted_;
};

}  // namespace

TEST_F(Updates, GoodSignaturesOfBothKindsInstallAndSwitch) {
  for (const char* signature_file : {"ed.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(signature_file);
    // The first round leaves "current" on 0.2.0 and that version's folder in place. Undoing both
    // lets the legacy signature start from the same state; remove deletes the link itself, not the
    // folder it points to.
    fs::remove(root() / "current");
    fs::remove_all(root() / "versions/0.2.0");
    fs::create_symlink("versions/0.1.50", root() / "current");
    // Needed because the check below compares the whole list, which proves one restart per install
    // and not merely a restart at some point.
    restarted_.clear();
    set_manifest("0.2.0", read_file(dir_.path() / signature_file));

    auto result = dorv::services::install_update(shell_, config());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.2.0");
    EXPECT_EQ(read_file(root() / "current/bin/dorv"), "new program");
    // Unpacking must keep the executable bit from the archive, or the new program could not be
    // started.
    EXPECT_EQ(fs::status(root() / "current/bin/dorv").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The previous version stays on disk untouched; an update adds a folder beside it and moves
    // the link.
    EXPECT_EQ(read_file(root() / "versions/0.1.50/bin/dorv"), "old program");
    EXPECT_EQ(restarted_, (std::vector<fs::path>{root() / "versions/0.2.0"}));
    ASSERT_FALSE(progress().empty());
    EXPECT_EQ(progress().back(), 100);
    // rfind with position 0 is a "starts with" test: it gives 0 for a name beginning with
    // ".staging-" and npos for others.
    for (const auto& e : fs::directory_iterator(root() / "versions"))
      EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << "staging folder left behind";
  }
}

TEST_F(Updates, NoForgeryIsEverInstalled) {
  std::string ed = read_file(dir_.path() / "ed.minisig");
  std::string raw = base64_decode(line_of(ed, 1));
  raw[5] = static_cast<char>(raw[5] ^ 0x40);  // inside the key id
  std::string tampered = package_;
  // One flipped bit in the middle keeps the length the same, so the signature check has to notice
  // it.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);

  struct Case {
    const char* label;
    std::string signature;
    bool tamper_package;
    std::string expected_prefix;
  };
  // Each case breaks one thing, and the expected text shows which check must catch it. The
  // truncated signature loses its last 40 characters and is refused while the manifest is read,
  // hence "check failed" where the others say "install failed".
  const std::vector<Case> cases = {
      {"tampered package", ed, true, "Update install failed: Signature verification failed"},
      {"edited trusted comment", replace_line(ed, 2, "trusted comment: dorv 9.9.9"), false,
       "Update install failed: Trusted comment signature verification failed"},
      {"another key", read_file(dir_.path() / "other.minisig"), false, "Update install failed: Signature key id "},
      {"wrong key id", replace_line(ed, 1, base64_encode(raw)), false, "Update install failed: Signature key id "},
      {"truncated signature", ed.substr(0, ed.size() - 40), false,
       "Update check failed: Invalid release manifest: Invalid signature"},
  };
  const auto before = snapshot(root());
  for (const auto& c : cases) {
    {
      // This scope must close before set_manifest, which locks the same non-recursive mutex;
      // holding it across the call would deadlock.
      std::lock_guard lock(mu_);
      // The good package is read from disk again because an earlier case may have left the
      // tampered one in place.
      package_ = c.tamper_package ? tampered : read_file(dir_.path() / "package.tar.gz");
    }
    set_manifest("0.2.0", c.signature);
    auto result = dorv::services::install_update(shell_, config());
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error().rfind(c.expected_prefix, 0), 0u) << c.label << ": " << result.error();
    // A refusal must leave no trace: the same files, contents, modes and links as before the
    // attempt.
    EXPECT_EQ(snapshot(root()), before) << c.label;
  }
  // The signature is genuine and no handler serves this path, so the download is the step that
  // fails.
  set_manifest("0.2.0", ed, "/absent.tar.gz");
  auto missing = dorv::services::install_update(shell_, config());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Update install failed: Download request failed with status: 404");
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_TRUE(restarted_.empty());
}

// An older package, genuinely signed for its own version, served under a newer version number (a
// rollback), or a package signed for another system, is never installed.
TEST_F(Updates, TheSignedCommentMustNameTheManifestRelease) {
  const fs::path package = dir_.path() / "package.tar.gz";
  const auto before = snapshot(root());
  // The comments cover an older version, another platform, a missing platform, a platform with one
  // letter too many, and a comment in a different form. The fourth shows that a bare prefix match
  // is not enough.
  struct Case {
    const char* comment;
  } cases[] = {{"dorv 0.1.40 linux-x86_64"}, {"dorv 0.2.0 windows-x86_64"}, {"dorv 0.2.0"},
               {"dorv 0.2.0 linux-x86_64x"}, {"timestamp:1765000000\tfile:package.tar.gz\thashed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Signed with the trusted key over the real package, so both minisign signatures hold and the
    // comparison with the manifest is what refuses it.
    dorv::testing::minisign_sign(dir_.path() / "a.key", package, dir_.path() / "case.minisig", c.comment);
    set_manifest("0.2.0", read_file(dir_.path() / "case.minisig"));
    auto result = dorv::services::install_update(shell_, config());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Update install failed: Signed release does not match the manifest: expected \"dorv 0.2.0 linux-x86_64\"");
    EXPECT_EQ(snapshot(root()), before);
  }
  EXPECT_TRUE(restarted_.empty());
  // The release named, with more text after a blank, is accepted.
  dorv::testing::minisign_sign(dir_.path() / "a.key", package, dir_.path() / "case.minisig",
                               "dorv 0.2.0 linux-x86_64 built 2026-12-01");
  set_manifest("0.2.0", read_file(dir_.path() / "case.minisig"));
  auto result = dorv::services::install_update(shell_, config());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.2.0");
}

TEST_F(Updates, ProgressIsWholePercentOfTheAnnouncedLength) {
  // The signature belongs to the real package, so the install fails, but not before the whole
  // download has reported its progress.
  set_manifest("0.2.0", read_file(dir_.path() / "ed.minisig"), "/pieces.tar.gz");
  auto result = dorv::services::install_update(shell_, config());
  ASSERT_FALSE(result.ok());  // those bytes are not the signed package
  EXPECT_EQ(result.error(), "Update install failed: Signature verification failed");
  // After 300, 600 and 1000 of 1000 bytes. Reaching 100 means the download is complete, not that
  // the package was accepted.
  EXPECT_EQ(progress(), (std::vector<int>{30, 60, 100}));

  // A fresh shell keeps the three events of the first download out of this count.
  dorv::testing::FakeShell unsized_shell;
  set_manifest("0.2.0", read_file(dir_.path() / "ed.minisig"), "/unsized.tar.gz");
  ASSERT_FALSE(dorv::services::install_update(unsized_shell, config()).ok());
  auto unsized = unsized_shell.emitted_payloads("update:progress");
  ASSERT_EQ(unsized.size(), 3u);
  for (const auto& p : unsized) EXPECT_EQ(p, 0);

  // A total of zero must not lead to a division by zero.
  EXPECT_EQ(dorv::services::update_progress_percent(0, 0), 0);
  EXPECT_EQ(dorv::services::update_progress_percent(500, std::nullopt), 0);
  // Percentages round down: 99.9 is shown as 99, so 100 does not appear before the last byte.
  EXPECT_EQ(dorv::services::update_progress_percent(999, 1000), 99);
  EXPECT_EQ(dorv::services::update_progress_percent(1400, 1000), 100);  // more than announced: clamped
}

TEST_F(Updates, OnlyANewerVersionIsAnUpdate) {
  auto newer = dorv::services::check_for_update(config());
  ASSERT_TRUE(newer.ok()) << newer.error();
  // The text is compared as dumped, so the order of the keys counts as well: version comes before
  // notes.
  EXPECT_EQ(newer->dump(), R"({"available":true,"version":"0.2.0","notes":"Faster"})");

  const auto before = snapshot(root());
  // The running version itself, one that is lower by number but higher as text (9 against 50), and
  // a pre-release, which ranks below its release.
  for (const char* version : {"0.1.50", "0.1.9", "0.1.50-rc.1"}) {
    set_manifest(version, read_file(dir_.path() / "ed.minisig"));
    auto check = dorv::services::check_for_update(config());
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->dump(), R"({"available":false,"version":null,"notes":null})") << version;
    auto install = dorv::services::install_update(shell_, config());
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error(), "No update available");
  }
  // Nothing newer means nothing is downloaded, so no progress event may appear.
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(snapshot(root()), before);

  UpdaterConfig none = config();
  none.endpoints.clear();
  auto unavailable = dorv::services::check_for_update(none);
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error(), "Updater not available: Updater does not have any endpoints set.");
  {
    // Released before the check below, because the handler needs the same lock to answer. The body
    // stays a valid manifest, so the status alone must cause the error.
    std::lock_guard lock(mu_);
    manifest_status_ = 500;
  }
  auto failed = dorv::services::check_for_update(config());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Update check failed: Release manifest request failed with status: 500");
}

TEST_F(Updates, CommandsUseTheRegisteredSettings) {
  // With no settings registered, the command reports the same error as a configuration without
  // endpoints.
  auto unset = dorv::commands::check_for_update(shell_);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), "Updater not available: Updater does not have any endpoints set.");
  shell_.states().manage(std::make_shared<UpdaterConfig>(config()));
  auto found = dorv::commands::check_for_update(shell_);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->dump(), R"({"available":true,"version":"0.2.0","notes":"Faster"})");
}

TEST_F(Updates, StartupCheckRetriesAfterTheIntervalAndAnnouncesOnce) {
  // First answer: a server error; second: the running version; third: a newer one.
  std::atomic<int> served{0};
  // The handler refers to the local counter, so its route may be requested only while this test is
  // running.
  server_.Get("/sequence/linux-x86_64/0.1.50", [&, this](const httplib::Request&, httplib::Response& res) {
    int n = ++served;
    std::lock_guard lock(mu_);
    manifest_requests_.push_back(std::chrono::steady_clock::now());
    if (n == 1) {
      res.status = 500;
      return;
    }
    nlohmann::json manifest = nlohmann::json::parse(manifest_);
    // From the third request on the manifest is sent unchanged, announcing the 0.2.0 that SetUp
    // put there.
    if (n == 2) manifest["version"] = "0.1.50";
    res.set_content(manifest.dump(), "application/json");
  });
  UpdaterConfig c = config();
  c.endpoints = {base() + "/sequence/{{target}}/{{current_version}}"};
  dorv::platform::CancellationToken cancel;
  auto started = std::chrono::steady_clock::now();
  // Runs on the test's own thread and has to return by itself after the announcement, since
  // nothing cancels the token.
  dorv::services::startup_update_check(shell_, c, {.first = 50ms, .interval = 200ms}, cancel);

  EXPECT_EQ(served.load(), 3);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(manifest_requests_.size(), 3u);
    // Only lower bounds are checked, so a slow machine cannot fail the test.
    EXPECT_GE(manifest_requests_[0] - started, 50ms);
    EXPECT_GE(manifest_requests_[1] - manifest_requests_[0], 200ms);  // not sooner after a failure
    EXPECT_GE(manifest_requests_[2] - manifest_requests_[1], 200ms);
  }
  auto announced = shell_.emitted_payloads("update:available");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (nlohmann::json{{"version", "0.2.0"}, {"notes", "Faster"}}));

  // No updater can be built: the task ends after its first wait, silently.
  dorv::testing::FakeShell quiet;
  UpdaterConfig none = c;
  none.endpoints.clear();
  // The one-hour interval makes a mistake obvious: if the task went on to a second round, the test
  // would hang.
  dorv::services::startup_update_check(quiet, none, {.first = 0ms, .interval = 1h}, cancel);
  EXPECT_TRUE(quiet.emitted().empty());
}

TEST_F(Updates, SettingsOfThePluginConfiguration) {
  nlohmann::json settings = {{"endpoints", {base() + "/desktop/update/{{target}}/{{current_version}}"}},
                             {"pubkey", base64_encode(read_file(dir_.path() / "a.pub"))}};
  auto found = dorv::services::check_for_update(dorv::services::updater_config_from_settings(settings, "0.1.50"));
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->dump(), R"({"available":true,"version":"0.2.0","notes":"Faster"})");

  // Building a configuration without a key does not fail; the error appears when it is used.
  auto no_key = dorv::services::check_for_update(dorv::services::updater_config_from_settings({{"endpoints", settings["endpoints"]}}, "0.1.50"));
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error(), "Updater not available: Invalid public key");
  // A null configuration lacks both endpoints and key, and the missing endpoints are what gets
  // reported.
  auto nothing = dorv::services::check_for_update(dorv::services::updater_config_from_settings(nullptr, "0.1.50"));
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "Updater not available: Updater does not have any endpoints set.");
}
