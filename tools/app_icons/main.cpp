// Build-time generator of the program's hicolor icons: `dorv-app-icons OUT` writes
// OUT/hicolor/{N}x{N}/apps/io.dorv.desktop.png for every installed size, drawn by the same code as the
// window's icon.

#include <cstdio>
#include <filesystem>

#include "desktop/gtk/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dorv-app-icons OUTPUT_DIR\n");
    return 2;
  }
  if (!dorv::desktop::gtk::write_hicolor_icons(std::filesystem::path(argv[1]) / "hicolor")) {
    std::fprintf(stderr, "dorv-app-icons: could not write the icons into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
