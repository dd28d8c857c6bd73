// fuzz_seeds: writes a seed corpus of valid inputs for every fuzz target.
//
//   fuzz_seeds DIR
//
// Makes DIR/<target>/ for each target (named as its executable, for example
// DIR/welcome_fuzz/) and fills it with inputs that the target's decoder
// accepts: MLSMessages of every wire format from a small live group, bare
// KeyPackages, Welcomes and ratchet trees, device records, signature key
// blobs, JSON-RPC lines, QUV_KEYS values and session files. Every MLS and
// device seed is read back with the decoder its target uses before it is
// written; exit status 1 when one does not read, or a file cannot be
// written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mls/crypto/cipher_suite.h"
#include "mls/framing/mls_message.h"
#include "mls/group/group.h"
#include "mls/messages/key_package.h"
#include "mls/messages/welcome.h"
#include "mls/tree/ratchet_tree.h"
#include "mlsdevice/src/keystore/signature_key_blob.h"
#include "mlsdevice/src/lib/device_file.h"

namespace {

using mls::Bytes;
using mls::ByteSpan;

// One fixed time is used both to build the leaf options and to validate key packages, so lifetime
// checks in the seeds do not depend on the clock.
constexpr uint64_t kNow = 1'750'000'000;

// The seeds of every target, by target name.
class Corpus {
 public:
  // Seeds are kept in insertion order for each target, and the position becomes the file name
  // seed-N.
  void add(const std::string& target, Bytes seed) {
    seeds_[target].push_back(std::move(seed));
  }
  void add_text(const std::string& target, std::string_view text) {
    add(target, Bytes(text.begin(), text.end()));
  }
  // Adds `seed` only when `reads` accepts it; otherwise records a failure.
  void add_checked(const std::string& target, Bytes seed,
                   const std::function<bool(ByteSpan)>& reads,
                   const std::string& what) {
    // A seed that its target's decoder rejects is left out and marks the run as failed, so main
    // exits with 1.
    if (!reads(seed)) {
      std::cerr << "fuzz_seeds: " << target << ": " << what
                << " does not read back\n";
      ok_ = false;
      return;
    }
    add(target, std::move(seed));
  }
  // Records a failure and carries on, so one bad seed does not stop the others from being
  // generated or written.
  void fail(const std::string& what) {
    std::cerr << "fuzz_seeds: " << what << '\n';
    ok_ = false;
  }

  // A directory that cannot be created skips only its own target. Existing seed files are
  // truncated. The return value also reflects failures recorded while the seeds were generated.
  bool write(const std::filesystem::path& dir) {
    for (const auto& [target, seeds] : seeds_) {
      std::error_code ec;
      std::filesystem::create_directories(dir / target, ec);
      if (ec) {
        fail("cannot create " + (dir / target).string());
        continue;
      }
      for (size_t i = 0; i < seeds.size(); ++i) {
        auto path = dir / target / ("seed-" + std::to_string(i));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seeds[i].data()),
                  static_cast<std::streamsize>(seeds[i].size()));
        // The stream state after the write covers both a failed open and a failed write.
        if (!out) fail("cannot write " + path.string());
      }
    }
    return ok_;
  }

 private:
  std::map<std::string, std::vector<Bytes>> seeds_;
  bool ok_ = true;
};

template <typename T>
bool decodes(ByteSpan bytes) {
  return mls::decode_front<T>(bytes).has_value();
}

// Puts one selector byte in front of the seed: selector 2 and three bytes give four bytes,
// starting with 2. In group_process_fuzz, 0 marks a message, 1 a zero mask, 2 a Welcome and 3 a
// KeyPackage.
Bytes with_selector(uint8_t selector, ByteSpan rest) {
  Bytes out(rest.size() + 1, selector);
  std::copy(rest.begin(), rest.end(), out.begin() + 1);
  return out;
}

// One member of the seed group.
struct Member {
  Bytes identity;
  mls::SignatureKeyPair key;
  mls::group::GroupState state;
  std::optional<mls::group::KeyPackageBundle> bundle;

  // The Signer takes a span over this member's private key bytes, so it refers to storage held by
  // the Member.
  mls::group::Signer signer() const {
    return {identity, key.private_key.span(), key.public_key};
  }
};

