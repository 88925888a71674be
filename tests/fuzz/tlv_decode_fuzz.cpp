// libFuzzer target for the TLV reader: decoding never crashes or reads out of bounds, and whatever
// decodes encodes back to exactly the same bytes. Build and run with scripts/fuzz-tlv.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "split/crypto_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorv::split;
  const ByteView input(data, size);
  auto fields = tlv_decode(input);
  if (fields.ok()) {
    const Bytes again = tlv_encode(*fields);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
