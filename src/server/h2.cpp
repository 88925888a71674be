// Cleartext HTTP/2 connections of the loopback server (prior knowledge: the connection preface picks
// this path). nghttp2 keeps the protocol state; this file moves bytes between it and the socket and
// answers each stream through the same router as HTTP/1.1.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/connection.h"

namespace dorv::server::detail {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A request's header list may hold at most this many bytes, counted as HTTP/2 counts them (name +
// value + 32 per field), and this many fields. Counted before anything is stored: HPACK lets a few
// bytes on the wire name a large table entry again and again.
constexpr std::size_t kMaxHeaderListBytes = 32 * 1024;
constexpr std::size_t kMaxHeaderFields = 100;

struct Stream {
  RequestHead head;
  std::size_t header_bytes = 0;
  std::size_t header_fields = 0;
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  bool complete = false;  // the request has ended (END_STREAM)
  bool head_only = false;
  bool routed_ready = false;  // static files are routed (and opened) only once the request is complete
  Routed routed;
  std::string body;        // only for routes that read one, at most kJsonBodyLimit + 1 bytes
  bool too_large = false;
  // The answer, once submitted; its body is read from here as nghttp2 asks for it.
  std::optional<Response> response;
  std::uint64_t sent = 0;
  std::vector<std::string> header_storage;  // names and values the submitted header list points into
};

class Http2Connection {
 public:
  explicit Http2Connection(std::shared_ptr<ServeState> state) : state_(std::move(state)) {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, on_frame_send);
    nghttp2_session_server_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                         {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListBytes}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
  }
  ~Http2Connection() { nghttp2_session_del(session_); }
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  bool receive(const void* data, std::size_t size) {
    return nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size) >= 0;
  }

  // Takes up to about `max` bytes that nghttp2 wants to send.
  bool take_output(std::string& out, std::size_t max) {
    while (out.size() < max) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return true;
  }

  void goaway() {
    if (goaway_sent_) return;
    goaway_sent_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
  }
  bool goaway_sent() const { return goaway_sent_; }
  bool idle() const { return streams_.empty(); }

  // When the connection must end unless something happens first: a request still arriving has the
  // request time-out from its first frame; otherwise the connection has the idle time-out from its
  // last progress (a request completed, or answer frames sent). Frames such as PING are no progress.
  std::chrono::steady_clock::time_point deadline() const {
    const auto& limits = state_->limits;
    auto at = last_progress_ + limits.idle_timeout;
    for (const auto& [id, s] : streams_)
      if (!s->complete) at = std::min(at, s->begun + limits.request_timeout);
    return at;
  }
  bool wants_io() const { return nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_); }

 private:
  static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self(user).streams_[frame->hd.stream_id] = std::make_unique<Stream>();
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto& c = self(user);
    Stream* s = c.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (++s->header_fields > kMaxHeaderFields || s->header_bytes > kMaxHeaderListBytes) {
      // Resets this stream (RST_STREAM) and drops what it had; nghttp2 reports no more of its fields.
      c.streams_.erase(frame->hd.stream_id);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string n(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method")
      s->head.method = std::move(v);
    else if (n == ":path")
      s->head.target = std::move(v);
    else if (n == ":authority")
      s->head.headers.push_back({"host", std::move(v)});
    else if (!n.starts_with(":"))
      s->head.headers.push_back({std::move(n), std::move(v)});
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t len, void* user) {
    Stream* s = self(user).find(stream_id);
    if (s == nullptr || !s->routed.with_body || s->too_large) return 0;  // bodies nobody reads are dropped
    if (s->body.size() + len > kJsonBodyLimit) {
      s->too_large = true;
      s->body.clear();
      return 0;
    }
    s->body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto& c = self(user);
    Stream* s = c.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    const bool ended = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                       (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      s->head_only = s->head.method == "HEAD";
      // The JSON routes decide from the head alone, before any body arrives, whether they read one.
      // A static file is opened only once its request is complete: a stream held open must not hold
      // a descriptor too.
      if (ended || c.state_->router->is_route(s->head.path())) c.route(*s);
    }
    if (ended && !s->response) {
      if (!s->routed_ready) c.route(*s);
      s->complete = true;
      c.last_progress_ = std::chrono::steady_clock::now();
      Response r;
      if (s->routed.response)
        r = std::move(*s->routed.response);
      else if (s->too_large)
        r = Router::body_too_large();
      else
        r = s->routed.with_body(s->body);
      s->body.clear();
      return c.submit(session, frame->hd.stream_id, *s, std::move(r));
    }
    return 0;
  }

  void route(Stream& s) {
    s.routed_ready = true;
    s.routed = state_->router->route(s.head);
    if (s.routed.with_body) {
      if (const auto* length = s.head.find("content-length")) {
        try {
          if (std::stoull(*length) > kJsonBodyLimit) s.too_large = true;
        } catch (const std::exception&) {
        }
      }
    }
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)
      self(user).last_progress_ = std::chrono::steady_clock::now();
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    self(user).streams_.erase(stream_id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* s = static_cast<Stream*>(source->ptr);
    const Response& r = *s->response;
    const std::uint64_t total = r.body_length();
    std::size_t n = 0;
    if (const auto* text = std::get_if<std::string>(&r.body)) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - s->sent));
      std::memcpy(buf, text->data() + s->sent, n);
    } else {
      long got = read_slice_chunk(std::get<FileSlice>(r.body), s->sent, reinterpret_cast<char*>(buf),
                                  std::min(length, kFileChunkBytes));
      if (got <= 0 && s->sent < total) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
      n = static_cast<std::size_t>(std::max(got, 0L));
    }
    s->sent += n;
    if (s->sent >= total) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  int submit(nghttp2_session* session, std::int32_t stream_id, Stream& s, Response r) {
    s.response = std::move(r);
    const Response& resp = *s.response;
    s.header_storage.clear();
    s.header_storage.push_back(std::to_string(resp.status));
    for (const auto& h : resp.headers) {
      std::string name = h.name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      s.header_storage.push_back(std::move(name));
      s.header_storage.push_back(h.value);
    }
    if (resp.has_content_length()) {
      s.header_storage.push_back("content-length");
      s.header_storage.push_back(std::to_string(resp.body_length()));
    }
    std::vector<nghttp2_nv> nva;
    auto nv = [](const std::string& name, const std::string& value) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    static const std::string kStatus = ":status";
    nva.push_back(nv(kStatus, s.header_storage[0]));
    for (std::size_t i = 1; i + 1 < s.header_storage.size(); i += 2)
      nva.push_back(nv(s.header_storage[i], s.header_storage[i + 1]));
    const bool has_body = !s.head_only && resp.has_content_length() && resp.body_length() > 0;
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = read_body;
    int rv = nghttp2_submit_response(session, stream_id, nva.data(), nva.size(), has_body ? &provider : nullptr);
    return rv == 0 ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  std::shared_ptr<ServeState> state_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  bool goaway_sent_ = false;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> conn,
                                  boost::beast::flat_buffer buffer) {
  auto& socket = conn->socket;
  Http2Connection h2(state);
  // At shutdown: announce GOAWAY and stop waiting for new data; the streams in progress still finish.
  // Only a pending read is cancelled: cancelling would abort the write of a response in progress too.
  bool reading = false, wake = false;
  conn->on_drain = [&] {
    h2.goaway();
    if (!reading) return;  // the GOAWAY leaves with the next flush
    wake = true;
    error_code ignored;
    socket.cancel(ignored);
  };
  if (conn->draining) h2.goaway();

  bool ok = h2.receive(buffer.data().data(), buffer.size());
  buffer.consume(buffer.size());
  std::string out;
  while (ok) {
    for (;;) {  // send everything nghttp2 has ready, in pieces
      out.clear();
      if (!h2.take_output(out, kFileChunkBytes)) {
        ok = false;
        break;
      }
      if (out.empty()) break;
      error_code ec;
      conn->arm(state->limits.idle_timeout);  // a peer that stops reading loses the connection
      co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        ok = false;
        break;
      }
    }
    if (!ok || !h2.wants_io() || (h2.goaway_sent() && h2.idle())) break;
    error_code ec;
    auto left = h2.deadline() - std::chrono::steady_clock::now();
    conn->arm(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
    conn->mark_idle(h2.idle());
    reading = true;
    std::size_t n = co_await socket.async_read_some(buffer.prepare(16384), asio::redirect_error(asio::use_awaitable, ec));
    reading = false;
    conn->mark_idle(false);
    if (ec == asio::error::operation_aborted && wake) {
      wake = false;
      continue;  // woken by the shutdown: flush the GOAWAY, then go on with the streams left
    }
    if (ec) break;
    buffer.commit(n);
    ok = h2.receive(buffer.data().data(), buffer.size());
    buffer.consume(buffer.size());
  }
  conn->on_drain = nullptr;
  conn->disarm();
  co_await close_gracefully(socket);
}

}  // namespace dorv::server::detail
