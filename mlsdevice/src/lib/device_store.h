// The provider of one device: the cipher suite with its own seeded random
// generator, and the MLS storage on a fresh connection to mls.sqlite.
#ifndef QUV_MLSDEVICE_SRC_LIB_DEVICE_STORE_H_
#define QUV_MLSDEVICE_SRC_LIB_DEVICE_STORE_H_

#include <expected>
#include <string>

#include "mls/crypto/cipher_suite.h"
#include "mls/storage/store.h"

namespace mlsdevice {

struct Provider {
  mls::CipherSuite crypto;
  mls::storage::Store storage;
};

// A cryptographic generator seeded with 32 bytes of the operating system's
// randomness (a ChaCha20 key stream). A failing OS source aborts the
// process.
mls::RandomSource seeded_random();

// Fills `out` from the operating system's random source; aborts on failure.
void os_random(std::span<std::uint8_t> out);

// Opens mls.sqlite at `path`: creates the parent directory (0700) and the
// file (0600) when missing, opens it with the store's flags, migrates it and
// seeds the generator. Errors: the platform's text, the database's text (for
// a file that cannot be opened, followed by ": " and the path) or the
// migration runner's text; no connection stays open on failure.
[[nodiscard]] std::expected<Provider, std::string> open_device_store(
    const std::string& path);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_LIB_DEVICE_STORE_H_
