// The SignatureKeyBlob reader on arbitrary bytes; a blob that reads must be
// written back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mlsdevice/src/keystore/signature_key_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto blob = mlsdevice::read_signature_blob({data, size});
  if (!blob) return 0;
  auto written = mlsdevice::write_signature_blob(
      blob->provider_version, blob->public_key, blob->signature_key);
  if (!written || *written != std::vector<uint8_t>(data, data + size)) {
    std::abort();
  }
  return 0;
}
