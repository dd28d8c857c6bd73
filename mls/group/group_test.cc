/*
 * Drives the group API end to end through a fixture whose helpers create groups, build key
 * packages, add members by Welcome, follow commits, and seal and open application messages. Every
 * helper stores the next state it gets back into the Client, so later calls always start from the
 * newest epoch and ratchet position. The tests check that members agree on epoch, authenticator
 * and tree hash after each change. They check that messages from another group or epoch, tampered,
 * forged, replayed or far-ahead messages are refused, and how Welcomes fail. They also cover leaf
 * placement, blocking by queued proposals and pending commits, key package validation, and
 * byte-identical results in serial and worker-thread modes.
 */
#include "mls/group/group.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mls/codec/hex.h"
#include "mls/crypto/parallel.h"
#include "mls/framing/mls_message.h"
#include "mls/group/group_data.h"

namespace mls::group {
namespace {

// A fixed clock, so key packages built with default_leaf_options(kNow) are inside their validity
// window when they are validated at kNow.
constexpr uint64_t kNow = 1'750'000'000;

// One client: its signature key, its key packages and, once in a group, its
// state.
struct Client {
  std::string name;
  SignatureKeyPair key;
  // Keyed by the KeyPackage ref bytes, which is what a Welcome names for each recipient.
  std::map<Bytes, KeyPackageBundle> key_packages;  // by ref
  GroupState state;

  // The signer's identity is the name's bytes; this is the identity that members() reports later,
  // as the check on carol's entry shows.
  Signer signer() const {
    return Signer{Bytes(name.begin(), name.end()), key.private_key.span(),
                  key.public_key};
  }
  KeyPackageLookup lookup() {
    // The lambda captures this, so the Client must stay alive and must not move while the returned
    // lookup is in use.
    return [this](ByteSpan ref) -> Result<std::optional<KeyPackageBundle>> {
      auto it = key_packages.find(Bytes(ref.begin(), ref.end()));
      // An unknown ref gives nullopt rather than an error, so the Welcome is searched further for
      // one of our refs.
      if (it == key_packages.end()) return std::nullopt;
      return it->second;
    };
  }
};

class GroupTest : public ::testing::Test {
 protected:
  Client make_client(const std::string& name) {
    auto key = suite_.generate_signature_key_pair();
    EXPECT_TRUE(key.has_value());
    // The client starts with no key packages and an empty state.
    return Client{name, std::move(*key), {}, {}};
  }

  ValidKeyPackage key_package(Client& c) {
    auto bundle =
        build_key_package(suite_, c.signer(), default_leaf_options(kNow));
    EXPECT_TRUE(bundle.has_value()) << bundle.error();
    auto valid = validate_key_package(suite_, bundle->key_package, kNow);
    EXPECT_TRUE(valid.has_value()) << valid.error();
    // The bundle is kept so that a later Welcome can be opened through lookup(); the validated
    // form is what add_members takes.
    c.key_packages.emplace(bundle->ref, std::move(*bundle));
    return *valid;
  }

  void create(Client& c, const std::string& group_id = "t_group") {
    auto state =
        create_group(suite_, Bytes(group_id.begin(), group_id.end()),
                     c.signer(), default_leaf_options(kNow), JoinConfig{});
    ASSERT_TRUE(state.has_value()) << state.error();
    // The creator is the only member, at epoch 0.
    c.state = *state;
  }

  // `adder` adds `joiner`, merges, and `joiner` joins; every other member in
  // `others` follows the commit. Returns the Welcome.
  Bytes add(Client& adder, Client& joiner, std::vector<Client*> others = {}) {
    ValidKeyPackage kp = key_package(joiner);
    // The returned next state holds a pending commit, which changes nothing until it is merged.
    auto out = add_members(adder.state, adder.signer(), std::span(&kp, 1));
    EXPECT_TRUE(out.has_value()) << out.error();
    auto merged = merge_pending_commit(out->next);
    EXPECT_TRUE(merged.has_value()) << merged.error();
    adder.state = *merged;
    // Every client in others must still be in the epoch that the commit was made for.
    for (Client* o : others) follow(*o, out->commit);
    // No tree is passed beside the Welcome, so this depends on the default JoinConfig putting the
    // ratchet tree into the Welcome; RefusesBadWelcomes shows the join failing without it.
    auto staged = stage_join(suite_, *out->welcome, std::nullopt,
                             joiner.lookup(), JoinConfig{});
    EXPECT_TRUE(staged.has_value()) << staged.error();
    joiner.state = staged->state;
    return *out->welcome;
  }

