/*
 * Turns the report of the local wipe into a JSON answer with no error branch, so leftovers reach
 * the caller as data.
 */
#include "commands/forget.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "services/forget_local.h"

namespace dorv::commands {

CommandResult forget_local_data(platform::Shell& app) {
  services::ForgetReport report = services::forget_local_data(app, platform::data_dir_or_current());
  nlohmann::ordered_json answer;
  answer["complete"] = report.complete();
  answer["left"] = report.left;
  return answer;
}

}  // namespace dorv::commands
