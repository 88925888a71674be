/*
 * Downloads by a loop of single GETs: fetch_once either streams a 2xx body into the file or hands
 * back a status and Location, and download_to_file decides whether to stop, fail or go on to the
 * next address. The descriptor belongs to the outer function and is opened by the head callback,
 * so its validity later tells whether the file had been opened. Each redirect target is resolved
 * and checked before it is requested.
 */
#include "platform/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/http_client.h"
#include "platform/unique_fd.h"

namespace dorv::platform {
namespace {

// The whole text must be a decimal number that fits 64 bits: "12x", "-1", an empty text or an
// overflow gives nullopt, and the download then goes on with no known total.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return url.encoded_host() == "localhost";
    default: return false;
  }
}

// The absolute address a Location names, resolved against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  auto base_url = boost::urls::parse_absolute_uri(base);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base_url || !reference) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*base_url, *reference, target)) return std::nullopt;
  target.remove_fragment();
  return std::string(target.buffer());
}

// One GET of `url`: a 2xx body into the file, or the redirect's Location.
struct Hop {
  long status = 0;
  std::string location;
};

Result<Hop, DownloadError> fetch_once(const FileDownload& download, const std::string& url, UniqueFd& file) {
  Hop hop;
  std::optional<std::uint64_t> total;
  std::optional<DownloadError> local_error;

  HttpRequest request;
  request.url = url;
  request.connect_timeout = download.connect_timeout;
  request.total_timeout = std::chrono::milliseconds(0);  // none: archives are large; connects still time out
  request.low_speed_bytes = download.low_speed_bytes;
  request.low_speed_time = download.low_speed_time;
  request.cancel = download.cancel;
  request.on_head = [&](const HttpResponse& head) {
    hop.status = head.status;
    if (is_redirect(hop.status)) hop.location = head.header("location");
    if (!is_success(hop.status)) return;  // no file for an error answer or a redirect
    total = parse_length(head.header("content-length"));
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (download.exclusive ? O_EXCL : O_TRUNC);
    file.reset(::open(download.path.c_str(), flags, 0644));
    if (!file.valid()) local_error = DownloadError{DownloadError::Kind::Create, std::strerror(errno)};
  };
  request.body_sink = [&](std::string_view piece) {
    if (!is_success(hop.status)) return true;  // an error or redirect body is dropped
    if (!file.valid()) return false;
    const char* p = piece.data();
    size_t left = piece.size();
    // write may take only part of a piece: if 10 of 16 bytes go out, the next round sends the
    // remaining 6. An interrupted call is repeated.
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
  // Looked at before the response, so a failed open is reported even if the transfer itself ends
  // well, and the caller gets the system's reason rather than the client's.
  if (local_error) return make_err(*local_error);
  if (!response.ok()) {
    auto kind = file.valid() ? DownloadError::Kind::Stream : DownloadError::Kind::Request;
    return make_err(DownloadError{kind, response.error().message});
  }
  hop.status = response->status;
  return hop;
}

}  // namespace

bool is_secure_download_address(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  if (parsed->scheme() == "https") return true;
  return parsed->scheme() == "http" && is_loopback_host(*parsed);
}

Result<void, DownloadError> download_to_file(const FileDownload& download) {
  auto refused = [](std::string why) { return make_err(DownloadError{DownloadError::Kind::Request, std::move(why)}); };
  std::string url = download.url;
  UniqueFd file;
  for (int redirects = 0;; ++redirects) {
    auto hop = fetch_once(download, url, file);
    if (!hop.ok()) return make_err(std::move(hop).error());
    if (is_success(hop->status)) break;
    if (!is_redirect(hop->status)) return make_err(DownloadError{DownloadError::Kind::Status, "", hop->status});
    // The count covers redirects already followed: with a limit of 5, up to six requests are sent
    // and a redirect from the sixth is refused.
    if (redirects == download.max_redirects) return refused("too many redirects");
    auto next = resolve_location(url, hop->location);
    // An empty reference is valid and resolves to the current address, so it has to be refused
    // separately.
    if (hop->location.empty() || !next) return refused("redirect without a valid Location");
    if (!is_secure_download_address(*next)) return refused("redirect to an address that is not https");
    url = std::move(*next);
  }
  // Some file systems report a failed write only on close, so its result is checked here; release
  // gives up ownership first to avoid a second close.
  if (::close(file.release()) != 0) return make_err(DownloadError{DownloadError::Kind::Write, std::strerror(errno)});
  return {};
}

}  // namespace dorv::platform
