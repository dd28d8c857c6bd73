// Decodes one bare KeyPackage; a key package that decodes must re-encode to
// exactly the bytes it was read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mls/messages/key_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mls::ByteSpan input(data, size);
  auto decoded = mls::decode_front<mls::KeyPackage>(input);
  if (!decoded) return 0;
  const mls::Bytes again = mls::encode(decoded->first);
  const mls::ByteSpan consumed = input.first(decoded->second);
  if (!std::equal(again.begin(), again.end(), consumed.begin(), consumed.end()))
    std::abort();
  return 0;
}
