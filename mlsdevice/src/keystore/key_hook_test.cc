/*
 * Checks the hook slot and both directions of transfer against a real mls.sqlite in a temporary
 * directory, using an in-memory hook whose save and load can be made to fail. Each table-driven
 * case deletes the database, rebuilds it with a chosen number of rows and reinstalls the hook
 * before calling restore or backup. It then compares the error text or the exported blob.
 */
#include "mlsdevice/src/keystore/key_hook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/keystore/signature_key_blob.h"
#include "testing/support/environment.h"

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A hook that keeps blobs in memory and can be told to fail.
class MemoryHook : public SignatureKeyHook {
 public:
  std::expected<void, std::string> save(
      const std::string& key_id, std::span<const std::uint8_t> blob) override {
    // Counted before the failure check, so a failing save still counts as one attempt.
    ++saves;
    if (!save_error.empty()) return std::unexpected(save_error);
    blobs[key_id] = Bytes(blob.begin(), blob.end());
    return {};
  }
  std::expected<std::optional<Bytes>, std::string> load(
      const std::string& key_id) override {
    if (!load_error.empty()) return std::unexpected(load_error);
    auto it = blobs.find(key_id);
    // An unknown id is a successful load with no blob, which restore turns into the missing-key
    // error.
    if (it == blobs.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Bytes> blobs;
  std::string save_error, load_error;
  int saves = 0;
};

class KeyHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("mlsdevice-hook-");
    dir_ = temp_->path();
    hook_ = std::make_shared<MemoryHook>();
  }
  void TearDown() override {
    // Emptying the slot here keeps one test's hook out of the next, which WithoutAHook relies on
    // when it expects nullptr.
    set_signature_key_hook(nullptr);
    temp_.reset();
  }
  void make_table(int rows) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ + "/mls.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE mls_signature_keys (provider_version INTEGER "
                 "NOT NULL, public_key BLOB PRIMARY KEY, signature_key BLOB "
                 "NOT NULL)",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
      // Row i gets public key x'0i' and signature key x'ff', so the rows are distinct for i below
      // ten.
      const std::string sql = "INSERT INTO mls_signature_keys VALUES (1, x'0" +
                              std::to_string(i) + "', x'ff')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  std::optional<quvtest::TempDir> temp_;
  std::string dir_;
  std::shared_ptr<MemoryHook> hook_;
};

constexpr char kMissing[] = "signature key missing from device store";

TEST_F(KeyHookTest, WithoutAHook) {
  EXPECT_EQ(signature_key_hook(), nullptr);
  auto restored = restore_signature_key(dir_, "ab");
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), kMissing);
  // No mls.sqlite at all, and still a success.
  EXPECT_TRUE(backup_signature_key(dir_ + "/absent", "ab").has_value());
}

TEST_F(KeyHookTest, RestoreOutcomes) {
  struct Case {
    const char* name;
    std::optional<Bytes> stored;  // what load gives
    std::string load_error;
    int rows;
    std::string error;  // empty: success
  };
  // This blob has version 1, public key 09 and signature key 08; its public key matches no row
  // that make_table writes, since those keys start at 00.
  const Bytes good = write_signature_blob(1, Bytes{9}, Bytes{8}).value();
  // With one row present, import updates nothing because public keys 00 and 09 differ, and it
  // reports the key as already stored. With no rows it inserts, so export then gives back the same
  // blob.
  const Case cases[] = {
      {"none", std::nullopt, "", 0, kMissing},
      {"three bytes", Bytes{1, 2, 3}, "", 0, "not a signature blob"},
      {"hook error", std::nullopt, "vault is sealed", 0, "vault is sealed"},
      {"a different key stored", good, "", 1,
       "signature key already in device store"},
      {"imported", good, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh database, so rows from an earlier case cannot change the count that
    // import sees.
    std::filesystem::remove(dir_ + "/mls.sqlite");
    make_table(c.rows);
    hook_->blobs.clear();
    if (c.stored) hook_->blobs["k"] = *c.stored;
    hook_->load_error = c.load_error;
    set_signature_key_hook(hook_);
    auto r = restore_signature_key(dir_, "k");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(export_signature_blob(dir_).value(), good);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(KeyHookTest, BackupOutcomes) {
  struct Case {
    const char* name;
    int rows;
    std::string save_error;
    std::string error;
    int saves;
  };
  // Zero saves in the first two cases shows that backup stops at the export step, before the hook
  // is asked; a failing save is still attempted once.
  const Case cases[] = {
      {"no row", 0, "", kMissing, 0},
      {"two rows", 2, "", "multiple signature keys in device store", 0},
      {"save fails", 1, "disk full", "disk full", 1},
      {"saved", 1, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/mls.sqlite");
    make_table(c.rows);
    hook_->saves = 0;
    hook_->blobs.clear();
    hook_->save_error = c.save_error;
    set_signature_key_hook(hook_);
    auto r = backup_signature_key(dir_, "k");
    EXPECT_EQ(hook_->saves, c.saves);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(hook_->blobs.at("k"), export_signature_blob(dir_).value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(KeyHookTest, ALookupOutlivesTheSlot) {
  set_signature_key_hook(hook_);
  // held shares ownership of the hook, so it stays usable after the slot is emptied.
  auto held = signature_key_hook();
  set_signature_key_hook(nullptr);
  EXPECT_EQ(signature_key_hook(), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->save("k", Bytes{1}).has_value());
}

// Last, because a broken lock stays broken for the rest of the process.
TEST_F(KeyHookTest, ZZBrokenLockHidesTheHook) {
  set_signature_key_hook(hook_);
  // A captureless lambda converts to the plain function pointer that run_holding_hook_lock takes.
  // Its throw unwinds through SlotLock and marks the slot broken.
  EXPECT_THROW(detail::run_holding_hook_lock(
                   [] { throw std::runtime_error("interrupted"); }),
               std::runtime_error);
  // The hook is still installed, yet the lookup hides it and restore reports the missing key.
  EXPECT_EQ(signature_key_hook(), nullptr);
  auto r = restore_signature_key(dir_, "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kMissing);
}

}  // namespace
}  // namespace mlsdevice
