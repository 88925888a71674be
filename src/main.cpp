#include <cstdio>

// Entry point: the program's start-up lives in the library; see lib.h.
int main() {
  std::puts("Dorv: the desktop window is not available yet; this build holds the native core only.");
  return 0;
}
