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

// What the shell hands to handle_invoke for one call of the page.
struct Invocation {
  std::string command;
  // The argument payload: a JSON value (the page always sends an object) or a raw byte body.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  // Answers the page exactly once: a JSON result, or a rejection whose value is a JSON string.
  std::function<void(Result<nlohmann::ordered_json, std::string>)> resolve;
};

// A command body's outcome: a JSON result or the error text the page sees. Results are ordered_json so
// records keep their declared member order; a generic map built as nlohmann::json (sorted keys) converts
// to it with its keys still sorted.
using CommandResult = Result<nlohmann::ordered_json, std::string>;

}  // namespace dorv::commands
