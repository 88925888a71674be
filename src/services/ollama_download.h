#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "services/ollama.h"
#include "platform/result.h"

namespace dorv::platform {
class Shell;
}

namespace dorv::services {

// Where the model-server runtime comes from. Downloaded code is never run unchecked: the archive's
// SHA-256 is a setting too, and a download that does not match it is thrown away.
struct OllamaDownloadSettings {
  // DORV_OLLAMA_RELEASE_URL: the Linux x86-64 release tarball (https, or http on a loopback host).
  std::string release_url;
  // DORV_OLLAMA_SHA256: the archive's digest, 64 hexadecimal digits. Required.
  std::string sha256;
  std::chrono::milliseconds connect_timeout{30'000};

  // Reads the two variables; the address defaults to the pinned release, the digest has no default.
  static OllamaDownloadSettings from_env();
};

// The pinned runtime release used when DORV_OLLAMA_RELEASE_URL is unset.
inline constexpr const char* kDefaultOllamaReleaseUrl =
    "https://github.com/ollama/ollama/releases/download/v0.5.7/ollama-linux-amd64.tgz";

// The download's share of the progress bar: min(90, received * 90 / total), whole percent.
std::uint8_t runtime_download_percent(std::uint64_t received, std::uint64_t total);

// "404 Not Found": the status with its standard reason phrase.
std::string status_with_reason(long status);

// Downloads the runtime archive into `{install dir}/ollama-download.tgz`, checks its SHA-256 while it
// streams, unpacks it into the install directory and deletes it, emitting `ollama:download-progress`
// ({percent, status}) on `shell`: 0 "Starting download...", then per received piece when the length
// is known min(90, received*90/total) "Downloading... {} / {} MB", 92 "Extracting...", 100 "Complete".
// Holds the state's lock only to copy the paths. One download at a time per state.
//
// Errors: "Download checksum not configured (set DORV_OLLAMA_SHA256)", "Download already in progress",
// "Invalid binary path", "Failed to create ollama dir: {}", "Failed to create models dir: {}",
// "Download request failed: {}", "Download failed: HTTP {status and reason}" (before any file is
// created), "Failed to create archive file: {}", "Download stream error: {}", "Write error: {}",
// "Download checksum mismatch" (the archive is deleted, nothing is unpacked), and the texts of
// platform::extract_archive. Other files already written stay after a failure.
// Threads: blocks for the whole transfer; run it on the blocking pool.
Result<void, std::string> download_managed_ollama(platform::Shell& shell, OllamaState& state,
                                                  const OllamaDownloadSettings& settings);

}  // namespace dorv::services
