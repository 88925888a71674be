#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace dorv::platform {

// Unpacks a ZIP archive or a tarball (plain, gzip, bzip2, xz or zstd; the format is detected) into
// `target_dir`, which must exist. ZIP entries may be stored, DEFLATE, BZIP2, LZMA, XZ or Zstandard;
// Deflate64 entries cannot be read (no Debian library decodes them) and fail with the copy error.
//
// Confinement, for archives from outside:
// - an entry whose name contains ".." or is absolute (a leading slash or backslash, or a drive) is
//   skipped, and the rest is unpacked; backslashes count as separators;
// - nothing is ever written through a symbolic link: an entry whose folder path crosses a symbolic
//   link is skipped, and an existing link at an entry's own name is replaced, never followed;
// - symbolic-link entries are kept only when their target stays inside `target_dir` (relative,
//   resolved without leaving it); hard links, devices and other special entries are skipped.
// Regular files get mode 0755 when the entry carries any executable bit, else 0644; timestamps are
// not restored. Entries already written stay when a later entry fails.
//
// Errors (the text after the prefix is the system's or the archive library's):
//   "Failed to open archive: {}", "Invalid zip archive: {}", "Zip entry error: {}",
//   "Extract file create error: {}", "Extract copy error: {}".
// Threads: any; blocks on file input/output.
Result<void, std::string> extract_archive(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& target_dir);

}  // namespace dorv::platform
