#pragma once

#include <filesystem>
#include <optional>

namespace dorv::platform {

// The folder of the running executable (from /proc/self/exe, links resolved); empty when unknown.
std::filesystem::path executable_dir();

// The one rule both hosts (the window and --headless) use to find the folder that holds the page's
// `dist`, tried in this order:
//   1. beside the executable:      {exe dir}/dist
//   2. the development layout:     {exe dir}/../apps/win/dist  (the program in the build folder)
//   3. the installed layout:       {exe dir}/../share/dorv/dist (bin/dorv of an install or a release)
// Answers the folder holding `dist`, or nullopt when none does (the caller then falls back to a
// relative `dist`).
std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& executable_dir);

}  // namespace dorv::platform
