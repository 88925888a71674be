/*
 * Runs the `minisign` program through the shell, and picks apart or rebuilds text such as its
 * files with line and base64 helpers.
 */
#include "support/minisign_cli.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace dorv::testing {
namespace {

// The tool's output is discarded, so the failure carries the command line instead. ADD_FAILURE is
// not fatal: the caller goes on, perhaps without the files it asked for.
void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "failed: " << cmd;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A final line feed opens no extra line: "a\nb\n" and "a\nb" both give {a, b}, and empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void minisign_keypair(const std::filesystem::path& dir, const std::string& name) {
  // -W makes the key without a password, so the tool has nothing to prompt for.
  run("minisign -G -W -p " + quoted(dir / (name + ".pub")) + " -s " + quoted(dir / (name + ".key")));
}

void minisign_sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                   const std::filesystem::path& signature, const std::string& trusted_comment, bool legacy) {
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(secret_key) + " -m " + quoted(file) +
      " -x " + quoted(signature) + " -t '" + trusted_comment + "'");
}

std::string base64_encode(const std::string& bytes) {
  if (sodium_init() < 0) return {};  // idempotent
  // The length macro counts the terminating NUL that sodium writes: 3 bytes need 4 characters plus
  // 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode(const std::string& text) {
  if (sodium_init() < 0) return {};
  // Decoding never yields more bytes than there are characters (4 give at most 3), so the text's
  // size is enough until the real length is known.
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(length);
  return out;
}

std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  auto lines = split_lines(text);
  // An index past the last line throws std::out_of_range.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, std::size_t index) { return split_lines(text).at(index); }

}  // namespace dorv::testing
