/*
 * Looks up parts of a request head and reads a file body piece by piece. The views that path() and
 * query() return point into target, so they last only while it lives unchanged.
 */
#include "server/http_types.h"

#include <unistd.h>

#include <algorithm>

namespace dorv::server {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97).
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

const std::string* RequestHead::find(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

std::string_view RequestHead::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view RequestHead::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::uint64_t Response::body_length() const {
  if (const auto* s = std::get_if<std::string>(&body)) return s->size();
  return std::get<FileSlice>(body).length;
}

long read_slice_chunk(const FileSlice& slice, std::uint64_t done, char* out, std::size_t max) {
  if (done >= slice.length) return 0;
  // Stops at the slice's end: with length 70000, done 65536 and max 65536, it asks for 4464 bytes.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, slice.length - done));
  for (;;) {
    ssize_t n = ::pread(slice.file->get(), out, want, static_cast<off_t>(slice.offset + done));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

}  // namespace dorv::server
