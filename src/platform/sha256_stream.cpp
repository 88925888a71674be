/*
 * Hashes data piece by piece through one OpenSSL digest context and compares digests written as
 * hexadecimal text. The constructor prepares the context, update() feeds it and finish_hex()
 * closes the calculation, after which the object takes no more data.
 */
#include "platform/sha256_stream.h"

#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>

namespace dorv::platform {

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Also runs when the Sha256Stream constructor throws, since impl_ is already built then; freeing
  // a null context does nothing.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");  // the crypto library itself is broken
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
  EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

bool sha256_hex_equal(std::string_view expected, std::string_view actual_hex) {
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.front()))) expected.remove_prefix(1);
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back()))) expected.remove_suffix(1);
  // The loop below indexes both texts up to 63, so this check must come first.
  if (expected.size() != 64 || actual_hex.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    if (std::tolower(static_cast<unsigned char>(expected[i])) != std::tolower(static_cast<unsigned char>(actual_hex[i])))
      return false;
  }
  return true;
}

}  // namespace dorv::platform
