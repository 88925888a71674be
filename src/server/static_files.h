#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "server/http_types.h"

namespace dorv::server {

// The page's files under one folder, served to GET and HEAD with Last-Modified, conditional
// requests and single byte ranges. At most `max_open_files` answers hold a file at once (0: no limit);
// past that a request is answered 503 with Retry-After, so slow readers cannot use up the program's
// descriptors. A path that is not a file (or that would leave the folder)
// is answered by the folder's top index.html with status 404, so the page's own routes (/app/...)
// load the page. The folder is not checked at construction: a missing one makes every request
// not found.
// Threads: any; the object is read-only after construction.
class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root, std::size_t max_open_files = 0);
  Response serve(const RequestHead& head) const;

 private:
  Response not_found() const;
  Response serve_file(const std::filesystem::path& file, const RequestHead& head) const;
  // Opens `file` for reading when the budget allows; nullptr with errno set (EMFILE past the budget).
  std::shared_ptr<const platform::UniqueFd> open_counted(const std::filesystem::path& file) const;

  std::filesystem::path root_;
  std::size_t max_open_files_;
  std::shared_ptr<std::atomic<std::size_t>> open_files_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// Turns a raw request path into the file path under `root`, or nullopt when it is refused:
// percent-decoded "..", NUL or backslash components, bad percent escapes, or a target whose
// real location (symbolic links resolved) lies outside `root`.
std::optional<std::filesystem::path> confine_path(const std::filesystem::path& root, std::string_view raw_path);

// The media type for a file name's extension; "application/octet-stream" when unknown.
std::string_view media_type_for(const std::filesystem::path& file);

}  // namespace dorv::server
