#include "mls/storage/store.h"

#include <openssl/crypto.h>

#include "mls/codec/hex.h"
#include "mls/storage/json_codec.h"
#include "mls/storage/migrations.h"
#include "support/try.h"

namespace mls::storage {
namespace {

std::string key_text(ByteView bytes) { return encode_json(hex_json(bytes)); }

std::string epoch_text(std::uint64_t epoch) {
  return encode_json(nlohmann::json(epoch));
}

// Reads column `index` of the current row as one JSON value.
std::expected<nlohmann::json, std::string> json_column(const Statement& stmt,
                                                       int index) {
  QUV_ASSIGN_OR_RETURN(std::string text, stmt.column_blob_text(index));
  return decode_json(text);
}

// Steps a query of at most one row and decodes its column 0.
std::expected<std::optional<nlohmann::json>, std::string> first_json(
    Statement& stmt) {
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 0));
  return value;
}

}  // namespace

Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  if (store_ == nullptr) return std::unexpected("transaction is finished");
  const std::string sql =
      depth_ == 1 ? "COMMIT;" : "RELEASE sp" + std::to_string(depth_) + ";";
  auto r = store_->conn_.exec(sql);
  if (!r) {
    rollback();
    return std::unexpected(r.error());
  }
  store_->depth_ = depth_ - 1;
  store_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (store_ == nullptr) return;
  if (depth_ == 1) {
    (void)store_->conn_.exec("ROLLBACK;");
  } else {
    (void)store_->conn_.exec("ROLLBACK TO sp" + std::to_string(depth_) +
                             "; RELEASE sp" + std::to_string(depth_) + ";");
  }
  store_->depth_ = depth_ - 1;
  store_ = nullptr;
}

std::expected<Store, std::string> Store::open(const std::string& path) {
  QUV_ASSIGN_OR_RETURN(Connection conn, Connection::open(path));
  if (auto r = run_migrations(conn); !r) {
    conn.close();
    return std::unexpected(r.error());
  }
  return Store(std::move(conn));
}

std::expected<Transaction, std::string> Store::begin_write() {
  const int depth = depth_ + 1;
  const std::string sql = depth == 1
                              ? "BEGIN IMMEDIATE;"
                              : "SAVEPOINT sp" + std::to_string(depth) + ";";
  QUV_TRY(conn_.exec(sql));
  depth_ = depth;
  return Transaction(this, depth);
}

std::expected<Statement, std::string> Store::select_group_data(
    ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT group_data FROM mls_group_data WHERE group_id = ?1 "
                    "AND data_type = ?2 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_text(2, group_data_type_name(type));
  return stmt;
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_group_data(ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(Statement stmt, select_group_data(group_id, type));
  return first_json(stmt);
}

std::expected<std::optional<ByteString>, std::string> Store::read_group_bytes(
    ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(Statement stmt, select_group_data(group_id, type));
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(std::string_view text, stmt.column_blob_view(0));
  // Hex digits between quotes are a JSON string as they stand; any other
  // text goes through the codec (and is refused unless a hex string).
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    if (auto bytes = from_hex(text.substr(1, text.size() - 2))) {
      return std::move(*bytes);
    }
  }
  QUV_ASSIGN_OR_RETURN(nlohmann::json value, decode_json(text));
  QUV_ASSIGN_OR_RETURN(ByteString bytes, from_hex_json(value));
  return bytes;
}

std::expected<std::optional<std::string>, std::string> Store::read_group_hex(
    ByteView group_id, GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(Statement stmt, select_group_data(group_id, type));
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(std::string_view text, stmt.column_blob_view(0));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
      text.find('\\') == std::string_view::npos) {
    return std::string(text.substr(1, text.size() - 2));
  }
  QUV_ASSIGN_OR_RETURN(nlohmann::json value, decode_json(text));
  QUV_ASSIGN_OR_RETURN(ByteString bytes, from_hex_json(value));
  return to_hex(bytes);
}

std::expected<void, std::string> Store::write_group_data(
    ByteView group_id, GroupDataType type, const nlohmann::json& value) {
  return write_group_text(group_id, type, encode_json(value));
}

std::expected<void, std::string> Store::write_group_bytes(ByteView group_id,
                                                          GroupDataType type,
                                                          ByteView value) {
  // The JSON string of the hex digits, written in place: a large tree's
  // encoding is not copied again on its way.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * value.size() + 2, '"');
  char* out = text.data() + 1;
  for (uint8_t b : value) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0f];
  }
  return write_group_text(group_id, type, text);
}

