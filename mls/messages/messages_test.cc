/*
 * Tests the message layer by building real key packages, spoiling them one rule at a time, feeding
 * hand-made byte strings to the decoders, and round-tripping the two encryptions of a Welcome with
 * right and wrong keys. The KeyPackages fixture makes one signing key pair per test and the
 * options around it, so each make() call yields a package with fresh init and encryption keys
 * signed by that same key. The table-driven tests pass each case's name to SCOPED_TRACE, so a
 * failure reports which case broke.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "mls/messages/commit.h"
#include "mls/messages/extensions.h"
#include "mls/messages/group_info.h"
#include "mls/messages/key_package.h"
#include "mls/messages/proposal.h"
#include "mls/messages/welcome.h"

namespace mls {
namespace {

class KeyPackages : public testing::Test {
 protected:
  void SetUp() override {
    signer_ = suite_.generate_signature_key_pair().value();
    options_.credential = Credential::basic(Bytes{'a', 'l', 'i', 'c', 'e'});
    options_.signature_public_key = signer_.public_key;
    options_.capabilities = {{1}, {1, 2, 3}, {}, {}, {1}};
    // With now set to 1500 below, the time sits inside the lifetime {1000, 2000}, so the lifetime
    // check passes until the "expired" case moves now to 2001, one past the end.
    options_.lifetime = {1000, 2000};
    rules_.now = 1500;
  }

  KeyPackage make() {
    return create_key_package(suite_, options_, signer_.private_key)
        .value()
        .key_package;
  }

  CipherSuite suite_;
  SignatureKeyPair signer_;
  KeyPackageOptions options_;
  LeafNodeRules rules_;
};

TEST_F(KeyPackages, FreshPackageValidatesAndRoundTrips) {
  // A default extension type needs no capabilities entry.
  options_.leaf_extensions = {make_application_id_extension(Bytes{'d', '1'})};
  const KeyPackage kp = make();
  auto ok = validate_key_package(suite_, kp, rules_);
  EXPECT_TRUE(ok.has_value()) << ok.error();
  const Bytes bytes = encode(kp);
  // Version 1 and cipher suite 1 come first: no MLSMessage header.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 1, 0, 1}));
  // decode_all refuses leftover bytes, so this also shows the encoding holds exactly one
  // KeyPackage; equality is the defaulted field-by-field comparison.
  EXPECT_EQ(decode_all<KeyPackage>(bytes).value(), kp);
  // The ref is a hash output, so its length is the suite's hash size whatever the package holds.
  EXPECT_EQ(kp.ref(suite_).size(), suite_.hash_size());
  EXPECT_NE(make().init_key, kp.init_key);
}

// Each case breaks one rule of RFC 9420 §10.1 / §7.3 and re-signs where the
// rule is not about the signature, so only that rule can fail.
TEST_F(KeyPackages, ValidationRefusesEachBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(KeyPackage&, LeafNodeRules&)> spoil;
    // True when the spoil changes signed content that the signatures must cover again; false for
    // the two signature cases, whose flipped byte must stay broken.
    bool resign;
  };
  const Case cases[] = {
      {"cipher suite",
       [](KeyPackage& k, LeafNodeRules&) { k.cipher_suite = 2; }, true},
      {"version", [](KeyPackage& k, LeafNodeRules&) { k.version = 2; }, true},
      {"package signature",
       [](KeyPackage& k, LeafNodeRules&) { k.signature[0] ^= 1; }, false},
      {"leaf signature",
       [](KeyPackage& k, LeafNodeRules&) { k.leaf_node.signature[0] ^= 1; },
       false},
      {"init key equals leaf key",
       [](KeyPackage& k, LeafNodeRules&) {
         k.init_key = k.leaf_node.encryption_key;
       },
       true},
      {"leaf source",
       [](KeyPackage& k, LeafNodeRules&) {
         k.leaf_node.source = LeafNodeSource::kUpdate;
       },
       true},
      {"unlisted leaf extension",
       [](KeyPackage& k, LeafNodeRules&) {
         // An extension type the leaf's capabilities do not list.
         k.leaf_node.extensions.push_back({0x0A0A, {}});
       },
       true},
      {"suite not in capabilities",
       [](KeyPackage& k, LeafNodeRules&) {
         k.leaf_node.capabilities.cipher_suites = {2};
       },
       true},
      {"expired", [](KeyPackage&, LeafNodeRules& r) { r.now = 2001; }, true},
      {"duplicate extension",
       [](KeyPackage& k, LeafNodeRules&) {
         // The same type twice with different bodies: the check is on the type, not the data.
         k.extensions = {{0x0B0B, {}}, {0x0B0B, {1}}};
       },
       true},
      {"unsupported group extension",
       [](KeyPackage&, LeafNodeRules& r) {
         // Static because the rules keep only a pointer to the list, which must outlive this
         // lambda call.
         static const ExtensionList group = {{0x0F01, {}}};
         r.group_extensions = &group;
       },
       true},
      {"required capability",
       [](KeyPackage&, LeafNodeRules& r) {
         static const ExtensionList required = {
             make_required_capabilities_extension({{0x0F00}, {}, {}})};
         r.group_extensions = &required;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh package and a copy of the fixture's rules, so no spoil leaks
    // into the next case.
    KeyPackage kp = make();
    LeafNodeRules rules = rules_;
    c.spoil(kp, rules);
    // The leaf is re-signed before the package, since the package's to-be-signed bytes include the
    // leaf node with its signature; the other order would leave the package signature over a stale
    // leaf.
    if (c.resign) {
      ASSERT_TRUE(
          kp.leaf_node.sign(suite_, signer_.private_key, {}, LeafIndex{0}));
      ASSERT_TRUE(kp.sign(suite_, signer_.private_key));
    }
    EXPECT_FALSE(validate_key_package(suite_, kp, rules).has_value());
  }
}

// Hand-built wire bytes: a u16 type then its body for proposals and credentials, a one-byte kind
// for ProposalOrRef, and one-byte lengths or presence flags for the short opaque and optional
// fields.
TEST(MessageDecoding, RefusesUnknownSelectorsAndTruncation) {
  struct Case {
    const char* name;
    Bytes input;
    std::function<bool(ByteSpan)> decodes;
  };
  auto proposal = [](ByteSpan b) {
    return decode_all<Proposal>(b).has_value();
  };
  auto por = [](ByteSpan b) {
    return decode_all<ProposalOrRef>(b).has_value();
  };
  auto credential = [](ByteSpan b) {
    return decode_all<Credential>(b).has_value();
  };
  auto commit = [](ByteSpan b) { return decode_all<Commit>(b).has_value(); };
  auto secrets = [](ByteSpan b) {
    return decode_all<GroupSecrets>(b).has_value();
  };
  // For example, {0,3,0,0,0,5} is type 3 (remove) with leaf index 5 as a u32; the truncated form
  // carries only two of those four bytes, and {2,2,0xAB,0xCD} is a reference of length 2.
  const Case cases[] = {
      {"remove", {0, 3, 0, 0, 0, 5}, proposal},
      {"unknown proposal type", {0x0A, 0x0A, 0}, proposal},
      {"truncated remove", {0, 3, 0, 0}, proposal},
      {"by reference", {2, 2, 0xAB, 0xCD}, por},
      {"unknown proposal-or-ref type", {3, 0}, por},
      {"basic credential", {0, 1, 1, 'x'}, credential},
      {"unknown credential type", {0, 9, 1, 'x'}, credential},
      {"empty commit", {0, 0}, commit},
      {"commit with bad optional", {0, 2}, commit},
      {"group secrets", {1, 7, 0, 0}, secrets},
      {"trailing byte", {1, 7, 0, 0, 0}, secrets},
  };
  // Indexed in parallel with cases, so an added or moved case needs its expectation in the same
  // place.
  const bool want[] = {true,  false, false, true, false, true,
                       false, true,  false, true, false};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].decodes(cases[i].input), want[i]);
  }
}

TEST(WelcomeCrypto, SecretsAndGroupInfoRoundTripOnlyWithTheRightKeys) {
  CipherSuite suite;
  HpkeKeyPair init = suite.generate_hpke_key_pair().value();
  HpkeKeyPair other = suite.generate_hpke_key_pair().value();
  GroupSecrets secrets;
  // For GroupSecrets, {1,7,0,0} in the cases above is this shape in miniature: a one-byte joiner
  // secret, no path secret, no PSKs.
  secrets.joiner_secret = Secret(Bytes(32, 7));
  secrets.path_secret = Secret(Bytes(32, 9));
  const Secret welcome_secret(Bytes(32, 3));

  GroupInfo info;
  info.group_context.cipher_suite = 1;
  info.group_context.group_id = {'g'};
  info.confirmation_tag = Bytes(32, 1);
  SignatureKeyPair signer = suite.generate_signature_key_pair().value();
  ASSERT_TRUE(info.sign(suite, signer.private_key));
  EXPECT_TRUE(info.verify_signature(suite, signer.public_key));
  GroupInfo tampered = info;
  // The signer index is part of the signed content, so changing it alone must break verification.
  tampered.signer = LeafIndex{1};
  EXPECT_FALSE(tampered.verify_signature(suite, signer.public_key));

  const Bytes sealed =
      encrypt_group_info(suite, welcome_secret, encode(info)).value();
  EXPECT_EQ(decode_all<GroupInfo>(
                decrypt_group_info(suite, welcome_secret, sealed).value())
                .value(),
            info);
  // A different welcome secret derives a different key and nonce, so the AEAD tag does not verify.
  EXPECT_FALSE(
      decrypt_group_info(suite, Secret(Bytes(32, 4)), sealed).has_value());

  const HpkeCiphertext ct =
      encrypt_group_secrets(suite, init.public_key, sealed, secrets).value();
  EXPECT_EQ(decrypt_group_secrets(suite, init.private_key, sealed, ct).value(),
            secrets);
  EXPECT_FALSE(
      decrypt_group_secrets(suite, other.private_key, sealed, ct).has_value());
  EXPECT_FALSE(
      decrypt_group_secrets(suite, init.private_key, Bytes{1}, ct).has_value());
}

TEST(Extensions, TypedBodiesRoundTrip) {
  const ExternalSender sender{Bytes(32, 5), Credential::basic({'d', 's'})};
  const Extension senders = make_external_senders_extension({sender});
  EXPECT_EQ(parse_external_senders(senders).value(),
            std::vector<ExternalSender>{sender});
  const Extension pub = make_external_pub_extension(Bytes(32, 6));
  EXPECT_EQ(parse_external_pub(pub).value(), Bytes(32, 6));
  Extension bad = pub;
  // One extra byte makes parsing fail, so the typed parsers need the body consumed exactly.
  bad.extension_data.push_back(0);
  EXPECT_FALSE(parse_external_pub(bad).has_value());
  EXPECT_EQ(
      parse_application_id(make_application_id_extension(Bytes{1, 2})).value(),
      (Bytes{1, 2}));
}

}  // namespace
}  // namespace mls
