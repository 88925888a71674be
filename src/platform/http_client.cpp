#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/log.h"
#include "platform/runtime.h"

namespace dorv::platform {
namespace {

constexpr std::string_view kLogTarget = "dorv_desktop_lib::platform::http";
// A response body kept in memory never grows past this; larger downloads use a body sink.
constexpr std::size_t kMaxBufferedBody = 128u * 1024 * 1024;
// Idle easy handles kept for connection reuse (keep-alive, TLS sessions, DNS cache).
constexpr std::size_t kMaxIdleHandles = 16;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header names are RFC 9110 tokens.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
  });
}

}  // namespace

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
}

namespace {

bool is_sensitive_header(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "proxy-authorization") || iequals(name, "cookie");
}

// State of one transfer, reached from the libcurl callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  bool sink_refused = false;
  bool too_large = false;
  bool cancelled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view chunk(data, n);
  if (t->request->body_sink) {
    if (!t->request->body_sink(chunk)) {
      t->sink_refused = true;
      return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    return n;
  }
  if (t->response.body.size() + n > kMaxBufferedBody) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(chunk);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of a head; interim (1xx) heads are followed by the final one.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && t->request->on_head) {
      t->response.status = status;
      t->request->on_head(t->response);
    }
    return n;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 1xx answers): only the final response's headers count.
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  // A body of announced length is kept in one allocation instead of growing (and being copied) as it
  // arrives; the announcement only sizes the room, it is never trusted past the cap.
  if (t->response.headers.back().first == "content-length" && !t->request->body_sink) {
    std::size_t length = 0;
    for (char c : value) {
      if (c < '0' || c > '9' || length > kMaxBufferedBody) {
        length = 0;
        break;
      }
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    t->response.body.reserve(std::min(length, kMaxBufferedBody));
  }
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel->is_cancelled()) {
    t->cancelled = true;
    return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
  }
  if (t->request->progress)
    t->request->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                         static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  return 0;
}

HttpError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Kind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::InvalidRequest;
    default:
      return HttpError::Kind::Other;
  }
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::string describe(const HttpRequest& request) {
  std::string out = request.method + " " + request.url;
  for (const auto& [name, value] : request.headers) {
    out += " | ";
    out += name;
    out += ": ";
    out += is_sensitive_header(name) ? std::string("<redacted>") : value;
  }
  if (!request.body.empty()) out += " | body: " + std::to_string(request.body.size()) + " bytes";
  return out;
}

namespace {

// One transfer set up on an easy handle: what libcurl's callbacks and the finishing step reach. Kept on
// the heap so the addresses handed to libcurl stay put.
struct Prepared {
  EasyHandle handle;
  Slist headers;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {0};
};

// Checks the request and sets up `handle` for it (callbacks, headers, time-outs, method).
Result<std::unique_ptr<Prepared>, HttpError> prepare(const HttpRequest& request, EasyHandle handle) {
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name)) return Err{HttpError{HttpError::Kind::InvalidRequest, "invalid header name"}};
    if (!valid_header_value(value))
      return Err{HttpError{HttpError::Kind::InvalidRequest, "invalid header value"}};
  }
  if (request.method.empty() || !valid_header_name(request.method))
    return Err{HttpError{HttpError::Kind::InvalidRequest, "invalid method"}};

  if (request.cancel && request.cancel->is_cancelled()) return Err{HttpError{HttpError::Kind::Aborted, "cancelled"}};
  log::debug(kLogTarget, "request: {}", describe(request));

  if (!handle) return Err{HttpError{HttpError::Kind::Other, "cannot create an HTTP handle"}};
  auto p = std::make_unique<Prepared>();
  p->handle = std::move(handle);
  CURL* h = p->handle.get();

  bool has_content_type = false;
  auto append = [&p](const std::string& line) {
    curl_slist* next = curl_slist_append(p->headers.get(), line.c_str());
    if (next) {
      p->headers.release();
      p->headers.reset(next);
    }
    return next != nullptr;
  };
  bool appended = true;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || iequals(name, "content-type");
    // "Name;" is libcurl's way to send a header with an empty value.
    appended = appended && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No implicit form content type and no 100-continue round trip.
  if (!has_content_type) appended = appended && append("Content-Type:");
  appended = appended && append("Expect:");
  if (!appended) return Err{HttpError{HttpError::Kind::Other, "out of memory"}};

  p->transfer.request = &request;
  p->transfer.handle = h;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, p->error_buffer);
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  if (request.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, p->headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &p->transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &p->transfer);
  // libcurl calls the progress function at least once a second even while nothing arrives, which is
  // how a cancelled token ends a transfer that waits.
  if (request.progress || request.cancel) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &p->transfer);
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  return p;
}

// The answer of a finished transfer, or why there is none. A failed transfer may leave the connection in
// any state, so only a successful one hands its handle back for reuse (through `keep`).
Result<HttpResponse, HttpError> finish(Prepared& p, CURLcode code, EasyHandle& keep) {
  if (code != CURLE_OK) {
    HttpError error;
    if (p.transfer.cancelled) {
      error = {HttpError::Kind::Aborted, "cancelled"};
    } else if (p.transfer.sink_refused) {
      error = {HttpError::Kind::Aborted, "aborted by the body sink"};
    } else if (p.transfer.too_large) {
      error = {HttpError::Kind::Aborted, "response body too large"};
    } else {
      error.kind = classify(code);
      error.message = curl_easy_strerror(code);
      if (p.error_buffer[0] != '\0') {
        error.message += ": ";
        error.message += p.error_buffer;
      }
    }
    log::debug(kLogTarget, "request failed: {}", error.message);
    return Err{std::move(error)};
  }
  curl_easy_getinfo(p.handle.get(), CURLINFO_RESPONSE_CODE, &p.transfer.response.status);
  keep = std::move(p.handle);
  log::debug(kLogTarget, "response: {} ({} body bytes)", p.transfer.response.status, p.transfer.response.body.size());
  return std::move(p.transfer.response);
}

}  // namespace

// Idle easy handles; a handle keeps its connection cache across curl_easy_reset().
struct HttpClient::Impl {
  std::mutex mu;
  std::vector<EasyHandle> idle;  // guarded by mu

  EasyHandle take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }
  void give_back(EasyHandle h) {
    if (!h) return;
    curl_easy_reset(h.get());
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }
};

HttpClient::HttpClient(const CancellationToken* cancel_all) : impl_(std::make_unique<Impl>()), cancel_all_(cancel_all) {
  global_init_once();
}
HttpClient::~HttpClient() = default;

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& given) const {
  HttpRequest copy;
  if (given.cancel == nullptr && cancel_all_ != nullptr) {
    copy = given;
    copy.cancel = cancel_all_;
  }
  const HttpRequest& request = copy.cancel != nullptr ? copy : given;
  auto prepared = prepare(request, impl_->take());
  if (!prepared) return Err{std::move(prepared).error()};
  Prepared& p = *prepared.value();
  EasyHandle keep;
  auto answer = finish(p, curl_easy_perform(p.handle.get()), keep);
  impl_->give_back(std::move(keep));
  return answer;
}

}  // namespace dorv::platform