std::expected<void, std::string> Store::write_group_text(
    ByteView group_id, GroupDataType type, std::string_view text) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare(
          "INSERT OR REPLACE INTO mls_group_data (provider_version, "
          "group_id, data_type, group_data) VALUES (?1, ?2, ?3, ?4)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_text(3, group_data_type_name(type));
  stmt.bind_blob_unowned(4, text);
  return stmt.run();
}

std::expected<void, std::string> Store::delete_group_data(ByteView group_id,
                                                          GroupDataType type) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_group_data WHERE "
                                     "group_id = ?1 AND data_type = ?2"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_text(2, group_data_type_name(type));
  return stmt.run();
}

std::expected<void, std::string> Store::append_own_leaf_node(
    ByteView group_id, const nlohmann::json& leaf_node) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT INTO mls_own_leaf_nodes (provider_version, "
                    "group_id, leaf_node) VALUES (?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_blob(3, encode_json(leaf_node));
  return stmt.run();
}

std::expected<std::vector<nlohmann::json>, std::string> Store::own_leaf_nodes(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT leaf_node FROM mls_own_leaf_nodes WHERE group_id "
                    "= ?1 AND provider_version = 1 ORDER BY id ASC"));
  stmt.bind_blob(1, key_text(group_id));
  std::vector<nlohmann::json> out;
  for (;;) {
    QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 0));
    out.push_back(std::move(value));
  }
  return out;
}

std::expected<void, std::string> Store::delete_own_leaf_nodes(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_own_leaf_nodes WHERE group_id = ?1"));
  stmt.bind_blob(1, key_text(group_id));
  return stmt.run();
}

std::expected<void, std::string> Store::queue_proposal(
    ByteView group_id, ByteView proposal_ref, const nlohmann::json& proposal) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_proposals (provider_version, "
                    "group_id, proposal_ref, proposal) VALUES (?1, ?2, ?3, "
                    "?4)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_blob(3, key_text(proposal_ref));
  stmt.bind_blob(4, encode_json(proposal));
  return stmt.run();
}

std::expected<std::vector<std::pair<ByteString, nlohmann::json>>, std::string>
Store::queued_proposals(ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT proposal_ref, proposal FROM mls_proposals WHERE "
                    "group_id = ?1 AND provider_version = 1 ORDER BY "
                    "proposal_ref ASC"));
  stmt.bind_blob(1, key_text(group_id));
  std::vector<std::pair<ByteString, nlohmann::json>> out;
  for (;;) {
    QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    QUV_ASSIGN_OR_RETURN(nlohmann::json ref_json, json_column(stmt, 0));
    QUV_ASSIGN_OR_RETURN(ByteString ref, from_hex_json(ref_json));
    QUV_ASSIGN_OR_RETURN(nlohmann::json value, json_column(stmt, 1));
    out.emplace_back(std::move(ref), std::move(value));
  }
  return out;
}

std::expected<void, std::string> Store::remove_proposal(ByteView group_id,
                                                        ByteView proposal_ref) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_proposals WHERE "
                                     "group_id = ?1 AND proposal_ref = ?2"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, key_text(proposal_ref));
  return stmt.run();
}

std::expected<void, std::string> Store::clear_proposal_queue(
    ByteView group_id) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_proposals WHERE group_id = ?1"));
  stmt.bind_blob(1, key_text(group_id));
  return stmt.run();
}

std::expected<void, std::string> Store::write_epoch_key_pairs(
    ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index,
    const nlohmann::json& key_pairs) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_epoch_keys_pairs "
                    "(provider_version, group_id, epoch_id, leaf_index, "
                    "key_pairs) VALUES (?1, ?2, ?3, ?4, ?5)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(group_id));
  stmt.bind_blob(3, epoch_text(epoch));
  stmt.bind_int(4, leaf_index);
  std::string value = encode_json(key_pairs);
  stmt.bind_blob(5, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_epoch_key_pairs(ByteView group_id, std::uint64_t epoch,
                            std::uint32_t leaf_index) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_pairs FROM mls_epoch_keys_pairs WHERE "
                    "group_id = ?1 AND epoch_id = ?2 AND leaf_index = ?3 AND "
                    "provider_version = 1"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, epoch_text(epoch));
  stmt.bind_int(3, leaf_index);
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_epoch_key_pairs(
    ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_epoch_keys_pairs WHERE group_id = ?1 AND "
                    "epoch_id = ?2 AND leaf_index = ?3"));
  stmt.bind_blob(1, key_text(group_id));
  stmt.bind_blob(2, epoch_text(epoch));
  stmt.bind_int(3, leaf_index);
  return stmt.run();
}

