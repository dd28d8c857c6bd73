// mls-interop-driver: one MLS client of our library behind a JSON-lines
// protocol, for the interop tests against ts-mls.
//
//   mls-interop-driver [DATABASE]
//
// Each line on standard input is one request {"id": N, "op": NAME, ...};
// each gets one line on standard output, {"id": N, "ok": true, ...} or
// {"id": N, "ok": false, "error": TEXT}. Bytes are hex. The client keeps its
// group and key packages in an mls.sqlite (DATABASE, or a fresh temporary
// file), and loads and stores the group around every operation inside one
// write transaction, as the device layer does.
//
// Operations: key_package {identity}; create_group {group_id, identity,
// ratchet_tree_extension}; add {key_package}; remove {leaf_index};
// update {}; join {welcome, ratchet_tree}; seal {plaintext};
// process {message}; state {}; export_tree {}; group_info {with_tree};
// commit_resumption_psks {epochs}. create_group and join also take
// resumption_psks, the number of past epochs' resumption PSKs the group
// keeps (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mls/codec/hex.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/group/group.h"
#include "mls/group/state_store.h"
#include "mls/storage/store.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/try.h"

namespace {

using mls::Bytes;
using mls::Result;
using nlohmann::json;

// Current wall-clock time in whole seconds since the Unix epoch, used for new key packages' leaf
// options and for validating key packages in add.
uint64_t now_seconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A missing or non-string field is an error naming the key; text that is not valid hex fails as
// from_hex fails.
Result<Bytes> hex_arg(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string())
    return mls::error(std::string("missing ") + key);
  return mls::from_hex(it->get<std::string>());
}

// Holds the store, this run's signature key pair, the identity used for signing and the id of the
// one group it acts on.
class Client {
 public:
  Client(mls::storage::Store store, mls::SignatureKeyPair key)
      : store_(std::move(store)), key_(std::move(key)) {}