// Runs a small group through adds, messages, proposals, commits and a
// removal, and hands every message, Welcome, KeyPackage and tree to the
// MLS targets.
class GroupSeeds {
 public:
  explicit GroupSeeds(Corpus& corpus) : corpus_(corpus) {}

  // Stops at the first failing step, which has already been recorded in the corpus; the seeds
  // added before that step are still written.
  bool run() {
    const mls::CipherSuite& suite = suite_;
    std::vector<Member> members;
    for (char name : {'a', 'b', 'c', 'd'}) {
      auto key = suite.generate_signature_key_pair();
      if (!key) return fail("signature key: " + key.error());
      // Each identity is the single byte 'a', 'b', 'c' or 'd'.
      members.push_back(Member{{static_cast<uint8_t>(name)}, *key, {}, {}});
    }
    auto leaf = mls::group::default_leaf_options(kNow);
    mls::group::JoinConfig public_config;
    mls::group::JoinConfig private_config;
    // The private settings send handshake messages as ciphertext padded to 16, so the seeds
    // include encrypted commits as well as public ones.
    private_config.outgoing_handshake =
        mls::group::WireFormatPolicy::kAlwaysCiphertext;
    private_config.padding_size = 16;

    // The group_process target's group is named "g"; so is this one.
    auto created = mls::group::create_group(
        suite, Bytes{'g'}, members[0].signer(), leaf, public_config);
    if (!created) return fail("create: " + created.error());
    members[0].state = *created;
    tree(members[0].state);
    // XORed over the group_process target's own samples: zeros leave them
    // intact, so its fuzzing starts from valid messages.
    for (size_t size : {1, 16, 200})
      corpus_.add("group_process_fuzz", with_selector(1, Bytes(size, 0)));

    for (size_t i = 1; i < members.size(); ++i) {
      Member& joiner = members[i];
      auto bundle = mls::group::build_key_package(suite, joiner.signer(), leaf);
      if (!bundle) return fail("key package: " + bundle.error());
      joiner.bundle = *bundle;
      key_package(bundle->key_package);
      auto valid =
          mls::group::validate_key_package(suite, bundle->key_package, kNow);
      if (!valid) return fail("validate: " + valid.error());
      // Members after the first join a group whose commits are private.
      Member& adder = members[0];
      if (i == 2)
        adder.state = mls::group::with_config(adder.state, private_config);
      // The last argument is true when adding b and c and false when adding d, so both settings
      // appear in the seeds; a GroupInfo is added only when one is returned.
      auto out = mls::group::add_members(adder.state, adder.signer(),
                                         std::span(&*valid, 1), i != 3);
      if (!out) return fail("add: " + out.error());
      message(out->commit);
      if (out->group_info) message(*out->group_info);
      welcome(*out->welcome);
      // With end set to i, only the members already in the group process the commit; the joiner
      // enters through the Welcome below.
      if (!deliver(members, 0, i, out->commit, out->next)) return false;
      auto staged = mls::group::stage_join(
          suite, *out->welcome, std::nullopt,
          [&](ByteSpan) {
            return mls::Result<std::optional<mls::group::KeyPackageBundle>>(
                joiner.bundle);
          },
          public_config);
      if (!staged) return fail("join: " + staged.error());
      joiner.state = staged->state;
      tree(joiner.state);
    }

    // Application messages, padded and not, from several senders.
    for (size_t i = 0; i < members.size(); ++i) {
      for (std::string_view text : {"", "hello", "a longer message body"}) {
        auto sealed =
            mls::group::seal_application(members[i].state, members[i].signer(),
                                         Bytes(text.begin(), text.end()));
        if (!sealed) return fail("seal: " + sealed.error());
        members[i].state = sealed->next;
        message(sealed->message);
      }
    }
    // A proposal by value, then a commit of it by reference.
    auto proposed = mls::group::propose_remove(
        members[1].state, members[1].signer(), members[3].state.own_leaf());
    if (!proposed) return fail("propose: " + proposed.error());
    message(proposed->message);
    members[1].state = proposed->next;
    // a, c and d process b's proposal so it is queued in their states; c can then commit it by
    // reference, and a can follow that commit.
    for (size_t i : {size_t{0}, size_t{2}, size_t{3}}) {
      auto p = mls::group::process_message(members[i].state, proposed->message);
      if (!p) return fail("proposal: " + p.error());
      members[i].state = p->next;
    }
    auto committed =
        mls::group::commit_queued(members[2].state, members[2].signer());
    if (!committed) return fail("commit queued: " + committed.error());
    message(committed->commit);
    // After removal, end equals the new size, 3, so only a and b follow c's commit, and d is not
    // asked to process its own removal.
    members.pop_back();  // d is removed by it
    if (!deliver(members, 2, members.size(), committed->commit,
                 committed->next))
      return false;
    tree(members[0].state);

    // This commit is used only as seed bytes: it is neither merged nor delivered, so the
    // resumption commit below is built from a's state without b's update.
    auto update =
        mls::group::self_update(members[1].state, members[1].signer());
    if (!update) return fail("update: " + update.error());
    message(update->commit);
    auto resumption = mls::group::commit_resumption_psks(
        members[0].state, members[0].signer(),
        std::vector<uint64_t>{members[0].state.epoch()});
    if (!resumption) return fail("psk commit: " + resumption.error());
    message(resumption->commit);
    auto info = mls::group::export_group_info(members[0].state,
                                              members[0].signer(), true);
    if (!info) return fail("group info: " + info.error());
    message(*info);
    return true;
  }