std::expected<void, std::string> Store::write_encryption_key_pair(
    ByteView public_key, const nlohmann::json& key_pair) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_encryption_keys "
                    "(provider_version, public_key, key_pair) VALUES (?1, ?2, "
                    "?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(public_key));
  std::string value = encode_json(key_pair);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_encryption_key_pair(ByteView public_key) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_pair FROM mls_encryption_keys WHERE "
                    "public_key = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(public_key));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_encryption_key_pair(
    ByteView public_key) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_encryption_keys WHERE public_key = ?1"));
  stmt.bind_blob(1, key_text(public_key));
  return stmt.run();
}

std::expected<void, std::string> Store::write_key_package(
    ByteView key_package_ref, const nlohmann::json& bundle) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_key_packages "
                    "(provider_version, key_package_ref, key_package) VALUES "
                    "(?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(key_package_ref));
  std::string value = encode_json(bundle);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string>
Store::read_key_package(ByteView key_package_ref) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT key_package FROM mls_key_packages WHERE "
                    "key_package_ref = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(key_package_ref));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_key_package(
    ByteView key_package_ref) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("DELETE FROM mls_key_packages WHERE key_package_ref = ?1"));
  stmt.bind_blob(1, key_text(key_package_ref));
  return stmt.run();
}

std::expected<void, std::string> Store::write_psk(
    ByteView psk_id, const nlohmann::json& bundle) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_psks (provider_version, "
                    "psk_id, psk_bundle) VALUES (?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, key_text(psk_id));
  std::string value = encode_json(bundle);
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<nlohmann::json>, std::string> Store::read_psk(
    ByteView psk_id) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("SELECT psk_bundle FROM mls_psks WHERE "
                                     "psk_id = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, key_text(psk_id));
  return first_json(stmt);
}

std::expected<void, std::string> Store::delete_psk(ByteView psk_id) {
  QUV_ASSIGN_OR_RETURN(Statement stmt,
                       conn_.prepare("DELETE FROM mls_psks WHERE psk_id = ?1"));
  stmt.bind_blob(1, key_text(psk_id));
  return stmt.run();
}

std::expected<void, std::string> Store::write_signature_key_pair(
    const SignatureKeyPair& key_pair) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("INSERT OR REPLACE INTO mls_signature_keys "
                    "(provider_version, public_key, signature_key) VALUES "
                    "(?1, ?2, ?3)"));
  stmt.bind_int(1, kProviderVersion);
  stmt.bind_blob(2, encode_json(signature_key_id_json(key_pair.public_key(),
                                                      key_pair.scheme())));
  std::string value = encode_json(signature_key_pair_json(key_pair));
  stmt.bind_blob(3, value);
  OPENSSL_cleanse(value.data(), value.size());
  return stmt.run();
}

std::expected<std::optional<SignatureKeyPair>, std::string>
Store::read_signature_key_pair(ByteView public_key, std::uint16_t scheme) {
  QUV_ASSIGN_OR_RETURN(
      Statement stmt,
      conn_.prepare("SELECT signature_key FROM mls_signature_keys WHERE "
                    "public_key = ?1 AND provider_version = 1"));
  stmt.bind_blob(1, encode_json(signature_key_id_json(public_key, scheme)));
  QUV_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return std::nullopt;
  QUV_ASSIGN_OR_RETURN(std::string text, stmt.column_blob_text(0));
  auto value = decode_json(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!value) return std::unexpected(value.error());
  auto pair = signature_key_pair_from_json(*value);
  // The parsed JSON held the private key as numbers; overwrite them.
  if (value->is_object() && value->contains("private") &&
      (*value)["private"].is_array()) {
    for (auto& v : (*value)["private"]) v = 0;
  }
  if (!pair) return std::unexpected(pair.error());
  return std::optional<SignatureKeyPair>(std::move(*pair));
}

std::expected<void, std::string> Store::delete_group(ByteView group_id) {
  const std::string key = key_text(group_id);
  for (const char* sql : {
           "DELETE FROM mls_group_data WHERE group_id = ?1",
           "DELETE FROM mls_own_leaf_nodes WHERE group_id = ?1",
           "DELETE FROM mls_proposals WHERE group_id = ?1",
           "DELETE FROM mls_epoch_keys_pairs WHERE group_id = ?1",
       }) {
    QUV_ASSIGN_OR_RETURN(Statement stmt, conn_.prepare(sql));
    stmt.bind_blob(1, key);
    QUV_TRY(stmt.run());
  }
  return {};
}

}  // namespace mls::storage
