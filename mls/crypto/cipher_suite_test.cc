/*
 * Checks that CipherSuite accepts only wire id 1, and that an injected random source makes key
 * generation reproducible while its failure propagates. It also checks that labels bind signatures
 * and HPKE encryptions, and that HPKE export gives both sides one secret.
 */
#include "mls/crypto/cipher_suite.h"

#include <gtest/gtest.h>

namespace mls {
namespace {

// A deterministic source: a counter pattern.
RandomSource counting_random() {
  // The counter lives in a shared_ptr, so every copy of the returned function, including the one
  // moved into a CipherSuite, advances the same count. Each call to counting_random starts again
  // at 0.
  auto counter = std::make_shared<uint8_t>(0);
  return [counter](std::span<uint8_t> out) {
    for (uint8_t& b : out) b = (*counter)++;
    return true;
  };
}

TEST(CipherSuiteTest, OnlySuiteOneIsOffered) {
  EXPECT_TRUE(CipherSuite::from_id(1).has_value());
  for (uint16_t id : {0, 2, 3, 0x0a0a}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(CipherSuite::from_id(id).has_value());
  }
}

TEST(CipherSuiteTest, InjectedRandomSourceMakesKeysDeterministic) {
  CipherSuite a(counting_random()), b(counting_random());
  // a and b draw from separate fresh counters in the same order, so the HPKE draw and then the
  // signature draw see identical bytes and give identical public keys.
  EXPECT_EQ(a.generate_hpke_key_pair()->public_key,
            b.generate_hpke_key_pair()->public_key);
  EXPECT_EQ(a.generate_signature_key_pair()->public_key,
            b.generate_signature_key_pair()->public_key);

  CipherSuite failing([](std::span<uint8_t>) { return false; });
  EXPECT_FALSE(failing.generate_hpke_key_pair().has_value());
  // Fails at the random draw inside hpke_seal, before the recipient key of 9s is ever used.
  EXPECT_FALSE(
      failing.encrypt_with_label(Bytes(32, 9), "x", {}, {}).has_value());
}

TEST(CipherSuiteTest, LabelsBindSignaturesAndEncryptions) {
  CipherSuite suite;
  auto sig_key = suite.generate_signature_key_pair().value();
  Bytes content = {1, 2, 3};
  Bytes sig = suite.sign_with_label(sig_key.private_key, "A", content).value();
  EXPECT_TRUE(suite.verify_with_label(sig_key.public_key, "A", content, sig));
  // A different label, or plain verify over the raw content, must fail because sign_with_label
  // signed the encoded SignContent.
  EXPECT_FALSE(suite.verify_with_label(sig_key.public_key, "B", content, sig));
  EXPECT_FALSE(suite.verify(sig_key.public_key, content, sig));

  auto kem_key = suite.generate_hpke_key_pair().value();
  auto ct =
      suite.encrypt_with_label(kem_key.public_key, "A", content, Bytes{7, 7})
          .value();
  EXPECT_EQ(
      suite.decrypt_with_label(kem_key.private_key, "A", content, ct).value(),
      (Bytes{7, 7}));
  EXPECT_FALSE(suite.decrypt_with_label(kem_key.private_key, "B", content, ct)
                   .has_value());
  // An empty context changes the HPKE info, so decryption fails even with the right label.
  EXPECT_FALSE(
      suite.decrypt_with_label(kem_key.private_key, "A", {}, ct).has_value());
}

TEST(CipherSuiteTest, ExportAgreesBetweenSenderAndReceiver) {
  CipherSuite suite;
  auto kem_key = suite.generate_hpke_key_pair().value();
  Bytes info = {5};
  auto sent = suite.hpke_export_sender(kem_key.public_key, info, Bytes{1}, 32);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto got = suite.hpke_export_receiver(kem_key.private_key, sent->kem_output,
                                        info, Bytes{1}, 32);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(*got == sent->secret);
}

}  // namespace
}  // namespace mls
