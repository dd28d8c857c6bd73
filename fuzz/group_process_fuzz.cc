// Processes arbitrary bytes as a message to a two-member group (alice and
// bob, bob receiving), and as a Welcome for bob. Any crash, sanitizer
// report or hang is a fault; refusing the input is the expected outcome.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"

namespace {

struct Fixture {
  mls::CipherSuite suite;
  mls::SignatureKeyPair alice_key, bob_key;
  mls::group::GroupState bob;
  std::optional<mls::group::KeyPackageBundle> bob_package;
  mls::Bytes sample_message, sample_commit;

  Fixture() {
    constexpr uint64_t kNow = 1'750'000'000;
    alice_key = *suite.generate_signature_key_pair();
    bob_key = *suite.generate_signature_key_pair();
    mls::group::Signer alice{
        {'a'}, alice_key.private_key.span(), alice_key.public_key};
    mls::group::Signer bob_signer{
        {'b'}, bob_key.private_key.span(), bob_key.public_key};
    auto leaf = mls::group::default_leaf_options(kNow);
    auto group = *mls::group::create_group(suite, mls::Bytes{'g'}, alice, leaf,
                                           mls::group::JoinConfig{});
    auto bundle = *mls::group::build_key_package(suite, bob_signer, leaf);
    auto valid =
        *mls::group::validate_key_package(suite, bundle.key_package, kNow);
    auto added = *mls::group::add_members(group, alice, std::span(&valid, 1));
    group = *mls::group::merge_pending_commit(added.next);
    mls::group::KeyPackageLookup lookup = [&](mls::ByteSpan) {
      return mls::Result<std::optional<mls::group::KeyPackageBundle>>(bundle);
    };
    bob = mls::group::stage_join(suite, *added.welcome, std::nullopt, lookup,
                                 mls::group::JoinConfig{})
              ->state;
    bob_package = bundle;
    sample_message =
        mls::group::seal_application(group, alice, mls::Bytes{'h', 'i'})
            ->message;
    sample_commit = mls::group::self_update(group, alice)->commit;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  mls::ByteSpan input(data, size);
  // The first byte picks what the rest is.
  if (size == 0) return 0;
  mls::ByteSpan rest = input.subspan(1);
  switch (data[0] % 4) {
    case 0: {
      auto processed = mls::group::process_message(f->bob, rest);
      if (processed && processed->commit)
        (void)mls::group::merge_staged_commit(processed->next,
                                              *processed->commit);
      break;
    }
    case 1: {
      // A sample message with the input XORed over it, to get past the
      // outer framing more often.
      for (const mls::Bytes* sample : {&f->sample_message, &f->sample_commit}) {
        mls::Bytes m = *sample;
        for (size_t i = 0; i < rest.size() && i < m.size(); ++i)
          m[i] ^= rest[i];
        (void)mls::group::process_message(f->bob, m);
      }
      break;
    }
    case 2: {
      mls::group::KeyPackageLookup lookup = [&](mls::ByteSpan) {
        return mls::Result<std::optional<mls::group::KeyPackageBundle>>(
            *f->bob_package);
      };
      (void)mls::group::stage_join(f->suite, rest, std::nullopt, lookup,
                                   mls::group::JoinConfig{});
      break;
    }
    default:
      (void)mls::group::validate_key_package(f->suite, rest, 1'750'000'000);
      break;
  }
  return 0;
}
