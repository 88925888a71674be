/*
 * Works out the per-user data folder and makes it private on disk. Resolution only computes a path
 * from the environment, with the password database as a second source for the home folder.
 * Securing runs two steps on each folder in a fixed order: creating what is missing, which leaves
 * existing modes alone, then narrowing what was already there and too wide.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dorv::platform {
namespace {

std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no fixed limit, hence the 16384-byte default. The
  // strings in pw point into buf, so the result has to be a copy.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> resolve_data_dir_from(const char* xdg_data_home, const char* home) {
  // Relative values are invalid by the XDG rules and are ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/')
    return std::filesystem::path(xdg_data_home) / kAppIdentifier;
  if (home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_data_dir() {
  const char* home = std::getenv("HOME");
  // Declared outside the if because home may point into it until the call below has returned.
  std::optional<std::string> passwd_home;
  if (home == nullptr || home[0] != '/') {
    passwd_home = home_from_passwd();
    if (passwd_home) home = passwd_home->c_str();
  }
  return resolve_data_dir_from(std::getenv("XDG_DATA_HOME"), home);
}

Result<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  // Walk down from the first missing ancestor so that every directory we create is private from birth
  // (no window in which it exists with a wider mode).
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // With /home/u present and /home/u/.local/share/x wanted, missing becomes x, share, .local; the
  // reverse loop then creates .local first.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent, so without this stop the walk would never end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have created the folder since the walk; the
    // check below still refuses a file of that name.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return make_err(std::string(std::strerror(errno)));
    if (!std::filesystem::is_directory(*it, ec))
      return make_err(std::string(std::strerror(ENOTDIR)));
  }
  return {};
}

DirPrivacy make_dir_private(const std::filesystem::path& dir) {
  // Owner, mode and chmod all go through this one descriptor, so replacing the path meanwhile
  // cannot redirect the change to something else.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT || errno == EACCES ? DirPrivacy::Missing : DirPrivacy::NotOurs;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return DirPrivacy::Missing;
  if (st.st_uid != ::geteuid()) return DirPrivacy::NotOurs;
  if ((st.st_mode & 077) == 0) return DirPrivacy::Private;
  // The mask only removes bits: 0755 becomes 0700, and 0550 becomes 0500.
  if (::fchmod(fd.get(), st.st_mode & 0700) != 0) return DirPrivacy::NotOurs;
  return DirPrivacy::Tightened;
}

void secure_data_dir(const std::filesystem::path& data_dir) {
  constexpr std::string_view kTarget = "dorv_desktop_lib";
  for (const auto& dir : {data_dir, data_dir / "webview"}) {
    (void)create_private_dir(dir);
    switch (make_dir_private(dir)) {
      case DirPrivacy::Tightened: log::warn(kTarget, "Data folder {} was open to other users; now 0700", dir.string()); break;
      case DirPrivacy::NotOurs:
        log::warn(kTarget, "Data folder {} is not a folder of this user; its access rights were left alone", dir.string());
        break;
      case DirPrivacy::Private:
      case DirPrivacy::Missing: break;
    }
  }
}

std::filesystem::path data_dir_or_current() {
  if (auto dir = resolve_data_dir()) return *dir;
  return std::filesystem::path(".") / kAppIdentifier;
}

}  // namespace dorv::platform
