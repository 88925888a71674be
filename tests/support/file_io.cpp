/*
 * Byte-exact reading and writing of whole files for tests: both streams are binary, so line
 * endings and NUL bytes pass through unchanged.
 */
#include "support/file_io.h"

#include <fstream>
#include <iterator>

namespace dorv::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const std::string& data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace dorv::testing
