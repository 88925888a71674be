/*
 * Looks for a newer release of the program and installs it into a versioned folder.
 * Updater::build() turns the configuration into a checked Updater, check() asks the endpoints for
 * a manifest and yields an Update, and download_and_install() takes that Update through download,
 * signature check, unpacking, link switch and restart. The order matters: the package stays in a
 * scratch folder until its signature and signed comment match, and `current` moves last, once the
 * release folder is complete. The functions at the end wrap these steps for the start-up task and
 * the page's commands, turning results into events, JSON and error texts.
 */
#include "services/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "config/endpoints.h"
#include "platform/archive.h"
#include "platform/download.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "dorv_desktop_lib::updater";
constexpr std::string_view kCommandLog = "dorv_desktop_lib::commands::updater";

std::string errno_text(int err) { return std::strerror(err); }

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again: replacing "x" with "xx" in "axb" gives "axxb" and continues at index 3. `from`
// must not be empty, as an empty pattern matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// https, or http on a loopback host; a query (signed download links) is allowed.
Result<std::string, std::string> check_download_address(const std::string& url) {
  auto base = config::check_outside_address(url.substr(0, url.find_first_of("?#")));
  if (!base.ok()) return make_err(base.error());
  return url;
}

// A private temporary folder, removed with its contents when dropped.
class ScratchDir {
 public:
  static Result<ScratchDir, std::string> make(const fs::path& parent, const std::string& prefix) {
    // mkdtemp overwrites the six X's in place, so this must be a writable string; afterwards it
    // holds the real folder name.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return make_err(errno_text(errno));
    return ScratchDir(pattern);
  }
  // The moved-from object is left with an empty path, so its destructor removes nothing and
  // exactly one object owns the folder.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor; the failure is then dropped.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Keeps the folder (it was renamed into place).
  void keep() { path_.clear(); }

 private:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

bool signed_for_release(std::string_view trusted_comment, std::string_view version, std::string_view target) {
  const std::string expected = fmt::format("dorv {} {}", version, target);
  if (!trusted_comment.starts_with(expected)) return false;
  return trusted_comment.size() == expected.size() || trusted_comment[expected.size()] == ' ';
}

// Fills only the endpoints, the key and the version. The install root, restart hook and cancel
// token keep their defaults, so a caller that wants to install must set them itself.
UpdaterConfig updater_config_from_settings(const nlohmann::json& updater_settings, std::string current_version) {
  UpdaterConfig config;
  config.current_version = std::move(current_version);
  if (!updater_settings.is_object()) return config;
  if (auto it = updater_settings.find("endpoints"); it != updater_settings.end() && it->is_array()) {
    // Entries that are not strings are skipped; the others keep their order, which is the order
    // check() tries them in.
    for (const auto& endpoint : *it)
      if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
  }
  if (auto it = updater_settings.find("pubkey"); it != updater_settings.end() && it->is_string())
    config.pubkey = it->get<std::string>();
  return config;
}

// Works upwards from the real path of the executable, which the kernel gives with links resolved,
// so starting through `current` makes no difference. /opt/dorv/versions/0.2.0/bin/dorv gives the
// release /opt/dorv/versions/0.2.0 and the root /opt/dorv. An empty result makes
// download_and_install() refuse to run.
fs::path running_install_root() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path release = exe.parent_path().parent_path();  // {root}/versions/{v}
  if (release.parent_path().filename() != "versions") return {};
  return release.parent_path().parent_path();
}

// A missing or zero total answers 0 before the division is reached. Multiplying first keeps the
// fraction until the end: 50 of 120 bytes is 5000 / 120 = 41.
std::uint8_t update_progress_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  // Whole percent of what the server announced; a server that sends more than it announced
  // never pushes the number past 100.
  return static_cast<std::uint8_t>(received >= *total ? 100 : received * 100 / *total);
}

