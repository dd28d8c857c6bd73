// deserialize_device_file on arbitrary bytes; a record that reads back must
// survive being written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "mlsdevice/src/lib/device_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = mlsdevice::deserialize_device_file({data, size});
  if (!file) return 0;
  const std::string text = mlsdevice::device_file_to_json(*file);
  auto again = mlsdevice::deserialize_device_file(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!again || again->identity != file->identity ||
      again->public_key != file->public_key) {
    std::abort();
  }
  (void)mlsdevice::decode_public_key_hex(file->public_key);
  return 0;
}
