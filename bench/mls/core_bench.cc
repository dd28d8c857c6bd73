// Costs of the suite-1 primitives, the secret tree and PrivateMessage
// protection.
#include <benchmark/benchmark.h>

#include "mls/crypto/cipher_suite.h"
#include "mls/framing/private_message.h"
#include "mls/schedule/secret_tree.h"

namespace mls {
namespace {

const CipherSuite& suite() {
  static const CipherSuite s;
  return s;
}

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
  const auto leaf = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto tree =
        SecretTree::create(suite(), Secret(Bytes(32, 5)), 10000).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        tree.next_sending_key(leaf, RatchetKind::kApplication));
  }
}
BENCHMARK(BM_SecretTreeFirstKey)->Arg(0)->Arg(9999);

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
                          Sender::member(0),
                          {},
                          ApplicationData{Bytes(1024, 9)}};
    ac = sign_content(suite(), kWireFormatPrivateMessage, content,
                      signer.private_key, context)
             .value();
  }
};

void BM_PrivateMessageProtect1KiB(benchmark::State& state) {
  PrivateFixture f;
  auto tree = SecretTree::create(suite(), Secret(Bytes(32, 5)), 2).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        protect_private(suite(), f.ac, tree, f.sender_data_secret));
}
BENCHMARK(BM_PrivateMessageProtect1KiB);

void BM_PrivateMessageUnprotect1KiB(benchmark::State& state) {
  PrivateFixture f;
  auto send = SecretTree::create(suite(), Secret(Bytes(32, 5)), 2).value();
  auto receive = send;
  const auto is_member = [](uint32_t) { return true; };
  for (auto _ : state) {
    state.PauseTiming();
    auto msg = protect_private(suite(), f.ac, send, f.sender_data_secret);
    state.ResumeTiming();
    benchmark::DoNotOptimize(unprotect_private(
        suite(), *msg, receive, f.sender_data_secret, f.context, is_member));
  }
}
BENCHMARK(BM_PrivateMessageUnprotect1KiB);

}  // namespace
}  // namespace mls