// Everything that can fail is parsed before the object exists, so later calls can rely on at least
// one endpoint, a parsed key and a comparable version. The configuration is moved only after its
// fields have been read.
Result<Updater, std::string> Updater::build(UpdaterConfig config) {
  if (config.endpoints.empty()) return make_err(std::string("Updater does not have any endpoints set."));
  auto key = platform::MinisignPublicKey::parse(config.pubkey);
  if (!key.ok()) return make_err(key.error());
  auto current = platform::SemVer::parse(config.current_version);
  if (!current) return make_err("Invalid current version: " + config.current_version);
  return Updater(std::move(config), key.value(), std::move(*current));
}

// Endpoints are alternatives, not sources to merge: the first one that answers properly decides,
// even when its answer is "no update". Only an error moves on to the next. When all fail, the
// caller gets the last error and the earlier ones are found only in the log.
Result<std::optional<Update>, std::string> Updater::check() const {
  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    std::string url = replace_all(replace_all(endpoint, "{{target}}", config_.target), "{{current_version}}",
                                  config_.current_version);
    auto result = check_endpoint(url);
    if (result.ok()) return result;
    last_error = result.error();
    log::debug(kLog, "Update endpoint failed: {}", last_error);
  }
  return make_err(last_error);
}

Result<std::optional<Update>, std::string> Updater::check_endpoint(const std::string& endpoint) const {
  auto url = check_download_address(endpoint);
  if (!url.ok()) return make_err("Could not fetch the release manifest: " + url.error());
  platform::HttpRequest request;
  request.url = url.value();
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = config_.connect_timeout;
  request.total_timeout = config_.manifest_timeout;
  request.cancel = config_.cancel;
  platform::HttpClient client;
  auto response = client.send(request);
  if (!response.ok()) return make_err("Could not fetch the release manifest: " + response.error().message);
  if (response->status == 204) return std::optional<Update>{};
  if (response->status < 200 || response->status > 299)
    return make_err(fmt::format("Release manifest request failed with status: {}", response->status));

  auto invalid = [](const std::string& why) { return make_err("Invalid release manifest: " + why); };
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next test covers both broken JSON and JSON of the wrong shape.
  nlohmann::json manifest = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return invalid("not a JSON object");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string()) return invalid("no version");
  std::string version = version_it->get<std::string>();
  auto release = platform::SemVer::parse(version);
  if (!release) return invalid("version " + version + " is not a semantic version");
  // Notes are checked before the versions are compared, so notes of a wrong type are an error even
  // when the release is not newer.
  std::optional<std::string> notes;
  if (auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) {
    if (!it->is_string()) return invalid("notes is not text");
    notes = it->get<std::string>();
  }
  // Strictly newer only: a program at 0.2.0 ignores manifests for 0.2.0 and 0.1.9. Returning here
  // also means that a manifest without a newer release needs no package entry for this target.
  if (!(*release > current_)) return std::optional<Update>{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return invalid("no platforms");
  auto entry = platforms->find(config_.target);
  if (entry == platforms->end() || !entry->is_object()) return invalid("no package for " + config_.target);
  auto package_url = entry->find("url");
  auto signature_text = entry->find("signature");
  if (package_url == entry->end() || !package_url->is_string()) return invalid("no package url");
  if (signature_text == entry->end() || !signature_text->is_string()) return invalid("no signature");
  // Parsing the signature now makes a malformed one fail the check, before anything is downloaded.
  // The package address is only copied here; download_and_install() checks it.
  auto signature = platform::MinisignSignature::parse(signature_text->get<std::string>());
  if (!signature.ok()) return invalid(signature.error());
  return std::optional<Update>(Update{version, notes, package_url->get<std::string>(), signature.value()});
}

