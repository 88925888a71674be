/*
 * Runs the asset table generator over a folder and turns its two output files into a
 * config::AssetTable that tests can query. The manifest supplies keys, offsets, hashes and lookup
 * displacements, while the blob holds the stored streams. Vectors in one heap object own all of
 * this, and the table is built last from pointers into them, so that object must outlive every use
 * of the table.
 */
#pragma once

// Builds an asset table the way the build does (the real dorv-asset-table program over a folder) and
// loads its output for the reader. Header-only: used by the config and gtk test areas.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"

namespace dorv::testing {

// A file that cannot be opened reads as an empty string, so a mistyped path shows up as a content
// mismatch.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces earlier content. Binary mode keeps CR and LF bytes
// exactly as given.
inline void spit(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// The generated table, loaded from assets.bin and assets_manifest.json; owns every byte it points to.
struct BuiltAssetTable {
  std::filesystem::path out_dir;
  nlohmann::json manifest;
  std::string blob;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> file_disp, inline_disp;
  std::vector<std::string> keys, hashes, inline_keys;
  std::vector<std::vector<std::string>> inline_hashes;
  std::vector<std::vector<std::string_view>> inline_views;
  std::vector<std::string_view> hash_views;
  std::vector<config::AssetFile> files;
  std::vector<config::InlineScriptHashes> inline_entries;
  // Declared last so that it is destroyed first, before the storage it points into.
  std::unique_ptr<config::AssetTable> table;
};

// Runs the generator over `dist` into `out_dir`; nullptr when it failed.
inline std::unique_ptr<BuiltAssetTable> build_asset_table(const std::filesystem::path& dist,
                                                          const std::filesystem::path& out_dir) {
  // The quotes let paths contain spaces; a path with a single quote in it would end the argument
  // early.
  std::string cmd = std::string(DORV_BINARY_DIR) + "/dorv-asset-table '" + dist.string() + "' '" +
                    out_dir.string() + "'";
  if (std::system(cmd.c_str()) != 0) return nullptr;
  // On the heap from the start, so the members keep their addresses when the pointer is returned.
  auto t = std::make_unique<BuiltAssetTable>();
  t->out_dir = out_dir;
  // If the generator left no manifest, slurp() gives an empty string and parse() throws.
  t->manifest = nlohmann::json::parse(slurp(out_dir / "assets_manifest.json"));
  t->blob = slurp(out_dir / "assets.bin");
  const auto& m = t->manifest;
  t->file_disp = m["file_displacements"].get<decltype(t->file_disp)>();
  t->inline_disp = m["inline_displacements"].get<decltype(t->inline_disp)>();
  for (const auto& f : m["files"]) t->keys.push_back(f["key"]);
  t->hashes = m["script_hashes"].get<std::vector<std::string>>();
  for (const auto& e : m["inline"]) {
    t->inline_keys.push_back(e["key"]);
    t->inline_hashes.push_back(e["hashes"].get<std::vector<std::string>>());
  }
  // Starts only when keys is complete: growing that vector could move its strings and leave views
  // of them dangling. Entry i keeps its place from the manifest.
  for (size_t i = 0; i < t->keys.size(); ++i) {
    const auto& f = m["files"][i];
    t->files.push_back({t->keys[i], f["offset"], f["stored_size"], f["file_size"]});
  }
  // Views into hashes, which must not change from here on.
  for (const auto& h : t->hashes) t->hash_views.push_back(h);
  for (const auto& list : t->inline_hashes) t->inline_views.emplace_back(list.begin(), list.end());
  // Each entry takes the address of its view list, so inline_views has to be fully built by now.
  for (size_t i = 0; i < t->inline_keys.size(); ++i)
    t->inline_entries.push_back({t->inline_keys[i], t->inline_views[i].data(), t->inline_views[i].size()});
  // Carries raw pointers and counts with no ownership; everything behind them stays in t.
  config::AssetTableData data;
  data.file_hash = {m["file_seed"], t->file_disp.data(), t->file_disp.size()};
  data.files = t->files.data();
  data.file_count = t->files.size();
  data.blob = reinterpret_cast<const std::uint8_t*>(t->blob.data());
  data.blob_size = t->blob.size();
  data.script_hashes = t->hash_views.data();
  data.script_hash_count = t->hash_views.size();
  data.inline_hash = {m["inline_seed"], t->inline_disp.data(), t->inline_disp.size()};
  data.inline_scripts = t->inline_entries.data();
  data.inline_count = t->inline_entries.size();
  t->table = std::make_unique<config::AssetTable>(data);
  return t;
}

}  // namespace dorv::testing
