#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A strict JSON reader that walks the text once and hands each value straight to the record being
// filled, for the provider answers read once per message (a general DOM parse built a tree of every
// answer first and was a large share of an import's CPU). It refuses what parse_json_strict refuses:
// any syntax error or trailing text ("invalid JSON at byte {n}: {what}"), invalid UTF-8 or an unpaired
// surrogate in a string, a member given twice in one object ("duplicate member `{key}`", at every
// depth, skipped values included), nesting deeper than 128 levels ("JSON nested deeper than 128
// levels"). A value of the wrong type reads as "invalid type: {found}, expected {expected}". Texts never
// quote the content of a string. The first failure ends the walk: every call answers false after it.
// Threads: one reader per thread; it borrows the text.
namespace dorv::sync {

class JsonPull {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit JsonPull(std::string_view text);

  // An object: calls on_member(key) for each member with the reader placed on its value; on_member
  // must read or skip that value and answer whether that worked. `record` names what was expected in
  // the type error of another value.
  template <class OnMember>
  bool object(std::string_view record, OnMember on_member);
  // An array: calls on_element() for each element with the reader placed on it.
  template <class OnElement>
  bool array(std::string_view expected, OnElement on_element);

  // Typed values. The optional forms read null as none.
  bool string(std::string& out);
  bool optional_string(std::optional<std::string>& out);
  bool optional_u64(std::optional<std::uint64_t>& out);
  // True (and consumed) when the value here is null.
  bool null_here();
  // Any value, checked as strictly as one that is read.
  bool skip_value();
  // Only white space is left.
  bool end();

  bool fail(std::string text);
  const std::string& error() const { return error_; }

 private:
  char peek();  // the next byte after white space; '\0' at the end
  bool enter();
  bool begin_members(std::vector<std::string>*& seen);
  bool member_key(std::vector<std::string>& seen, std::string& key);
  bool after_member(bool& more);
  bool begin_elements(std::string_view expected, bool& empty);
  bool after_element(bool& more);
  bool syntax(std::string_view what);
  bool type_error(std::string_view expected);
  bool number_token(std::string_view& token, bool& integer);
  bool literal(std::string_view word);
  bool hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::string error_;
  std::string key_;                              // scratch for member names
  std::vector<std::vector<std::string>> seen_;  // member names of each open object, by depth
};

template <class OnMember>
bool JsonPull::object(std::string_view record, OnMember on_member) {
  if (failed_) return false;
  if (peek() != '{') return type_error(record);
  std::vector<std::string>* seen = nullptr;
  if (!begin_members(seen)) return false;
  bool more = peek() != '}';
  if (!more) ++at_;
  while (more) {
    if (!member_key(*seen, key_)) return false;
    const std::string key = key_;
    if (!on_member(std::string_view(key)) || failed_) return false;
    if (!after_member(more)) return false;
    seen = &seen_[depth_ - 1];  // the pool may have grown under a nested object
  }
  --depth_;
  return true;
}

template <class OnElement>
bool JsonPull::array(std::string_view expected, OnElement on_element) {
  if (failed_) return false;
  bool empty = false;
  if (!begin_elements(expected, empty)) return false;
  bool more = !empty;
  while (more) {
    if (!on_element() || failed_) return false;
    if (!after_element(more)) return false;
  }
  --depth_;
  return true;
}

}  // namespace dorv::sync
