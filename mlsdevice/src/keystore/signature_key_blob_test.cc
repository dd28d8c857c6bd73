/*
 * Checks the blob codec both ways. It pins the writer's exact byte layout and its refusals, the
 * reader's round trip at the field-size limits, and the reader's refusal of damaged blobs. Each
 * failure is compared by its exact error string. The cases are table-driven, and SCOPED_TRACE
 * names the failing row.
 */
#include "mlsdevice/src/keystore/signature_key_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mlsdevice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a valid blob whose public key is l bytes of 0x11 and whose signature key is n bytes of
// 0x22, so a read-back can be compared by value; .value() throws if the writer refuses.
Bytes blob_of(std::size_t l, std::size_t n, std::uint16_t version = 1) {
  return write_signature_blob(version, Bytes(l, 0x11), Bytes(n, 0x22)).value();
}

TEST(SignatureKeyBlobTest, WritesTheLayout) {
  const Bytes blob =
      write_signature_blob(0x0102, Bytes{0xaa, 0xbb}, Bytes{0xcc}).value();
  // Traced: magic, format 0 1, version 0x0102 as 1 2, L = 2, the two key bytes, N = 1, the one
  // signature byte, giving 20 + 2 + 1 = 23 bytes.
  const Bytes want = {'Q', 'U', 'V', 'K', 'S',  'I',  'G', '1', 0, 1, 1,   2,
                      0,   0,   0,   2,   0xaa, 0xbb, 0,   0,   0, 1, 0xcc};
  EXPECT_EQ(blob, want);
}

TEST(SignatureKeyBlobTest, WriteRefusesOutOfRangeRows) {
  struct Case {
    std::int64_t version;
    std::size_t l, n;
    const char* error;
  };
  // Lengths 0 and 65,537 sit just outside 1..65,536; versions -1 and 65,536 sit just outside the
  // uint16 range.
  const Case cases[] = {
      {-1, 1, 1, "signature provider version"},
      {65536, 1, 1, "signature provider version"},
      {65536, 0, 0, "signature provider version"},  // version is tested first
      {1, 0, 1, "signature blob length"},
      {1, 1, 0, "signature blob length"},
      {1, 65537, 1, "signature blob length"},
      {1, 1, 65537, "signature blob length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.l) + " " +
                 std::to_string(c.n));
    auto r = write_signature_blob(c.version, Bytes(c.l), Bytes(c.n));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SignatureKeyBlobTest, ReadsValidBlobsAtTheBoundaries) {
  struct Case {
    std::size_t l, n;
    std::uint16_t version;
  };
  // The smallest blob, the largest blob with the top version, and an ordinary size.
  const Case cases[] = {{1, 1, 0}, {65536, 65536, 0xffff}, {56, 200, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + " " + std::to_string(c.n));
    const Bytes blob = blob_of(c.l, c.n, c.version);
    EXPECT_EQ(blob.size(), 20 + c.l + c.n);
    auto r = read_signature_blob(blob);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->provider_version, c.version);
    EXPECT_EQ(r->public_key, Bytes(c.l, 0x11));
    EXPECT_EQ(r->signature_key.expose(), Bytes(c.n, 0x22));
  }
}

TEST(SignatureKeyBlobTest, ReadRefusesMalformedBlobs) {
  const Bytes good = blob_of(4, 4);
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // Writes v big-endian at offset `at`, the way the blob stores its lengths.
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = v >> 24;
    b[at + 1] = v >> 16;
    b[at + 2] = v >> 8;
    b[at + 3] = v;
  };
  struct Case {
    const char* name;
    Bytes blob;
    const char* error;
  };
  // good has L = N = 4, so it is 28 bytes and N sits at offset 20. L = 9 would put N at 25..28,
  // one byte past the end; L = 60000 overruns at once; format bytes 1 0 read big-endian as 256.
  const Case cases[] = {
      {"empty", {}, "not a signature blob"},
      {"19 bytes with magic", Bytes(good.begin(), good.begin() + 19),
       "not a signature blob"},
      {"magic in lower case", with([](Bytes& b) { b[0] = 'q'; }),
       "not a signature blob"},
      {"format little-endian", with([](Bytes& b) { b[8] = 1, b[9] = 0; }),
       "signature blob format"},
      {"one byte appended", with([](Bytes& b) { b.push_back(0); }),
       "signature blob length"},
      {"one byte removed", with([](Bytes& b) { b.pop_back(); }),
       "signature blob length"},
      {"L = 0", with([&](Bytes& b) { set32(b, 12, 0); }),
       "signature blob length"},
      {"L = 65537", with([&](Bytes& b) { set32(b, 12, 65537); }),
       "signature blob length"},
      {"L past the end", with([&](Bytes& b) { set32(b, 12, 60000); }),
       "signature blob length"},
      {"L leaves no room for N", with([&](Bytes& b) { set32(b, 12, 9); }),
       "signature blob length"},
      {"N = 0", with([&](Bytes& b) { set32(b, 20, 0); }),
       "signature blob length"},
      {"N = 65537", with([&](Bytes& b) { set32(b, 20, 65537); }),
       "signature blob length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_signature_blob(c.blob);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace mlsdevice
