/*
 * Checks the PreSharedKeyID encoding against a fixed hex form and a decode round trip, checks that
 * malformed ids are refused, and checks the empty-list psk_secret.
 */
#include "mls/schedule/psk.h"

#include <gtest/gtest.h>

#include "mls/codec/hex.h"

namespace mls {
namespace {

TEST(PskTest, PreSharedKeyIdRoundTripsAndRefusesUnknownTypes) {
  PreSharedKeyId resumption;
  resumption.psk_type = PskType::kResumption;
  resumption.usage = ResumptionPskUsage::kBranch;
  resumption.psk_group_id = {7};
  resumption.psk_epoch = 9;
  resumption.psk_nonce = {1, 2};
  Bytes encoded = encode(resumption);
  EXPECT_EQ(to_hex(encoded), "020301070000000000000009020102");
  EXPECT_EQ(decode_all<PreSharedKeyId>(encoded).value(), resumption);

  // Each of these inputs must make decode_all fail, whether through a refused type or usage or
  // through missing bytes.
  for (const char* bad : {"000000", "030000", "02000100000000000000000000",
                          "02040100000000000000000000", "0101"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_all<PreSharedKeyId>(from_hex(bad).value()).has_value());
  }
}

TEST(PskTest, NoPsksGiveTheZeroSecret) {
  // An empty list skips the derivation loop, so the result is the zero secret it starts from.
  EXPECT_EQ(derive_psk_secret(CipherSuite(), {})->expose(), Bytes(32, 0));
}

}  // namespace
}  // namespace mls
