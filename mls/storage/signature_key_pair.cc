/*
 * Holds a signature key pair whose private bytes are overwritten with OPENSSL_cleanse when the
 * object is destroyed or assigned over. It also converts the pair to and from the JSON of the
 * mls_signature_keys columns. Bytes are written as JSON arrays of numbers from 0 to 255, and they
 * are read back only if every element is such a number.
 */
#include "mls/storage/signature_key_pair.h"

#include <openssl/crypto.h>

#include <utility>

namespace mls::storage {
namespace {

nlohmann::json number_array(std::span<const std::uint8_t> bytes) {
  nlohmann::json out = nlohmann::json::array();
  for (std::uint8_t b : bytes) out.push_back(b);
  return out;
}

// `member` names the array in the error text. The first element that is not an unsigned integer of
// at most 255, such as -1, 1.5 or 256, fails the whole array.
std::expected<std::vector<std::uint8_t>, std::string> bytes_from_array(
    const nlohmann::json& value, const char* member) {
  if (!value.is_array()) {
    return std::unexpected(std::string("signature key ") + member +
                           " is not an array");
  }
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
      return std::unexpected(std::string("signature key ") + member +
                             " holds a value that is not a byte");
    }
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace

SignatureKeyPair::SignatureKeyPair(std::vector<std::uint8_t> private_key,
                                   std::vector<std::uint8_t> public_key,
                                   std::uint16_t scheme)
    : private_key_(std::move(private_key)),
      public_key_(std::move(public_key)),
      scheme_(scheme) {}

// The old private key is wiped before the copy overwrites it.
SignatureKeyPair& SignatureKeyPair::operator=(const SignatureKeyPair& other) {
  if (this != &other) {
    wipe();
    private_key_ = other.private_key_;
    public_key_ = other.public_key_;
    scheme_ = other.scheme_;
  }
  return *this;
}

SignatureKeyPair::SignatureKeyPair(SignatureKeyPair&& other) noexcept
    : private_key_(std::move(other.private_key_)),
      public_key_(std::move(other.public_key_)),
      scheme_(other.scheme_) {
  // A moved-from vector is only valid but unspecified; clearing it leaves the source with no
  // private bytes for its own destructor to wipe.
  other.private_key_.clear();
}

SignatureKeyPair& SignatureKeyPair::operator=(
    SignatureKeyPair&& other) noexcept {
  if (this != &other) {
    wipe();
    private_key_ = std::move(other.private_key_);
    other.private_key_.clear();
    public_key_ = std::move(other.public_key_);
    scheme_ = other.scheme_;
  }
  return *this;
}

SignatureKeyPair::~SignatureKeyPair() { wipe(); }

// Only the private half is cleansed; the public key is left as it is.
void SignatureKeyPair::wipe() {
  if (!private_key_.empty()) {
    OPENSSL_cleanse(private_key_.data(), private_key_.size());
  }
}

// For example, a 32-byte public key gives 32 + 22 + 2 = 56 bytes, and a scheme of 0x1234 ends the
// id with the bytes 0x12, 0x34.
std::vector<std::uint8_t> signature_key_id(
    std::span<const std::uint8_t> public_key, std::uint16_t scheme) {
  std::vector<std::uint8_t> id(public_key.begin(), public_key.end());
  id.insert(id.end(), kSignatureKeyLabel.begin(), kSignatureKeyLabel.end());
  id.push_back(static_cast<std::uint8_t>(scheme >> 8));
  id.push_back(static_cast<std::uint8_t>(scheme & 0xff));
  return id;
}

nlohmann::json signature_key_id_json(std::span<const std::uint8_t> public_key,
                                     std::uint16_t scheme) {
  nlohmann::json out = nlohmann::json::object();
  out["value"] = number_array(signature_key_id(public_key, scheme));
  return out;
}

nlohmann::json signature_key_pair_json(const SignatureKeyPair& key_pair) {
  // nlohmann keeps object members sorted, which is the column's order:
  // private, public, signature_scheme.
  nlohmann::json out = nlohmann::json::object();
  out["private"] = number_array(key_pair.private_key());
  out["public"] = number_array(key_pair.public_key());
  // Always written as ED25519, whatever scheme() holds.
  out["signature_scheme"] = "ED25519";
  return out;
}

std::expected<SignatureKeyPair, std::string> signature_key_pair_from_json(
    const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected("signature key pair is not an object");
  }
  auto priv = value.find("private");
  auto pub = value.find("public");
  auto scheme = value.find("signature_scheme");
  if (priv == value.end() || pub == value.end() || scheme == value.end()) {
    return std::unexpected("signature key pair lacks a member");
  }
  // Only the text ED25519 is accepted, and the resulting pair always gets kEd25519Scheme.
  if (!scheme->is_string() ||
      scheme->get_ref<const std::string&>() != "ED25519") {
    return std::unexpected("signature key pair has an unknown scheme");
  }
  auto priv_bytes = bytes_from_array(*priv, "private");
  if (!priv_bytes) return std::unexpected(priv_bytes.error());
  auto pub_bytes = bytes_from_array(*pub, "public");
  if (!pub_bytes) {
    // The private bytes have already been decoded here, so they are wiped before the error is
    // returned.
    OPENSSL_cleanse(priv_bytes->data(), priv_bytes->size());
    return std::unexpected(pub_bytes.error());
  }
  return SignatureKeyPair(std::move(*priv_bytes), std::move(*pub_bytes),
                          kEd25519Scheme);
}

}  // namespace mls::storage
