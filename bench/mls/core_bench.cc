// Costs of the suite-1 primitives, the secret tree and PrivateMessage
// protection.
#include <benchmark/benchmark.h>

#include <vector>

#include "mls/crypto/cipher_suite.h"
#include "mls/crypto/parallel.h"
#include "mls/framing/private_message.h"
#include "mls/schedule/secret_tree.h"
#include "support/try.h"

namespace mls {
namespace {

// One suite for every benchmark, built on first call and then shared, so no benchmark pays for
// constructing it inside its loop.
const CipherSuite& suite() {
  static const CipherSuite s;
  return s;
}

// Times one HPKE seal of a 32-byte plaintext to a key made once outside the loop, with empty info
// and associated data.
void BM_HpkeSeal(benchmark::State& state) {
  auto key = suite().generate_hpke_key_pair().value();
  Bytes plaintext(32, 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        suite().hpke_seal(key.public_key, {}, {}, plaintext));
}
BENCHMARK(BM_HpkeSeal);

void BM_HpkeOpen(benchmark::State& state) {
  auto key = suite().generate_hpke_key_pair().value();
  // The ciphertext is made once and opened again on every iteration, so only the open is timed.
  auto ct = suite().hpke_seal(key.public_key, {}, {}, Bytes(32, 7)).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(suite().hpke_open(key.private_key, {}, {}, ct));
}
BENCHMARK(BM_HpkeOpen);

void BM_Ed25519Sign(benchmark::State& state) {
  auto key = suite().generate_signature_key_pair().value();
  Bytes message(256, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(suite().sign(key.private_key, message));
}
BENCHMARK(BM_Ed25519Sign);

void BM_Ed25519Verify(benchmark::State& state) {
  auto key = suite().generate_signature_key_pair().value();
  Bytes message(256, 1);
  Bytes sig = suite().sign(key.private_key, message).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(suite().verify(key.public_key, message, sig));
}
BENCHMARK(BM_Ed25519Verify);

void BM_ExpandWithLabel(benchmark::State& state) {
  Secret secret(Bytes(32, 3));
  Bytes context(32, 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        suite().expand_with_label(secret, "label", context, 32));
}
BENCHMARK(BM_ExpandWithLabel);

// First key of one leaf in a fresh 10,000-leaf tree: leaf 0 and the last.
void BM_SecretTreeFirstKey(benchmark::State& state) {
  // The argument picks the leaf: 0 is the first of the 10,000 leaves and 9999 the last, which
  // shows whether the leaf's position changes the cost.
  const LeafIndex leaf{static_cast<uint32_t>(state.range(0))};
  for (auto _ : state) {
    // The tree is rebuilt with timing paused, so each timed call takes the first key from a fresh
    // tree and not from one that an earlier iteration already advanced.
    state.PauseTiming();
    auto tree =
        SecretTree::create(suite(), Secret(Bytes(32, 5)), 10000).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        tree.next_sending_key(leaf, RatchetKind::kApplication));
  }
}
BENCHMARK(BM_SecretTreeFirstKey)->Arg(0)->Arg(9999);

// Shared input of the PrivateMessage benchmarks: one signed 1 KiB application message from leaf 0
// at epoch 0, in a group whose id is {1, 2, 3}.
struct PrivateFixture {
  GroupContext context;
  SignatureKeyPair signer = suite().generate_signature_key_pair().value();
  Secret sender_data_secret{Bytes(32, 6)};
  AuthenticatedContent ac;

  PrivateFixture() {
    context.cipher_suite = suite().id();
    context.group_id = {1, 2, 3};
    FramedContent content{context.group_id,
                          0,
                          Sender::member(LeafIndex{0}),
                          {},
                          ApplicationData{Bytes(1024, 9)}};
    // The content is signed once, for the private-message wire format, so signing stays outside
    // both timed loops.
    ac = sign_content(suite(), kWireFormatPrivateMessage, content,
                      signer.private_key, context)
             .value();
  }
};

void BM_PrivateMessageProtect1KiB(benchmark::State& state) {
  PrivateFixture f;
  // A two-leaf tree, enough for the sender at leaf 0; it is created once and reused by every
  // iteration.
  auto tree = SecretTree::create(suite(), Secret(Bytes(32, 5)), 2).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        protect_private(suite(), f.ac, tree, f.sender_data_secret));
}
BENCHMARK(BM_PrivateMessageProtect1KiB);

void BM_PrivateMessageUnprotect1KiB(benchmark::State& state) {
  PrivateFixture f;
  auto send = SecretTree::create(suite(), Secret(Bytes(32, 5)), 2).value();
  // The receiver's tree starts as a copy of the sender's, so both derive keys from the same secret
  // while each keeps its own state.
  auto receive = send;
  // Every leaf counts as a member, so the sender check never rejects the message.
  const auto is_member = [](LeafIndex) { return true; };
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh message is protected with timing paused, so only unprotect is timed.
    auto msg = protect_private(suite(), f.ac, send, f.sender_data_secret);
    state.ResumeTiming();
    benchmark::DoNotOptimize(unprotect_private(
        suite(), *msg, receive, f.sender_data_secret, f.context, is_member));
  }
}
BENCHMARK(BM_PrivateMessageUnprotect1KiB);

// A batch of n HPKE encryptions (what an UpdatePath does per resolution
// node) on the calling thread alone (second argument 0) or spread over
// worker threads (1): where the two cross is the cut-over of parallel_for.
void BM_HpkeBatch(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  // The mode is global: kAlways forces spreading over workers and kSerial keeps all the work on
  // this thread.
  set_parallel_mode(state.range(1) != 0 ? ParallelMode::kAlways
                                        : ParallelMode::kSerial);
  auto key = suite().generate_hpke_key_pair().value();
  const Bytes plaintext(32, 7), ikm(32, 9);
  // Sized before the loop, so each index writes only its own slot and no worker ever resizes the
  // vector.
  std::vector<HpkeCiphertext> out(n);
  for (auto _ : state) {
    auto ok = parallel_for(n, 1, [&](size_t i) -> Status {
      QUV_ASSIGN_OR_RETURN(
          out[i],
          suite().encrypt_with_label(key.public_key, "x", {}, plaintext, ikm));
      return {};
    });
    benchmark::DoNotOptimize(ok);
  }
  // Restores the automatic mode so later benchmarks in the process do not inherit the forced one.
  set_parallel_mode(ParallelMode::kAuto);
}
// What spreading costs by itself: a batch of empty items on kMaxWorkers
// threads (starting and joining them).
void BM_ParallelOverhead(benchmark::State& state) {
  set_parallel_mode(ParallelMode::kAlways);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        parallel_for(kMaxWorkers, 1, [](size_t) -> Status { return {}; }));
  }
  set_parallel_mode(ParallelMode::kAuto);
}
BENCHMARK(BM_ParallelOverhead)->Unit(benchmark::kMicrosecond);

// Eight batch sizes times two modes give sixteen runs, each reported in microseconds.
BENCHMARK(BM_HpkeBatch)
    ->ArgsProduct({{1, 2, 4, 8, 16, 32, 64, 128}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mls
