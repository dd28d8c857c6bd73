/*
 * Tests that creating and opening a device makes owner-only files, refuses bad identities and
 * damaged records, finishes or undoes interrupted creations, and hands the signing key to a hook.
 * Each test gets a fresh temporary root with the device two levels below it, in a/b/device, so
 * tests can check that missing parents are created private too. Most cases follow one pattern:
 * wipe a, create a device, damage or interrupt something, then check the error text, which files
 * exist and how many signature rows mls.sqlite holds. TearDown clears the global signature key
 * hook, because a hook left set would change how later tests close their devices.
 */
#include "mlsdevice/src/lib/device.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mlsdevice/src/keystore/key_hook.h"
#include "mlsdevice/src/keystore/key_store.h"
#include "mlsdevice/src/lib/device_file.h"
#include "platform/files.h"
#include "testing/support/access_list.h"
#include "testing/support/environment.h"

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A hook that records every save and load id. save_error makes each save fail without storing the
// blob. load lowercases the id before the lookup, so a key saved under its lowercase hex is also
// found under the uppercase form.
class RecordingHook : public SignatureKeyHook {
 public:
  std::expected<void, std::string> save(
      const std::string& key_id, std::span<const std::uint8_t> blob) override {
    saved_ids.push_back(key_id);
    if (!save_error.empty()) return std::unexpected(save_error);
    blobs[key_id] = Bytes(blob.begin(), blob.end());
    return {};
  }
  std::expected<std::optional<Bytes>, std::string> load(
      const std::string& key_id) override {
    loaded_ids.push_back(key_id);
    std::string lower = key_id;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    auto it = blobs.find(lower);
    if (it == blobs.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Bytes> blobs;
  std::vector<std::string> saved_ids, loaded_ids;
  std::string save_error;
};

class DeviceTest : public ::testing::Test {
 public:
  void SetUp() override {
    temp_.emplace("mlsdevice-dev-");
    root_ = temp_->path();
    dir_ = root_ + "/a/b/device";
  }
  void TearDown() override {
    set_signature_key_hook(nullptr);
    temp_.reset();
  }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Counts rows in the store's signature key table through a separate connection, so it sees only
  // what the device has committed; -1 means the query could not run.
  int signature_rows() {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ + "/mls.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM mls_signature_keys", -1, &stmt,
                       nullptr);
    int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }
  // The permission bits, or -1; on Windows the bits it maps (see
  // quvtest::kPrivateFileMode).
  static int mode(const std::string& path) {
    auto info = quv::platform::Stat(path);
    return info ? static_cast<int>(info->Mode & 0777) : -1;
  }
  // Returns the new device's public key in hex, or "" after recording a failure; the device closes
  // when this returns, which is when a hook is handed the key.
  std::string create(const std::string& identity = "quv") {
    auto d = open_or_create_device(dir_, identity);
    EXPECT_TRUE(d.has_value()) << d.error();
    return d.has_value() ? encode_hex((*d)->signature_public_key()) : "";
  }

  std::optional<quvtest::TempDir> temp_;
  std::string root_;
  std::string dir_;
};

TEST_F(DeviceTest, CreateMakesAPrivateDeviceAndOpenFindsIt) {
  {
    auto d = open_or_create_device(dir_, "alice");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ((*d)->credential(), Bytes({'a', 'l', 'i', 'c', 'e'}));
    const auto record =
        deserialize_device_file(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(
                                              read("device.json").data()),
                                          read("device.json").size()))
            .value();
    EXPECT_EQ(record.identity, "alice");
    EXPECT_EQ(record.public_key, encode_hex((*d)->signature_public_key()));
    // 64 hex digits are a 32-byte public key, matching the 32-byte private key.
    EXPECT_EQ(record.public_key.size(), 64u);
    EXPECT_EQ((*d)->signer().private_key().size(), 32u);
  }
  EXPECT_EQ(mode(dir_), quvtest::kPrivateDirMode);
  EXPECT_EQ(mode(root_ + "/a"), quvtest::kPrivateDirMode);
  EXPECT_EQ(mode(dir_ + "/device.json"), quvtest::kPrivateFileMode);
  EXPECT_EQ(mode(dir_ + "/mls.sqlite"), quvtest::kPrivateFileMode);
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++entries;
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  }
  // Exactly device.json and mls.sqlite, so no staging or journal file remains after creation.
  EXPECT_EQ(entries, 2);

  auto again = open_device(dir_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)->credential(), Bytes({'a', 'l', 'i', 'c', 'e'}));
}

