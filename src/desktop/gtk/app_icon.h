#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <vector>

// The product emblem (a green rounded square with a white envelope), drawn in code so every size is
// sharp and no image file has to travel with the program. Its icon name is the application id.
namespace dorv::desktop::gtk {

inline constexpr const char* kAppIconName = "io.dorv.desktop";

// The hicolor sizes the program installs (pixels, square).
inline const std::vector<int> kAppIconSizes = {16, 24, 32, 48, 64, 128, 256};

// A new pixbuf of `size` x `size` pixels; the caller owns it (g_object_unref).
GdkPixbuf* draw_app_icon(int size);

// Writes `{theme_dir}/{N}x{N}/apps/io.dorv.desktop.png` for every size of kAppIconSizes, where
// `theme_dir` is a hicolor folder ({data dir}/icons/hicolor). Answers false when one could not be written.
bool write_hicolor_icons(const std::filesystem::path& theme_dir);

}  // namespace dorv::desktop::gtk
