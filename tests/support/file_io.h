#pragma once

#include <filesystem>
#include <string>

namespace dorv::testing {

// The whole content of a file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `data` as the whole content of `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace dorv::testing
