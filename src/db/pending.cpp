/*
 * Converts stored JSON lists to values, edits address lists in memory and turns them back into
 * text. Parsing fills a list, merging and removal change it in place, and the writer serialises
 * it. Merging and removal compare the same lower-case form, so an entry that merging counts as
 * known is also one that removal finds.
 */
#include "db/pending.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/json_reader.h"

namespace dorv::db {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool same_address(std::string_view a, std::string_view b) {
  return a == b || unicode_lower(a) == unicode_lower(b);
}

std::vector<std::string> parse_pending_list(std::string_view text) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> list;
  for (const auto& element : *parsed) {
    // One element that is not a string discards the whole list, including the strings already
    // read.
    if (!element.is_string()) return {};
    list.push_back(element.get<std::string>());
  }
  return list;
}

std::string pending_list_json(const std::vector<std::string>& list) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  return nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parse_channel_list(std::string_view text) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return nlohmann::json::array();
  return std::move(parsed).value();
}

void merge_pending(std::vector<std::string>& list, const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    const std::string lower = unicode_lower(address);
    // The search covers the growing list, so two spellings within `addresses` add only the first.
    const bool known = std::any_of(list.begin(), list.end(),
                                   [&](const std::string& entry) { return unicode_lower(entry) == lower; });
    if (!known) list.push_back(address);
  }
}

void remove_pending(std::vector<std::string>& list, std::string_view address) {
  const std::string lower = unicode_lower(address);
  std::erase_if(list, [&](const std::string& entry) { return unicode_lower(entry) == lower; });
}

}  // namespace dorv::db
