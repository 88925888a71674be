/*
 * Adapts the split library to command answers: each command hands its arguments to one library
 * function, then wraps the result as JSON or passes the library's error on. Nothing is stored
 * between calls, so the caller must keep the shares, the key and the signature that a split
 * answers and hand them back for a reconstruction.
 */
#include "commands/crypto.h"

namespace dorv::commands {

namespace {
using nlohmann::ordered_json;
using split::Bytes;
using split::ByteView;

ordered_json bytes_json(ByteView bytes) { return ordered_json(Bytes(bytes.begin(), bytes.end())); }
}  // namespace

CommandResult split_message(std::vector<std::uint8_t> plaintext, std::uint8_t n, std::uint8_t k) {
  auto split = split::split_message(plaintext, std::uint32_t{n}, std::uint32_t{k}, split::system_random_source());
  if (!split) return make_err(std::move(split).error());
  ordered_json out;
  out["shares"] = split->shares;
  out["hmac_key"] = split->hmac_key;
  out["hmac_signature"] = split->hmac_signature;
  return out;
}

CommandResult reconstruct_message(std::vector<std::vector<std::uint8_t>> shares, std::vector<std::uint32_t> indices,
                                  std::uint8_t n, std::uint8_t k, std::vector<std::uint8_t> hmac_key,
                                  std::vector<std::uint8_t> hmac_signature) {
  auto message = split::reconstruct_shares(shares, indices, n, k, hmac_key, hmac_signature);
  if (!message) return make_err(std::move(message).error());
  return bytes_json(*message);
}

CommandResult compute_hmac(std::vector<std::uint8_t> data, std::vector<std::uint8_t> key) {
  // The library takes the key first, while the command takes the data first. Both are byte
  // vectors, so swapping them would still compile and give a different tag.
  return bytes_json(split::hmac_sha256(key, data));
}

CommandResult verify_hmac(std::vector<std::uint8_t> data, std::vector<std::uint8_t> key,
                          std::vector<std::uint8_t> expected) {
  // A mismatch is the answer false, not an error.
  return ordered_json(split::verify_hmac_sha256(key, data, expected));
}

CommandResult tlv_encode(std::vector<TlvField> fields) { return bytes_json(split::tlv_encode(fields)); }

CommandResult tlv_decode(std::vector<std::uint8_t> data) {
  auto fields = split::tlv_decode(data);
  if (!fields) return make_err(std::move(fields).error());
  // Starting from an array makes an empty field list answer [] and not null.
  auto out = ordered_json::array();
  for (const auto& f : *fields) {
    ordered_json o;
    o["field_type"] = f.field_type;
    o["value"] = f.value;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace dorv::commands
