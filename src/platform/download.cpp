#include "platform/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/http_client.h"
#include "platform/unique_fd.h"

namespace dorv::platform {
namespace {

std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<void, DownloadError> download_to_file(const FileDownload& download) {
  long status = 0;
  std::optional<std::uint64_t> total;
  UniqueFd file;
  std::optional<DownloadError> local_error;

  HttpRequest request;
  request.url = download.url;
  request.connect_timeout = download.connect_timeout;
  request.total_timeout = std::chrono::milliseconds(0);  // none: archives are large; connects still time out
  request.low_speed_bytes = download.low_speed_bytes;
  request.low_speed_time = download.low_speed_time;
  request.on_head = [&](const HttpResponse& head) {
    status = head.status;
    if (!is_success(status)) return;  // no file for an error answer
    total = parse_length(head.header("content-length"));
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (download.exclusive ? O_EXCL : O_TRUNC);
    file.reset(::open(download.path.c_str(), flags, 0644));
    if (!file.valid()) local_error = DownloadError{DownloadError::Kind::Create, std::strerror(errno)};
  };
  request.body_sink = [&](std::string_view piece) {
    if (!is_success(status)) return true;  // an error body is dropped
    if (!file.valid()) return false;
    const char* p = piece.data();
    size_t left = piece.size();
    while (left > 0) {
      ssize_t n = ::write(file.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        local_error = DownloadError{DownloadError::Kind::Write, std::strerror(errno)};
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (download.on_piece) download.on_piece(piece, total);
    return true;
  };

  HttpClient client;
  auto response = client.send(request);
  if (local_error) return make_err(*local_error);
  if (!response.ok()) {
    auto kind = file.valid() ? DownloadError::Kind::Stream : DownloadError::Kind::Request;
    return make_err(DownloadError{kind, response.error().message});
  }
  if (!is_success(status)) return make_err(DownloadError{DownloadError::Kind::Status, "", response->status});
  if (::close(file.release()) != 0) return make_err(DownloadError{DownloadError::Kind::Write, std::strerror(errno)});
  return {};
}

}  // namespace dorv::platform