  // `c` processes and merges a commit.
  void follow(Client& c, ByteSpan commit) {
    auto processed = process_message(c.state, commit);
    ASSERT_TRUE(processed.has_value()) << processed.error();
    // ASSERT in a void helper returns only from the helper, so the client's state is left
    // unchanged.
    ASSERT_EQ(processed->kind, ContentKind::kCommit);
    auto merged = merge_staged_commit(processed->next, *processed->commit);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    c.state = *merged;
  }

  Bytes seal(Client& c, const std::string& text) {
    auto sealed =
        seal_application(c.state, c.signer(), Bytes(text.begin(), text.end()));
    EXPECT_TRUE(sealed.has_value()) << sealed.error();
    // The returned state holds the advanced sending ratchet, so it replaces the old one.
    c.state = sealed->next;
    return sealed->message;
  }

  // Opens an application message; returns its text or the error.
  Result<std::string> open(Client& c, ByteSpan message) {
    // On failure the error is returned and the client's state stays as it was.
    QUV_ASSIGN_OR_RETURN(Processed p, process_message(c.state, message));
    // The state is replaced before the kind is checked, so even a non-application message advances
    // it.
    c.state = p.next;
    if (p.kind != ContentKind::kApplication) return error("not application");
    return std::string(p.application_data.begin(), p.application_data.end());
  }

  // Every client is compared with the first one in the list.
  static void expect_agree(const std::vector<Client*>& clients) {
    for (const Client* c : clients) {
      SCOPED_TRACE(c->name);
      EXPECT_EQ(c->state.epoch(), clients[0]->state.epoch());
      EXPECT_EQ(c->state.epoch_authenticator(),
                clients[0]->state.epoch_authenticator());
      EXPECT_EQ(c->state.tree_hash(), clients[0]->state.tree_hash());
    }
  }

  CipherSuite suite_;
};

TEST_F(GroupTest, MembersAgreeAndTalkAcrossEpochs) {
  Client alice = make_client("alice"), bob = make_client("bob"),
         carol = make_client("carol");
  create(alice);
  EXPECT_EQ(alice.state.epoch(), 0u);
  add(alice, bob);
  expect_agree({&alice, &bob});
  // Bob, who is not the creator, adds Carol and Alice follows; two commits since creation give
  // epoch 2.
  add(bob, carol, {&alice});
  expect_agree({&alice, &bob, &carol});
  EXPECT_EQ(alice.state.epoch(), 2u);

  EXPECT_EQ(open(bob, seal(alice, "one")), "one");
  EXPECT_EQ(open(carol, seal(bob, "two")), "two");
  // An empty plaintext must survive the round trip.
  EXPECT_EQ(open(alice, seal(carol, "")), "");

  auto update = self_update(carol.state, carol.signer());
  ASSERT_TRUE(update.has_value()) << update.error();
  // The merge result is dereferenced without a check; the next lines assume it succeeded.
  carol.state = *merge_pending_commit(update->next);
  follow(alice, update->commit);
  follow(bob, update->commit);
  expect_agree({&alice, &bob, &carol});

  auto list = members(alice.state);
  // The members joined in the order alice, bob, carol and so hold leaves 0, 1 and 2.
  ASSERT_EQ(list.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(list[i].has_value());
    EXPECT_EQ(list[i]->leaf_index, LeafIndex{i});
  }
  EXPECT_EQ(list[1]->signature_key, bob.key.public_key);
  EXPECT_EQ(list[2]->identity, Bytes({'c', 'a', 'r', 'o', 'l'}));
}

TEST_F(GroupTest, RefusesMessagesOfAnotherGroupOrEpoch) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);
  // This message is sealed in epoch 1 and opened only after the epoch has moved to 2.
  Bytes old_epoch = seal(alice, "late");

