/*
 * Checks that JoinConfig's stored form survives a trip through JSON text, for the defaults and for
 * a config with non-default values including 0 and UINT32_MAX. Also checks that from_json refuses
 * a non-object and each of several one-key corruptions of a valid form.
 */
#include "mls/group/join_config.h"

#include <gtest/gtest.h>

namespace mls::group {
namespace {

TEST(JoinConfig, StoredFormRoundTrips) {
  JoinConfig custom;
  custom.outgoing_handshake = WireFormatPolicy::kAlwaysCiphertext;
  custom.incoming_handshake = WireFormatPolicy::kAlwaysPlaintext;
  custom.padding_size = 256;
  custom.past_epochs = 3;
  custom.use_ratchet_tree_extension = false;
  custom.out_of_order_tolerance = 0;
  custom.max_forward_distance = UINT32_MAX;
  for (const JoinConfig& c : {JoinConfig{}, custom}) {
    // Dumping to text and parsing again makes the round trip cover JSON text as well as the
    // in-memory object.
    auto back =
        JoinConfig::from_json(nlohmann::json::parse(c.to_json().dump()));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c);
  }
}

TEST(JoinConfig, RefusesMalformedStoredForms) {
  const char* edits[] = {
      R"({"out": "sometimes"})",    R"({"in": 1})",
      R"({"padding": -1})",         R"({"past_epochs": 4294967296})",
      R"({"ratchet_tree_ext": 1})", R"({"tolerance": "5"})",
      R"({"max_forward": null})",
  };
  for (const char* edit : edits) {
    SCOPED_TRACE(edit);
    // Each edit starts from a valid default form and patches one key, so the refusal comes from
    // that key alone. merge_patch removes a key patched with null, so the max_forward edit tests a
    // missing member.
    nlohmann::json j = JoinConfig{}.to_json();
    j.merge_patch(nlohmann::json::parse(edit));
    EXPECT_FALSE(JoinConfig::from_json(j).has_value());
  }
  EXPECT_FALSE(JoinConfig::from_json(nlohmann::json::array()).has_value());
}

}  // namespace
}  // namespace mls::group
