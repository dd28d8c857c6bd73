#include "bench/compare/group_fixture.h"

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

g::KeyPackageLookup Client::lookup() {
  return
      [this](ByteSpan ref) -> mls::Result<std::optional<g::KeyPackageBundle>> {
        auto it = key_packages.find(Bytes(ref.begin(), ref.end()));
        if (it == key_packages.end()) return std::nullopt;
        return it->second;
      };
}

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

g::CommitOutput create_with(Client& owner,
                            const std::vector<Bytes>& key_packages) {
  const std::string id = "t_bench";
  owner.state = must(
      g::create_group(suite(), Bytes(id.begin(), id.end()), owner.signer(),
                      g::default_leaf_options(now_seconds()), g::JoinConfig{}),
      "create group");
  if (key_packages.empty()) return g::CommitOutput{owner.state, {}, {}, {}};
  const auto valid = validate_all(key_packages);
  auto out = must(g::add_members(owner.state, owner.signer(), valid), "add");
  owner.state = must(g::merge_pending_commit(out.next), "merge");
  return out;
}

}  // namespace bench
