#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace dorv::commands {

// A command body's outcome: a JSON result or the error text the page sees. Results are ordered_json so
// records keep their declared member order; a generic map built as nlohmann::json (sorted keys) converts
// to it with its keys still sorted.
using CommandResult = Result<nlohmann::ordered_json, std::string>;

// JSON text a command wrote itself rather than building JSON values (the inbox page: building its fifty
// rows as values and freeing them cost more than reading them). It is exactly the text the bridge would
// write for the same value, and reaches the page as it stands.
struct JsonText {
  std::string text;
};
// The outcome of a command that writes its JSON text itself.
using TextResult = Result<JsonText, std::string>;

// What one call answers: a JSON value or JSON text, or the error text the page sees.
class Reply : public Result<std::variant<nlohmann::ordered_json, JsonText>, std::string> {
 public:
  using Answer = std::variant<nlohmann::ordered_json, JsonText>;
  using Result::Result;
  Reply(nlohmann::ordered_json value) : Result(Answer(std::move(value))) {}  // NOLINT: implicit by design
  Reply(JsonText text) : Result(Answer(std::move(text))) {}  // NOLINT
  Reply(CommandResult r)  // NOLINT
      : Result(r ? Result(Answer(std::move(r).value())) : Result(make_err(std::move(r).error()))) {}
  Reply(TextResult r)  // NOLINT
      : Result(r ? Result(Answer(std::move(r).value())) : Result(make_err(std::move(r).error()))) {}

  // The answer as a JSON value (JSON text parsed), for callers that look into it.
  CommandResult to_value() && {
    if (!ok()) return make_err(std::move(*this).error());
    if (auto* text = std::get_if<JsonText>(&value())) return nlohmann::ordered_json::parse(text->text);
    return std::get<nlohmann::ordered_json>(std::move(*this).value());
  }
};

// What the shell hands to handle_invoke for one call of the page.
struct Invocation {
  std::string command;
  // The argument payload: a JSON value (the page always sends an object) or a raw byte body.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  // Answers the page exactly once: a JSON value or text, or a rejection whose value is a JSON string.
  std::function<void(Reply)> resolve;
};

}  // namespace dorv::commands
