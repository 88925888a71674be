/*
 * Maps a request path to a file under the root folder and builds the answer from an open
 * descriptor instead of reading the content into memory. serve() checks the method, confines the
 * path and sorts out folders; serve_file() then opens the file, applies the date conditions and
 * cuts the range. Paths that lead to no file end in not_found(), which sends the top index.html.
 * Each open goes through open_counted(), whose shared counter goes down again when the last holder
 * of the handle lets go.
 */
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <utility>

namespace dorv::server {
namespace {

namespace fs = std::filesystem;

// Decodes once only: "%252e" becomes the text "%2e", not a dot. A '+' stays a '+'.
std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // An escape needs two characters after the '%': in "a%4" i is 1 and the size is 3, so 3 >= 3
    // refuses it before from_chars could read past the end.
    if (i + 2 >= in.size()) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
    if (ec != std::errc{} || p != in.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

// gmtime_r fills a local tm, where gmtime would share one buffer between threads.
std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 64> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf.data(), n);
}

// Takes just the form http_date writes, with nothing after it. On nullopt serve_file acts as if
// the header were absent. timegm reads the fields as UTC; mktime would shift them by the local
// time zone.
std::optional<std::time_t> parse_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

Response empty(unsigned status) { return Response{status, {}, std::string{}}; }

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

// The whole text must be digits, and a number beyond 64 bits fails instead of wrapping.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; nullopt when it is malformed, lists several
// ranges, or cannot be satisfied for a file of `size` bytes.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = value.find('-');
  // An empty file has no last byte, and `size - 1` below would wrap around, so it is refused here.
  if (dash == std::string_view::npos || size == 0) return std::nullopt;
  auto first_text = value.substr(0, dash), last_text = value.substr(dash + 1);
  if (first_text.empty()) {
    auto n = parse_u64(last_text);
    if (!n || *n == 0) return std::nullopt;
    // The suffix form counts from the end: for 1000 bytes "-200" gives 800 to 999, and "-5000" is
    // clamped to the whole file, 0 to 999.
    return ByteRange{size - std::min(*n, size), size - 1};
  }
  auto first = parse_u64(first_text);
  if (!first || *first >= size) return std::nullopt;
  if (last_text.empty()) return ByteRange{*first, size - 1};
  auto last = parse_u64(last_text);
  if (!last || *last < *first) return std::nullopt;
  // An end past the file is cut, not refused: "500-2000" of 1000 bytes gives 500 to 999.
  return ByteRange{*first, std::min(*last, size - 1)};
}

}  // namespace

std::string_view media_type_for(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},          {".htm", "text/html"},
      {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"},
      {".map", "application/json"},    {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},       {".png", "image/png"},
      {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},           {".webp", "image/webp"},
      {".avif", "image/avif"},         {".ico", "image/x-icon"},
      {".woff", "font/woff"},          {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},            {".otf", "font/otf"},
      {".wasm", "application/wasm"},   {".txt", "text/plain"},
      {".xml", "text/xml"},            {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},          {".wav", "audio/wav"},
      {".mp4", "video/mp4"},           {".webm", "video/webm"},
  };
  // extension() is empty for a name such as ".html" that is nothing but a leading dot and text, so
  // that file gets the fallback type.
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// Decoding comes before splitting, so "%2e%2e" is seen as ".." and "%2F" separates components like
// a plain slash. No component can hold a '/', which keeps `/=` from replacing the root with an
// absolute path.
std::optional<fs::path> confine_path(const fs::path& root, std::string_view raw_path) {
  auto decoded = percent_decode(raw_path);
  if (!decoded) return std::nullopt;
  std::string_view rest = *decoded;
  fs::path out = root;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos || part.find('\0') != std::string_view::npos)
      return std::nullopt;
    out /= fs::path(std::string(part));
  }
  // Symbolic links inside the folder must not lead out of it.
  std::error_code ec;
  // canonical() fails for a folder that does not exist, so a missing root refuses every path.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // The weak form accepts a tail that does not exist yet; a missing file therefore passes here and
  // is reported by the later open.
  fs::path real = fs::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  // Compares whole components, not characters: with root "/a/page", the target "/a/page2/x"
  // differs at "page2" and is refused, where a text prefix test would let it through.
  auto [r, f] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (r != real_root.end()) return std::nullopt;
  return out;
}

StaticFiles::StaticFiles(fs::path root, std::size_t max_open_files)
    : root_(std::move(root)), max_open_files_(max_open_files) {}