 private:
  bool fail(const std::string& what) {
    corpus_.fail("group seeds: " + what);
    return false;
  }

  // The committer merges; every other member up to `end` follows.
  bool deliver(std::vector<Member>& members, size_t committer, size_t end,
               ByteSpan commit, const mls::group::GroupState& next) {
    // Merges the committer's pending commit; each other member with a valid state processes the
    // commit and merges the staged result.
    auto merged = mls::group::merge_pending_commit(next);
    if (!merged) return fail("merge: " + merged.error());
    members[committer].state = *merged;
    for (size_t i = 0; i < end && i < members.size(); ++i) {
      if (i == committer || !members[i].state.valid()) continue;
      auto p = mls::group::process_message(members[i].state, commit);
      // A message that processes but yields no commit also counts as a failure.
      if (!p || !p->commit)
        return fail("follow: " + (p ? std::string("no commit") : p.error()));
      auto m = mls::group::merge_staged_commit(p->next, *p->commit);
      if (!m) return fail("follow merge: " + m.error());
      members[i].state = *m;
    }
    return true;
  }

  // Each message is added to mls_message_fuzz only if it decodes, and is always added to
  // group_process_fuzz under selector 0.
  void message(const Bytes& m) {
    corpus_.add_checked("mls_message_fuzz", m, decodes<mls::MlsMessage>,
                        "MLSMessage");
    corpus_.add("group_process_fuzz", with_selector(0, m));
  }

  // A Welcome is added in three forms: as an MLSMessage, under selector 2, and as its bare body
  // re-encoded for welcome_fuzz.
  void welcome(const Bytes& m) {
    message(m);
    corpus_.add("group_process_fuzz", with_selector(2, m));
    auto decoded = mls::decode_front<mls::MlsMessage>(m);
    const mls::Welcome* w =
        decoded ? std::get_if<mls::Welcome>(&decoded->first.body) : nullptr;
    if (w == nullptr) {
      corpus_.fail("welcome: not a Welcome");
      return;
    }
    corpus_.add_checked("welcome_fuzz", mls::encode(*w), decodes<mls::Welcome>,
                        "Welcome");
  }

  // A KeyPackage is added three ways: bare, under selector 3, and wrapped in an MLSMessage when it
  // decodes.
  void key_package(const Bytes& kp) {
    corpus_.add_checked("key_package_fuzz", kp, decodes<mls::KeyPackage>,
                        "KeyPackage");
    corpus_.add("group_process_fuzz", with_selector(3, kp));
    auto decoded = mls::decode_front<mls::KeyPackage>(kp);
    if (!decoded) return;
    mls::MlsMessage m;
    m.body = decoded->first;
    corpus_.add_checked("mls_message_fuzz", mls::encode(m),
                        decodes<mls::MlsMessage>, "KeyPackage message");
  }

