#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dorv::platform {

// SHA-256 over data that arrives in pieces (a download hashed while it streams to disk).
// Threads: one owner at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far as 64 lower-case hexadecimal digits. Call once.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `expected` (hexadecimal, either case, surrounding blanks ignored) names `actual_hex`.
bool sha256_hex_equal(std::string_view expected, std::string_view actual_hex);

}  // namespace dorv::platform
