/*
 * Finds embedded page files by perfect hash, unpacks them and turns them into answers for request
 * paths. serve_asset drives the work: it decodes the path, tries candidate keys through
 * AssetTable::get and, for HTML, swaps placeholders for nonces and extends a copy of the policy to
 * name them. The base policy is computed once and shared, while nonces are drawn anew for each
 * answer.
 */
#include "config/assets.h"

#include <sys/random.h>

#include <brotli/decode.h>

#include "config/app_config.h"

namespace dorv::config {
namespace {

// Scrambles the word with shifts and wrapping multiplications. The constants are tied to the table
// data: displacements built with other values would send keys to the wrong slots.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  // getrandom can fail or be interrupted by a signal, so the call is repeated until all eight
  // bytes are filled.
  while (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
  }
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands: "a%20b" becomes "a b", while
    // "50%" stays "50%".
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::string content_type_of(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".webp", "image/webp"},       {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".zip", "application/zip"},  {".woff2", "font/woff2"},
      {".txt", "text/plain"},        {".webmanifest", "application/manifest+json"},
  };
  for (const auto& t : kTypes)
    if (key.ends_with(t.ext)) return std::string(t.type);
  return "application/octet-stream";
}

// Replaces every `placeholder` in `doc` by a fresh nonce; answers the policy sources naming them.
std::vector<std::string> replace_nonces(std::string& doc, std::string_view placeholder) {
  std::vector<std::string> sources;
  for (auto pos = doc.find(placeholder); pos != std::string::npos; pos = doc.find(placeholder, pos)) {
    std::string nonce = std::to_string(random_u64());
    doc.replace(pos, placeholder.size(), nonce);
    // Continues after the inserted digits, so each occurrence gets its own nonce and the search
    // moves forward.
    pos += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

// Appends `extra` to the sources of `directive` in `policy`.
void add_sources(std::string& policy, std::string_view directive, const std::vector<std::string>& extra) {
  if (extra.empty()) return;
  std::string head = std::string(directive) + " ";
  auto pos = policy.find(head);
  if (pos == std::string::npos) return;
  auto end = policy.find(';', pos);
  std::string add;
  for (const auto& s : extra) add += " " + s;
  // With one nonce, "script-src 'self'; style-src 'self'" becomes "script-src 'self' 'nonce-7';
  // style-src 'self'". A directive at the end of the policy has no ';' and is extended at the end
  // of the text.
  policy.insert(end == std::string::npos ? policy.size() : end, add);
}

}  // namespace

std::string content_security_policy() {
  static const std::string policy = [] {
    auto context = app_context();
    return context ? context->config.content_security_policy : std::string();
  }();
  return policy;
}

KeyHashes perfect_hash_of(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // The upper and lower halves of one mixed word give two of the hashes; the third comes from
  // mixing that word again with the seed.
  std::uint64_t a = mix(h);
  std::uint64_t b = mix(a ^ seed);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::size_t perfect_hash_slot(const PerfectHash& phf, std::string_view key, std::size_t slots) {
  KeyHashes h = perfect_hash_of(key, phf.seed);
  auto [d1, d2] = phf.displacements[h.bucket_selector % phf.displacement_count];
  // The sum cannot wrap: with all four values at 2^32 - 1 it is exactly 2^64 - 1.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(h.f1) * d1 + d2 + h.f2) % slots);
}

const AssetFile* AssetTable::find(std::string_view key) const {
  // Both counts are divisors in perfect_hash_slot, so an empty table must stop here.
  if (d_.file_count == 0 || d_.file_hash.displacement_count == 0) return nullptr;
  const AssetFile& f = d_.files[perfect_hash_slot(d_.file_hash, key, d_.file_count)];
  // An unknown key also lands on some slot; only this comparison turns it away.
  return f.key == key ? &f : nullptr;
}

std::optional<std::span<const std::uint8_t>> AssetTable::stored(std::string_view key) const {
  const AssetFile* f = find(key);
  if (!f) return std::nullopt;
  return std::span<const std::uint8_t>(d_.blob + f->offset, f->stored_size);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetFile* f = find(key);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out(f->file_size);
  // Holds the buffer's capacity on entry and the number of bytes written on return, so a stream
  // shorter than file_size is refused like one that does not decode.
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(f->stored_size, d_.blob + f->offset, &decoded, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != out.size())
    return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::entries() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  for (std::size_t i = 0; i < d_.file_count; ++i)
    out.emplace_back(d_.files[i].key, std::span<const std::uint8_t>(d_.blob + d_.files[i].offset,
                                                                   d_.files[i].stored_size));
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view html_key) const {
  std::vector<std::string> out(d_.script_hashes, d_.script_hashes + d_.script_hash_count);
  if (d_.inline_count > 0 && d_.inline_hash.displacement_count > 0) {
    const auto& e = d_.inline_scripts[perfect_hash_slot(d_.inline_hash, html_key, d_.inline_count)];
    if (e.key == html_key) out.insert(out.end(), e.hashes, e.hashes + e.count);
  }
  return out;
}

Result<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Dropping one slash makes "/app/" and "/app" give the same candidates, and turns "/" into the
  // empty path that stands for "index.html".
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "/app" the keys are "/app", "/app.html", "/app/index.html" and "/index.html". The last
  // lets an unknown path still open the page, so the error is reached only when that entry cannot
  // be read either.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = table.get(key);
    if (!bytes) continue;
    AssetResponse r;
    r.content_type = content_type_of(key);
    // Body and policy must stay together, since the policy names the very nonces written into this
    // copy of the document.
    if (key.ends_with(".html")) {
      std::string doc(bytes->begin(), bytes->end());
      auto scripts = replace_nonces(doc, kScriptNoncePlaceholder);
      auto styles = replace_nonces(doc, kStyleNoncePlaceholder);
      for (auto& h : table.script_hashes(key)) scripts.push_back(std::move(h));
      std::string policy = content_security_policy();
      add_sources(policy, "script-src", scripts);
      add_sources(policy, "style-src", styles);
      r.content_security_policy = std::move(policy);
      r.body.assign(doc.begin(), doc.end());
      r.content_type += "; charset=utf-8";
    } else {
      r.body = std::move(*bytes);
    }
    return r;
  }
  return make_err("asset not found: " + path);
}

}  // namespace dorv::config
