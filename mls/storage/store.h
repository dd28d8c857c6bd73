// The MLS storage layer over mls.sqlite.
//
// A Store owns one connection (one thread, see sqlite_connection.h) to a
// database whose schema it brings to the newest version when it opens it.
// Every key and value goes through the JSON codec (json_codec.h): byte keys
// (group ids, references, public keys) are stored as JSON hex strings, epoch
// numbers as JSON numbers, and values are whatever JSON the caller gives,
// stored compact. The group engine decides what JSON each value holds;
// the store only keeps rows. provider_version is kProviderVersion on every
// row written, and reads match only rows of that version.
//
// Errors are texts. A read that finds no row gives std::nullopt, not an
// error; a row whose column is not a BLOB of one JSON value is an error.
//
// Transactions: every operation that changes a group should run inside one
// write transaction (begin_write) that also covers its load, so that two
// processes on the same file serialise and a crash leaves the old state or
// the new one. Without an open transaction each write commits by itself.
#ifndef QUV_MLS_STORAGE_STORE_H_
#define QUV_MLS_STORAGE_STORE_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mls/storage/group_data_type.h"
#include "mls/storage/signature_key_pair.h"
#include "mls/storage/sqlite_connection.h"

namespace mls::storage {

using ByteView = std::span<const std::uint8_t>;
using ByteString = std::vector<std::uint8_t>;

inline constexpr std::int64_t kProviderVersion = 1;

class Store;

// A write transaction (BEGIN IMMEDIATE ... COMMIT). Opened by
// Store::begin_write; nested ones become savepoints. Rolled back on
// destruction unless commit() succeeded. Must not outlive its Store.
class Transaction {
 public:
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept
      : store_(std::exchange(other.store_, nullptr)), depth_(other.depth_) {}
  ~Transaction();

  // Commits (or releases the savepoint). After a failure the transaction is
  // rolled back and finished.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  friend class Store;
  Transaction(Store* store, int depth) : store_(store), depth_(depth) {}
  void rollback();
  Store* store_;
  int depth_;
};

// A group's value read in place, in pieces, for a reader that needs only
// part of a large one (Store::group_data_reader). It reads only while the
// write transaction that it was made in is open: a read after that
// transaction ended, or after the store closed, fails. Cheap to copy.
class RowReader {
 public:
  // The value's length in bytes.
  std::size_t length() const { return length_; }
  // Reads the `n` bytes at `offset` into `out`. Errors: the transaction has
  // ended; the row cannot be read (gone, or shorter).
  [[nodiscard]] std::expected<void, std::string> read(std::size_t offset,
                                                      std::size_t n,
                                                      char* out) const;
  // The bytes of the whole value when it is plain hex digits between quotes
  // (read in pieces); nullopt for any other text. Errors: those of read.
  [[nodiscard]] std::expected<std::optional<ByteString>, std::string> read_hex()
      const;

  // One open handle on the value for a walk through it in pieces: each read
  // finds its place without going through the value from its start, as
  // separate read() calls do, and a long walk does not fill SQLite's page
  // cache (the pages read are let go of as it goes). It must be gone before
  // the transaction ends (keep it inside one call).
  class Stream {
   public:
    Stream(Stream&& other) noexcept
        : db_(other.db_),
          blob_(std::exchange(other.blob_, nullptr)),
          length_(other.length_),
          unreleased_(other.unreleased_) {}
    Stream& operator=(Stream&&) = delete;
    Stream(const Stream&) = delete;
    ~Stream() { sqlite3_blob_close(blob_); }
    // As RowReader::read.
    [[nodiscard]] std::expected<void, std::string> read(std::size_t offset,
                                                        std::size_t n,
                                                        char* out);

   private:
    friend class RowReader;
    Stream(sqlite3* db, sqlite3_blob* blob, std::size_t length)
        : db_(db), blob_(blob), length_(length) {}
    sqlite3* db_;
    sqlite3_blob* blob_;
    std::size_t length_;
    std::size_t unreleased_ = 0;  // bytes read since the cache was let go of
  };
  // Errors: those of read.
  [[nodiscard]] std::expected<Stream, std::string> stream() const;

