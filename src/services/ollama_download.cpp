/*
 * Downloads the model server's runtime archive, checks its SHA-256 and unpacks it into the install
 * directory, sending progress events to the window on the way. One download runs at a time per
 * OllamaState: the slot is claimed first and given back by a destructor on every return after
 * that. The state's lock is held only while the paths are copied, so starting or stopping the
 * server is not blocked by the transfer. The digest is built from the pieces as they arrive and
 * must match before anything is extracted.
 */
#include "services/ollama_download.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/endpoints.h"
#include "platform/archive.h"
#include "platform/download.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/sha256_stream.h"
#include "platform/shell.h"

namespace dorv::services {
namespace {

constexpr std::string_view kLog = "dorv_desktop_lib::ollama";
constexpr std::uint64_t kMebibyte = 1'048'576;

void emit_download_progress(platform::Shell& shell, std::uint8_t percent, const std::string& status) {
  nlohmann::ordered_json payload;
  payload["percent"] = percent;
  payload["status"] = status;
  (void)shell.emit("ollama:download-progress", payload);  // a failure to send is ignored
}

// Releases the state's download slot however the download ends.
struct DownloadSlot {
  // Held by reference, so the state must outlive the download.
  OllamaState& state;
  ~DownloadSlot() { state.end_download(); }
};

}  // namespace

OllamaDownloadSettings OllamaDownloadSettings::from_env() {
  OllamaDownloadSettings settings;
  const char* url = std::getenv("DORV_OLLAMA_RELEASE_URL");
  // A variable set to nothing counts as unset and falls back to the default address.
  settings.release_url = url != nullptr && *url != '\0' ? url : kDefaultOllamaReleaseUrl;
  const char* digest = std::getenv("DORV_OLLAMA_SHA256");
  // There is no default digest: if it is unset, the field stays empty and download_managed_ollama
  // refuses to start.
  settings.sha256 = digest != nullptr ? digest : "";
  return settings;
}

std::uint8_t runtime_download_percent(std::uint64_t received, std::uint64_t total) {
  // Guards the division below when the length is unknown.
  if (total == 0) return 0;
  // The transfer fills 0 to 90, leaving the rest for extraction: 50 of 100 bytes gives 45, and
  // receiving more than the announced total still gives 90.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(90, received * 90 / total));
}

std::string status_with_reason(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {413, "Payload Too Large"}, {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  // A code outside the table keeps its number: 418 becomes "418 <unknown status code>".
  return fmt::format("{} <unknown status code>", status);
}

Result<void, std::string> download_managed_ollama(platform::Shell& shell, OllamaState& state,
                                                  const OllamaDownloadSettings& settings) {
  // Checked before the slot is claimed, so a missing checksum costs no network traffic and creates
  // no directories.
  if (settings.sha256.empty()) return make_err(std::string("Download checksum not configured (set DORV_OLLAMA_SHA256)"));
  if (!state.try_begin_download()) return make_err(std::string("Download already in progress"));
  // Must come after the successful claim: built earlier, its destructor would free the slot of the
  // download already running when this call is refused.
  DownloadSlot slot{state};

  std::filesystem::path binary_path, models_dir;
  {
    // The paths are copied so the lock can be released at the end of this block, before any slow
    // work.
    auto guard = state.lock();
    binary_path = guard->binary_path;
    models_dir = guard->models_dir;
  }
  std::filesystem::path install_dir = OllamaState::install_dir_of(binary_path);
  if (install_dir.empty()) return make_err(std::string("Invalid binary path"));

  std::error_code ec;
  // Directories that already exist are no error, so a repeated download passes through here.
  std::filesystem::create_directories(install_dir, ec);
  if (ec) return make_err("Failed to create ollama dir: " + ec.message());
  std::filesystem::create_directories(models_dir, ec);
  if (ec) return make_err("Failed to create models dir: " + ec.message());

  emit_download_progress(shell, 0, "Starting download...");

  auto url = config::check_outside_address(settings.release_url);
  if (!url.ok()) return make_err("Download request failed: " + url.error());

  // The name is the same each time; the slot keeps two downloads on this state from writing to it
  // at once.
  const std::filesystem::path archive_path = install_dir / fmt::format("ollama-download.{}", "tgz");
  platform::Sha256Stream digest;
  std::uint64_t received = 0;
  auto downloaded = platform::download_to_file({
      .url = url.value(),
      .path = archive_path,
      .connect_timeout = settings.connect_timeout,
      .on_piece =
          [&](std::string_view piece, std::optional<std::uint64_t> total) {
            // Comes before the early return below, because a download of unknown length must be
            // hashed in full as well.
            digest.update(piece);
            received += piece.size();
            if (!total || *total == 0) return;  // unknown length: no event while downloading
            // Both sizes are whole mebibytes rounded down, so 1,572,864 bytes received shows as 1
            // MB.
            emit_download_progress(
                shell, runtime_download_percent(received, *total), fmt::format("Downloading... {} / {} MB", received / kMebibyte, *total / kMebibyte));
          },
      .cancel = &shell.runtime().shutdown_token(),  // Quit never waits for a download
  });
  if (!downloaded.ok()) {
    const auto& e = downloaded.error();
    // Each kind gets its own prefix, so the text tells a refused request from a broken stream or a
    // failed write. Only Status carries an HTTP code.
    switch (e.kind) {
      case platform::DownloadError::Kind::Request: return make_err("Download request failed: " + e.message);
      case platform::DownloadError::Kind::Status: return make_err("Download failed: HTTP " + status_with_reason(e.status));
      case platform::DownloadError::Kind::Create: return make_err("Failed to create archive file: " + e.message);
      case platform::DownloadError::Kind::Stream: return make_err("Download stream error: " + e.message);
      case platform::DownloadError::Kind::Write: return make_err("Write error: " + e.message);
    }
  }

  // Has to stand before the extraction, so that an archive with the wrong digest never reaches the
  // install directory's tree.
  if (!platform::sha256_hex_equal(settings.sha256, digest.finish_hex())) {
    std::filesystem::remove(archive_path, ec);
    log::warn(kLog, "Downloaded runtime archive does not match its checksum; deleted");
    return make_err(std::string("Download checksum mismatch"));
  }

  emit_download_progress(shell, 92, "Extracting...");
  // An extraction error returns from here, so the 100 percent event is sent only after a
  // successful unpack.
  DORV_TRY(platform::extract_archive(archive_path, install_dir));
  std::filesystem::remove(archive_path, ec);  // a failure is ignored
  emit_download_progress(shell, 100, "Complete");
  return {};
}

}  // namespace dorv::services
