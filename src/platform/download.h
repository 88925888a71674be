#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::platform {

class CancellationToken;

// A GET whose body streams into a file, piece by piece (never held whole in memory).
struct FileDownload {
  std::string url;
  std::filesystem::path path;
  // Create the file exclusively (it must not exist) instead of truncating an existing one.
  bool exclusive = false;
  std::chrono::milliseconds connect_timeout{30'000};
  // A stalled server must not hold the thread forever: fewer than `low_speed_bytes` per second for
  // `low_speed_time` ends the download with a Stream (or Request) error.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // Called after each piece is written, with the piece and the announced length (Content-Length).
  std::function<void(std::string_view piece, std::optional<std::uint64_t> total)> on_piece;
  // Redirects (301, 302, 303, 307, 308) followed before the answer counts as final. Release hosts
  // answer with a redirect to their file store.
  int max_redirects = 5;
  // When set and cancelled, the transfer ends soon (a Request or Stream failure "cancelled").
  const CancellationToken* cancel = nullptr;
};

// Why a download failed; each caller words these in its own texts.
struct DownloadError {
  enum class Kind {
    Request,  // no answer (refused, time-out, TLS, a refused redirect...): nothing was created
    Status,   // an answer outside 200-299: nothing was created; `status` holds it
    Create,   // the file could not be created
    Stream,   // the body broke off after the file was created
    Write,    // writing the file failed
  };
  Kind kind = Kind::Request;
  std::string message;  // the system's or the HTTP client's text (empty for Status)
  long status = 0;
};

// Sends the GET (proxies as configured, a connect time-out, the low-speed limit and no total time-out)
// and writes the body to `path`. A redirect is followed to its Location (resolved against the address that sent it) at
// most `max_redirects` times, and only to https or to http on a loopback host (127.0.0.0/8, ::1,
// localhost); otherwise a Request failure "too many redirects" / "redirect to an address that is not
// https" / "redirect without a valid Location". Whatever the redirects, the caller's own checks of the
// file (a pinned digest, a signature) still apply to what arrives.
// The file is created only once a 2xx head has arrived, so an error answer leaves no file behind;
// after a Stream or Write failure the partial file stays for the caller to remove or overwrite.
// Threads: any; blocks for the whole transfer.
Result<void, DownloadError> download_to_file(const FileDownload& download);

// https, or http on a loopback host: where a download may be sent, also after a redirect.
bool is_secure_download_address(std::string_view url);

}  // namespace dorv::platform
