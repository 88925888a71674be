#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/minisign.h"
#include "platform/result.h"
#include "platform/semver.h"

namespace dorv::platform {
class CancellationToken;
class Shell;
}  // namespace dorv::platform

namespace dorv::services {

// The updater: finds a newer signed release of the program and installs it.
//
// Release manifest, fetched with GET from the endpoint (after "{{target}}" and "{{current_version}}"
// are filled in); a 204 answer means "no update". A JSON object:
//   {
//     "version": "0.2.0",          required: the release's semantic version
//     "notes": "What changed",     optional text (absent or null: none)
//     "pub_date": "...",           optional, not used
//     "platforms": {               required: one member per target
//       "linux-x86_64": {
//         "url": "https://.../dorv-0.2.0-linux-x86_64.tar.gz",   https, or http on a loopback host
//         "signature": "..."       the text of the package's minisign signature file, or that text
//       }                          in base64
//     }
//   }
// Package: a gzip tarball of the whole install tree as it should appear in the release's folder
// (`bin/dorv` and everything beside it), signed with minisign by the maker's key. The signature's
// trusted comment names the release: "dorv {version} {target}", optionally followed by a blank and
// more text (e.g. `minisign -S -t "dorv 0.2.0 linux-x86_64 2026-12-01"`); it must match the manifest.
//
// Install layout: `{install root}/versions/{version}/` holds each release's tree and the symbolic
// link `{install root}/current` names the one that runs. An install downloads into a private
// temporary folder outside the install root, verifies the signature of the complete package (nothing
// is unpacked before that), unpacks into a staging folder under `versions`, renames it to the
// version's folder, points a new link at it and renames that link over `current` (atomic), then
// restarts the program from the new tree.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // minisign public key (any form MinisignPublicKey::parse takes)
  std::string current_version;         // the running program's version
  std::string target = "linux-x86_64";
  std::filesystem::path install_root;  // empty: this copy cannot update itself
  // Called after the switch with the new release's folder; the default (empty) answers an error.
  std::function<Result<void, std::string>(const std::filesystem::path& release_dir)> restart;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds manifest_timeout{60'000};
  // When set, the manifest request and the package download end soon after it is cancelled (Quit).
  const platform::CancellationToken* cancel = nullptr;
};

// The updater's settings from the configuration's "updater" plug-in member
// ({"endpoints": [url template...], "pubkey": key}); members that are missing or of another type
// leave the field empty, so that building the updater then fails with its own text.
UpdaterConfig updater_config_from_settings(const nlohmann::json& updater_settings, std::string current_version);

// The install root of the running program when it runs from `{root}/versions/{v}/bin/`, else empty.
std::filesystem::path running_install_root();

// A newer release, as the check found it. The download address and signature stay inside.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  platform::MinisignSignature signature;
};

// Called for every piece of the package received: its length and the total when the server sent one.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// Threads: an Updater is immutable after build(); its operations block (run them on the blocking pool).
class Updater {
 public:
  // Errors: "Updater does not have any endpoints set.", "Invalid public key",
  // "Invalid current version: {}".
  static Result<Updater, std::string> build(UpdaterConfig config);

  // The release in the manifest when it is newer than the running version, else nullopt.
  // Errors: "Could not fetch the release manifest: {}", "Release manifest request failed with
  // status: {}", "Invalid release manifest: {}".
  Result<std::optional<Update>, std::string> check() const;

  // Downloads, verifies, installs and restarts. `on_chunk` runs for every piece in order,
  // `on_complete` once after the last. Errors (nothing is switched on any of them):
  // "This copy of the program is not in a versioned install folder", "Download request failed: {}",
  // "Download request failed with status: {}", "Download stream error: {}", "Write error: {}",
  // the verification texts of minisign_verify_file, "Signed release does not match the manifest:
  // expected \"dorv {version} {target}\"", the unpack texts of extract_archive,
  // "Install failed: {}", and the restart's own error.
  Result<void, std::string> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                                 const std::function<void()>& on_complete) const;

 private:
  Updater(UpdaterConfig config, platform::MinisignPublicKey key, platform::SemVer current)
      : config_(std::move(config)), key_(key), current_(std::move(current)) {}
  Result<std::optional<Update>, std::string> check_endpoint(const std::string& url) const;
  Result<void, std::string> install_tree(const Update& update, const std::filesystem::path& package) const;

  UpdaterConfig config_;
  platform::MinisignPublicKey key_;
  platform::SemVer current_;
};

// Whether a signature's trusted comment names this release: "dorv {version} {target}", alone or
// followed by a blank and anything.
bool signed_for_release(std::string_view trusted_comment, std::string_view version, std::string_view target);

// `update:progress` for `received` bytes of `total`: whole percent, clamped to 100; 0 when the total
// is unknown or zero.
std::uint8_t update_progress_percent(std::uint64_t received, std::optional<std::uint64_t> total);

// The fixed waits of the start-up check, injectable so tests run fast.
struct UpdateCheckWaits {
  std::chrono::milliseconds first{10'000};
  std::chrono::milliseconds interval{21'600'000};  // 6 hours
};

// Body of the start-up task: waits, then checks until an update is found (announced once with
// `update:available` {version, notes}) or no updater can be built; ends early when `cancel` fires.
// Logs under dorv_desktop_lib::updater. Blocks while it waits: run it as a long task (Runtime::spawn_long).
void startup_update_check(platform::Shell& shell, const UpdaterConfig& config, const UpdateCheckWaits& waits,
                          const platform::CancellationToken& cancel);

// The commands' bodies. check_for_update: {available, version, notes} or "Updater not available: {}" /
// "Update check failed: {}". install_update: emits `update:progress` (a bare number) per piece;
// errors "Updater not available: {}", "Update check failed: {}", "No update available",
// "Update install failed: {}".
Result<nlohmann::ordered_json, std::string> check_for_update(const UpdaterConfig& config);
Result<void, std::string> install_update(platform::Shell& shell, const UpdaterConfig& config);

}  // namespace dorv::services
