// Device mode against the real device library: devices made through the C
// interface, the bridge driven through QUV_MLS_DIR.
#include "internal/mlshelper/device_mode.h"

#include <gtest/gtest.h>
#include <quv_mls.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "internal/mlshelper/mlshelper.h"
#include "testing/support/environment.h"

namespace quv::mlshelper {
namespace {

// Copies a library output block and frees it, like takeBuf but without its checks. It serves the
// test's own direct calls to the C interface.
Bytes take(unsigned char* p, unsigned long long n) {
  Bytes out(p, p + n);
  quv_mls_free(p, n);
  return out;
}

// Three device directories: "us" is served by the bridge, "alice" creates
// the group and "carol" joins later.
class DeviceModeTest : public ::testing::Test {
 protected:
  static constexpr const char* kGroup = "t_dev";

  // Each test gets a fresh temporary root. "us" and "alice" get devices, and alice creates kGroup
  // before anything else, because aliceAdds needs the group. QUV_MLS_DIR is pointed at "us", so
  // the bridge functions Seal, Open, JoinWelcome and Apply act as that device.
  void SetUp() override {
    temp_.emplace("quv-device-mode-");
    root_ = temp_->path();
    us_ = root_ + "/us";
    alice_ = root_ + "/alice";
    carol_ = root_ + "/carol";
    ensure(us_, "quv");
    ensure(alice_, "alice");
    ASSERT_EQ(quv_mls_create_group(alice_.c_str(), kGroup), QUV_MLS_OK);
    quvtest::SetEnv("QUV_MLS_DIR", us_.c_str());
  }
  // The variable is cleared before the directory goes away, so nothing later sees a path to a
  // removed directory.
  void TearDown() override {
    quvtest::UnsetEnv("QUV_MLS_DIR");
    temp_.reset();
  }

  // The block returned by ensure_device is freed at once, since these tests only need the device
  // on disk.
  static void ensure(const std::string& dir, const char* identity) {
    unsigned char* key = nullptr;
    unsigned long long len = 0;
    ASSERT_EQ(quv_mls_ensure_device(dir.c_str(), identity, &key, &len),
              QUV_MLS_OK);
    quv_mls_free(key, len);
  }
  static Bytes keyPackage(const std::string& dir) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    EXPECT_EQ(quv_mls_key_package(dir.c_str(), &p, &n), QUV_MLS_OK);
    return take(p, n);
  }
  // Alice adds the device of `dir`; returns {commit, welcome}.
  std::pair<Bytes, Bytes> aliceAdds(const std::string& dir) {
    // The key package of the target device goes into add_member, which returns a commit and a
    // welcome, each copied out through take.
    const Bytes kp = keyPackage(dir);
    unsigned char *c = nullptr, *w = nullptr;
    unsigned long long cn = 0, wn = 0;
    EXPECT_EQ(quv_mls_add_member(alice_.c_str(), kGroup, kp.data(), kp.size(),
                                 &c, &cn, &w, &wn),
              QUV_MLS_OK);
    return {take(c, cn), take(w, wn)};
  }
  std::string aliceOpens(const Bytes& message) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    EXPECT_EQ(quv_mls_open_message(alice_.c_str(), kGroup, message.data(),
                                   message.size(), &p, &n),
              QUV_MLS_OK);
    const Bytes plain = take(p, n);
    return std::string(plain.begin(), plain.end());
  }
  Bytes aliceSeals(std::string_view text) {
    unsigned char* p = nullptr;
    unsigned long long n = 0;
    EXPECT_EQ(quv_mls_seal(alice_.c_str(), kGroup,
                           reinterpret_cast<const unsigned char*>(text.data()),
                           text.size(), &p, &n),
              QUV_MLS_OK);
    return take(p, n);
  }
  // Joins "us" from the welcome alone and discards the commit. The group id returned by the bridge
  // must equal kGroup.
  void joinUs() {
    auto [commit, welcome] = aliceAdds(us_);
    auto joined = JoinWelcome(welcome);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_EQ(*joined, kGroup);
  }

