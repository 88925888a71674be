/*
 * Reads and writes the storage settings in sync_kv, and measures or deletes folder trees on disk.
 * Nothing is cached here: read_cap_mb looks its keys up again on each call and passes the stored
 * text through parse_unsigned_decimal. Both tree walks treat a symbolic link as a leaf, which
 * dir_size skips and remove_tree_no_follow unlinks. Writes and removals report failure as text,
 * while the readers fall back to a default, 0 or nullopt.
 */
#include "db/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "db/column_read.h"
#include "db/kv_read.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dorv::db {

Result<void, std::string> put_setting(Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = conn.prepare("INSERT OR REPLACE INTO sync_kv (key, value, updated_at) VALUES (?1, ?2, ?3)");
  if (!stmt) return make_err("sync_kv write failed: " + stmt.error());
  stmt->bind(1, key).bind(2, value).bind(3, now_unix_ms());
  auto ran = stmt->run();
  if (!ran) return make_err("sync_kv write failed: " + ran.error());
  return {};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One sign at most is dropped: "+" alone is then empty and rejected, and "++5" fails on its
  // second sign in the loop.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 still fits (it gives the 64-bit maximum), while digit 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t read_cap_mb(Connection& conn) {
  if (auto stored = read_kv_value(conn, kCapMbKey)) {
    if (auto mb = parse_unsigned_decimal(*stored)) {
      // An out-of-range number is not clamped: 500 falls through to the preset, just as unparsable
      // text does.
      if (*mb == 0 || (*mb >= kMinCapMb && *mb <= kMaxCapMb)) return *mb;
    }
  }
  const auto preset = read_kv_value(conn, kCapPresetKey);
  if (!preset) return kDefaultCapMb;
  // Preset names must match exactly, so "2GB" ends at the default. A gigabyte counts as 1024 MB:
  // 25 * 1024 = 25600.
  if (*preset == "2gb") return 2048;
  if (*preset == "5gb") return 5120;
  if (*preset == "10gb") return 10240;
  if (*preset == "25gb") return 25600;
  if (*preset == "50gb") return 51200;
  if (*preset == "unlimited") return 0;
  return kDefaultCapMb;
}

std::optional<std::filesystem::path> attachments_dir() {
  auto data = platform::resolve_data_dir();
  if (!data) return std::nullopt;
  return *data / "attachments";
}

std::uint64_t dir_size(const std::filesystem::path& dir) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link to a folder fails this test, as does a
  // missing path.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return 0;
  std::uint64_t total = 0;
  std::vector<std::filesystem::path> pending{dir};
  // Each folder is listed once; links are never entered, so the walk ends with the tree.
  while (!pending.empty()) {
    const std::filesystem::path current = std::move(pending.back());
    pending.pop_back();
    std::filesystem::directory_iterator it(current, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    // A failed step ends the listing of this folder only; what was added so far stays in the
    // total.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // Kept apart from ec, so one unreadable entry does not end the loop over its neighbours.
      std::error_code entry_ec;
      const auto status = it->symlink_status(entry_ec);
      if (entry_ec || std::filesystem::is_symlink(status)) continue;
      if (std::filesystem::is_directory(status)) {
        pending.push_back(it->path());
      } else if (std::filesystem::is_regular_file(status)) {
        const auto size = it->file_size(entry_ec);
        // Adds the file's length, not its disk blocks; a file with two hard links below the folder
        // counts twice.
        if (!entry_ec) total += size;
      }
    }
  }
  return total;
}

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Empties the folder open as `dir_fd` (which stays open), descending only through real folders opened
// with O_NOFOLLOW relative to their parent, so a link swapped in meanwhile is never entered.
Result<void, std::string> empty_dir(int dir_fd) {
  // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and dir_fd
  // stays usable for the *at calls. Both share one read position, so dir_fd must be freshly
  // opened, as it is at both call sites.
  platform::UniqueFd listing(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!listing.valid()) return make_err(errno_text(errno));
  DIR* d = ::fdopendir(listing.get());
  if (d == nullptr) return make_err(errno_text(errno));
  // The stream owns the descriptor from here on; without the release it would be closed twice.
  listing.release();
  // Names are gathered before anything is deleted, so the folder does not change under readdir and
  // the stream is closed before descending.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(name, S_ISDIR(st.st_mode));
  }
  ::closedir(d);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      platform::UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return make_err(errno_text(errno));
      DORV_TRY(empty_dir(child.get()));
      // Only an empty folder can be removed this way, so the recursion has to come first.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return make_err(errno_text(errno));
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      // A file that is already gone counts as removed; another error stops here and leaves the
      // remaining entries in place.
      return make_err(errno_text(errno));
    }
  }
  return {};
}

}  // namespace

Result<void, std::string> remove_tree_no_follow(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return make_err(errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {  // a link (or a file) in the folder's place: remove the name only
    if (::unlink(dir.c_str()) != 0) return make_err(errno_text(errno));
    return {};
  }
  // If a link took the folder's place after the lstat, this open fails instead of entering its
  // target.
  platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return make_err(errno_text(errno));
  DORV_TRY(empty_dir(fd.get()));
  if (::rmdir(dir.c_str()) != 0) return make_err(errno_text(errno));
  return {};
}

}  // namespace dorv::db