// Takes the slot before comparing, so two threads cannot both get the last one. With a budget of 2
// and both in use, the third caller sees 2, gives its slot back and fails.
std::shared_ptr<const platform::UniqueFd> StaticFiles::open_counted(const fs::path& file) const {
  if (max_open_files_ != 0 && open_files_->fetch_add(1) >= max_open_files_) {
    open_files_->fetch_sub(1);
    errno = EMFILE;
    return nullptr;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Callers choose the answer by errno, so it is kept across the release of the slot.
    int saved = errno;
    if (max_open_files_ != 0) open_files_->fetch_sub(1);
    errno = saved;
    return nullptr;
  }
  if (max_open_files_ == 0) return std::make_shared<const platform::UniqueFd>(fd);
  // The deleter holds its own share of the counter, so an answer still being sent may outlive the
  // StaticFiles object. It destroys the descriptor's owner first, so the slot is free only after
  // that.
  return std::shared_ptr<const platform::UniqueFd>(new platform::UniqueFd(fd),
                                                   [counter = open_files_](const platform::UniqueFd* f) {
                                                     delete f;
                                                     counter->fetch_sub(1);
                                                   });
}

namespace {
Response busy() {
  Response r = empty(503);
  r.headers.push_back({"Retry-After", "1"});
  return r;
}
}  // namespace

Response StaticFiles::not_found() const {
  auto file = open_counted(root_ / "index.html");
  // An exhausted budget must not look like a missing page, so it is answered 503 rather than 404.
  if (!file) return errno == EMFILE ? busy() : empty(404);
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return empty(404);
  Response r{404, {{"Content-Type", "text/html"}}, FileSlice{file, 0, static_cast<std::uint64_t>(st.st_size)}};
  return r;
}

Response StaticFiles::serve(const RequestHead& head) const {
  if (head.method != "GET" && head.method != "HEAD") {
    Response r = empty(405);
    r.headers.push_back({"Allow", "GET,HEAD"});
    return r;
  }
  auto path = confine_path(root_, head.path());
  if (!path) return not_found();
  std::error_code ec;
  // `ec` is not examined: a failed lookup is simply not a folder, and the open in serve_file finds
  // the real cause.
  auto status = fs::status(*path, ec);
  if (fs::is_directory(status)) {
    // Without the final slash a browser would resolve the index's relative links against the
    // parent folder. 307 keeps the method, and the query is carried along.
    if (!head.path().ends_with('/')) {
      std::string location = std::string(head.path()) + "/";
      if (!head.query().empty()) location += "?" + std::string(head.query());
      Response r = empty(307);
      r.headers.push_back({"Location", std::move(location)});
      return r;
    }
    // The folder's index is confined like any other file: a link there must not lead out.
    auto index = confine_path(root_, std::string(head.path()) + "index.html");
    if (!index) return not_found();
    return serve_file(*index, head);
  }
  return serve_file(*path, head);
}

Response StaticFiles::serve_file(const fs::path& file, const RequestHead& head) const {
  auto handle = open_counted(file);
  if (!handle) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP) return not_found();
    if (errno == EMFILE) return busy();
    return empty(500);
  }
  const int fd = handle->get();
  struct stat st {};
  // Asks the open descriptor, not the path, so size and date belong to the very file being sent
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return empty(500);
  if (!S_ISREG(st.st_mode)) return not_found();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string last_modified = http_date(st.st_mtime);

  if (const auto* since = head.find("if-unmodified-since")) {
    // Both sides are whole seconds. This test comes first, so a failed precondition gives 412
    // before 304 or a range is considered.
    if (auto t = parse_http_date(*since); t && st.st_mtime > *t) return empty(412);
  }
  if (const auto* since = head.find("if-modified-since")) {
    if (auto t = parse_http_date(*since); t && st.st_mtime <= *t) {
      Response r = empty(304);
      r.headers.push_back({"Last-Modified", last_modified});
      return r;
    }
  }

  Response r{200,
             {{"Content-Type", std::string(media_type_for(file))},
              {"Accept-Ranges", "bytes"},
              {"Last-Modified", last_modified}},
             FileSlice{handle, 0, size}};
  if (const auto* range = head.find("range")) {
    auto br = parse_range(*range, size);
    if (!br) {
      Response refused = empty(416);
      refused.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
      return refused;
    }
    r.status = 206;
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(br->first) + "-" +
                                              std::to_string(br->last) + "/" + std::to_string(size)});
    // `last` is inclusive, hence the + 1: 500 to 999 is 500 bytes.
    r.body = FileSlice{handle, br->first, br->last - br->first + 1};
  }
  return r;
}

}  // namespace dorv::server
