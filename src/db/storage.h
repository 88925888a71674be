#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "platform/result.h"

// Storage accounting: the storage keys of sync_kv, the attachment cache folder and its size.
namespace dorv::db {

inline constexpr std::string_view kCapMbKey = "storage.cap_mb";
inline constexpr std::string_view kCapPresetKey = "storage.cap_preset";
inline constexpr std::string_view kStoreAttachmentsKey = "storage.store_attachments";
inline constexpr std::uint64_t kMinCapMb = 1024;
inline constexpr std::uint64_t kMaxCapMb = 51200;
inline constexpr std::uint64_t kDefaultCapMb = 10240;

// Writes one sync_kv value stamped now. Error: "sync_kv write failed: {}" with SQLite's text.
// Threads: the caller holds the DbState lock.
Result<void, std::string> put_setting(Connection& conn, std::string_view key, std::string_view value);

// The storage cap in megabytes (0: no cap), from "storage.cap_mb" when it holds 0 or 1024..51200
// (optional leading '+', digits only), else from "storage.cap_preset" (2gb … 50gb, "unlimited"),
// else 10240. Threads: the caller holds the DbState lock.
std::uint64_t read_cap_mb(Connection& conn);

// An unsigned decimal: an optional leading '+', then one or more digits, no overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// {data dir}/attachments, or std::nullopt when the data directory cannot be resolved. Creates nothing.
std::optional<std::filesystem::path> attachments_dir();

// Total length of the files below `dir`. A symbolic link (the folder itself included) counts 0 and
// is never followed; what cannot be read counts 0. No recursion limit, no stack growth.
std::uint64_t dir_size(const std::filesystem::path& dir);

// Removes `dir` and everything below it without ever following a symbolic link: a link is removed,
// never its target. A missing `dir` is no error. Error: the I/O error's text.
Result<void, std::string> remove_tree_no_follow(const std::filesystem::path& dir);

}  // namespace dorv::db
