#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dorv::log {
namespace {

// Placeholder filter until the full DORV_LOG parser lands: errors only, to stderr.
std::mutex g_mu;

}  // namespace

void init_from_env() {}
void set_filter(std::string_view) {}
bool enabled(Level level, std::string_view) { return level == Level::Error; }

void write(Level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mu);
  std::fprintf(stderr, "ERROR %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

}  // namespace dorv::log
