// Cleartext HTTP/2 connections of the loopback server.

#include "server/connection.h"

namespace dorv::server::detail {

// HTTP/2 is not available yet: the connection is closed after its preface.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<ServeState>, std::shared_ptr<Connection> conn,
                                         boost::beast::flat_buffer) {
  boost::system::error_code ec;
  conn->socket.close(ec);
  co_return;
}

}  // namespace dorv::server::detail
