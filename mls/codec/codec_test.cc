/*
 * Unit tests for the MLS codec: varint decoding and minimality, Reader bounds checks and its rule
 * that a failed read does not move, list and optional round trips from Writer to Reader,
 * decode_front against decode_all, and the hex helpers. Inputs are written as hex and parsed by
 * the local hex helper, whose value() throws on bad text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "mls/codec/hex.h"
#include "mls/codec/reader.h"
#include "mls/codec/varint.h"
#include "mls/codec/writer.h"

namespace mls {
namespace {

Bytes hex(std::string_view text) { return from_hex(text).value(); }

struct VarintCase {
  const char* encoded;
  std::optional<uint32_t> value;  // nullopt: must be refused
};

TEST(VarintTest, DecodesAndRefuses) {
  // Worked example: 7bbd has top bits 01, the two-byte form; 0x7b & 0x3f is 59, and 59 * 256 +
  // 0xbd gives 15293. The refused tail shows that each width rejects a value a shorter form could
  // hold.
  const VarintCase cases[] = {
      {"00", 0},
      {"25", 37},
      {"3f", 63},
      {"4040", 64},
      {"7bbd", 15293},
      {"7fff", 16383},
      {"80004000", 16384},
      {"9d7f3e7d", 494878333},
      {"bfffffff", 1073741823},
      {"", std::nullopt},                  // empty
      {"40", std::nullopt},                // 2-byte form cut short
      {"800040", std::nullopt},            // 4-byte form cut short
      {"c000000000000000", std::nullopt},  // 8-byte prefix
      {"ff", std::nullopt},
      {"4000", std::nullopt},      // 0 in two bytes
      {"403f", std::nullopt},      // 63 in two bytes
      {"80000000", std::nullopt},  // 0 in four bytes
      {"80003fff", std::nullopt},  // 16383 in four bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    Bytes in = hex(c.encoded);
    auto got = decode_varint(in);
    if (!c.value) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->value, *c.value);
    EXPECT_EQ(got->size, in.size());
    Writer w;
    w.write_varint(*c.value);
    // Re-encoding must give back the exact accepted hex, so Writer and the decoder agree on the
    // minimal form.
    EXPECT_EQ(to_hex(w.bytes()), c.encoded);
  }
}

TEST(ReaderTest, FixedIntegersAreBigEndianAndBoundsChecked) {
  // Fifteen bytes: 1 + 2 + 4 are read before consumed() reaches 7, and the u64 takes the last 8.
  Bytes in = hex("0102030405060708090a0b0c0d0e0f");
  Reader r(in);
  EXPECT_EQ(r.read_u8().value(), 0x01);
  EXPECT_EQ(r.read_u16().value(), 0x0203);
  EXPECT_EQ(r.read_u32().value(), 0x04050607u);
  EXPECT_EQ(r.consumed(), 7u);
  EXPECT_EQ(r.read_u64().value(), 0x08090a0b0c0d0e0fULL);
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(r.read_u8().has_value());
}

TEST(ReaderTest, FailedReadsLeaveThePosition) {
  struct Case {
    const char* name;
    const char* input;
    std::function<bool(Reader&)> read;  // true when the read succeeded
  };
  // 4001aa encodes length 1 in two bytes and is refused as non-minimal. bfffffff00 claims 2^30-1
  // bytes with only one present, so read_vector must rewind past the varint it already read.
  const Case cases[] = {
      {"u16 of one byte", "01", [](Reader& r) { return !!r.read_u16(); }},
      {"u32 of three", "010203", [](Reader& r) { return !!r.read_u32(); }},
      {"u64 of seven", "01020304050607",
       [](Reader& r) { return !!r.read_u64(); }},
      {"fixed beyond end", "0102", [](Reader& r) { return !!r.read_fixed(3); }},
      {"opaque longer than input", "050102",
       [](Reader& r) { return !!r.read_opaque(); }},
      {"opaque with 8-byte prefix", "c0000000000000000001",
       [](Reader& r) { return !!r.read_opaque(); }},
      {"opaque with over-long length", "4001aa",
       [](Reader& r) { return !!r.read_opaque(); }},
      {"huge length", "bfffffff00",
       [](Reader& r) { return !!r.read_vector(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex(c.input);
    Reader r(in);
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(r.consumed(), 0u);
  }
}

struct Item {
  uint16_t id = 0;
  Bytes data;

  void encode(Writer& w) const {
    w.write_u16(id);
    w.write_opaque(data);
  }
  static Result<Item> decode(Reader& r) {
    Item item;
    QUV_ASSIGN_OR_RETURN(item.id, r.read_u16());
    QUV_ASSIGN_OR_RETURN(item.data, r.read_opaque());
    return item;
  }
  bool operator==(const Item&) const = default;
};

TEST(CodecTest, ListsAndOptionalsRoundTrip) {
  // Seventy bytes exceed the 63 that a one-byte varint holds, so the second item's opaque also
  // needs a two-byte length: 2 + 2 + 70.
  std::vector<Item> items = {{1, {}}, {0xabcd, Bytes(70, 0x5a)}};
  Writer w;
  w.write_list(items);
  w.write_optional(std::optional<Item>());
  w.write_optional(std::optional<Item>(Item{7, {1, 2}}));
  Bytes out = w.take();
  // 2+1 + 2+2+70 = 77 body bytes: needs a two-byte header.
  EXPECT_EQ(to_hex(ByteSpan(out).first(2)), "404d");

  Reader r(out);
  auto list = read_list<Item>(r);
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(*list, items);
  auto none = read_optional<Item>(r);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = read_optional<Item>(r);
  ASSERT_TRUE(some.has_value() && some->has_value());
  EXPECT_EQ(**some, (Item{7, {1, 2}}));
  EXPECT_TRUE(r.expect_end().has_value());
}

TEST(CodecTest, MalformedStructuresAreRefused) {
  struct Case {
    const char* name;
    const char* input;
  };
  // Traces: 03000102 gives a 3-byte body where id 0x0001 is followed by a length of 2 with nothing
  // left. 0a0001 claims 10 bytes. 0000aa decodes an empty list but leaves aa, which expect_end
  // refuses.
  const Case cases[] = {
      {"element straddles the vector end", "03000102"},
      {"element body cut short", "0400010501"},
      {"vector beyond input", "0a0001"},
      {"trailing byte", "0000aa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex(c.input);
    Reader r(in);
    auto list = read_list<Item>(r);
    EXPECT_FALSE(list.has_value() && r.expect_end().has_value());
  }
  // Presence bytes other than 0 or 1 are refused, and an empty input fails on the missing byte.
  for (const char* presence : {"02", "ff", ""}) {
    SCOPED_TRACE(presence);
    Bytes in = hex(presence);
    Reader r(in);
    EXPECT_FALSE(read_optional<Item>(r).has_value());
  }
}

TEST(CodecTest, DecodeFrontReportsConsumedBytes) {
  // Id 0x0001, then an opaque of length 2 holding 0a 0b: five bytes in all, leaving ff ee, which
  // decode_all rejects as trailing.
  Bytes in = hex("0001020a0bffee");
  auto front = decode_front<Item>(in);
  ASSERT_TRUE(front.has_value()) << front.error();
  EXPECT_EQ(front->second, 5u);
  EXPECT_FALSE(decode_all<Item>(in).has_value());
  EXPECT_TRUE(decode_all<Item>(ByteSpan(in).first(5)).has_value());
}

TEST(HexTest, ParsesAndRefuses) {
  EXPECT_EQ(from_hex("00aBfF").value(), (Bytes{0x00, 0xab, 0xff}));
  EXPECT_EQ(to_hex(Bytes{0x00, 0xab, 0xff}), "00abff");
  // Failures cover an odd length, a non-hex digit on either side of a pair, a leading blank, and
  // bytes outside ASCII.
  for (const char* bad : {"0", "0g", "g0", "zz", " 00", "0G",
                          "\xff"
                          "0",
                          "0\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(from_hex(bad).has_value());
  }
}

}  // namespace
}  // namespace mls
