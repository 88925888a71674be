// Build-time generator of the embedded asset table.
//
//   dorv-asset-table <page build dir> <output dir>
//
// Writes into the output dir: assets.bin (the distinct Brotli streams, back to back), asset_table.cpp
// (the perfect-hash maps and script hashes, embedding assets.bin), and assets_manifest.json (the same
// tables for tests). Files are written only when their content changes, so a rebuild stays cheap.
// A missing page build dir gives an empty table.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "config/assets.h"

namespace fs = std::filesystem;
using dorv::config::perfect_hash_of;

namespace {

constexpr size_t kMaxFiles = 100000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::fprintf(stderr, "dorv-asset-table: cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

std::string sha256_source(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

bool iequals_at(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  return true;
}

size_t ifind(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i)
    if (iequals_at(text, i, word)) return i;
  return std::string_view::npos;
}

// End of the start tag beginning at `lt` (the index after its '>'), honouring quoted attribute values.
size_t tag_end(std::string_view html, size_t lt) {
  char quote = 0;
  for (size_t i = lt + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

bool element_starts(std::string_view html, size_t lt, std::string_view name) {
  if (!iequals_at(html, lt + 1, name)) return false;
  size_t after = lt + 1 + name.size();
  return after < html.size() && (std::isspace(static_cast<unsigned char>(html[after])) || html[after] == '>' ||
                                 html[after] == '/');
}

// Gives every style element the nonce placeholder and collects the hashes of non-empty inline scripts.
// Everything else of the document is kept byte for byte.
std::string process_html(std::string_view html, std::vector<std::string>& inline_hashes) {
  std::string out;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(html.substr(i, lt - i));
    if (html.substr(lt, 4) == "<!--") {
      size_t end = html.find("-->", lt + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(lt, end - lt));
      i = end;
      continue;
    }
    bool script = element_starts(html, lt, "script");
    bool style = element_starts(html, lt, "style");
    if (!script && !style) {
      out += '<';
      i = lt + 1;
      continue;
    }
    size_t open_end = tag_end(html, lt);
    std::string_view name = script ? "script" : "style";
    size_t close = ifind(html, script ? "</script" : "</style", open_end);
    if (close == std::string_view::npos) close = html.size();
    if (style) {
      out.append(html.substr(lt, 1 + name.size()));
      out += " nonce=\"" + std::string(dorv::config::kStyleNoncePlaceholder) + "\"";
      out.append(html.substr(lt + 1 + name.size(), close - lt - 1 - name.size()));
    } else {
      std::string_view content = html.substr(open_end, close - open_end);
      if (!content.empty()) inline_hashes.push_back(sha256_source(content));
      out.append(html.substr(lt, close - lt));
    }
    i = close;
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

std::string without_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// One complete stream with window bits 22. The streaming encoder is used because the one-shot call
// writes a fixed 16-bit-window stream for an empty file.
std::string brotli(const std::string& data) {
  // Quality 11 for what the page loads; large images gain little from it and cost minutes.
  int quality = data.size() > (4u << 20) ? 9 : 11;
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30)));
  std::string out;
  size_t available_in = data.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
  while (true) {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     &next_out, nullptr)) {
      std::fprintf(stderr, "dorv-asset-table: brotli failed\n");
      std::exit(1);
    }
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    if (BrotliEncoderIsFinished(enc)) break;
  }
  BrotliEncoderDestroyInstance(enc);
  return out;
}

struct Phf {
  uint64_t seed = 0;
  std::vector<std::pair<uint32_t, uint32_t>> displacements;
  std::vector<size_t> slot_of;  // per key index
};