  // The tree is exported twice: once checked against the RatchetTree decoder for
  // ratchet_tree_fuzz, and once unchecked for stored_tree_fuzz.
  void tree(const mls::group::GroupState& state) {
    corpus_.add_checked("ratchet_tree_fuzz",
                        mls::group::export_ratchet_tree(state),
                        decodes<mls::RatchetTree>, "ratchet tree");
    corpus_.add("stored_tree_fuzz", mls::group::export_ratchet_tree(state));
  }

  Corpus& corpus_;
  mls::CipherSuite suite_;
};

void device_seeds(Corpus& corpus) {
  auto reads = [](ByteSpan b) {
    return mlsdevice::deserialize_device_file(b).has_value();
  };
  // These records cover an empty identity, non-ASCII text, quotes, a backslash and a line feed,
  // all written by the serializer itself.
  const mlsdevice::DeviceFile files[] = {
      {"alice@example.com", std::string(64, 'a')},
      {"", "00"},
      {"d\xc3\xa9vice \"quoted\" \\ \n", "0123456789abcdef"},
  };
  for (const auto& f : files) {
    std::string text = mlsdevice::device_file_to_json(f);
    corpus.add_checked("device_file_fuzz", Bytes(text.begin(), text.end()),
                       reads, "device record");
  }
  // Two hand-written texts: one has reordered and extra fields, the other is in array form. Each
  // must deserialize to be kept.
  for (std::string_view text :
       {R"({"public_key": "ab", "other": [1, {"x": null}], "identity": "i"})",
        R"(["id", "abcd"])"}) {
    corpus.add_checked("device_file_fuzz", Bytes(text.begin(), text.end()),
                       reads, "device record");
  }
}

void blob_seeds(Corpus& corpus) {
  auto reads = [](ByteSpan b) {
    return mlsdevice::read_signature_blob(b).has_value();
  };
  struct Blob {
    int64_t version;
    size_t public_size, key_size;
  };
  // Four combinations of version and sizes. A blob that cannot be written is recorded as a failure
  // and skipped.
  for (const Blob& b :
       {Blob{1, 32, 32}, Blob{0, 1, 1}, Blob{65535, 44, 72}, Blob{2, 300, 1}}) {
    Bytes pub(b.public_size, 0x11), key(b.key_size, 0x22);
    auto blob = mlsdevice::write_signature_blob(b.version, pub, key);
    if (!blob) {
      corpus.fail("signature blob: " + blob.error());
      continue;
    }
    corpus.add_checked("signature_key_blob_fuzz", *blob, reads,
                       "signature blob");
  }
}

// No decoder is run on these text seeds before they are added, unlike the MLS and device seeds.
void text_seeds(Corpus& corpus) {
  for (
      std::string_view line : {
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})",
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
          R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
          R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})",
          R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
          R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"publish","arguments":{"topic_id":"t_1","body":"hi \u00e9 <&>","title":"T"}}})",
          R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"list_envelopes","arguments":{"limit":5}}})",
          R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_crypto_mode","arguments":{}}})",
          R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"nope"}})",
          R"({"jsonrpc":"2.0","id":9,"method":"unknown/method","params":[1,2.5e3,true,null]})",
      })
    corpus.add_text("jsonrpc_line_fuzz", line);

  for (std::string_view keys : {
           R"({"t_a":"pk_123"})",
           R"({"t_a":"pk_1","t_b":"sk_2"})",
           R"( { "t_\u00e9" : "x" } )",
           R"({})",
       })
    corpus.add_text("topic_keys_fuzz", keys);

  for (std::string_view session : {
           "{\n  \"session\": \"s_abc\",\n  \"account_id\": \"a_1\",\n"
           "  \"api_base\": \"https://api.dev.quv.example\"\n}\n",
           R"({"session":"s"})",
           R"({"session":"","api_base":"https://x"})",
           R"({"Session":"s","extra":[1,{"a":null}]})",
       })
    corpus.add_text("session_file_fuzz", session);
}

}  // namespace

// Exits with 2 for bad usage and 1 when any seed failed or any file could not be written. Seeds
// from steps that succeeded are written either way.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  Corpus corpus;
  GroupSeeds group(corpus);
  // The return value is not needed, because every failure has already been recorded in the corpus.
  group.run();
  device_seeds(corpus);
  blob_seeds(corpus);
  text_seeds(corpus);
  return corpus.write(argv[1]) ? 0 : 1;
}