  // Same name and same key as Alice, so only the group id separates this group's messages from
  // hers.
  Client other = make_client("alice");
  other.key = SignatureKeyPair{alice.key.private_key, alice.key.public_key};
  create(other, "t_other");
  Bytes foreign = seal(other, "elsewhere");
  // Bob refuses it because the group id is not his group's.
  EXPECT_FALSE(open(bob, foreign).has_value());

  auto update = self_update(alice.state, alice.signer());
  ASSERT_TRUE(update.has_value());
  alice.state = *merge_pending_commit(update->next);
  follow(bob, update->commit);
  // Bob is now in epoch 2, so the epoch-1 message is refused.
  EXPECT_FALSE(open(bob, old_epoch).has_value());
  // The commit itself cannot be processed twice either.
  EXPECT_FALSE(process_message(bob.state, update->commit).has_value());
}

// A PublicMessage commit ends with signature, confirmation tag and
// membership tag; damaging any of them is refused.
TEST_F(GroupTest, RefusesTamperedPublicCommits) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);
  auto update = self_update(alice.state, alice.signer());
  ASSERT_TRUE(update.has_value());
  const Bytes& commit = update->commit;
  // The commit must be longer than the largest offset from its end that is used below.
  ASSERT_GT(commit.size(), 200u);
  struct Case {
    const char* what;
    size_t from_end;
  };
  // Offsets counted from the end: the last byte is taken to lie in the membership tag, 40 bytes
  // back in the confirmation tag and 100 back in the signature.
  const Case cases[] = {
      {"membership tag", 1},
      {"confirmation tag", 40},
      {"signature", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = commit;
    // A single-bit flip is enough for each check to fail.
    bad[bad.size() - c.from_end] ^= 0x01;
    EXPECT_FALSE(process_message(bob.state, bad).has_value());
  }
  // Bob's state was never replaced by the refused attempts, so the intact commit still takes him
  // to epoch 2.
  follow(bob, commit);
  EXPECT_EQ(bob.state.epoch(), 2u);
}

// Messages whose framing is intact but whose authentication is not: the
// signature of a member's PrivateMessage made with another key, and a commit
// whose confirmation tag was changed under a valid membership tag.
TEST_F(GroupTest, RefusesForgedSignatureAndConfirmationTag) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);

  // A reference into Alice's epoch-1 data; it stays valid because alice.state is not replaced in
  // this test.
  const detail::GroupData& a = alice.state.data();
  FramedContent content;
  content.group_id = a.context.group_id;
  content.epoch = a.context.epoch;
  content.sender = Sender::member(a.own_leaf);
  content.body = ApplicationData{Bytes{'x'}};
  // Signed with Bob's private key but sent as Alice's leaf, so the signature cannot verify under
  // Alice's key.
  auto forged = sign_content(suite_, kWireFormatPrivateMessage, content,
                             bob.key.private_key, a.context);
  ASSERT_TRUE(forged.has_value());
  // A copy of the secret tree, so encrypting here does not advance Alice's real ratchets.
  SecretTree ratchets = a.secret_tree;
  auto pm =
      protect_private(suite_, *forged, ratchets, a.secrets.sender_data_secret);
  ASSERT_TRUE(pm.has_value()) << pm.error();
  auto refused = process_message(bob.state, encode(MlsMessage{1, *pm}));
  ASSERT_FALSE(refused.has_value());
  // The error names the signature, which shows that decryption succeeded and the refusal came from
  // the signature check.
  EXPECT_NE(refused.error().find("signature"), std::string::npos)
      << refused.error();

  auto update = self_update(alice.state, alice.signer());
  ASSERT_TRUE(update.has_value());
  auto decoded = decode_all<MlsMessage>(update->commit);
  ASSERT_TRUE(decoded.has_value());
  const auto& pub = std::get<PublicMessage>(decoded->body);
  AuthenticatedContent ac{kWireFormatPublicMessage, pub.content, pub.auth};
  // Flipping the first byte of the confirmation tag; protect_public below then recomputes the
  // membership tag over the changed content.
  ac.auth.confirmation_tag->at(0) ^= 0x01;
  // Uses Alice's epoch-1 membership key, so the membership tag is valid and only the confirmation
  // tag check can fail.
  auto retagged =
      protect_public(suite_, ac, a.secrets.membership_key, a.context);
  ASSERT_TRUE(retagged.has_value()) << retagged.error();
  auto bad_tag = process_message(bob.state, encode(MlsMessage{1, *retagged}));
  ASSERT_FALSE(bad_tag.has_value());
  EXPECT_NE(bad_tag.error().find("confirmation tag"), std::string::npos)
      << bad_tag.error();
}

