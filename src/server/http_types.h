#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/unique_fd.h"

namespace dorv::server {

struct Header {
  std::string name;
  std::string value;
};

// One request as the router sees it, the same for HTTP/1.1 and HTTP/2.
struct RequestHead {
  std::string method;            // as sent ("GET", "POST", ...)
  std::string target;            // origin form: path, then an optional "?query"
  std::vector<Header> headers;   // in arrival order, names as sent

  // The first header of that name (names compare without regard to case), or nullptr.
  const std::string* find(std::string_view name) const;
  std::string_view path() const;
  std::string_view query() const;  // without the "?"; empty when there is none
};

// Bytes [offset, offset + length) of a file, read in chunks when the response is written.
struct FileSlice {
  std::shared_ptr<const platform::UniqueFd> file;  // shared by the slices that read from it
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

inline constexpr std::size_t kFileChunkBytes = 65536;

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::variant<std::string, FileSlice> body;

  std::uint64_t body_length() const;
  // Whether a Content-Length header belongs to this status (not for 1xx, 204 and 304).
  bool has_content_length() const { return status >= 200 && status != 204 && status != 304; }
};

// Reads up to `max` bytes of `slice` starting `done` bytes in; answers the bytes read (0 at the end)
// or -1 with errno set.
long read_slice_chunk(const FileSlice& slice, std::uint64_t done, char* out, std::size_t max);

bool iequals(std::string_view a, std::string_view b);

}  // namespace dorv::server
