#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON lists kept in a contact row: its pending addresses and its channels.
namespace dorv::db {

// The full Unicode lower-case mapping of a UTF-8 text (ICU, root locale), with no trimming.
std::string unicode_lower(std::string_view text);

// Two addresses are the same when their full lower-case forms are equal byte for byte.
bool same_address(std::string_view a, std::string_view b);

// A pending list as stored: a JSON array of strings. Anything else reads as an empty list.
std::vector<std::string> parse_pending_list(std::string_view text);
// The compact JSON of a pending list.
std::string pending_list_json(const std::vector<std::string>& list);

// A channel list as stored: a JSON array of any values. Anything else reads as an empty list.
nlohmann::json parse_channel_list(std::string_view text);

// Appends each address not already in `list` (ignoring case as same_address does), keeping the form
// first stored; entries already in the list stay as they are.
void merge_pending(std::vector<std::string>& list, const std::vector<std::string>& addresses);
// Removes every entry that is the same address as `address`.
void remove_pending(std::vector<std::string>& list, std::string_view address);

}  // namespace dorv::db
