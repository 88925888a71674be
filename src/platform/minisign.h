#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::platform {

// A minisign (Ed25519) public key: the 8-byte key identifier and the 32-byte key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // Accepts the text of a minisign public-key file (untrusted-comment line and key line), that text
  // in standard base64 (the form the compiled-in configuration carries), or the key line alone.
  // Error: "Invalid public key".
  static Result<MinisignPublicKey, std::string> parse(std::string_view text);
};

// A parsed minisign signature file:
//   untrusted comment: <free text>
//   base64(<2-byte algorithm "Ed" or "ED"> <8-byte key id> <64-byte signature>)
//   trusted comment: <text>
//   base64(<64-byte signature over the signature bytes followed by the trusted comment text>)
// "ED" signs the BLAKE2b-512 hash of the file (the default of minisign 0.11); "Ed" (legacy) signs
// the file itself.
struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // Accepts the file's text or that text in standard base64.
  // Errors: "Invalid signature", "Unsupported signature algorithm".
  static Result<MinisignSignature, std::string> parse(std::string_view text);
};

// Legacy signatures sign the file itself, so it is read whole; larger files are refused.
inline constexpr std::uintmax_t kMaxLegacySignedBytes = 512ull * 1024 * 1024;

// Verifies `file` against `signature` made with `key`: key identifiers must match, the file's
// signature must verify, and so must the global signature that binds the trusted comment.
// Errors: "Signature key id {} does not match the update key {}", "Signature verification failed",
// "Trusted comment signature verification failed", "Failed to read package: {}".
// Threads: any; reads the file in pieces for prehashed signatures.
Result<void, std::string> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               const std::filesystem::path& file);

}  // namespace dorv::platform