 private:
  friend class Store;
  // The connection of an open transaction, as long as it is open.
  struct Open {
    sqlite3* db;
  };
  RowReader(std::weak_ptr<const Open> open, std::int64_t rowid,
            std::size_t length)
      : open_(std::move(open)), rowid_(rowid), length_(length) {}
  [[nodiscard]] std::expected<sqlite3*, std::string> db() const;
  std::weak_ptr<const Open> open_;
  std::int64_t rowid_;
  std::size_t length_;
};

class Store {
 public:
  // Opens (creating if needed) the database at `path` with the store's
  // flags, busy timeout and statement cache, and runs the migrations. The
  // parent directory must exist. On failure nothing stays open.
  [[nodiscard]] static std::expected<Store, std::string> open(
      const std::string& path);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Finalises the cached statements and closes the connection.
  void close() {
    open_.reset();
    conn_.close();
  }
  bool is_open() const { return conn_.is_open(); }
  Connection& connection() { return conn_; }

  // Frees the pages SQLite keeps cached and does not need now (it reads
  // them again when asked for them). After a large row is read, the memory
  // serves what follows instead of sitting in the cache.
  void release_cache() { sqlite3_db_release_memory(conn_.handle()); }

  // Starts a write transaction; waits up to the busy timeout for the lock.
  [[nodiscard]] std::expected<Transaction, std::string> begin_write();
  bool in_transaction() const { return depth_ > 0; }

  // mls_group_data: one value per (group, data type); write replaces.
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string>
  read_group_data(ByteView group_id, GroupDataType type);
  [[nodiscard]] std::expected<void, std::string> write_group_data(
      ByteView group_id, GroupDataType type, const nlohmann::json& value);
  [[nodiscard]] std::expected<void, std::string> delete_group_data(
      ByteView group_id, GroupDataType type);
  // The same rows for a value that is a byte string, stored as a JSON hex
  // string, without building a JSON value: a large group's tree is
  // megabytes of hex, read and written on every operation. The common form
  // (plain hex digits between quotes) is read and written in pieces through
  // the incremental blob interface, never held whole as text; any other
  // JSON text goes through the codec and must be one hex string. Writing
  // runs in a savepoint of its own.
  [[nodiscard]] std::expected<std::optional<ByteString>, std::string>
  read_group_bytes(ByteView group_id, GroupDataType type);
  [[nodiscard]] std::expected<void, std::string> write_group_bytes(
      ByteView group_id, GroupDataType type, ByteView value);
  // The same value as its hex digits, not decoded, so that a reader can
  // decode only the part it needs. The common form is read in pieces (its
  // digits are not checked here); any other goes through the codec.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string>
  read_group_hex(ByteView group_id, GroupDataType type);
  // The group's value of `type` for reading in place, in pieces; nullopt
  // when there is no such row or its value is not stored as a blob (read
  // it with the calls above then). Refused outside a write transaction.
  [[nodiscard]] std::expected<std::optional<RowReader>, std::string>
  group_data_reader(ByteView group_id, GroupDataType type);
  // write_group_bytes for a value of `size` bytes that `produce` hands, in
  // pieces and in order, to the function it is given. Fails, and writes
  // nothing, when they do not come to `size` bytes.
  using BytePieces =
      std::function<void(const std::function<void(ByteView)>& put)>;
  [[nodiscard]] std::expected<void, std::string> write_group_bytes(
      ByteView group_id, GroupDataType type, std::size_t size,
      const BytePieces& produce);

  // mls_own_leaf_nodes: the device's own leaf nodes of a group, in the order
  // appended.
  [[nodiscard]] std::expected<void, std::string> append_own_leaf_node(
      ByteView group_id, const nlohmann::json& leaf_node);
  [[nodiscard]] std::expected<std::vector<nlohmann::json>, std::string>
  own_leaf_nodes(ByteView group_id);
  [[nodiscard]] std::expected<void, std::string> delete_own_leaf_nodes(
      ByteView group_id);

