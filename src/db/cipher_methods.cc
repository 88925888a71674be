// The OpenSSL algorithms SQLCipher encrypts and authenticates pages with, looked up once (built into the
// sqlcipher library, not dorv_core).
//
// SQLCipher named AES-256-CBC and HMAC for every page it encrypted or read, and OpenSSL 3 looks a name up
// in its provider tables on each such call (string compares, locks, reference counts): about a quarter
// of the page's MAC and a tenth of its cipher work. The objects fetched here are only the algorithms'
// method tables, the same ones each call would find; no key or state of a page is kept in them.
#include <openssl/evp.h>

extern "C" const EVP_CIPHER* dorv_aes_256_cbc(void) {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);  // kept for the process
  return cipher != nullptr ? cipher : EVP_aes_256_cbc();
}

// A reference of its own for the caller, who frees it (EVP_MAC_free) as it freed a fetched one.
extern "C" EVP_MAC* dorv_hmac_method(void) {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process
  if (mac == nullptr || EVP_MAC_up_ref(mac) != 1) return EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