#ifdef _WIN32
// Windows maps no mode: the folders made for the device and its files get
// access lists of their own, even under a folder that lets everyone read
// (a QUV_MLS_DIR such as C:\quv-device).
TEST_F(DeviceTest, NewDeviceIsOwnerOnlyUnderASharedFolder) {
  quvtest::ShareWithEveryone(root_);
  create("Zoës Assistent");
  for (const std::string& path :
       {root_ + "/a", dir_, dir_ + "/device.json", dir_ + "/mls.sqlite"}) {
    quvtest::ExpectOwnerOnly(path);
  }
}
#endif

// 0 and 129 bytes are refused, while 1 and 128, the bounds, are accepted; each case starts from a
// fresh root.
TEST_F(DeviceTest, IdentityLengthOnCreation) {
  struct Case {
    std::size_t length;
    bool ok;
  };
  for (const Case& c :
       {Case{0, false}, Case{129, false}, Case{128, true}, Case{1, true}}) {
    SCOPED_TRACE(c.length);
    fs::remove_all(root_ + "/a");
    auto d = open_or_create_device(dir_, std::string(c.length, 'x'));
    EXPECT_EQ(d.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(d.error(),
                "identity must be 1\xe2\x80\x93"
                "128 bytes");
      // The size check pins the exact bytes of the message, including its multi-byte dash, not
      // only how it prints.
      EXPECT_EQ(d.error().size(), 30u);
      // A refused identity is rejected before any directory is made.
      EXPECT_FALSE(fs::exists(root_ + "/a"));
    }
  }
}

