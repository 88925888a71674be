#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

// The page's build output compiled into the program: every file as one Brotli stream (window bits 22,
// identical files sharing a stream), the script hashes the security policy needs, and perfect-hash maps
// from path keys ("/index.html") to entries. tools/asset_table generates the data; this is the reader.
namespace dorv::config {

// Placeholders the table builder writes into stored HTML; the asset scheme replaces each occurrence
// with a fresh nonce and names it in the policy.
inline constexpr std::string_view kStyleNoncePlaceholder = "__DORV_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__DORV_SCRIPT_NONCE__";

// The configuration's security policy, sent with HTML served from the table (never by the loopback server).
std::string content_security_policy();

// Displacement-form perfect hash: hash(key, seed) picks one of `displacements`, which gives the slot.
struct PerfectHash {
  std::uint64_t seed = 0;
  const std::pair<std::uint32_t, std::uint32_t>* displacements = nullptr;
  std::size_t displacement_count = 0;
};
struct KeyHashes {
  std::uint32_t bucket_selector;
  std::uint32_t f1;
  std::uint32_t f2;
};
KeyHashes perfect_hash_of(std::string_view key, std::uint64_t seed);
// The slot of `key` among `slots` entries (slots > 0).
std::size_t perfect_hash_slot(const PerfectHash& phf, std::string_view key, std::size_t slots);

struct AssetFile {
  std::string_view key;
  std::uint64_t offset;  // of the stored stream in the blob
  std::uint64_t stored_size;
  std::uint64_t file_size;
};
struct InlineScriptHashes {
  std::string_view key;
  const std::string_view* hashes;
  std::size_t count;
};
// The generated data, in slot order. Borrowed: it must outlive every AssetTable over it.
struct AssetTableData {
  PerfectHash file_hash;
  const AssetFile* files = nullptr;
  std::size_t file_count = 0;
  const std::uint8_t* blob = nullptr;
  std::size_t blob_size = 0;
  const std::string_view* script_hashes = nullptr;
  std::size_t script_hash_count = 0;
  PerfectHash inline_hash;
  const InlineScriptHashes* inline_scripts = nullptr;
  std::size_t inline_count = 0;
};

// Threads: any (read-only).
class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : d_(data) {}

  // The stored (compressed) bytes of `key`, without allocating; nullopt when the key is absent.
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const;
  // The file's bytes, decoded afresh; nullopt when the key is absent or its stream does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every (key, stored bytes) pair, in slot order.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const;
  // The hashes of every script file, then those of the inline scripts of `html_key`.
  std::vector<std::string> script_hashes(std::string_view html_key) const;

 private:
  const AssetFile* find(std::string_view key) const;
  AssetTableData d_;
};

// The table compiled into the program (empty when the page was not built).
const AssetTable& embedded_assets();

// One answer of the asset scheme.
struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML only
};
// Resolves a request path ("/app", "/assets/x.js", "/") the way the asset scheme does: the path itself,
// then with ".html", then with "/index.html", then "/index.html". HTML gets fresh nonces in place of the
// placeholders and the policy naming them and the script hashes. Error: "asset not found: {path}".
Result<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace dorv::config
