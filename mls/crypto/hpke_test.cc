/*
 * Checks the HPKE functions against one set of published vectors: key pairs derived from input
 * keying material, the sender's encapsulated key, the ciphertexts at several sequence numbers, the
 * exported secrets, and the refusal of bad encapsulated keys. The sender is given the ephemeral
 * IKM in place of fresh randomness, so every output is fixed. The base-mode test drives the sender
 * context and the receiver through the same sequence of seals and opens. Each context's nonce
 * follows its message count, so the two must stay in step.
 */
#include "mls/crypto/hpke.h"

#include <gtest/gtest.h>

#include "mls/codec/hex.h"

namespace mls {
namespace {

// Decodes a constant of this file and unwraps the result without a check, so it suits only the
// fixed hex strings below.
Bytes hex(std::string_view text) { return from_hex(text).value(); }

// RFC 9180 test vectors: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
// AES-128-GCM, base mode.
constexpr const char* kInfo = "4f6465206f6e2061204772656369616e2055726e";
// Input keying material of the ephemeral key pair. The sender setup takes it as its randomness,
// which is why its encapsulated key must equal kPkEm.
constexpr const char* kIkmE =
    "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234";
constexpr const char* kSkEm =
    "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736";
constexpr const char* kPkEm =
    "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431";
// Input keying material of the recipient's pair. Only the derive test uses it; the others take
// kSkRm and kPkRm directly.
constexpr const char* kIkmR =
    "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037";
constexpr const char* kSkRm =
    "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8";
constexpr const char* kPkRm =
    "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d";
constexpr const char* kPlaintext =
    "4265617574792069732074727574682c20747275746820626561757479";

// One ciphertext vector: the sequence number it is sealed at, its hex AAD and its expected hex
// ciphertext.
struct Encryption {
  uint64_t seq;
  const char* aad;
  const char* ct;
};
// The listed numbers skip values, so the test seals and opens filler messages to bring both
// contexts up to each one. 255 and 256 put the counter on either side of a byte boundary.
constexpr Encryption kEncryptions[] = {
    {0, "436f756e742d30",
     "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac"
     "83d07bea87e13c512a"},
    {1, "436f756e742d31",
     "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d0c2"
     "2a56b8ca42c2063b84"},
    {2, "436f756e742d32",
     "498dfcabd92e8acedc281e85af1cb4e3e31c7dc394a1ca20e173cb72516491588d96a19a"
     "d4a683518973dcc180"},
    {4, "436f756e742d34",
     "583bd32bc67a5994bb8ceaca813d369bca7b2a42408cddef5e22f880b631215a09fc0012"
     "bc69fccaa251c0246d"},
    {255, "436f756e742d323535",
     "7175db9717964058640a3a11fb9007941a5d1757fda1a6935c805c21af32505bf106deef"
     "ec4a49ac38d71c9e0a"},
    {256, "436f756e742d323536",
     "957f9800542b0b8891badb026d79cc54597cb2d225b54c00c5238c25d05c30e3fbeda97d"
     "2e0e1aba483a2df9f2"},
};

struct Exported {
  const char* context;
  const char* value;
};
constexpr Exported kExports[] = {
    {"", "3853fe2b4035195a573ffc53856e77058e15d9ea064de3e59f4961d0095250ee"},
    {"00", "2e8f0b54673c7029649d4eb9d5e33bf1872cf76d623ff164ac185da9e88c21a5"},
    {"54657374436f6e74657874",
     "e9e43065102c3836401bed8c3c3c75ae46be1639869391d62c61f1ec7af54931"},
};

TEST(HpkeTest, DeriveKeyPairMatchesVectors) {
  // Derives from both the ephemeral and the recipient IKM and compares each half of the pair.
  for (auto [ikm, sk, pk] :
       {std::tuple{kIkmE, kSkEm, kPkEm}, std::tuple{kIkmR, kSkRm, kPkRm}}) {
    SCOPED_TRACE(ikm);
    auto pair = hpke_derive_key_pair(hex(ikm));
    ASSERT_TRUE(pair.has_value()) << pair.error();
    EXPECT_EQ(to_hex(pair->private_key), sk);
    EXPECT_EQ(to_hex(pair->public_key), pk);
  }
}

TEST(HpkeTest, BaseModeMatchesVectors) {
  auto sender = hpke_setup_base_sender(hex(kPkRm), hex(kInfo), hex(kIkmE));
  ASSERT_TRUE(sender.has_value()) << sender.error();
  EXPECT_EQ(to_hex(sender->enc), kPkEm);
  auto receiver = hpke_setup_base_receiver(sender->enc, hex(kSkRm), hex(kInfo));
  ASSERT_TRUE(receiver.has_value()) << receiver.error();

  uint64_t seq = 0;
  for (const Encryption& e : kEncryptions) {
    SCOPED_TRACE(e.seq);
    // Walk both contexts up to the listed sequence number.
    for (; seq < e.seq; ++seq) {
      // Empty AAD and plaintext: only the step matters. Each seal advances the sender's counter by
      // one, and each open advances the receiver's.
      auto ct = sender->context.seal({}, {});
      ASSERT_TRUE(ct.has_value());
      ASSERT_TRUE(receiver->open({}, *ct).has_value());
    }
    auto ct = sender->context.seal(hex(e.aad), hex(kPlaintext));
    ASSERT_TRUE(ct.has_value()) << ct.error();
    EXPECT_EQ(to_hex(*ct), e.ct);
    // A tampered ciphertext fails without advancing the receiver.
    Bytes bad = *ct;
    // One flipped bit must fail authentication. The genuine open that follows succeeds only if the
    // failed open left the receiver's counter where it was.
    bad[0] ^= 1;
    EXPECT_FALSE(receiver->open(hex(e.aad), bad).has_value());
    auto pt = receiver->open(hex(e.aad), *ct);
    ASSERT_TRUE(pt.has_value()) << pt.error();
    EXPECT_EQ(to_hex(*pt), kPlaintext);
    // Counts the seal and open just done, so seq equals both counters before the next vector.
    ++seq;
  }

  for (const Exported& x : kExports) {
    SCOPED_TRACE(x.context);
    // The sender's context and the receiver must export the same value after all the messages,
    // since the exporter does not depend on the message counters.
    for (const HpkeContext* ctx : {&sender->context, &*receiver}) {
      auto value = ctx->export_secret(hex(x.context), 32);
      ASSERT_TRUE(value.has_value()) << value.error();
      EXPECT_EQ(to_hex(*value), x.value);
    }
  }
}

TEST(HpkeTest, RefusesLowOrderEncapsulatedKey) {
  // The all-zero point makes the X25519 output zero (RFC 9180 §7.1.4).
  Bytes zero(32, 0);
  // A zero encapsulated key is refused on both sides, and so is a 31-byte key, one byte short of
  // an X25519 key.
  EXPECT_FALSE(hpke_setup_base_receiver(zero, hex(kSkRm), {}).has_value());
  EXPECT_FALSE(hpke_setup_base_sender(zero, {}, hex(kIkmE)).has_value());
  EXPECT_FALSE(
      hpke_setup_base_receiver(Bytes(31, 1), hex(kSkRm), {}).has_value());
}

}  // namespace
}  // namespace mls
