#pragma once

#include <string>
#include <string_view>

namespace dorv::platform {

// `text` with "&", "<" and ">" written as entities: desktop notification servers read a
// notification's body as markup, so every text shown there (ours and the page's) passes here.
std::string escape_markup(std::string_view text);

}  // namespace dorv::platform