Result<void, std::string> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                                        const std::function<void()>& on_complete) const {
  // Tested first, so a copy that cannot be updated causes no network traffic.
  if (config_.install_root.empty())
    return make_err(std::string("This copy of the program is not in a versioned install folder"));
  auto url = check_download_address(update.url);
  if (!url.ok()) return make_err("Download request failed: " + url.error());

  // The package waits outside the install tree until its signature is checked.
  auto scratch = ScratchDir::make(fs::temp_directory_path(), "dorv-update-");
  if (!scratch.ok()) return make_err("Write error: " + scratch.error());
  // The package is deleted with the scratch folder on every return from here on, whether the
  // install succeeds or fails.
  const fs::path package = scratch->path() / "package.tar.gz";

  auto downloaded = platform::download_to_file({
      .url = url.value(),
      .path = package,
      .exclusive = true,
      .connect_timeout = config_.connect_timeout,
      .on_piece = [&](std::string_view piece, std::optional<std::uint64_t> total) { on_chunk(piece.size(), total); },
      .cancel = config_.cancel,
  });
  if (!downloaded.ok()) {
    const auto& e = downloaded.error();
    switch (e.kind) {
      case platform::DownloadError::Kind::Request: return make_err("Download request failed: " + e.message);
      case platform::DownloadError::Kind::Status:
        return make_err(fmt::format("Download request failed with status: {}", e.status));
      case platform::DownloadError::Kind::Stream: return make_err("Download stream error: " + e.message);
      case platform::DownloadError::Kind::Create:
      case platform::DownloadError::Kind::Write: return make_err("Write error: " + e.message);
    }
  }
  // Means only that the bytes have arrived. The signature check and the install come next and can
  // still fail.
  on_complete();

  // The signature came with the manifest but the key comes from the configuration, so a manifest
  // cannot choose the key its package is checked against.
  DORV_TRY(platform::minisign_verify_file(key_, update.signature, package));
  // A genuine signature alone would let an older signed package be served as a newer version (or a
  // package for another system): the signed comment must name this very release.
  if (!signed_for_release(update.signature.trusted_comment, update.version, config_.target))
    return make_err(fmt::format("Signed release does not match the manifest: expected \"dorv {} {}\"", update.version,
                                config_.target));
  DORV_TRY(install_tree(update, package));
  // `current` already names the new release at this point. An error from here or from the restart
  // hook does not undo the switch.
  if (!config_.restart) return make_err(std::string("Installed, but no restart is available"));
  return config_.restart(config_.install_root / "versions" / update.version);
}

// Each failure before the final rename leaves `current` as it was. The previous release's folder
// is not removed, so it stays on disk beside the new one.
Result<void, std::string> Updater::install_tree(const Update& update, const fs::path& package) const {
  const fs::path versions = config_.install_root / "versions";
  const fs::path release_dir = versions / update.version;  // a checked semantic version: a plain name
  const fs::path current = config_.install_root / "current";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return make_err("Install failed: " + ec.message());

  // Staging sits under `versions` so that the later rename stays within one file system; a rename
  // cannot move a folder across two.
  auto staging = ScratchDir::make(versions, ".staging-");
  if (!staging.ok()) return make_err("Install failed: " + staging.error());
  DORV_TRY(platform::extract_archive(package, staging->path()));
  fs::permissions(staging->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec, ec);  // mkdtemp made it 0700

  // A folder of this version left by an earlier attempt is replaced, unless it is the one running.
  if (fs::exists(fs::symlink_status(release_dir))) {
    // The release that counts as running is the one `current` resolves to. If the comparison
    // fails, for example because there is no `current` yet, it yields false and the old folder is
    // replaced.
    if (fs::equivalent(current, release_dir, ec)) return make_err(std::string("Install failed: that release is running"));
    fs::remove_all(release_dir, ec);
    if (ec) return make_err("Install failed: " + ec.message());
  }
  fs::rename(staging->path(), release_dir, ec);
  if (ec) return make_err("Install failed: " + ec.message());
  // Called only after the rename has succeeded, so that a failed one still gets its staging folder
  // cleaned up.
  staging->keep();

  // A new link renamed over the old one: `current` names either release at every instant.
  const fs::path next_link = config_.install_root / fmt::format(".current-{}", ::getpid());
  // Creating a link fails if the name is taken, so a leftover from an earlier process with the
  // same id is removed first.
  fs::remove(next_link, ec);
  // The target is relative, such as versions/0.2.0, and resolves from the link's own folder, so it
  // does not depend on where the install root is.
  fs::create_symlink(fs::path("versions") / update.version, next_link, ec);
  if (ec) return make_err("Install failed: " + ec.message());
  // rename acts on the link itself and not on the folder it points to.
  if (::rename(next_link.c_str(), current.c_str()) != 0) {
    // The text is taken before the clean-up below, which may change errno.
    std::string why = errno_text(errno);
    fs::remove(next_link, ec);
    return make_err("Install failed: " + why);
  }
  log::info(kLog, "Installed version {} into {}", update.version, release_dir.string());
  return {};
}

