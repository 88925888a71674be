#pragma once

#include <cstdint>
#include <vector>

#include "split/crypto_core.h"
#include "commands/invocation.h"

// The split-channel operations offered to the page. Pure functions of their arguments; run on the
// command thread.
namespace dorv::commands {

// One TLV record as the page sends and receives it: {"field_type": 0..255, "value": [bytes]}, or as an
// argument also the array [field_type, value]. Defined with the share format (split/crypto_core.h).
using split::TlvField;

// Answers SplitMessageResult.
CommandResult split_message(std::vector<std::uint8_t> plaintext, std::uint8_t n, std::uint8_t k);
// Answers the message as a byte string.
CommandResult reconstruct_message(std::vector<std::vector<std::uint8_t>> shares, std::vector<std::uint32_t> indices,
                                  std::uint8_t n, std::uint8_t k, std::vector<std::uint8_t> hmac_key,
                                  std::vector<std::uint8_t> hmac_signature);
// Answers the 32-byte tag as a byte string.
CommandResult compute_hmac(std::vector<std::uint8_t> data, std::vector<std::uint8_t> key);
// Answers a boolean.
CommandResult verify_hmac(std::vector<std::uint8_t> data, std::vector<std::uint8_t> key,
                          std::vector<std::uint8_t> expected);
// Answers the TLV wire form as a byte string.
CommandResult tlv_encode(std::vector<TlvField> fields);
// Answers an array of TlvField.
CommandResult tlv_decode(std::vector<std::uint8_t> data);

}  // namespace dorv::commands