  // Held as an optional so the directory is made in SetUp and removed in TearDown.
  std::optional<quvtest::TempDir> temp_;
  std::string root_, us_, alice_, carol_;
};

// After joining, a seal is expected at epoch 1. Adding carol and applying her commit moves the
// group to epoch 2, and replaying that commit fails. A seal at epoch 2 must then open for both
// alice and carol.
TEST_F(DeviceModeTest, JoinSealOpenApply) {
  joinUs();

  auto sealed = Seal(kGroup, AsBytes("hello alice"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->Epoch, 1);
  EXPECT_EQ(aliceOpens(sealed->Ciphertext), "hello alice");

  auto opened = Open(kGroup, aliceSeals("hello us"));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "hello us");

  // Alice adds Carol; we apply the commit, then seal at the new epoch for
  // both of them.
  ensure(carol_, "carol");
  auto [commit, welcome] = aliceAdds(carol_);
  unsigned char* gid = nullptr;
  unsigned long long gid_len = 0;
  // carol joins from her welcome before the seal at the new epoch. The group id returned here is
  // freed unused.
  ASSERT_EQ(quv_mls_join_welcome(carol_.c_str(), "carol", welcome.data(),
                                 welcome.size(), &gid, &gid_len),
            QUV_MLS_OK);
  quv_mls_free(gid, gid_len);
  auto epoch = Apply(kGroup, commit);
  ASSERT_TRUE(epoch.has_value()) << epoch.error();
  EXPECT_EQ(*epoch, 2);
  // The same commit again is behind the group now.
  EXPECT_EQ(Apply(kGroup, commit).error(), "mls apply failed");

  sealed = Seal(kGroup, AsBytes("three of us"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->Epoch, 2);
  EXPECT_EQ(aliceOpens(sealed->Ciphertext), "three of us");
  unsigned char* p = nullptr;
  unsigned long long n = 0;
  ASSERT_EQ(
      quv_mls_open_message(carol_.c_str(), kGroup, sealed->Ciphertext.data(),
                           sealed->Ciphertext.size(), &p, &n),
      QUV_MLS_OK);
  EXPECT_EQ(take(p, n), Bytes(AsBytes("three of us").begin(),
                              AsBytes("three of us").end()));
}

// Pins the exact error text for empty, junk and bad-group inputs to each operation. Per the cases,
// every open failure except an invalid argument reads as cannot_decrypt, including empty input. A
// group with a zero byte is refused before the library is called, while a group that is not UTF-8
// is reported as invalid by the library.
TEST_F(DeviceModeTest, FailureTexts) {
  joinUs();
  const std::string cannot_decrypt =
      "cannot decrypt: this device is not in the group, or its local state "
      "is behind the topic";
  // The explicit length 7 keeps the zero byte and the trailing "x" in the string.
  const std::string nul_group("t_dev\0x", 7);
  const Bytes junk = {0x00, 0x01, 0x00, 0x02, 0xff};
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string want;
  };
  // Turns a result into its error text, or "<success>", so a case that wrongly succeeds shows up
  // plainly in the comparison.
  auto err = [](auto result) {
    return result.has_value() ? std::string("<success>") : result.error();
  };
  const Case cases[] = {
      {"seal empty", [&] { return err(Seal(kGroup, {})); },
       "quv-mls seal: empty body"},
      {"seal unknown group", [&] { return err(Seal("t_other", AsBytes("x"))); },
       "mls seal failed"},
      {"seal group not UTF-8",
       [&] { return err(Seal("t_\xff", AsBytes("x"))); },
       "mls seal: invalid argument"},
      {"seal group with a zero byte",
       [&] { return err(Seal(nul_group, AsBytes("x"))); },
       "mls seal: invalid argument"},
      {"open empty", [&] { return err(Open(kGroup, {})); }, cannot_decrypt},
      {"open junk", [&] { return err(Open(kGroup, junk)); }, cannot_decrypt},
      {"open group not UTF-8",
       [&] { return err(Open("t_\xff", AsBytes("x"))); },
       "mls open: invalid argument"},
      {"open unknown group",
       [&] { return err(Open("t_other", aliceSeals("x"))); }, cannot_decrypt},
      {"join empty", [&] { return err(JoinWelcome({})); },
       "mls join-welcome: invalid argument"},
      {"join junk", [&] { return err(JoinWelcome(junk)); },
       "mls join-welcome failed"},
      {"apply empty", [&] { return err(Apply(kGroup, {})); },
       "mls apply: invalid argument"},
      {"apply junk", [&] { return err(Apply(kGroup, junk)); },
       "mls apply failed"},
      {"apply group with a zero byte",
       [&] { return err(Apply(nul_group, junk)); },
       "mls apply: invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
  }

  // Without device.json every operation stops before the library.
  quvtest::SetEnv("QUV_MLS_DIR", (root_ + "/none").c_str());
  const std::string none = "no device in this directory";
  EXPECT_EQ(err(Seal(kGroup, AsBytes("x"))), none);
  EXPECT_EQ(err(Seal(kGroup, {})), none);
  EXPECT_EQ(err(Open(kGroup, AsBytes("x"))), none);
  EXPECT_EQ(err(JoinWelcome(junk)), none);
  EXPECT_EQ(err(Apply(kGroup, junk)), none);
}

// As the table shows, status 1 yields the invalid-argument text for any operation. Any other
// status of "open" gives the cannot-decrypt text, and any other status of the other operations
// gives "mls <op> failed".
TEST(DeviceModeHelpersTest, FfiErr) {
  struct Case {
    const char* op;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {"seal", 1, "mls seal: invalid argument"},
      {"epoch", 2, "mls epoch failed"},
      {"open", 1, "mls open: invalid argument"},
      {"open", 2,
       "cannot decrypt: this device is not in the group, or its "
       "local state is behind the topic"},
      {"open", 3,
       "cannot decrypt: this device is not in the group, or its "
       "local state is behind the topic"},
      {"join-welcome", 3, "mls join-welcome failed"},
      {"apply", -1, "mls apply failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.status));
    EXPECT_EQ(ffiErr(c.op, c.status), c.want);
  }
}

// kMax itself passes through unchanged. One above it, and the largest unsigned value, both fail
// with the text passed in.
TEST(DeviceModeHelpersTest, BoundEpoch) {
  constexpr unsigned long long kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(boundEpoch(0, "x").value(), 0);
  EXPECT_EQ(boundEpoch(kMax, "x").value(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(boundEpoch(kMax + 1, "quv-mls epoch").error(), "quv-mls epoch");
  EXPECT_EQ(boundEpoch(std::numeric_limits<unsigned long long>::max(),
                       "quv-mls apply")
                .error(),
            "quv-mls apply");
}

// A null pointer with length 0 gives empty bytes, while a null pointer with a non-zero length
// fails. A real library block is then copied and must match its contents and its 64-byte size.
TEST(DeviceModeHelpersTest, TakeBuf) {
  EXPECT_EQ(takeBuf(nullptr, 0).value(), Bytes{});
  EXPECT_EQ(takeBuf(nullptr, 7).error(), "quv-mls: bad output buffer");

  // A real block of the library is copied and released (a leak or a double
  // release shows under the sanitizers).
  const quvtest::TempDir root("quv-takebuf-");
  const std::string dir = root.Join("d");
  unsigned char* p = nullptr;
  unsigned long long n = 0;
  ASSERT_EQ(quv_mls_ensure_device(dir.c_str(), "quv", &p, &n), QUV_MLS_OK);
  // The block is read into a string before takeBuf frees it, because p must not be touched
  // afterwards.
  const std::string hex(reinterpret_cast<const char*>(p), n);
  auto copied = takeBuf(p, n);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(std::string(copied->begin(), copied->end()), hex);
  EXPECT_EQ(copied->size(), 64u);
}

}  // namespace
}  // namespace quv::mlshelper
