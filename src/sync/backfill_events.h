#pragma once

#include <cstdint>
#include <string_view>

namespace dorv::platform {
class Shell;
}

namespace dorv::sync {

// "sync:backfill-progress" {provider, email, fetched, estimated_total} and
// "sync:backfill-complete" {provider, email, total_synced, set_aside}, to every window of the page;
// `set_aside` counts the account's messages that could not be imported and wait for their retries.
// A failure to emit is ignored by every caller, so these answer nothing.
void emit_backfill_progress(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t fetched, std::uint64_t estimated_total);
void emit_backfill_complete(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t total_synced, std::uint64_t set_aside);

}  // namespace dorv::sync