TEST_F(GroupTest, RefusesReplayedCiphertext) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);
  Bytes message = seal(alice, "once");
  EXPECT_EQ(open(bob, message), "once");
  // The key for this generation was used by the first open, so the replay is refused.
  EXPECT_FALSE(open(bob, message).has_value());
}

TEST_F(GroupTest, KeepsFiveGenerationsForLateMessages) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);
  std::vector<Bytes> sent;
  // Seven messages use generations 0 through 6 of Alice's sending ratchet.
  for (int i = 0; i < 7; ++i) sent.push_back(seal(alice, std::to_string(i)));
  // Opening generation 6 first makes Bob skip generations 0 through 5.
  EXPECT_EQ(open(bob, sent[6]), "6");
  for (int i = 5; i >= 1; --i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(open(bob, sent[i]), std::to_string(i));
  }
  // Generations 5 down to 1 opened, but 0 is refused: only five skipped generations are kept.
  EXPECT_FALSE(open(bob, sent[0]).has_value());
}

TEST_F(GroupTest, RefusesGenerationsTooFarAhead) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  add(alice, bob);
  std::vector<Bytes> sent;
  // This makes 1002 messages, generations 0 through 1001.
  for (int i = 0; i <= 1001; ++i) sent.push_back(seal(alice, "x"));
  // Bob expects generation 0, and a jump of 1001 is too far ahead; this refusal leaves his state
  // unchanged.
  EXPECT_FALSE(open(bob, sent[1001]).has_value());
  // A jump of 1000 is accepted; after it, 1001 is only one step ahead.
  EXPECT_TRUE(open(bob, sent[1000]).has_value());
  EXPECT_TRUE(open(bob, sent[1001]).has_value());
}

TEST_F(GroupTest, RefusesBadWelcomes) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  ValidKeyPackage kp = key_package(bob);
  auto out = add_members(alice.state, alice.signer(), std::span(&kp, 1));
  ASSERT_TRUE(out.has_value()) << out.error();
  // Alice's commit is never merged here; only the Welcome is used.
  const Bytes& welcome = *out->welcome;

  Client stranger = make_client("stranger");
  key_package(stranger);
  // None of the stranger's key packages is named in the Welcome, so there is nothing to decrypt.
  EXPECT_FALSE(
      stage_join(suite_, welcome, std::nullopt, stranger.lookup(), JoinConfig{})
          .has_value());

  // Damage the end of the encrypted GroupInfo, then a byte of the first
  // encrypted group secrets.
  for (size_t at : {welcome.size() - 1, size_t{60}}) {
    SCOPED_TRACE(at);
    Bytes bad = welcome;
    bad[at] ^= 0x01;
    EXPECT_FALSE(
        stage_join(suite_, bad, std::nullopt, bob.lookup(), JoinConfig{})
            .has_value());
  }

  // Without the ratchet_tree extension the tree must come beside it.
  JoinConfig no_tree;
  no_tree.use_ratchet_tree_extension = false;
  // A copy of Alice's state with the new config; alice.state itself keeps its own config.
  GroupState plain = with_config(alice.state, no_tree);
  auto out2 = add_members(plain, alice.signer(), std::span(&kp, 1));
  ASSERT_TRUE(out2.has_value()) << out2.error();
  EXPECT_FALSE(stage_join(suite_, *out2->welcome, std::nullopt, bob.lookup(),
                          JoinConfig{})
                   .has_value());
  // The tree after merging the add is the epoch-1 tree that the Welcome's GroupInfo describes.
  Bytes tree = export_ratchet_tree(*merge_pending_commit(out2->next));
  auto joined = stage_join(suite_, *out2->welcome, ByteSpan(tree), bob.lookup(),
                           JoinConfig{});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(joined->state.epoch(), 1u);
  EXPECT_EQ(joined->key_package_ref, kp.ref);
  // The key package is not last-resort, so the caller is told to delete it.
  EXPECT_TRUE(joined->delete_key_package);
}

