/*
 * Wraps OpenSSL's one-shot functions so that they take spans, and turns a reported failure into an
 * exception instead of a status. The care lies at the edges: sizes are checked before they are
 * narrowed to int, and where a null pointer from an empty span would matter, it is replaced by a
 * valid one or the call is skipped.
 */
#include "platform/crypto.h"

#include <cassert>
#include <limits>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace dorv::platform {
namespace {

// OpenSSL fails these one-shot operations only when it cannot allocate; nothing sensible can follow.
[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(what); }

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // OpenSSL reports how many bytes it wrote; anything but 32 would not be a whole digest, so it
  // counts as a failure.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
    openssl_failed("SHA-256 failed");
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC takes the key length as an int, so a larger size would be narrowed to a wrong or negative
  // length.
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) openssl_failed("HMAC key too long");
  // A null key pointer makes OpenSSL reuse a previous key; an empty key needs a valid pointer.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* key_ptr = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) ==
          nullptr ||
      len != out.size())
    openssl_failed("HMAC-SHA-256 failed");
  return out;
}

std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                             std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                             std::size_t length) {
  assert(iterations >= 1);
  constexpr auto kIntMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // Checked before the output is allocated and before the casts below: all four values reach
  // OpenSSL as int.
  if (password.size() > kIntMax || salt.size() > kIntMax || length > kIntMax ||
      iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    openssl_failed("PBKDF2 argument out of range");
  std::vector<std::uint8_t> out(length);
  static const std::uint8_t kEmpty = 0;
  if (PKCS5_PBKDF2_HMAC(password.empty() ? reinterpret_cast<const char*>(&kEmpty)
                                         : reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1)
    openssl_failed("PBKDF2 failed");
  return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Empty spans are equal by definition and may hold null pointers, so they never reach the
  // comparison.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secure_wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace dorv::platform
