/*
 * Helpers for the group benchmarks: clients that hold a signature key, a group state and the
 * private bundles of their own key packages; key package makers; a group built at its owner by one
 * commit of adds; and the seal and open floors. The floors run the signing, sealing and
 * derivations of one 1 KiB message on fixed inputs, with no group state. The suite and the floor
 * inputs are statics made on first use.
 */
#include "bench/compare/group_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include "mls/crypto/parallel.h"

namespace bench {

using mls::Bytes;
using mls::ByteSpan;
namespace g = mls::group;

g::Signer Client::signer() const {
  return g::Signer{Bytes(name.begin(), name.end()), key.private_key.span(),
                   key.public_key};
}

// The lambda captures `this`, so a moved or copied Client leaves it reading the old object. A ref
// that is not held yields an empty optional, not an error.
g::KeyPackageLookup Client::lookup() {
  return
      [this](ByteSpan ref) -> mls::Result<std::optional<g::KeyPackageBundle>> {
        auto it = key_packages.find(Bytes(ref.begin(), ref.end()));
        if (it == key_packages.end()) return std::nullopt;
        return it->second;
      };
}

// Whole seconds since the Unix epoch, used both as the validation time and for the leaf options.
uint64_t now_seconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

const mls::CipherSuite& suite() {
  static const mls::CipherSuite s;
  return s;
}

Client make_client(const std::string& name) {
  return Client{
      name, must(suite().generate_signature_key_pair(), "key"), {}, {}};
}

// The full bundle, private parts included, stays in the client's map under its ref so that
// lookup() can later join from a Welcome. Only the public key package bytes are returned.
Bytes new_key_package(Client& c) {
  auto bundle =
      must(g::build_key_package(suite(), c.signer(),
                                g::default_leaf_options(now_seconds())),
           "key package");
  Bytes out = bundle.key_package;
  c.key_packages.emplace(bundle.ref, std::move(bundle));
  return out;
}

std::vector<Bytes> filler_key_packages(size_t count) {
  // Set-up only, never timed: made on worker threads (the system's random
  // source is safe to share).
  std::vector<Bytes> out(count);
  // Each index writes only its own slot of `out`. The throwaway clients drop their private parts,
  // so fillers can never join.
  must(mls::parallel_for(count, mls::kParallelCutOver,
                         [&](size_t i) -> mls::Status {
                           Client c =
                               make_client("member-" + std::to_string(i));
                           out[i] = new_key_package(c);
                           return {};
                         }),
       "filler key packages");
  return out;
}

std::vector<g::ValidKeyPackage> validate_all(
    const std::vector<Bytes>& key_packages) {
  return must(g::validate_key_packages(suite(), key_packages, now_seconds()),
              "validate key packages");
}

// Every call replaces the owner's state with a new group under the same id. For 100 members, 99
// key packages go into one commit of 99 adds.
g::CommitOutput create_with(Client& owner,
                            const std::vector<Bytes>& key_packages) {
  const std::string id = "t_bench";
  owner.state = must(
      g::create_group(suite(), Bytes(id.begin(), id.end()), owner.signer(),
                      g::default_leaf_options(now_seconds()), g::JoinConfig{}),
      "create group");
  // With no key packages there is no commit: only the new state comes back.
  if (key_packages.empty()) return g::CommitOutput{owner.state, {}, {}, {}};
  const auto valid = validate_all(key_packages);
  auto out = must(g::add_members(owner.state, owner.signer(), valid), "add");
  // The owner moves to the merged epoch, while the returned `next` is still the state before the
  // merge.
  owner.state = must(g::merge_pending_commit(out.next), "merge");
  return out;
}

namespace {

const Bytes kFloorPlaintext(1024, 'x');

// Constant inputs sized like one 1 KiB message: 1024 + 96 = 1120 bytes of content. The signature
// and both ciphertexts are made here, so open_floor checks real outputs.
struct FloorInputs {
  FloorInputs() {
    key = must(suite().generate_signature_key_pair(), "key");
    secret = Bytes(32, 7);
    content = Bytes(kFloorPlaintext.size() + 96, 3);
    signature = must(
        suite().sign_with_label(key.private_key, "FramedContentTBS", content),
        "sign");
    aead_key = Bytes(16, 1);
    nonce = Bytes(12, 2);
    body = must(suite().seal(aead_key, nonce, {}, kFloorPlaintext), "seal");
    sender_data = must(suite().seal(aead_key, nonce, {}, Bytes(12, 4)), "seal");
  }
  // Three tree-secret derivations (16, 12 and 32 bytes) and two labelled expansions, as one
  // message's key schedule needs.
  void derivations() const {
    benchmark::DoNotOptimize(suite().derive_tree_secret(secret, "key", 0, 16));
    benchmark::DoNotOptimize(
        suite().derive_tree_secret(secret, "nonce", 0, 12));
    benchmark::DoNotOptimize(
        suite().derive_tree_secret(secret, "secret", 0, 32));
    benchmark::DoNotOptimize(
        suite().expand_with_label(secret, "key", content, 16));
    benchmark::DoNotOptimize(
        suite().expand_with_label(secret, "nonce", content, 12));
  }
  mls::SignatureKeyPair key;
  Bytes secret, content, signature, aead_key, nonce, body, sender_data;
};

const FloorInputs& floor_inputs() {
  static const FloorInputs f;
  return f;
}

}  // namespace

// Discards every result; each call repeats the same work on the same inputs.
void seal_floor() {
  const FloorInputs& f = floor_inputs();
  f.derivations();
  benchmark::DoNotOptimize(suite().sign_with_label(
      f.key.private_key, "FramedContentTBS", f.content));
  benchmark::DoNotOptimize(
      suite().seal(f.aead_key, f.nonce, {}, kFloorPlaintext));
  benchmark::DoNotOptimize(suite().seal(f.aead_key, f.nonce, {}, Bytes(12, 4)));
}

void open_floor() {
  const FloorInputs& f = floor_inputs();
  f.derivations();
  benchmark::DoNotOptimize(suite().verify_with_label(
      f.key.public_key, "FramedContentTBS", f.content, f.signature));
  benchmark::DoNotOptimize(suite().open(f.aead_key, f.nonce, {}, f.body));
  benchmark::DoNotOptimize(
      suite().open(f.aead_key, f.nonce, {}, f.sender_data));
}

}  // namespace bench