// Finds a seed and per-bucket displacements that send every key to its own slot.
Phf build_phf(const std::vector<std::string>& keys) {
  size_t n = keys.size();
  Phf phf;
  if (n == 0) return phf;
  size_t buckets = (n + 4) / 5;
  for (uint64_t seed = 1;; ++seed) {
    std::vector<dorv::config::KeyHashes> h;
    for (const auto& k : keys) h.push_back(perfect_hash_of(k, seed));
    std::vector<std::vector<size_t>> members(buckets);
    for (size_t i = 0; i < n; ++i) members[h[i].bucket_selector % buckets].push_back(i);
    std::vector<size_t> order(buckets);
    for (size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });
    std::vector<bool> taken(n, false);
    std::vector<std::pair<uint32_t, uint32_t>> disp(buckets, {0, 0});
    std::vector<size_t> slot_of(n);
    bool ok = true;
    for (size_t b : order) {
      bool placed = false;
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<size_t> slots;
          bool fits = true;
          for (size_t i : members[b]) {
            size_t s = static_cast<size_t>((static_cast<uint64_t>(h[i].f1) * d1 + d2 + h[i].f2) % n);
            if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (size_t j = 0; j < slots.size(); ++j) {
            taken[slots[j]] = true;
            slot_of[members[b][j]] = slots[j];
          }
          disp[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) {
      phf.seed = seed;
      phf.displacements = disp;
      phf.slot_of = slot_of;
      return phf;
    }
  }
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string sv(std::string_view s) { return "std::string_view(" + c_string(s) + ", " + std::to_string(s.size()) + ")"; }

std::string displacement_array(const char* name, const Phf& phf) {
  std::string out = "const std::pair<std::uint32_t, std::uint32_t> " + std::string(name) + "[] = {";
  for (auto [a, b] : phf.displacements) out += "{" + std::to_string(a) + "u, " + std::to_string(b) + "u}, ";
  if (phf.displacements.empty()) out += "{0u, 0u}";
  return out + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dorv-asset-table <page build dir> <output dir>\n");
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out_dir = argv[2];
  fs::create_directories(out_dir);

  struct File {
    std::string key;
    std::string content;  // as stored (HTML with nonce placeholders)
    size_t stream = 0;
  };
  std::vector<File> files;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_hashes;  // by HTML key

  if (fs::is_directory(dist)) {
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) {
        it.disable_recursion_pending();  // nothing outside the build output is embedded
        continue;
      }
      if (it->is_regular_file()) paths.push_back(it->path());
      if (paths.size() > kMaxFiles) {
        std::fprintf(stderr, "dorv-asset-table: too many files under %s\n", dist.c_str());
        return 1;
      }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      File f;
      f.key = "/" + fs::relative(p, dist).generic_string();
      f.content = read_file(p);
      if (f.key.ends_with(".html")) {
        auto& hashes = inline_hashes[f.key];
        f.content = process_html(f.content, hashes);
      } else if (f.key.ends_with(".js")) {
        script_hashes.push_back(sha256_source(without_crlf(f.content)));
      }
      files.push_back(std::move(f));
    }
  }

  // Identical files share one stream.
  std::map<std::string, size_t> stream_of_content;
  std::vector<std::string> streams;
  std::vector<uint64_t> stream_offset;
  std::string blob;
  for (auto& f : files) {
    auto [it, fresh] = stream_of_content.emplace(f.content, streams.size());
    if (fresh) {
      streams.push_back(brotli(f.content));
      stream_offset.push_back(blob.size());
      blob += streams.back();
    }
    f.stream = it->second;
  }

  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  Phf file_phf = build_phf(keys);
  std::vector<std::string> html_keys;
  for (const auto& [k, v] : inline_hashes) html_keys.push_back(k);
  Phf inline_phf = build_phf(html_keys);

  std::vector<size_t> file_at_slot(files.size());
  for (size_t i = 0; i < files.size(); ++i) file_at_slot[file_phf.slot_of[i]] = i;
  std::vector<size_t> html_at_slot(html_keys.size());
  for (size_t i = 0; i < html_keys.size(); ++i) html_at_slot[inline_phf.slot_of[i]] = i;

  fs::path blob_path = fs::absolute(out_dir / "assets.bin");
  write_if_changed(blob_path, blob);

  std::ostringstream cpp;
  cpp << "// Generated by dorv-asset-table from the page build output. Do not edit.\n"
      << "#include \"config/assets.h\"\n\n"
      << "__asm__(" << c_string(".section .rodata\n.balign 16\n.hidden dorv_asset_blob\n"
                                ".global dorv_asset_blob\ndorv_asset_blob:\n.incbin \"" +
                                blob_path.string() + "\"\n.byte 0\n.previous\n")
      << ");\n"
      << "extern \"C\" const unsigned char dorv_asset_blob[];\n\n"
      << "namespace dorv::config {\nnamespace {\n\n";
  cpp << displacement_array("kFileDisplacements", file_phf);
  cpp << "const AssetFile kFiles[] = {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const auto& f = files[file_at_slot[slot]];
    cpp << "  {" << sv(f.key) << ", " << stream_offset[f.stream] << "u, " << streams[f.stream].size() << "u, "
        << f.content.size() << "u},\n";
  }
  if (files.empty()) cpp << "  {std::string_view(), 0u, 0u, 0u},\n";
  cpp << "};\n";
  cpp << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) cpp << "  " << sv(h) << ",\n";
  if (script_hashes.empty()) cpp << "  std::string_view(),\n";
  cpp << "};\n";
  for (size_t slot = 0; slot < html_keys.size(); ++slot) {
    cpp << "const std::string_view kInline" << slot << "[] = {";
    for (const auto& h : inline_hashes[html_keys[html_at_slot[slot]]]) cpp << sv(h) << ", ";
    cpp << "std::string_view()};\n";
  }
  cpp << displacement_array("kInlineDisplacements", inline_phf);
  cpp << "const InlineScriptHashes kInline[] = {\n";
  for (size_t slot = 0; slot < html_keys.size(); ++slot) {
    const auto& k = html_keys[html_at_slot[slot]];
    cpp << "  {" << sv(k) << ", kInline" << slot << ", " << inline_hashes[k].size() << "u},\n";
  }
  if (html_keys.empty()) cpp << "  {std::string_view(), nullptr, 0u},\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(AssetTableData{\n"
      << "      {" << file_phf.seed << "u, kFileDisplacements, " << file_phf.displacements.size() << "u},\n"
      << "      kFiles, " << files.size() << "u, dorv_asset_blob, " << blob.size() << "u,\n"
      << "      kScriptHashes, " << script_hashes.size() << "u,\n"
      << "      {" << inline_phf.seed << "u, kInlineDisplacements, " << inline_phf.displacements.size() << "u},\n"
      << "      kInline, " << html_keys.size() << "u});\n"
      << "  return table;\n}\n\n}  // namespace dorv::config\n";
  write_if_changed(out_dir / "asset_table.cpp", cpp.str());

  nlohmann::ordered_json manifest;
  manifest["file_seed"] = file_phf.seed;
  manifest["file_displacements"] = file_phf.displacements;
  manifest["files"] = nlohmann::json::array();
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const auto& f = files[file_at_slot[slot]];
    manifest["files"].push_back({{"key", f.key},
                                 {"offset", stream_offset[f.stream]},
                                 {"stored_size", streams[f.stream].size()},
                                 {"file_size", f.content.size()}});
  }
  manifest["script_hashes"] = script_hashes;
  manifest["inline_seed"] = inline_phf.seed;
  manifest["inline_displacements"] = inline_phf.displacements;
  manifest["inline"] = nlohmann::json::array();
  for (size_t slot = 0; slot < html_keys.size(); ++slot) {
    const auto& k = html_keys[html_at_slot[slot]];
    manifest["inline"].push_back({{"key", k}, {"hashes", inline_hashes[k]}});
  }
  write_if_changed(out_dir / "assets_manifest.json", manifest.dump(1));
  return 0;
}
