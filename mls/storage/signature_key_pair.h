// The device's signature key pair as mls_signature_keys holds it.
//
// Row form (fixed; the key export copies these bytes verbatim):
//   public_key    {"value":[...]}  the 56-byte key id as decimal numbers:
//                 the public key, kSignatureKeyLabel, the scheme (16-bit BE)
//   signature_key {"private":[...],"public":[...],"signature_scheme":"ED25519"}
#ifndef QUV_MLS_STORAGE_SIGNATURE_KEY_PAIR_H_
#define QUV_MLS_STORAGE_SIGNATURE_KEY_PAIR_H_

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mls::storage {

inline constexpr std::uint16_t kEd25519Scheme = 0x0807;
// The fixed 22-byte label between the public key and the scheme in a key id.
inline constexpr std::string_view kSignatureKeyLabel = "QuvMlsSignatureKeyPair";
static_assert(kSignatureKeyLabel.size() == 22);

// A key pair; the private half is wiped when the value is destroyed or
// overwritten by a move.
class SignatureKeyPair {
 public:
  SignatureKeyPair() = default;
  SignatureKeyPair(std::vector<std::uint8_t> private_key,
                   std::vector<std::uint8_t> public_key,
                   std::uint16_t scheme = kEd25519Scheme);
  SignatureKeyPair(const SignatureKeyPair&) = default;
  SignatureKeyPair& operator=(const SignatureKeyPair& other);
  SignatureKeyPair(SignatureKeyPair&& other) noexcept;
  SignatureKeyPair& operator=(SignatureKeyPair&& other) noexcept;
  ~SignatureKeyPair();

  std::span<const std::uint8_t> private_key() const { return private_key_; }
  std::span<const std::uint8_t> public_key() const { return public_key_; }
  std::uint16_t scheme() const { return scheme_; }

 private:
  void wipe();
  std::vector<std::uint8_t> private_key_;
  std::vector<std::uint8_t> public_key_;
  std::uint16_t scheme_ = kEd25519Scheme;
};

// The key id: public key || label || scheme (big-endian).
std::vector<std::uint8_t> signature_key_id(
    std::span<const std::uint8_t> public_key, std::uint16_t scheme);

// The JSON of the public_key column for a key id.
nlohmann::json signature_key_id_json(std::span<const std::uint8_t> public_key,
                                     std::uint16_t scheme);

// The JSON of the signature_key column. The caller should wipe the text it
// makes of it after use.
nlohmann::json signature_key_pair_json(const SignatureKeyPair& key_pair);

// Decodes the signature_key column; only "ED25519" is known.
[[nodiscard]] std::expected<SignatureKeyPair, std::string>
signature_key_pair_from_json(const nlohmann::json& value);

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_SIGNATURE_KEY_PAIR_H_
