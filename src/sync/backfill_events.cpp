/*
 * Packs the backfill counts of one account into a JSON object and hands it to the shell as a named
 * event; neither function keeps state or reports a failed emit.
 */
#include "sync/backfill_events.h"

#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace dorv::sync {

// The views are copied into strings, so the JSON object owns its text and does not depend on the
// caller's buffers.
void emit_backfill_progress(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t fetched, std::uint64_t estimated_total) {
  (void)shell.emit("sync:backfill-progress", {{"provider", std::string(provider)},
                                              {"email", std::string(email)},
                                              {"fetched", fetched},
                                              {"estimated_total", estimated_total}});
}

// `set_aside` travels beside `total_synced` as given; nothing is added or subtracted here.
void emit_backfill_complete(platform::Shell& shell, std::string_view provider, std::string_view email,
                            std::uint64_t total_synced, std::uint64_t set_aside) {
  (void)shell.emit("sync:backfill-complete", {{"provider", std::string(provider)},
                                              {"email", std::string(email)},
                                              {"total_synced", total_synced},
                                              {"set_aside", set_aside}});
}

}  // namespace dorv::sync
