// A group of n members held in memory, for the side-by-side benchmarks: an
// owner who created it, a reader who joined it from the Welcome, and filler
// members who exist only as the key packages that were added.
#ifndef QUV_BENCH_COMPARE_GROUP_FIXTURE_H_
#define QUV_BENCH_COMPARE_GROUP_FIXTURE_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"

namespace bench {

// One member with its own signature key and the key packages it made.
struct Client {
  std::string name;
  mls::SignatureKeyPair key;
  std::map<mls::Bytes, mls::group::KeyPackageBundle> key_packages;  // by ref
  mls::group::GroupState state;

  mls::group::Signer signer() const;
  mls::group::KeyPackageLookup lookup();
};

// Seconds since the Unix epoch, as the key packages' lifetime sees it.
uint64_t now_seconds();

// The suite every benchmark uses (the system's random source).
const mls::CipherSuite& suite();

// A fresh client with a new signature key; aborts on failure.
Client make_client(const std::string& name);

// A new key package of `c`, kept in its bundles; aborts on failure.
mls::Bytes new_key_package(Client& c);

// `count` key packages of distinct fresh signers, bare TLS encoding.
std::vector<mls::Bytes> filler_key_packages(size_t count);

// Validates every key package; aborts on failure.
std::vector<mls::group::ValidKeyPackage> validate_all(
    const std::vector<mls::Bytes>& key_packages);

// Creates a group of `owner` and adds `key_packages` in one commit, merged.
// Returns the commit's output (its Welcome in particular).
mls::group::CommitOutput create_with(
    Client& owner, const std::vector<mls::Bytes>& key_packages);

// The crypto floor of seal and open: the primitives that protecting or
// reading one 1 KiB application message cannot avoid, whatever the group
// size. Seal: the ratchet step (key, nonce and next secret of the sender's
// generation), the sender-data key and nonce, the signature over the
// content, the AEAD of the body and of the sender data. Open: the same
// derivations, the signature check and both AEAD decryptions.
void seal_floor();
void open_floor();

// Aborts with `what` and the error when `r` holds one.
template <typename R>
auto must(R r, const char* what) {
  if (!r.has_value()) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", what,
                 r.error().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<typename R::value_type>) {
    return std::move(*r);
  }
}

}  // namespace bench

#endif  // QUV_BENCH_COMPARE_GROUP_FIXTURE_H_
