/*
 * Encodes a signature key row as a big-endian byte blob and decodes it back, checking every field.
 * After the magic, the read side expects a 16-bit format at offset 8 and the 16-bit provider
 * version at 10. Next come a 32-bit public-key length l at 12 and the public key from 16. A 32-bit
 * signature-key length follows at 16+l, and the signature key runs from 20+l.
 */
#include "mlsdevice/src/keystore/signature_key_blob.h"

#include <algorithm>

namespace mlsdevice {
namespace {

// Writes only the low 16 bits, high byte first: 0x1234 gives 12 34.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}

std::uint32_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (get16(b, at) << 16) | get16(b, at + 2);
}

bool length_ok(std::size_t n) { return n >= 1 && n <= kSignatureBlobMaxField; }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> write_signature_blob(
    std::int64_t provider_version, std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature_key) {
  // The version must fit the 16-bit field; the read side cannot produce a negative or larger one.
  if (provider_version < 0 || provider_version > 0xffff) {
    return std::unexpected("signature provider version");
  }
  if (!length_ok(public_key.size()) || !length_ok(signature_key.size())) {
    return std::unexpected("signature blob length");
  }
  std::vector<std::uint8_t> out;
  out.reserve(kSignatureBlobHeader + public_key.size() + signature_key.size());
  out.insert(out.end(), kSignatureBlobMagic.begin(), kSignatureBlobMagic.end());
  put16(out, kSignatureBlobFormat);
  put16(out, static_cast<std::uint32_t>(provider_version));
  put32(out, static_cast<std::uint32_t>(public_key.size()));
  out.insert(out.end(), public_key.begin(), public_key.end());
  put32(out, static_cast<std::uint32_t>(signature_key.size()));
  out.insert(out.end(), signature_key.begin(), signature_key.end());
  return out;
}

std::expected<SignatureKeyBlob, std::string> read_signature_blob(
    std::span<const std::uint8_t> blob) {
  if (blob.size() < kSignatureBlobHeader ||
      !std::equal(kSignatureBlobMagic.begin(), kSignatureBlobMagic.end(),
                  blob.begin())) {
    return std::unexpected("not a signature blob");
  }
  if (get16(blob, 8) != kSignatureBlobFormat) {
    return std::unexpected("signature blob format");
  }
  const std::size_t l = get32(blob, 12);
  if (!length_ok(l)) return std::unexpected("signature blob length");
  // Checked before the second length field at 16+l is read.
  if (blob.size() < kSignatureBlobHeader + l) {
    return std::unexpected("signature blob length");
  }
  const std::size_t n = get32(blob, 16 + l);
  // The total must match exactly, so trailing bytes are rejected. For example, with l of 1 and n
  // of 2 the blob must be the header plus 3 bytes.
  if (!length_ok(n) || blob.size() != kSignatureBlobHeader + l + n) {
    return std::unexpected("signature blob length");
  }
  SignatureKeyBlob out;
  out.provider_version = static_cast<std::uint16_t>(get16(blob, 10));
  out.public_key.assign(blob.begin() + 16, blob.begin() + 16 + l);
  out.signature_key = mls::Secret(blob.subspan(20 + l));
  return out;
}

}  // namespace mlsdevice
