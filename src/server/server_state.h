#pragma once

#include <cstdint>
#include <string>

namespace dorv::server {

// The loopback HTTP server's shared state: the port it listens on at 127.0.0.1 and its session token
// (64 lowercase hexadecimal digits, the bearer token of every route). Written once by the set-up step
// before it is registered, then only read, so readers take no lock. Never log the token.
struct ServerState {
  std::uint16_t port = 0;
  std::string session_token;
};

}  // namespace dorv::server
