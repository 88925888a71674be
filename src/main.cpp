#include <cstdio>
#include <memory>
#include <string_view>

#include "headless.h"
#include "lib.h"

// Entry point: the program's start-up lives in the library (lib.h). `--headless` runs the loopback
// server and the services without a window.
int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") headless = true;
  if (headless) return dorv::run([] { return std::make_unique<dorv::HeadlessHost>(); });
  std::fputs("Dorv: the desktop window is not available yet; start with --headless to run the loopback server "
             "and the services without a window.\n",
             stderr);
  return 2;
}