TEST_F(GroupTest, RemovedMemberBecomesInactive) {
  Client alice = make_client("alice"), bob = make_client("bob"),
         carol = make_client("carol");
  create(alice);
  add(alice, bob);
  add(alice, carol, {&bob});
  // Bob holds leaf 1.
  const LeafIndex bob_leaf = bob.state.own_leaf();
  auto out =
      remove_members(alice.state, alice.signer(), std::span(&bob_leaf, 1));
  ASSERT_TRUE(out.has_value()) << out.error();
  alice.state = *merge_pending_commit(out->next);
  follow(carol, out->commit);
  follow(bob, out->commit);
  // Bob processes the commit that removes him, and after that his state is inactive.
  EXPECT_FALSE(bob.state.active());
  EXPECT_FALSE(
      seal_application(bob.state, bob.signer(), Bytes{'x'}).has_value());
  EXPECT_FALSE(self_update(bob.state, bob.signer()).has_value());
  expect_agree({&alice, &carol});
  // Leaf 1 is blank now; the list still has three entries because Carol at leaf 2 is the last
  // member.
  EXPECT_FALSE(members(alice.state)[1].has_value());
  EXPECT_EQ(open(carol, seal(alice, "without bob")), "without bob");
}

TEST_F(GroupTest, AddsOfOneCommitFillBlankLeavesLeftToRight) {
  // Leaves 0-5 held, then 2 and 4 removed: three Adds in one commit take
  // leaves 2, 4 and 6, in the order of the Adds, for the committer and for
  // a member who follows.
  Client alice = make_client("alice");
  create(alice);
  std::vector<Client> first;
  for (int i = 0; i < 5; ++i)
    first.push_back(make_client("m" + std::to_string(i)));
  std::vector<ValidKeyPackage> kps;
  for (Client& c : first) kps.push_back(key_package(c));
  // Five adds in one commit put m0 through m4 at leaves 1 through 5.
  auto added = add_members(alice.state, alice.signer(), kps);
  ASSERT_TRUE(added.has_value()) << added.error();
  alice.state = *merge_pending_commit(added->next);
  Client& follower = first[0];  // leaf 1
  auto joined = stage_join(suite_, *added->welcome, std::nullopt,
                           follower.lookup(), JoinConfig{});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  follower.state = joined->state;
  // Removing leaves 2 and 4 leaves blanks there while leaf 5 stays held.
  const LeafIndex removed[] = {LeafIndex{2}, LeafIndex{4}};
  auto out = remove_members(alice.state, alice.signer(), removed);
  ASSERT_TRUE(out.has_value()) << out.error();
  alice.state = *merge_pending_commit(out->next);
  follow(follower, out->commit);

  std::vector<Client> second;
  kps.clear();
  for (const char* name : {"x", "y", "z"}) {
    second.push_back(make_client(name));
    kps.push_back(key_package(second.back()));
  }
  auto refill = add_members(alice.state, alice.signer(), kps);
  ASSERT_TRUE(refill.has_value()) << refill.error();
  alice.state = *merge_pending_commit(refill->next);
  follow(follower, refill->commit);
  expect_agree({&alice, &follower});
  const auto list = members(alice.state);
  const std::pair<uint32_t, const char*> want[] = {
      {2, "x"}, {4, "y"}, {6, "z"}};
  for (const auto& [leaf, name] : want) {
    SCOPED_TRACE(leaf);
    ASSERT_LT(leaf, list.size());
    ASSERT_TRUE(list[leaf].has_value());
    // Each identity is the single character of the client's name.
    EXPECT_EQ(list[leaf]->identity, Bytes(name, name + 1));
  }
}

