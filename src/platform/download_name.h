#pragma once

#include <string>
#include <string_view>

namespace dorv::platform {

// The file name offered in the save dialog for a download the page started. The page (or a mail) chooses
// the suggested name, so it is reduced to a plain name before anyone sees it: only the part after the last
// "/" or "\", without control characters, the characters Windows and file managers reserve (< > : " | ? *),
// invalid UTF-8 (each bad byte becomes "_"), leading or trailing blanks and dots (so never "." or ".."),
// at most kMaxDownloadNameBytes bytes with the extension kept where it fits. "download" when nothing is left.
// The result is never used as a path: the user picks the folder in the dialog.
std::string clean_download_name(std::string_view suggested);

inline constexpr std::size_t kMaxDownloadNameBytes = 200;

}  // namespace dorv::platform
