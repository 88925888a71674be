// libFuzzer target: html_to_text must never crash, hang or read out of bounds, whatever the bytes; its
// output keeps the promised shape (no control white space, no blank at either end, no double blank) and
// equals a plain two-pass transcription of its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/html_to_text_reference.h"
#include "sync/mime_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = dorv::sync::html_to_text(input);
  if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) std::abort();
  if (out.find("  ") != std::string::npos) std::abort();
  for (char c : out)
    if (c == '\n' || c == '\r' || c == '\t') std::abort();
  if (!dorv::sync::is_valid_utf8(out)) std::abort();
  if (out != dorv::testing::reference_html_to_text(input)) std::abort();
  // The base64url decoder shares the input: it must refuse or decode without faults.
  (void)dorv::sync::base64url_decode(input);
  return 0;
}
