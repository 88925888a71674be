#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dorv::db {

// One schema version: its number and its statement texts, each a batch of one or more statements run
// as a whole. The texts are a stored format: every database records the SHA-256 of a version's texts,
// so a released text must never change (not even a blank or a comment); a change is a new version.
struct Migration {
  std::uint32_t version;
  std::span<const std::string_view> texts;
};

// Versions 1 to 6, in order. Version 1 has nine texts, the others one each.
std::span<const Migration> migration_table();

// The statement that creates the key/value table (version 5's whole text); the set-up step runs it too.
extern const std::string_view kCreateSyncKvTable;

// Indexes the queries need beyond the versioned schema; created on every open, never recorded as a
// schema version (they change no table and no stored format).
extern const std::string_view kCreateQueryIndexes;

}  // namespace dorv::db
