/*
 * Checks an event's name, then hands the event to the page first and to native listeners second.
 */
#include "platform/shell.h"

namespace dorv::platform {

Result<void, std::string> Shell::emit(std::string_view name, const nlohmann::json& payload) {
  if (!is_valid_event_name(name)) return make_err("invalid event name: " + std::string(name));
  deliver_to_page(name, payload);
  events_.dispatch(name, payload, EventOrigin::Native);
  return {};
}

}  // namespace dorv::platform