TEST_F(GroupTest, QueuedProposalsBlockSendingUntilCommitted) {
  Client alice = make_client("alice"), bob = make_client("bob"),
         carol = make_client("carol");
  create(alice);
  add(alice, bob);
  add(alice, carol, {&bob});

  // Bob proposes removing Carol at leaf 2 without committing.
  auto proposed = propose_remove(bob.state, bob.signer(), LeafIndex{2});
  ASSERT_TRUE(proposed.has_value()) << proposed.error();
  bob.state = proposed->next;
  auto at_alice = process_message(alice.state, proposed->message);
  ASSERT_TRUE(at_alice.has_value()) << at_alice.error();
  EXPECT_EQ(at_alice->kind, ContentKind::kProposal);
  alice.state = at_alice->next;
  EXPECT_EQ(alice.state.queued_proposal_count(), 1u);
  // The same proposal a second time is refused.
  EXPECT_FALSE(process_message(alice.state, proposed->message).has_value());
  // Alice cannot send application data while a proposal is queued.
  EXPECT_FALSE(
      seal_application(alice.state, alice.signer(), Bytes{'x'}).has_value());

  // Alice commits the proposal by reference; Bob follows.
  auto out = commit_queued(alice.state, alice.signer());
  ASSERT_TRUE(out.has_value()) << out.error();
  alice.state = *merge_pending_commit(out->next);
  follow(bob, out->commit);
  expect_agree({&alice, &bob});
  EXPECT_EQ(alice.state.queued_proposal_count(), 0u);
  // Carol's leaf 2 was the last one, so trimming trailing blanks leaves two entries.
  EXPECT_EQ(members(alice.state).size(), 2u);
  EXPECT_EQ(open(bob, seal(alice, "after")), "after");
}

TEST_F(GroupTest, PendingCommitBlocksAnotherCommit) {
  Client alice = make_client("alice"), bob = make_client("bob");
  create(alice);
  ValidKeyPackage kp = key_package(bob);
  auto out = add_members(alice.state, alice.signer(), std::span(&kp, 1));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->next.has_pending_commit());
  // A second commit is refused while one is still pending.
  EXPECT_FALSE(self_update(out->next, alice.signer()).has_value());
  // The original state has no pending commit, so there is nothing to merge.
  EXPECT_FALSE(merge_pending_commit(alice.state).has_value());
}

TEST_F(GroupTest, KeyPackageValidation) {
  Client bob = make_client("bob");
  auto bundle =
      build_key_package(suite_, bob.signer(), default_leaf_options(kNow));
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  const Bytes& kp = bundle->key_package;
  ASSERT_GE(kp.size(), 4u);
  EXPECT_EQ(to_hex(ByteSpan(kp).first(4)), "00010001");
  EXPECT_EQ(bundle->ref, suite_.key_package_ref(kp));

  Bytes trailing = kp;
  trailing.push_back(0xff);
  // A byte after the KeyPackage does not make validation fail.
  EXPECT_TRUE(validate_key_package(suite_, trailing, kNow).has_value());

  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t now;
  };
  Bytes bad_signature = kp;
  bad_signature.back() ^= 0x01;
  Bytes bad_suite = kp;
  // Byte 3 is changed, which the case below treats as naming another cipher suite.
  bad_suite[3] = 0x02;
  const Case cases[] = {
      {"empty", {}, kNow},
      {"truncated", Bytes(kp.begin(), kp.end() - 10), kNow},
      {"bad signature", bad_signature, kNow},
      {"other suite", bad_suite, kNow},
      {"expired", kp, kNow + 100 * 86400},
      {"not yet valid", kp, kNow - 2 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(validate_key_package(suite_, c.bytes, c.now).has_value());
  }
}

// The random bytes 0, 1, 2, ... in the order drawn.
RandomSource counting_random() {
  // Shared, so every copy of the returned function draws from one counter; two suites built from
  // fresh calls draw the same bytes.
  auto next = std::make_shared<uint8_t>(0);
  return [next](std::span<uint8_t> out) {
    for (uint8_t& b : out) b = (*next)++;
    return true;
  };
}

