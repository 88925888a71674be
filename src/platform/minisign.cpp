/*
 * Parses minisign public keys and signatures and checks a file against them with libsodium. Both
 * parsers accept the minisign file text or a base64 wrapping of it, split it into lines and copy
 * fixed-offset fields out of the decoded bytes. Verification takes the two parsed values, compares
 * their key ids, checks the file's signature (over a hash or over the whole contents), and last
 * checks a second signature that covers the comment. Failures come back as error texts.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace dorv::platform {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Includes the space, because whatever follows this prefix is the exact comment text that was
// signed.
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init() returns 1 when the library was already initialised, so only a negative result is a
// failure. The static runs it once and keeps the answer.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  // Decoded data is shorter than its base64 text, so the input length is enough room; resize()
  // cuts it down afterwards.
  std::vector<std::uint8_t> out(text.size());
  size_t length = 0;
  const char* end = nullptr;
  // Line breaks inside the text are skipped. Because `end` is passed, decoding stops at the first
  // foreign character without reporting an error, so only `end` reaching the end of the text
  // proves that all of it was read.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The text as a minisign file: as given when it already is one, else decoded from base64.
std::optional<std::string> as_file_text(std::string_view text) {
  text = trim(text);
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  // A bare key line is valid base64 too, but its bytes do not begin with the comment prefix, so it
  // yields nullopt and the key parser can treat it as a plain key.
  if (trim(inner).substr(0, kUntrusted.size()) != kUntrusted) return std::nullopt;
  return std::string(trim(inner));
}

// The views point into `text`, which must outlive them. At most 8 lines are split off; the parsers
// use no more than the first four.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 8) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<size_t>(i)]);  // minisign prints it little-endian
  return out;
}

}  // namespace

Result<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view text) {
  const std::string invalid = "Invalid public key";
  if (!sodium_ready()) return make_err(invalid);
  std::string key_line;
  // Either a whole key file, with the key on its second line, or the key line alone.
  if (auto file = as_file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return make_err(invalid);
    key_line = std::string(lines[1]);
  } else {
    key_line = std::string(trim(text));
  }
  auto raw = base64_decode(key_line);
  // 42 bytes: a 2-byte algorithm mark, an 8-byte key id and a 32-byte Ed25519 key. The exact size
  // check is what keeps the copies below in bounds.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return make_err(invalid);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature, std::string> MinisignSignature::parse(std::string_view text) {
  const std::string invalid = "Invalid signature";
  if (!sodium_ready()) return make_err(invalid);
  auto file = as_file_text(text);
  if (!file) return make_err(invalid);
  auto lines = lines_of(*file);
  // Expected order: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted) return make_err(invalid);
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm mark, 8 of key id and 64 of signature; the global signature is 64
  // bare bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return make_err(invalid);
  MinisignSignature out;
  // "ED" means that the file's hash was signed, "Ed" the file's bytes themselves; verification
  // takes a different path for each.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    out.prehashed = false;
  else
    return make_err(std::string("Unsupported signature algorithm"));
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<void, std::string> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               const std::filesystem::path& file) {
  if (!sodium_ready()) return make_err(std::string("Signature verification failed"));
  // The id only selects a key and proves nothing by itself; comparing it early gives a clearer
  // error than a failed signature.
  if (signature.key_id != key.key_id)
    return make_err(fmt::format("Signature key id {} does not match the update key {}",
                                key_id_hex(signature.key_id), key_id_hex(key.key_id)));

  std::ifstream in(file, std::ios::binary);
  if (!in) return make_err("Failed to read package: " + std::string(std::strerror(errno)));
  bool verified = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(256 * 1024);
    // The last read usually comes up short and sets the fail bit, yet gcount() still counts its
    // bytes. A 300 KiB file gives 262144 bytes, then 45056, and both are hashed before the loop
    // ends.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; bad() singles out a real read error, which
    // would otherwise leave a hash of partial data.
    if (in.bad()) return make_err(std::string("Failed to read package: read error"));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return make_err("Failed to read package: " + ec.message());
    // This form needs the whole file in memory, so the size is checked before loading it.
    if (size > kMaxLegacySignedBytes) return make_err(std::string("Failed to read package: too large for a legacy signature"));
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return make_err(std::string("Failed to read package: read error"));
    verified = crypto_sign_verify_detached(signature.signature.data(),
                                           reinterpret_cast<const unsigned char*>(whole.data()), whole.size(),
                                           key.key.data()) == 0;
  }
  if (!verified) return make_err(std::string("Signature verification failed"));

  // The global signature covers the 64 signature bytes followed by the comment. Without this check
  // the comment could be altered while the file's own signature still verified.
  std::string bound(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  bound += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(),
                                  key.key.data()) != 0)
    return make_err(std::string("Trusted comment signature verification failed"));
  return {};
}

}  // namespace dorv::platform
