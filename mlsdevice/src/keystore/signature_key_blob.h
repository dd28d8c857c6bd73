// SignatureKeyBlob: the binary record in which the device's signature key
// row leaves and re-enters mls.sqlite. Big-endian throughout:
//
//   offset   size  field
//   0        8     magic "QUVKSIG1"
//   8        2     format, always 1
//   10       2     provider_version of the row
//   12       4     L, length of public_key (1..65536)
//   16       L     public_key column bytes
//   16+L     4     N, length of signature_key (1..65536)
//   20+L     N     signature_key column bytes
//
// The column bytes are copied, never decoded. Nothing follows.
#ifndef QUV_MLSDEVICE_SRC_KEYSTORE_SIGNATURE_KEY_BLOB_H_
#define QUV_MLSDEVICE_SRC_KEYSTORE_SIGNATURE_KEY_BLOB_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mls/codec/secret.h"

namespace mlsdevice {

inline constexpr std::string_view kSignatureBlobMagic = "QUVKSIG1";
inline constexpr std::uint16_t kSignatureBlobFormat = 1;
inline constexpr std::size_t kSignatureBlobMaxField = 65536;
inline constexpr std::size_t kSignatureBlobHeader = 20;  // without L and N

// The three columns of a signature key row. The signature key holds the
// private key and wipes itself.
struct SignatureKeyBlob {
  std::uint16_t provider_version = 0;
  std::vector<std::uint8_t> public_key;
  mls::Secret signature_key;
};

// Lays out a blob. Fails with "signature provider version" for a version
// outside 0..65535, then "signature blob length" for a column of 0 or more
// than 65,536 bytes. The caller owns (and should wipe) the result.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
write_signature_blob(std::int64_t provider_version,
                     std::span<const std::uint8_t> public_key,
                     std::span<const std::uint8_t> signature_key);

// Reads a blob, checking in order: at least 20 bytes and the magic ("not a
// signature blob"), format 1 ("signature blob format"), then the lengths and
// the exact total ("signature blob length"). Never reads past the input.
[[nodiscard]] std::expected<SignatureKeyBlob, std::string> read_signature_blob(
    std::span<const std::uint8_t> blob);

}  // namespace mlsdevice

#endif  // QUV_MLSDEVICE_SRC_KEYSTORE_SIGNATURE_KEY_BLOB_H_
