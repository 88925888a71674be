/*
 * Fetches a runtime archive over HTTP, checks its SHA-256 and unpacks it into the install folder,
 * reporting progress as events. One call does all of it in order: claim the download slot, copy
 * the paths out of the shared state, stream the body to disk while hashing it, compare the
 * digests, then extract. The two request callbacks and the code after the send share local
 * variables: the status, the file, the digest and any local write error. Progress runs from 0 to
 * 90 while bytes arrive, then 92 for extraction and 100 at the end.
 */
#include "ollama_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/endpoints.h"
#include "platform/archive.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/sha256_stream.h"
#include "platform/shell.h"
#include "platform/unique_fd.h"

namespace dorv {
namespace {

constexpr std::string_view kLog = "dorv_desktop_lib::ollama";
constexpr std::uint64_t kMebibyte = 1'048'576;

void emit_download_progress(platform::Shell& shell, std::uint8_t percent, const std::string& status) {
  nlohmann::ordered_json payload;
  payload["percent"] = percent;
  payload["status"] = status;
  (void)shell.emit("ollama:download-progress", payload);  // a failure to send is ignored
}

std::string errno_text(int err) { return std::strerror(err); }

// The whole text must be a decimal number that fits 64 bits: "1024" gives 1024, while "", "12x",
// "-1" or an overflowing value give nullopt.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Releases the state's download slot however the download ends.
struct DownloadSlot {
  // A reference, so the state must outlive the slot.
  OllamaState& state;
  ~DownloadSlot() { state.end_download(); }
};

}  // namespace

// An unset or empty address falls back to the default, but a missing digest stays empty, which
// makes the download refuse to start.
OllamaDownloadSettings OllamaDownloadSettings::from_env() {
  OllamaDownloadSettings settings;
  const char* url = std::getenv("DORV_OLLAMA_RELEASE_URL");
  settings.release_url = url != nullptr && *url != '\0' ? url : kDefaultOllamaReleaseUrl;
  const char* digest = std::getenv("DORV_OLLAMA_SHA256");
  settings.sha256 = digest != nullptr ? digest : "";
  return settings;
}

// A code outside the table still gives readable text: 404 becomes "404 Not Found", 418 becomes
// "418 <unknown status code>".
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
  return fmt::format("{} <unknown status code>", status);
}

Result<void, std::string> download_managed_ollama(platform::Shell& shell, OllamaState& state,
                                                  const OllamaDownloadSettings& settings) {
  if (settings.sha256.empty()) return make_err(std::string("Download checksum not configured (set DORV_OLLAMA_SHA256)"));
  if (!state.try_begin_download()) return make_err(std::string("Download already in progress"));
  // Created only after the claim succeeded; otherwise a refused second call would release the slot
  // of the download still running.
  DownloadSlot slot{state};

  std::filesystem::path binary_path, models_dir;
  {
    // The lock covers only these copies, so other users of the state do not wait for the transfer.
    auto guard = state.lock();
    binary_path = guard->binary_path;
    models_dir = guard->models_dir;
  }
  std::filesystem::path install_dir = OllamaState::install_dir_of(binary_path);
  if (install_dir.empty()) return make_err(std::string("Invalid binary path"));

  std::error_code ec;
  std::filesystem::create_directories(install_dir, ec);
  if (ec) return make_err("Failed to create ollama dir: " + ec.message());
  std::filesystem::create_directories(models_dir, ec);
  if (ec) return make_err("Failed to create models dir: " + ec.message());

  emit_download_progress(shell, 0, "Starting download...");

  auto url = config::check_outside_address(settings.release_url);
  if (!url.ok()) return make_err("Download request failed: " + url.error());

  const std::filesystem::path archive_path = install_dir / fmt::format("ollama-download.{}", "tgz");
  long status = 0;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  platform::UniqueFd file;
  std::optional<std::string> sink_error;
  platform::Sha256Stream digest;

  platform::HttpRequest request;
  request.url = url.value();
  request.connect_timeout = settings.connect_timeout;
  request.total_timeout = std::chrono::milliseconds(0);  // none: the archive is large; connects still time out
  request.on_head = [&](const platform::HttpResponse& head) {
    status = head.status;
    if (status < 200 || status > 299) return;  // no file for an error answer
    // A missing or unreadable length becomes 0, which means unknown: the download proceeds without
    // percentages.
    total = parse_length(head.header("content-length")).value_or(0);
    // Truncation drops the remains of an earlier attempt, and O_NOFOLLOW makes the open fail if
    // the archive name is a symbolic link.
    file.reset(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) sink_error = "Failed to create archive file: " + errno_text(errno);
  };
  request.body_sink = [&](std::string_view chunk) {
    if (status < 200 || status > 299) return true;  // the error body is dropped
    if (!file.valid()) return false;
    digest.update(chunk);
    const char* p = chunk.data();
    size_t left = chunk.size();
    // write may accept only part of the chunk, so the loop advances by what was taken and retries
    // after a signal.
    while (left > 0) {
      ssize_t n = ::write(file.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        sink_error = "Write error: " + errno_text(errno);
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    received += chunk.size();
    if (total != 0) {
      // Scaled to 90 to leave room for extraction: 50 of 200 MiB gives 50 * 90 / 200 = 22. The cap
      // holds if more bytes arrive than were announced.
      auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(90, received * 90 / total));
      emit_download_progress(shell, percent,
                             fmt::format("Downloading... {} / {} MB", received / kMebibyte, total / kMebibyte));
    }
    return true;
  };

  platform::HttpClient client;
  auto response = client.send(request);
  // Checked before the response, so that a local file error is reported in its own words and not
  // as a network failure.
  if (sink_error) return make_err(*sink_error);
  if (!response.ok()) {
    // An open file means a success status had already arrived, so the failure came during the
    // body.
    if (file.valid()) return make_err("Download stream error: " + response.error().message);
    return make_err("Download request failed: " + response.error().message);
  }
  if (status < 200 || status > 299) return make_err("Download failed: HTTP " + status_with_reason(response->status));
  if (!file.valid()) return make_err(std::string("Failed to create archive file: no body"));
  // Closed by hand because close can report a late write error, which a destructor could not
  // return.
  if (::close(file.release()) != 0) return make_err("Flush error: " + errno_text(errno));

  // Must come before extraction, so that nothing from a mismatching archive reaches the install
  // folder. The digest was built from the received chunks, so the file is not read again.
  if (!platform::sha256_hex_equal(settings.sha256, digest.finish_hex())) {
    std::filesystem::remove(archive_path, ec);
    log::warn(kLog, "Downloaded runtime archive does not match its checksum; deleted");
    return make_err(std::string("Download checksum mismatch"));
  }

  emit_download_progress(shell, 92, "Extracting...");
  DORV_TRY(platform::extract_archive(archive_path, install_dir));
  std::filesystem::remove(archive_path, ec);  // a failure is ignored
  emit_download_progress(shell, 100, "Complete");
  return {};
}

}  // namespace dorv
