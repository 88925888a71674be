#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dorv::platform {
namespace {

constexpr std::string_view kLog = "dorv_desktop_lib::archive";
// A bound on the loop over entries: the runtime archive holds a few hundred.
constexpr long kMaxEntries = 100'000;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string errno_text(int err) { return std::strerror(err); }

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

bool is_absolute_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  return name.size() >= 2 && name[1] == ':';  // a drive such as "C:"
}

// Splits an entry name into its folder components; empty and "." components drop out.
std::vector<std::string> split_name(std::string_view name) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty() && current != ".") parts.push_back(current);
  return parts;
}

// Opens (creating when missing) each folder of `parts` below `root`, never following a link.
// Answers nullopt when a component is a symbolic link or not a folder.
std::optional<UniqueFd> open_folder_chain(int root, const std::vector<std::string>& parts, size_t count) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) return std::nullopt;
    UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::nullopt;
    current = std::move(next);
  }
  return current;
}

// True when the link target, taken relative to the link's folder (the first `count` of `parts`), stays
// inside the root. The walk is lexical, which holds only while every folder it passes through is a
// real folder: a component that is a link (or that does not exist yet, and so could become one
// through a later entry) would let "up/../.." leave the root although it looks one level deep.
bool link_target_stays_inside(int root, const std::vector<std::string>& parts, size_t count,
                              std::string_view target) {
  if (target.empty() || is_absolute_name(target)) return false;
  std::vector<std::string> at(parts.begin(), parts.begin() + static_cast<long>(count));
  std::vector<std::string> steps = split_name(target);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(steps[i]);
    if (i + 1 == steps.size()) break;  // the last component may be anything: a link there is checked itself
    std::string walked;
    for (const auto& part : at) walked += (walked.empty() ? "" : "/") + part;
    struct stat st {};
    if (::fstatat(root, walked.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return !at.empty();  // naming the target folder itself would let writes land beside it
}

// Removes what sits at `name` so that a new entry replaces it instead of writing through it:
// any non-folder for a link entry, only a link (or special file) for a file entry, since a
// regular file is rewritten in place (which fails on a running executable, as it should).
void clear_leaf(int dir, const char* name, bool keep_regular) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return;
  if (keep_regular && S_ISREG(st.st_mode)) return;
  ::unlinkat(dir, name, 0);
}

Result<void, std::string> copy_data(archive* a, int out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written_to = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return make_err("Extract copy error: " + archive_text(a));
    if (offset > written_to && ::lseek(out, offset, SEEK_SET) < 0)  // sparse tar entries
      return make_err("Extract copy error: " + errno_text(errno));
    const char* p = static_cast<const char*>(block);
    size_t left = size;
    while (left > 0) {
      ssize_t n = ::write(out, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_err("Extract copy error: " + errno_text(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    written_to = offset + static_cast<la_int64_t>(size);
  }
  if (::ftruncate(out, written_to) != 0) return make_err("Extract copy error: " + errno_text(errno));
  return {};
}

}  // namespace

Result<void, std::string> extract_archive(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& target_dir) {
  UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return make_err("Failed to open archive: " + errno_text(errno));

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_read_support_filter_all(reader.get());
  if (archive_read_open_fd(reader.get(), file.get(), 64 * 1024) != ARCHIVE_OK)
    return make_err("Invalid zip archive: " + archive_text(reader.get()));

  UniqueFd root(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return make_err("Extract file create error: " + errno_text(errno));

  archive_entry* entry = nullptr;
  for (long index = 0;; ++index) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (index == 0) return make_err("Invalid zip archive: " + archive_text(reader.get()));
      return make_err("Zip entry error: " + archive_text(reader.get()));
    }
    if (index >= kMaxEntries) return make_err(std::string("Zip entry error: too many entries"));

    const char* raw_name = archive_entry_pathname(entry);
    std::string_view name = raw_name != nullptr ? raw_name : "";
    if (name.find("..") != std::string_view::npos || is_absolute_name(name)) {
      log::warn(kLog, "Skipped archive entry {}: unsafe name", name);
      continue;
    }
    std::vector<std::string> parts = split_name(name);
    if (parts.empty()) continue;

    mode_t type = archive_entry_filetype(entry);
    bool is_folder = type == AE_IFDIR || name.back() == '/' || name.back() == '\\';
    if (is_folder) {
      if (!open_folder_chain(root.get(), parts, parts.size()))
        log::warn(kLog, "Skipped archive entry {}: its folder path crosses a link", name);
      continue;
    }
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFLNK)) {
      log::warn(kLog, "Skipped archive entry {}: not a file, folder or symbolic link", name);
      continue;
    }

    std::optional<UniqueFd> parent = open_folder_chain(root.get(), parts, parts.size() - 1);
    if (!parent) {
      log::warn(kLog, "Skipped archive entry {}: its folder path crosses a link", name);
      continue;
    }
    const char* leaf = parts.back().c_str();

    if (type == AE_IFLNK) {
      const char* raw_target = archive_entry_symlink(entry);
      std::string_view target = raw_target != nullptr ? raw_target : "";
      if (!link_target_stays_inside(root.get(), parts, parts.size() - 1, target)) {
        log::warn(kLog, "Skipped archive entry {}: link leads outside the folder", name);
        continue;
      }
      clear_leaf(parent->get(), leaf, false);
      if (::symlinkat(std::string(target).c_str(), parent->get(), leaf) != 0)
        return make_err("Extract file create error: " + errno_text(errno));
      continue;
    }

    mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    clear_leaf(parent->get(), leaf, true);
    UniqueFd out(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return make_err("Extract file create error: " + errno_text(errno));
    if (::fchmod(out.get(), mode) != 0) return make_err("Extract file create error: " + errno_text(errno));
    DORV_TRY(copy_data(reader.get(), out.get()));
  }
  return {};
}

}  // namespace dorv::platform