  // mls_proposals: queued proposals by reference, in reference order.
  [[nodiscard]] std::expected<void, std::string> queue_proposal(
      ByteView group_id, ByteView proposal_ref, const nlohmann::json& proposal);
  [[nodiscard]] std::expected<
      std::vector<std::pair<ByteString, nlohmann::json>>, std::string>
  queued_proposals(ByteView group_id);
  [[nodiscard]] std::expected<void, std::string> remove_proposal(
      ByteView group_id, ByteView proposal_ref);
  [[nodiscard]] std::expected<void, std::string> clear_proposal_queue(
      ByteView group_id);

  // mls_epoch_keys_pairs: the encryption key pairs of one epoch of a group,
  // for one leaf.
  [[nodiscard]] std::expected<void, std::string> write_epoch_key_pairs(
      ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index,
      const nlohmann::json& key_pairs);
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string>
  read_epoch_key_pairs(ByteView group_id, std::uint64_t epoch,
                       std::uint32_t leaf_index);
  [[nodiscard]] std::expected<void, std::string> delete_epoch_key_pairs(
      ByteView group_id, std::uint64_t epoch, std::uint32_t leaf_index);

  // mls_encryption_keys: HPKE key pairs by public key.
  [[nodiscard]] std::expected<void, std::string> write_encryption_key_pair(
      ByteView public_key, const nlohmann::json& key_pair);
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string>
  read_encryption_key_pair(ByteView public_key);
  [[nodiscard]] std::expected<void, std::string> delete_encryption_key_pair(
      ByteView public_key);

  // mls_key_packages: key package bundles (with private keys) by
  // KeyPackageRef.
  [[nodiscard]] std::expected<void, std::string> write_key_package(
      ByteView key_package_ref, const nlohmann::json& bundle);
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string>
  read_key_package(ByteView key_package_ref);
  [[nodiscard]] std::expected<void, std::string> delete_key_package(
      ByteView key_package_ref);

  // mls_psks: pre-shared key bundles by PSK id.
  [[nodiscard]] std::expected<void, std::string> write_psk(
      ByteView psk_id, const nlohmann::json& bundle);
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string>
  read_psk(ByteView psk_id);
  [[nodiscard]] std::expected<void, std::string> delete_psk(ByteView psk_id);

  // mls_signature_keys, in its fixed form (signature_key_pair.h). Reading
  // gives nullopt when the row is absent; a row that does not decode is an
  // error.
  [[nodiscard]] std::expected<void, std::string> write_signature_key_pair(
      const SignatureKeyPair& key_pair);
  [[nodiscard]] std::expected<std::optional<SignatureKeyPair>, std::string>
  read_signature_key_pair(ByteView public_key, std::uint16_t scheme);

  // Removes every row of a group: its group data, own leaf nodes, queued
  // proposals and epoch key pairs.
  [[nodiscard]] std::expected<void, std::string> delete_group(
      ByteView group_id);

 private:
  friend class Transaction;
  explicit Store(Connection conn) : conn_(std::move(conn)) {}
  [[nodiscard]] std::expected<Statement, std::string> select_group_data(
      ByteView group_id, GroupDataType type);
  // Where the group's value of `type` is stored: its row, whether it is
  // stored as a blob, and its length in bytes; nullopt when there is none.
  struct RowPlace {
    std::int64_t rowid = 0;
    bool is_blob = false;
    std::int64_t length = 0;
  };
  [[nodiscard]] std::expected<std::optional<RowPlace>, std::string>
  locate_group_data(ByteView group_id, GroupDataType type);
  [[nodiscard]] std::expected<void, std::string> write_group_text(
      ByteView group_id, GroupDataType type, std::string_view text);

  Connection conn_;
  int depth_ = 0;
  // Set while a write transaction is open; what RowReaders check.
  std::shared_ptr<const RowReader::Open> open_;
};

}  // namespace mls::storage

#endif  // QUV_MLS_STORAGE_STORE_H_
