// HTTP/1.1 connections of the loopback server: one request at a time, keep-alive, bodies read only
// for the JSON routes and capped at kJsonBodyLimit.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "server/connection.h"

namespace dorv::server::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

RequestHead head_of(const http::request<http::string_body>& req) {
  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  for (const auto& field : req) head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return head;
}

// Writes the status line and headers, then the body in chunks (nothing for HEAD).
// `chunk` is the connection's file buffer, reused from answer to answer. A peer that stops reading
// loses the connection after the idle time-out; each chunk it takes gives it that long again.
asio::awaitable<bool> write_response(Connection& conn, const Response& r, unsigned version, bool head_only,
                                     bool keep_alive, std::vector<char>& chunk, std::chrono::milliseconds patience) {
  auto& socket = conn.socket;
  conn.arm(patience);
  error_code ec;
  const auto* text = std::get_if<std::string>(&r.body);
  if (text != nullptr && !head_only && r.has_content_length()) {
    // Head and a text body leave in one write.
    http::response<http::string_body> res{static_cast<http::status>(r.status), version, *text};
    for (const auto& h : r.headers) res.insert(h.name, h.value);
    res.set(http::field::content_length, std::to_string(text->size()));
    res.keep_alive(keep_alive);
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  http::response<http::empty_body> res{static_cast<http::status>(r.status), version};
  for (const auto& h : r.headers) res.insert(h.name, h.value);
  if (r.has_content_length()) res.set(http::field::content_length, std::to_string(r.body_length()));
  res.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> serializer{res};
  co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  if (head_only || !r.has_content_length() || text != nullptr) co_return true;

  const auto& slice = std::get<FileSlice>(r.body);
  chunk.resize(kFileChunkBytes);
  std::uint64_t done = 0;
  while (done < slice.length) {
    long n = read_slice_chunk(slice, done, chunk.data(), chunk.size());
    if (n <= 0) co_return false;  // the file shrank or failed mid-way: the length can no longer be kept
    conn.arm(patience);
    co_await asio::async_write(socket, asio::buffer(chunk.data(), static_cast<std::size_t>(n)),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    done += static_cast<std::uint64_t>(n);
  }
  co_return true;
}

Response plain_status(unsigned status) { return Response{status, {}, std::string{}}; }

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> conn,
                                  boost::beast::flat_buffer buffer) {
  auto& socket = conn->socket;
  const auto& limits = state->limits;
  std::vector<char> chunk;
  auto write = [&](const Response& r, unsigned version, bool head_only, bool keep_alive) {
    return write_response(*conn, r, version, head_only, keep_alive, chunk, limits.idle_timeout);
  };
  for (bool first = true;; first = false) {
    conn->busy = false;
    if (conn->draining) break;
    if (!first) {
      // Keep-alive: wait for the next request at most the idle time-out; from its first byte, its head
      // must be complete within the request time-out.
      if (buffer.size() == 0) {
        conn->mark_idle(true);
        conn->arm(limits.idle_timeout);
        error_code ec;
        std::size_t got = co_await socket.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        conn->mark_idle(false);
        if (ec) break;
        buffer.commit(got);
      }
      conn->arm(limits.request_timeout);
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);  // the cap is applied below, and only where a body is read
    error_code ec;
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == http::error::header_limit)
        co_await write(plain_status(431), 11, false, false);
      else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::operation_aborted &&
               ec != asio::error::connection_reset && buffer.size() > 0)
        co_await write(plain_status(400), 11, false, false);
      break;
    }
    conn->busy = true;
    const auto& req = parser.get();
    const unsigned version = req.version();
    RequestHead head = head_of(req);
    const bool head_only = req.method() == http::verb::head;
    Routed routed = state->router->route(head);

    Response response;
    bool body_consumed = parser.is_done();
    if (routed.response) {
      response = std::move(*routed.response);
    } else if (parser.content_length() && *parser.content_length() > kJsonBodyLimit) {
      response = Router::body_too_large();
    } else {
      std::optional<Response> failed;
      // A client that waits for permission before sending its body gets it now, as the body is wanted.
      if (const auto* expect = head.find("expect"); expect != nullptr && iequals(*expect, "100-continue") &&
                                                     version == 11 && !parser.is_done()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kContinue.data(), kContinue.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      conn->arm(limits.request_timeout);  // the body, too, has to arrive in time
      while (!parser.is_done()) {
        co_await http::async_read_some(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          failed = Router::body_read_failed(ec.message());
          break;
        }
        if (parser.get().body().size() > kJsonBodyLimit) {
          failed = Router::body_too_large();
          break;
        }
      }
      body_consumed = parser.is_done();
      response = failed ? std::move(*failed) : routed.with_body(parser.get().body());
    }
    // A body left unread would be taken for the next request: such a connection ends here.
    const bool keep_alive = parser.get().keep_alive() && body_consumed && !conn->draining;
    bool written = co_await write(response, version, head_only, keep_alive);
    if (!written || !keep_alive) break;
  }
  conn->busy = false;
  conn->disarm();
  co_await close_gracefully(socket);
}

}  // namespace dorv::server::detail