  // Dispatches on op; a request without op gets the empty string and ends at the unknown-op error.
  Result<json> handle(const json& request) {
    const std::string op = request.value("op", "");
    // A string identity on any request replaces identity_ before dispatch, so it applies to this
    // and every later signing.
    if (request.contains("identity") && request["identity"].is_string())
      identity_ = request["identity"].get<std::string>();
    if (op == "key_package") return key_package();
    if (op == "create_group") return create_group(request);
    if (op == "join") return join(request);
    // Group operations all go through in_group, which stores whatever the lambda leaves in s;
    // state only reads it.
    if (op == "state")
      return in_group([&](mls::group::GroupState& s) {
        return Result<json>(
            json{{"epoch", s.epoch()},
                 {"epoch_authenticator", mls::to_hex(s.epoch_authenticator())},
                 {"tree_hash", mls::to_hex(s.tree_hash())},
                 {"own_leaf", s.own_leaf().value()}});
      });
    if (op == "export_tree")
      return in_group([&](mls::group::GroupState& s) {
        return Result<json>(json{
            {"ratchet_tree", mls::to_hex(mls::group::export_ratchet_tree(s))}});
      });
    if (op == "group_info")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        // with_tree defaults to false when absent.
        QUV_ASSIGN_OR_RETURN(
            Bytes info, mls::group::export_group_info(
                            s, signer(), request.value("with_tree", false)));
        return json{{"group_info", mls::to_hex(info)}};
      });
    if (op == "seal")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        QUV_ASSIGN_OR_RETURN(Bytes plaintext, hex_arg(request, "plaintext"));
        QUV_ASSIGN_OR_RETURN(
            auto sealed, mls::group::seal_application(s, signer(), plaintext));
        // Sealing yields the next state; assigning it to s is what in_group stores, so the next
        // seal starts from it.
        s = sealed.next;
        return json{{"message", mls::to_hex(sealed.message)}};
      });
    if (op == "process")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        QUV_ASSIGN_OR_RETURN(Bytes message, hex_arg(request, "message"));
        QUV_ASSIGN_OR_RETURN(auto processed,
                             mls::group::process_message(s, message));
        // The state after processing is kept for every kind of content; for a commit it is then
        // replaced by the merged result.
        s = processed.next;
        json out;
        switch (processed.kind) {
          case mls::group::ContentKind::kApplication:
            out["kind"] = "application";
            out["plaintext"] = mls::to_hex(processed.application_data);
            break;
          case mls::group::ContentKind::kProposal:
            out["kind"] = "proposal";
            break;
          case mls::group::ContentKind::kCommit: {
            // A received commit is merged at once, so the group reaches the new epoch within this
            // request.
            QUV_ASSIGN_OR_RETURN(
                s, mls::group::merge_staged_commit(s, *processed.commit));
            out["kind"] = "commit";
            break;
          }
        }
        return out;
      });
    if (op == "add")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        QUV_ASSIGN_OR_RETURN(Bytes kp, hex_arg(request, "key_package"));
        // The key package is checked against the current time before it is added as the single new
        // member.
        QUV_ASSIGN_OR_RETURN(auto valid, mls::group::validate_key_package(
                                             suite_, kp, now_seconds()));
        QUV_ASSIGN_OR_RETURN(auto out, mls::group::add_members(
                                           s, signer(), std::span(&valid, 1)));
        // The client merges its own commit at once, without waiting to receive it back.
        QUV_ASSIGN_OR_RETURN(s, mls::group::merge_pending_commit(out.next));
        return json{{"commit", mls::to_hex(out.commit)},
                    {"welcome", mls::to_hex(out.welcome.value_or(Bytes{}))}};
      });
    if (op == "remove")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        // leaf_index defaults to 0 when absent.
        const mls::LeafIndex leaf{request.value("leaf_index", 0u)};
        QUV_ASSIGN_OR_RETURN(auto out, mls::group::remove_members(
                                           s, signer(), std::span(&leaf, 1)));
        QUV_ASSIGN_OR_RETURN(s, mls::group::merge_pending_commit(out.next));
        return json{{"commit", mls::to_hex(out.commit)}};
      });
    if (op == "commit_resumption_psks")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        auto it = request.find("epochs");
        // epochs must be an array of unsigned integers; a negative or fractional entry is refused
        // as a bad epoch.
        if (it == request.end() || !it->is_array())
          return mls::error("missing epochs");
        std::vector<uint64_t> epochs;
        for (const json& e : *it) {
          if (!e.is_number_unsigned()) return mls::error("bad epoch");
          epochs.push_back(e.get<uint64_t>());
        }
        QUV_ASSIGN_OR_RETURN(
            auto out, mls::group::commit_resumption_psks(s, signer(), epochs));
        QUV_ASSIGN_OR_RETURN(s, mls::group::merge_pending_commit(out.next));
        return json{{"commit", mls::to_hex(out.commit)}};
      });
    if (op == "update")
      return in_group([&](mls::group::GroupState& s) -> Result<json> {
        QUV_ASSIGN_OR_RETURN(auto out, mls::group::self_update(s, signer()));
        QUV_ASSIGN_OR_RETURN(s, mls::group::merge_pending_commit(out.next));
        return json{{"commit", mls::to_hex(out.commit)}};
      });
    return mls::error("unknown op \"" + op + "\"");
  }

 private:
  static mls::group::JoinConfig join_config(const json& request) {
    mls::group::JoinConfig config;
    config.resumption_psks = request.value("resumption_psks", 0u);
    return config;
  }

  mls::group::Signer signer() const {
    // Built on each call, so it uses the current identity_ as bytes together with the run's key
    // pair.
    return mls::group::Signer{Bytes(identity_.begin(), identity_.end()),
                              key_.private_key.span(), key_.public_key};
  }

  Result<json> key_package() {
    // Building and saving happen in one write transaction; an error before commit drops the
    // transaction, rolling back the save.
    QUV_ASSIGN_OR_RETURN(auto tx, store_.begin_write());
    QUV_ASSIGN_OR_RETURN(
        auto bundle,
        mls::group::build_key_package(
            suite_, signer(), mls::group::default_leaf_options(now_seconds())));
    QUV_TRY(mls::group::save_key_package(store_, bundle));
    QUV_TRY(tx.commit());
    return json{{"key_package", mls::to_hex(bundle.key_package)}};
  }

  Result<json> create_group(const json& request) {
    QUV_ASSIGN_OR_RETURN(Bytes group_id, hex_arg(request, "group_id"));
    mls::group::JoinConfig config = join_config(request);
    // ratchet_tree_extension defaults to true.
    config.use_ratchet_tree_extension =
        request.value("ratchet_tree_extension", true);
    QUV_ASSIGN_OR_RETURN(auto tx, store_.begin_write());
    // The existence check runs inside the write transaction, so no other writer can store the
    // group between check and save.
    QUV_ASSIGN_OR_RETURN(bool exists,
                         mls::group::group_exists(store_, group_id));
    if (exists) return mls::error("group already exists");
    QUV_ASSIGN_OR_RETURN(
        auto state,
        mls::group::create_group(
            suite_, group_id, signer(),
            mls::group::default_leaf_options(now_seconds()), config));
    QUV_TRY(mls::group::save_group(store_, state));
    QUV_TRY(tx.commit());
    // group_id_ changes only after commit, so a failed create leaves the client on its previous
    // group.
    group_id_ = group_id;
    return json::object();
  }

  Result<json> join(const json& request) {
    QUV_ASSIGN_OR_RETURN(Bytes welcome, hex_arg(request, "welcome"));
    QUV_ASSIGN_OR_RETURN(Bytes tree, hex_arg(request, "ratchet_tree"));
    QUV_ASSIGN_OR_RETURN(auto tx, store_.begin_write());
    // stage_join finds the key package the welcome refers to through this store lookup.
    auto lookup = [this](mls::ByteSpan ref) {
      return mls::group::load_key_package(store_, ref);
    };
    mls::group::JoinConfig config = join_config(request);
    QUV_ASSIGN_OR_RETURN(
        auto staged,
        mls::group::stage_join(
            suite_, welcome,
            tree.empty() ? std::nullopt : std::optional<mls::ByteSpan>(tree),
            lookup, config));
    QUV_ASSIGN_OR_RETURN(
        bool exists, mls::group::group_exists(store_, staged.state.group_id()));
    if (exists) return mls::error("group already exists");
    // The used key package is deleted only when stage_join says so, in the same transaction that
    // saves the group.
    if (staged.delete_key_package)
      QUV_TRY(mls::group::delete_key_package(store_, staged.key_package_ref));
    QUV_TRY(mls::group::save_group(store_, staged.state));
    QUV_TRY(tx.commit());
    // The client now acts on the group named by the welcome.
    group_id_ = staged.state.group_id();
    return json{{"group_id", mls::to_hex(group_id_)}};
  }

  // Loads the group, runs `f` on it and stores what `f` left, all inside one
  // write transaction.
  template <typename F>
  Result<json> in_group(F f) {
    // Only create_group and join set group_id_, so even with an existing DATABASE a new run has no
    // group until one of them succeeds.
    if (group_id_.empty()) return mls::error("no group yet");
    QUV_ASSIGN_OR_RETURN(auto tx, store_.begin_write());
    QUV_ASSIGN_OR_RETURN(auto loaded,
                         mls::group::load_group(store_, group_id_));
    // A group id with no stored row is an error; nothing is created.
    if (!loaded) return mls::error("group not stored");
    // f works on a copy so loaded still holds the state as read, and save_group gets both.
    mls::group::GroupState state = *loaded;
    QUV_ASSIGN_OR_RETURN(json out, f(state));
    QUV_TRY(mls::group::save_group(store_, state, &*loaded));
    // Any error returns before commit, so the transaction rolls back and the stored group stays as
    // loaded.
    QUV_TRY(tx.commit());
    return out;
  }

  mls::CipherSuite suite_;
  mls::storage::Store store_;
  mls::SignatureKeyPair key_;
  std::string identity_ = "driver";
  Bytes group_id_;
};