TEST_F(GroupTest, WorkerThreadsGiveTheSameBytes) {
  // A commit adding many members (a Welcome secret each), then one whose
  // path is encrypted to many resolution nodes, then joins that check every
  // leaf's signature: once on the calling thread alone, once on workers.
  Client alice = make_client("alice");
  std::vector<Client> joiners;
  std::vector<ValidKeyPackage> kps;
  // More adds than kParallelCutOver, so that every step that spreads its
  // work only for large commits does so here too.
  for (int i = 0; i < 40; ++i) {
    joiners.push_back(make_client("m" + std::to_string(i)));
    kps.push_back(key_package(joiners.back()));
  }
  struct Run {
    Bytes add_commit, welcome, update_commit, authenticator;
  };
  auto run = [&](ParallelMode mode) {
    set_parallel_mode(mode);
    Run r;
    // Each run gets a fresh counting source, so both runs draw identical random bytes and must
    // produce identical messages.
    const CipherSuite fixed(counting_random());
    const Bytes id = {'t', '_', 'x'};
    auto state = create_group(fixed, id, alice.signer(),
                              default_leaf_options(kNow), JoinConfig{});
    EXPECT_TRUE(state.has_value()) << state.error();
    // Returns early on failure; the empty fields then make the comparisons below fail.
    if (!state) return r;
    auto added = add_members(*state, alice.signer(), kps);
    EXPECT_TRUE(added.has_value()) << added.error();
    if (!added) return r;
    r.add_commit = added->commit;
    r.welcome = *added->welcome;
    auto merged = merge_pending_commit(added->next);
    EXPECT_TRUE(merged.has_value());
    if (!merged) return r;
    auto updated = self_update(*merged, alice.signer());
    EXPECT_TRUE(updated.has_value()) << updated.error();
    if (!updated) return r;
    r.update_commit = updated->commit;
    // Joiner 17 joins with the normal suite; only its epoch authenticator is compared.
    auto joined = stage_join(suite_, r.welcome, std::nullopt,
                             joiners[17].lookup(), JoinConfig{});
    EXPECT_TRUE(joined.has_value()) << joined.error();
    if (joined) r.authenticator = joined->state.epoch_authenticator();
    return r;
  };
  const Run serial = run(ParallelMode::kSerial);
  const Run threaded = run(ParallelMode::kAlways);
  // Restores the default mode so later tests are not affected.
  set_parallel_mode(ParallelMode::kAuto);
  EXPECT_FALSE(serial.update_commit.empty());
  EXPECT_EQ(serial.add_commit, threaded.add_commit);
  EXPECT_EQ(serial.welcome, threaded.welcome);
  EXPECT_EQ(serial.update_commit, threaded.update_commit);
  EXPECT_EQ(serial.authenticator, threaded.authenticator);
  // Checks that the runs actually produced values, so the equalities above do not pass on empty
  // bytes.
  EXPECT_FALSE(serial.authenticator.empty());

  // Bad key packages among many: the same refusal either way. One that does
  // not decode is refused before any signature is checked.
  struct Spoil {
    const char* what;
    std::vector<size_t> truncated, bad_signature;
    bool signature_refused;  // else the decoding of a truncated one
  };
  const Spoil spoils[] = {
      {"bad signature", {}, {20}, true},
      {"truncated before a bad signature", {5}, {20}, false},
      {"bad signature before a truncated one", {33}, {20}, false},
      {"two truncated", {7, 30}, {}, false},
  };
  // Alice gets a fresh group in the normal suite for the refusal cases.
  create(alice);
  for (const Spoil& spoil : spoils) {
    SCOPED_TRACE(spoil.what);
    std::vector<ValidKeyPackage> spoiled = kps;
    for (size_t i : spoil.truncated)
      spoiled[i].key_package.resize(i % 2 == 0 ? 2 : 40);
    // The key package's own signature is its last byte.
    for (size_t i : spoil.bad_signature) spoiled[i].key_package.back() ^= 1;
    std::vector<std::string> errors;
    for (ParallelMode mode : {ParallelMode::kSerial, ParallelMode::kAlways}) {
      set_parallel_mode(mode);
      auto out = add_members(alice.state, alice.signer(), spoiled);
      ASSERT_FALSE(out.has_value());
      errors.push_back(out.error());
    }
    set_parallel_mode(ParallelMode::kAuto);
    // Only the case with no truncation reports the signature error; a truncated package is refused
    // at decoding even when it comes after the bad signature (index 33 after 20).
    EXPECT_EQ(errors[0] == "key package: bad signature",
              spoil.signature_refused)
        << errors[0];
    // Worker threads must report the same first error as the serial run.
    EXPECT_EQ(errors[1], errors[0]);
  }
}

}  // namespace
}  // namespace mls::group
