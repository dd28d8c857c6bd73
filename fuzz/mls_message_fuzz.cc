// Decodes one MLSMessage of any wire format; a message that decodes must
// re-encode to exactly the bytes it was read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mls/framing/mls_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mls::ByteSpan input(data, size);
  auto decoded = mls::decode_front<mls::MlsMessage>(input);
  if (!decoded) return 0;
  mls::Bytes again = mls::encode(decoded->first);
  mls::ByteSpan consumed = input.first(decoded->second);
  if (again.size() != consumed.size() ||
      !std::equal(again.begin(), again.end(), consumed.begin()))
    std::abort();
  return 0;
}