// Answers request lines until standard input ends.
void serve(Client& client) {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Parsing runs with exceptions off; a line that fails, or is not an object, is answered with a
    // null id.
    json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    json response;
    if (request.is_discarded() || !request.is_object()) {
      response = {
          {"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}};
    } else {
      // Exceptions from the library become error replies, so one bad request does not end the
      // loop.
      Result<json> result = mls::error("internal error");
      try {
        result = client.handle(request);
      } catch (const std::exception& e) {
        result = mls::error(std::string("exception: ") + e.what());
      }
      // A successful result is the base of the reply; id and ok are set after, so they override
      // same-named keys from it.
      response = result ? *result : json::object();
      // The request's id is echoed as given, or null when absent.
      response["id"] = request.value("id", json());
      response["ok"] = result.has_value();
      if (!result) response["error"] = result.error();
    }
    // Each reply is flushed at once so a peer reading the pipe gets it before it sends the next
    // request.
    std::cout << response.dump() << '\n' << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // JSON lines in and out through iostreams, byte for byte.
  quv::platform::UseBinaryStandardStreams();
  const std::vector<std::string> args = quv::platform::Arguments(argc, argv);
  std::string path;
  std::optional<std::string> temp_dir;
  // The first argument names the database; without one, the store lives in a fresh temporary
  // folder removed at exit.
  if (!args.empty()) {
    path = args[0];
  } else {
    auto made = quv::platform::MakeTempDir("mls-driver-");
    if (!made) {
      std::cerr << "cannot create a temporary folder: "
                << made.error().message() << '\n';
      return 1;
    }
    temp_dir = *made;
    path = quv::platform::JoinPath({*temp_dir, "mls.sqlite"});
  }
  int status = 0;
  {
    auto store = mls::storage::Store::open(path);
    mls::CipherSuite suite;
    // A new signature key pair is generated on every run rather than read from the database.
    auto key = suite.generate_signature_key_pair();
    if (!store || !key) {
      // If the store opened, key generation is the step that failed.
      std::cerr << "set-up failed: " << (store ? key.error() : store.error())
                << '\n';
      status = 1;
    } else {
      Client client(std::move(*store), std::move(*key));
      serve(client);
    }
  }
  if (temp_dir) {
    // A failed removal is only reported; the exit status is left unchanged.
    if (auto removed = quv::platform::RemoveAll(*temp_dir); !removed) {
      std::cerr << "cannot remove the temporary folder: "
                << removed.error().message() << '\n';
    }
  }
  return status;
}
