/*
 * Checks the crypto primitives against fixed expected outputs and edge cases. It covers HKDF
 * extract and expand, SHA-256 both in one shot and as a reused stream, and HMAC-SHA-256 with keys
 * around the 64-byte block. It also covers AES-128-GCM seal and open, and Ed25519 key derivation,
 * signing and verifying. The table-driven tests wrap each case in SCOPED_TRACE so that a failure
 * names its case.
 */
#include "mls/crypto/primitives.h"

#include <gtest/gtest.h>

#include "mls/codec/hex.h"

namespace mls::primitives {
namespace {

// Helper for tests only: the literals are known-good hex, so the result is unwrapped directly.
Bytes hex(std::string_view text) { return from_hex(text).value(); }

TEST(PrimitivesTest, HkdfMatchesRfc5869Case1) {
  // The 13-byte counting value is the salt and the 22 bytes of 0x0b are the input keying material.
  Secret prk = hkdf_extract(hex("000102030405060708090a0b0c"), Bytes(22, 0x0b));
  EXPECT_EQ(to_hex(prk),
            "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes is more than one 32-byte hash output, so the expansion must chain a second block.
  auto okm = hkdf_expand(prk, hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm.has_value());
  EXPECT_EQ(to_hex(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
            "34007208d5b887185865");
  // 255 * 32 = 8160 bytes is the longest output HKDF-SHA-256 allows, since its block counter is
  // one byte; 8161 must be refused.
  EXPECT_FALSE(hkdf_expand(prk, {}, 255 * 32 + 1).has_value());
}

// SHA-256 of "abc" (FIPS 180-2), whole or split anywhere.
TEST(PrimitivesTest, Sha256OfTwoPartsIsThatOfTheirJoin) {
  const std::string want =
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(to_hex(sha256(abc)), want);
  // Cuts 0 through 3 include an empty first part and an empty second part.
  for (size_t cut = 0; cut <= abc.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(
        to_hex(sha256(ByteSpan(abc).first(cut), ByteSpan(abc).subspan(cut))),
        want);
  }
  // One stream, digest after digest: each starts from nothing, whatever the
  // one before it held (none, a part, a block and more).
  Sha256Stream stream;
  // Each finish() must leave the stream empty, because the next digest is compared with a fresh
  // one-shot hash.
  auto digest = [&stream] {
    const auto d = stream.finish();
    return to_hex(Bytes(d.begin(), d.end()));
  };
  // 65 bytes is one full 64-byte block plus one byte, so finish() runs while a partial block is
  // still buffered.
  const Bytes block(65, 'x');
  // abc comes both before and after the long block, so the stream is checked after a short run and
  // after a block-and-more run.
  for (const Bytes* before : {&abc, &block, &abc}) {
    stream.update(*before);
    EXPECT_EQ(digest(), to_hex(sha256(*before)));
    stream.update(ByteSpan(abc).first(1));
    stream.update(ByteSpan(abc).subspan(1));
    EXPECT_EQ(digest(), want);
  }
  // The digest just taken reset the stream, so an immediate digest must equal the hash of no
  // input.
  EXPECT_EQ(digest(), to_hex(sha256(Bytes{})));
}

TEST(PrimitivesTest, HmacMatchesRfc4231) {
  // Keys shorter than, equal to and longer than the 64-byte block (a longer
  // one is hashed first).
  struct Case {
    const char* name;
    Bytes key, data;
    const char* want;
  };
  const std::string what = "what do ya want for nothing?";
  const std::string large =
      "Test Using Larger Than Block-Size Key - Hash Key First";
  // Key lengths are 20, 4, 25, 131, 64 and 0 bytes, so keys shorter than, equal to and longer than
  // the block are all covered.
  const Case cases[] = {
      {"case 1", Bytes(20, 0x0b), Bytes{'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'},
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", Bytes{'J', 'e', 'f', 'e'}, Bytes(what.begin(), what.end()),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", Bytes(131, 0xaa), Bytes(large.begin(), large.end()),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // Exactly one block: used as it is, not hashed (checked with the
      // openssl command's HMAC).
      {"block-size key", Bytes(64, 0xaa), Bytes(large.begin(), large.end()),
       "84332a7580ed3cf75de83c644c8d2c1c262ad90e0190e5c5ae4b82b2102e8e75"},
      {"empty key and data", Bytes{}, Bytes{},
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.want);
  }
}

TEST(PrimitivesTest, AeadRefusesTamperingAndBadSizes) {
  // A 16-byte key and a 12-byte nonce are the sizes AES-128-GCM accepts here; the short key and
  // short nonce cases below drop one byte from each.
  Bytes key(16, 7), nonce(12, 9), aad = {1, 2}, pt = {3, 4, 5};
  auto ct = aes128gcm_seal(key, nonce, aad, pt);
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(aes128gcm_open(key, nonce, aad, *ct).value(), pt);

  struct Case {
    const char* name;
    Bytes key, nonce, aad, ct;
  };
  Bytes flipped = *ct;
  // Flips the top bit of the last ciphertext byte.
  flipped.back() ^= 0x80;
  // Each case changes exactly one input relative to the successful open above.
  const Case cases[] = {
      {"tag flipped", key, nonce, aad, flipped},
      {"other aad", key, nonce, {1}, *ct},
      {"other nonce", key, Bytes(12, 8), aad, *ct},
      {"short key", Bytes(15, 7), nonce, aad, *ct},
      {"short nonce", key, Bytes(11, 9), aad, *ct},
      {"shorter than tag", key, nonce, aad, Bytes(15, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(aes128gcm_open(c.key, c.nonce, c.aad, c.ct).has_value());
  }
}

TEST(PrimitivesTest, Ed25519MatchesRfc8032Test1) {
  // A 32-byte seed; the key and the signature over the empty message are compared with fixed
  // expected values.
  Bytes seed =
      hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = ed25519_public_key(seed);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(to_hex(*pub),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = ed25519_sign(seed, {});
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(to_hex(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(*pub, {}, *sig));
  // A different message, a 63-byte signature and a 31-byte public key must each give false rather
  // than an error.
  EXPECT_FALSE(ed25519_verify(*pub, Bytes{0}, *sig));
  EXPECT_FALSE(ed25519_verify(*pub, {}, ByteSpan(*sig).first(63)));
  EXPECT_FALSE(ed25519_verify(ByteSpan(*pub).first(31), {}, *sig));
}

}  // namespace
}  // namespace mls::primitives
