/*
 * Copies the text byte by byte, replacing three markup characters; existing entities are escaped
 * again, so "&lt;" becomes "&amp;lt;".
 */
#include "platform/markup.h"

namespace dorv::platform {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace dorv::platform