void startup_update_check(platform::Shell& shell, const UpdaterConfig& config, const UpdateCheckWaits& waits,
                          const platform::CancellationToken& cancel) {
  if (cancel.wait_for(waits.first)) return;
  for (;;) {
    auto updater = Updater::build(config);
    // Building depends on nothing but the configuration, which does not change between rounds, so
    // a retry would fail the same way.
    if (!updater.ok()) {
      log::debug(kLog, "Updater not available: {}", updater.error());
      return;
    }
    auto found = updater->check();
    if (found.ok() && found.value()) {
      nlohmann::ordered_json payload;
      payload["version"] = found.value()->version;
      payload["notes"] = found.value()->notes ? nlohmann::ordered_json(*found.value()->notes) : nullptr;
      (void)shell.emit("update:available", payload);
      return;
    }
    // "No update" and a failed check differ only in the log; both wait for the interval and try
    // again.
    if (found.ok())
      log::debug(kLog, "No update available");
    else
      log::debug(kLog, "Update check failed: {}", found.error());
    if (cancel.wait_for(waits.interval)) return;
  }
}

Result<nlohmann::ordered_json, std::string> check_for_update(const UpdaterConfig& config) {
  auto updater = Updater::build(config);
  if (!updater.ok()) return make_err("Updater not available: " + updater.error());
  auto found = updater->check();
  if (!found.ok()) return make_err("Update check failed: " + found.error());
  // All three members are present in every answer. Without an update it is {"available": false,
  // "version": null, "notes": null}; an update without notes has only `notes` null.
  nlohmann::ordered_json result;
  result["available"] = found.value().has_value();
  result["version"] = found.value() ? nlohmann::ordered_json(found.value()->version) : nullptr;
  result["notes"] = found.value() && found.value()->notes ? nlohmann::ordered_json(*found.value()->notes) : nullptr;
  return result;
}

// Runs its own check instead of taking a release from the caller, so it installs what the manifest
// offers now, which may differ from what was announced earlier.
Result<void, std::string> install_update(platform::Shell& shell, const UpdaterConfig& config) {
  auto updater = Updater::build(config);
  if (!updater.ok()) return make_err("Updater not available: " + updater.error());
  auto found = updater->check();
  if (!found.ok()) return make_err("Update check failed: " + found.error());
  if (!found.value()) return make_err(std::string("No update available"));

  std::uint64_t received = 0;
  auto result = updater->download_and_install(
      *found.value(),
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        // The callback gets the length of one piece, so the sum is kept here. With a total of 200,
        // pieces of 50 and 70 bytes emit 25 and then 60; without a total each piece emits 0.
        received += length;
        (void)shell.emit("update:progress", update_progress_percent(received, total));
      },
      [] { log::info(kCommandLog, "Update download complete, installing"); });
  if (!result.ok()) return make_err("Update install failed: " + result.error());
  return {};
}

}  // namespace dorv::services
