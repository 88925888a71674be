#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace dorv::testing {

// Key pairs and signatures made by the real `minisign` command-line tool, for tests of the updater.
// Each function fails the running test (gtest ADD_FAILURE) when the tool does.

// Writes `{dir}/{name}.pub` and `{dir}/{name}.key` (an unencrypted key pair).
void minisign_keypair(const std::filesystem::path& dir, const std::string& name);
// Signs `file` with `secret_key` into `signature`: prehashed ("ED") by default, legacy ("Ed") when asked.
void minisign_sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                   const std::filesystem::path& signature, const std::string& trusted_comment, bool legacy = false);

// Standard base64 of bytes, and back (empty on malformed input).
std::string base64_encode(const std::string& bytes);
std::string base64_decode(const std::string& text);
// The text with its line `index` (0-based) replaced; every line ends with a line feed.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line);
// Line `index` of the text, without its line feed.
std::string line_of(const std::string& text, std::size_t index);

}  // namespace dorv::testing