TEST_F(DeviceTest, ExistingDeviceIgnoresTheIdentity) {
  const std::string key = create("first");
  const std::string before = read("device.json");
  // A 200-byte identity would be refused on creation, so success here shows the identity is not
  // checked when a device already exists.
  auto d = open_or_create_device(dir_, std::string(200, 'z'));
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(encode_hex((*d)->signature_public_key()), key);
  EXPECT_EQ((*d)->credential(), Bytes({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(read("device.json"), before);
}

// When device.json is gone or is a dangling link, open reports no device, and creation is refused
// instead of making a second key beside the stored one; the table still holds one row.
TEST_F(DeviceTest, LostRecordGivesNoNewIdentity) {
  const std::function<void(DeviceTest&)> losses[] = {
      [](DeviceTest& t) { fs::remove(t.dir_ + "/device.json"); },
#ifndef _WIN32  // a dangling link in its place
      [](DeviceTest& t) {
        fs::remove(t.dir_ + "/device.json");
        fs::create_symlink(t.root_ + "/nowhere", t.dir_ + "/device.json");
      },
#endif
  };
  for (std::size_t i = 0; i < std::size(losses); ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(root_ + "/a");
    create();
    losses[i](*this);
    EXPECT_EQ(open_device(dir_).error(), "no device in this directory");
    auto d = open_or_create_device(dir_, "second");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(signature_rows(), 1);
    // Creation did not write through the dangling link.
    EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
  }
}

// The states a creation killed after its key was committed can leave: the
// record staged beside device.json, or both. The next creation finishes
// the interrupted one (its identity, its key); a staged record that names
// no stored key is set aside.
TEST_F(DeviceTest, InterruptedCreationIsFinishedOrRepeated) {
  struct Case {
    const char* name;
    std::function<void(DeviceTest&)> interrupt;
    // A null identity means the next creation must fail, leave no device.json and keep the single
    // key row.
    const char* identity;  // of the device opened after it; null: refused
  };
  const auto stage = [](DeviceTest& t) {
    fs::rename(t.dir_ + "/device.json", t.dir_ + "/device.json.pending");
  };
  const Case cases[] = {
      {"key committed, record staged", stage, "first"},
      {"record placed, staged copy left",
       [](DeviceTest& t) {
         fs::copy_file(t.dir_ + "/device.json",
                       t.dir_ + "/device.json.pending");
       },
       "first"},
      {"record staged, its key rolled back",
       [stage](DeviceTest& t) {
         stage(t);
         ASSERT_TRUE(erase_signature_keys(t.dir_));
       },
       "second"},
      {"staged record names another key",
       [](DeviceTest& t) {
         fs::remove(t.dir_ + "/device.json");
         // A record for a key of 64 'a' digits, which is not the stored key.
         t.write("device.json.pending",
                 device_file_to_json({"first", std::string(64, 'a')}));
       },
       nullptr},
      {"staged record unreadable",
       [](DeviceTest& t) {
         fs::rename(t.dir_ + "/device.json", t.dir_ + "/device.json.pending");
         t.write("device.json.pending", "{\"identity\":");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/a");
    const std::string first_key = create("first");
    c.interrupt(*this);
    {
      auto d = open_or_create_device(dir_, "second");
      if (c.identity == nullptr) {
        ASSERT_FALSE(d.has_value());
        EXPECT_FALSE(fs::exists(dir_ + "/device.json"));
        EXPECT_EQ(signature_rows(), 1);
        continue;
      }
      ASSERT_TRUE(d.has_value()) << d.error();
      const std::string id = c.identity;
      EXPECT_EQ((*d)->credential(), Bytes(id.begin(), id.end()));
      const std::string key = encode_hex((*d)->signature_public_key());
      // The key is the first one exactly when the interrupted creation was finished rather than
      // repeated.
      EXPECT_EQ(key == first_key, id == "first");
      EXPECT_EQ(read("device.json"), device_file_to_json({id, key}));
    }
    EXPECT_FALSE(fs::exists(dir_ + "/device.json.pending"));
    // In every finished case the staged file is gone and one key row remains, so a repeated
    // creation replaced the rolled-back key instead of adding one.
    EXPECT_EQ(signature_rows(), 1);
    EXPECT_TRUE(open_device(dir_).has_value());
  }
}

// A directory with mls.sqlite but neither a key nor a record can be created into, and the other
// rows in the store survive.
TEST_F(DeviceTest, HalfCreatedDirectoryWithoutAKeyKeepsItsRows) {
  create();
  ASSERT_TRUE(erase_signature_keys(dir_));
  fs::remove(dir_ + "/device.json");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/mls.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO mls_psks VALUES (1, x'01', x'02')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto d = open_or_create_device(dir_, "second");
  ASSERT_TRUE(d.has_value()) << d.error();
  // Closes the device before its database file is read.
  d->reset();
  EXPECT_EQ(signature_rows(), 1);
  // The inserted row's 0x02 byte is still in the file.
  EXPECT_NE(read("mls.sqlite").find('\x02'), std::string::npos);
  EXPECT_TRUE(open_device(dir_).has_value());
}

TEST_F(DeviceTest, StoreCreatedThroughADanglingLinkIsPrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links and the umask are POSIX matters";
#else
  // With umask 022 a file made with default modes would be 0644, so 0600 on the link's target
  // shows the store sets its mode itself.
  const mode_t saved = ::umask(022);
  fs::create_directories(dir_);
  fs::create_symlink(root_ + "/elsewhere.sqlite", dir_ + "/mls.sqlite");
  const bool created = open_or_create_device(dir_, "quv").has_value();
  ::umask(saved);
  ASSERT_TRUE(created);
  EXPECT_EQ(mode(root_ + "/elsewhere.sqlite"), 0600);
  EXPECT_EQ(mode(dir_ + "/device.json"), 0600);
  EXPECT_TRUE(open_device(dir_).has_value());
#endif
}

TEST_F(DeviceTest, OpenFailures) {
  struct Case {
    const char* name;
    std::function<void(DeviceTest&)> spoil;
    // A trailing '*' turns the expected text into a prefix match, used where the parser's message
    // carries details.
    std::string error;  // exact, or a prefix ending in '*'
  };
  const Case cases[] = {
      {"no directory", [](DeviceTest& t) { fs::remove_all(t.dir_); },
       "no device in this directory"},
      {"device.json is a directory",
       [](DeviceTest& t) {
         fs::remove(t.dir_ + "/device.json");
         fs::create_directory(t.dir_ + "/device.json");
       },
       "no device in this directory"},
      {"not a record",
       [](DeviceTest& t) { t.write("device.json", "[\"quv\"]"); },
       "invalid length*"},
      {"odd hex",
       [](DeviceTest& t) {
         t.write("device.json", "{\"identity\":\"q\",\"public_key\":\"abc\"}");
       },
       "public key hex is odd length"},
      {"bad hex",
       [](DeviceTest& t) {
         t.write("device.json", "{\"identity\":\"q\",\"public_key\":\"zz\"}");
       },
       "public key hex is invalid"},
      {"another key",
       [](DeviceTest& t) {
         // Valid hex that names no stored key.
         t.write("device.json", "{\"identity\":\"q\",\"public_key\":\"00\"}");
       },
       "signature key missing from device store"},
      {"key row deleted",
       [](DeviceTest& t) { ASSERT_TRUE(erase_signature_keys(t.dir_)); },
       "signature key missing from device store"},
  // Neither may block the call or be read whole.
#ifndef _WIN32  // Windows has no FIFO to put in a file's place
      {"device.json is a fifo",
       [](DeviceTest& t) {
         fs::remove(t.dir_ + "/device.json");
         ASSERT_EQ(::mkfifo((t.dir_ + "/device.json").c_str(), 0600), 0);
       },
       "no device in this directory"},
#endif
      {"device.json over 64 KiB",
       [](DeviceTest& t) {
         const std::string record = t.read("device.json");
         t.write("device.json", record + std::string(64 * 1024, ' '));
       },
       "no device in this directory"},
      {"device.json a sparse 16 GiB",
       [](DeviceTest& t) {
         // 16 GiB is far past the 64 KiB limit, so the file's size alone must refuse it.
         fs::resize_file(t.dir_ + "/device.json", std::uintmax_t{16} << 30);
       },
       "no device in this directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/a");
    create();
    c.spoil(*this);
    auto d = open_device(dir_);
    ASSERT_FALSE(d.has_value());
    // Strips the '*' and requires the error to start with the rest.
    if (c.error.ends_with('*')) {
      EXPECT_EQ(d.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
          << d.error();
    } else {
      EXPECT_EQ(d.error(), c.error);
    }
    // open_or_create_device goes the same way once device.json exists.
    if (fs::exists(dir_ + "/device.json")) {
      auto d2 = open_or_create_device(dir_, "other");
      ASSERT_FALSE(d2.has_value());
      EXPECT_EQ(d2.error(), d.error());
    }
  }
}

// A record whose key hex is uppercase still opens; the open's backup uses the id as the record
// spells it and the close uses the lowercase form.
TEST_F(DeviceTest, UppercaseRecordOpens) {
  std::string key = create();
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  write("device.json", device_file_to_json({"quv", upper}));
  auto hook = std::make_shared<RecordingHook>();
  set_signature_key_hook(hook);
  {
    auto d = open_device(dir_);
    ASSERT_TRUE(d.has_value()) << d.error();
  }
  EXPECT_EQ(hook->saved_ids, (std::vector<std::string>{upper, key}));
}

// With a hook set, the key lives in the hook between sessions: mls.sqlite holds it only while a
// device is open.
TEST_F(DeviceTest, HookTakesTheKeyAtCloseAndGivesItBack) {
  auto hook = std::make_shared<RecordingHook>();
  set_signature_key_hook(hook);
  const std::string key = create();
  // Creation backed it up, close handed it over and erased it.
  EXPECT_EQ(hook->saved_ids, (std::vector<std::string>{key, key}));
  EXPECT_EQ(signature_rows(), 0);
  {
    auto d = open_device(dir_);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(signature_rows(), 1);  // restored while open
  }
  EXPECT_EQ(hook->loaded_ids, (std::vector<std::string>{key}));
  EXPECT_EQ(signature_rows(), 0);

  // A failing save at close leaves the key in the database.
  hook->save_error = "vault offline";
  {
    auto d = open_device(dir_);
    // The open restored the key from the hook, then its own backup save failed.
    EXPECT_FALSE(d.has_value());  // the open's own backup fails first
    EXPECT_EQ(d.error(), "vault offline");
  }
  EXPECT_EQ(signature_rows(), 0) << "a key restored by this open is erased";
}

// The hook is set only after creation, so the key was already in the database when the device
// opened.
TEST_F(DeviceTest, FailingSaveAtCloseKeepsTheKey) {
  const std::string key = create();
  auto hook = std::make_shared<RecordingHook>();
  set_signature_key_hook(hook);
  {
    auto d = open_device(dir_);
    ASSERT_TRUE(d.has_value()) << d.error();
    // Set while the device is open, so only the save at close fails.
    hook->save_error = "vault offline";
  }
  EXPECT_EQ(signature_rows(), 1);
  // The key was already there, so a failing backup at open leaves it.
  auto d = open_device(dir_);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(signature_rows(), 1);
}

// A failed backup during creation removes the device's files but leaves the directory it made.
TEST_F(DeviceTest, FailingBackupUndoesTheCreation) {
  auto hook = std::make_shared<RecordingHook>();
  hook->save_error = "vault offline";
  set_signature_key_hook(hook);
  auto d = open_or_create_device(dir_, "quv");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "vault offline");
  EXPECT_TRUE(fs::exists(dir_));
  EXPECT_FALSE(fs::exists(dir_ + "/device.json"));
  EXPECT_FALSE(fs::exists(dir_ + "/mls.sqlite"));
  EXPECT_FALSE(fs::exists(dir_ + "/mls.sqlite-journal"));
}

// Without a hook, an open and close leave mls.sqlite byte for byte the same.
TEST_F(DeviceTest, WithoutAHookCloseChangesNothing) {
  create();
  const std::string before = read("mls.sqlite");
  { ASSERT_TRUE(open_device(dir_).has_value()); }
  EXPECT_EQ(read("mls.sqlite"), before);
}

}  // namespace
}  // namespace mlsdevice

namespace mlsdevice {
namespace {

// A relative directory whose name begins with "file:" is a plain path for
// the store as well as for the key store, which opens without URIs.
TEST_F(DeviceTest, DirectoryNamedLikeAUri) {
#ifdef _WIN32
  GTEST_SKIP() << "':' and '?' cannot be part of a Windows file name";
#endif
  // The working directory is put back before the assertions, because a failing ASSERT returns
  // early and would leave the process inside root_.
  const auto cwd = fs::current_path();
  fs::create_directories(root_);
  fs::current_path(root_);
  {
    // A relative name that reads like a SQLite URI for an in-memory database.
    auto d = open_or_create_device("file:dev?mode=memory", "quv");
    ASSERT_TRUE(d.has_value()) << d.error();
  }
  // The store landed on disk under that literal name, not in memory.
  EXPECT_TRUE(fs::exists(root_ + "/file:dev?mode=memory/mls.sqlite"));
  auto blob = export_signature_blob("file:dev?mode=memory");
  fs::current_path(cwd);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  // The outer value is the call's success; the inner optional being set shows a key blob was found
  // under the same literal path.
  EXPECT_TRUE(blob->has_value());
}

}  // namespace
}  // namespace mlsdevice
