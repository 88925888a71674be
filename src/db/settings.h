#pragma once

#include <array>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "platform/result.h"

// The user's sync switches in `user_settings` (created here on first use, outside the migrations).
namespace dorv::db {

// The seventeen switches, in their fixed order; each defaults to "1" (on).
inline constexpr std::array<std::string_view, 17> kSyncSettingKeys = {
    "sync.user_preferences",  "sync.contact_list",        "sync.notification_preferences",
    "sync.folder_label_structure", "sync.signatures",     "sync.draft_metadata",
    "sync.app_theme_layout",  "sync.snooze_schedules",    "sync.search_history",
    "sync.read_unread_status", "sync.star_flag_status",   "sync.archive_status",
    "sync.message_metadata",  "sync.attachment_metadata", "sync.read_receipts",
    "sync.usage_analytics",   "sync.crash_reports"};

// True when `key` is one of the seventeen, compared exactly.
bool is_sync_setting_key(std::string_view key);

// Creates user_settings when missing and inserts every missing switch as "1"; existing rows stay.
// Errors: "Failed to create user_settings table: {}"; "Failed to insert default setting: {}".
// Threads: the caller holds the DbState lock.
Result<void, std::string> ensure_user_settings(Connection& conn);

}  // namespace dorv::db
