#pragma once

#include <cstdint>
#include <string_view>

namespace dorv::platform {
class Shell;
}

namespace dorv::sync {

// "sync:backfill-progress" {provider, email, fetched, estimated_total} and
// "sync:backfill-complete" {provider, email, total_synced}, to every window of the page.
// A failure to emit is ignored by every caller, so these answer nothing.
void emit_backfill_progress(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t fetched, std::uint64_t estimated_total);
void emit_backfill_complete(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t total_synced);

}  // namespace dorv::sync
