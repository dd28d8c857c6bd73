/*
 * Tests LineReader's splitting, its line-length limit and its read-error reporting, using a
 * StringReader. It also checks the logger's time prefix through a captured sink.
 */
#include "internal/base/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/base/logger.h"

namespace quv {
namespace {

// Reads every line; the last element is "<error>" when reading failed.
std::vector<std::string> readAll(const std::string& input, std::size_t chunk,
                                 std::size_t initial, std::size_t max) {
  StringReader in(input, chunk);
  LineReader lines(in, initial, max);
  std::vector<std::string> got;
  while (true) {
    auto line = lines.Next();
    if (!line) {
      // Any failure here is expected to be the too-long error. It is recorded as a marker so each
      // case can show where reading stopped.
      EXPECT_TRUE(line.error().Is(ErrLineTooLong()));
      got.push_back("<too long>");
      return got;
    }
    if (!*line) return got;
    got.emplace_back(**line);
  }
}

TEST(LineReader, SplitsLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string input;
    Lines want;
  };
  // Buffer of 4 bytes growing to 8: a line may hold 7 bytes before its LF.
  const Case cases[] = {
      {"empty input", "", {}},
      {"lf and crlf", "a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"only the cr before lf is dropped", "a\rb\r\r\n", {"a\rb\r"}},
      {"last line without lf", "x\ny", {"x", "y"}},
      {"longest line", "1234567\nz\n", {"1234567", "z"}},
      {"longest last line", "ab\n1234567", {"ab", "1234567"}},
      {"line too long", "ab\n12345678\nlater\n", {"ab", "<too long>"}},
      {"last line too long", "12345678", {"<too long>"}},
      {"cr counts toward the limit", "123456\r\n", {"123456"}},
      {"cr past the limit", "1234567\r\n", {"<too long>"}},
  };
  // With a 4-byte buffer growing to 8, a CR counts toward the limit: "1234567\r\n" fills all 8
  // bytes before its LF and fails.
  for (const Case& c : cases) {
    // Chunk 0 hands over all remaining bytes at once. Chunks of 1 and 3 make lines arrive across
    // many reads and buffer growth steps.
    for (std::size_t chunk : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(readAll(c.input, chunk, 4, 8), c.want);
    }
  }
}

// Hands out one read that ends in a partial line, then fails on every later read. The complete
// first line therefore comes back before the error.
class FailingReader : public ByteReader {
 public:
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (!sent_) {
      sent_ = true;
      const std::string_view first = "ok\npartial";
      const std::size_t k = std::min(n, first.size());
      std::copy_n(first.data(), k, buf);
      return k;
    }
    return Fail("disk on fire");
  }

 private:
  bool sent_ = false;
};

TEST(LineReader, ReportsReadErrorAfterEarlierLines) {
  FailingReader in;
  LineReader lines(in);
  auto first = lines.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, "ok");
  auto second = lines.Next();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "disk on fire");
  // Reading still fails after the first error.
  EXPECT_FALSE(lines.Next().has_value());
}

TEST(Logger, PrefixesLocalTime) {
  std::vector<std::string> lines;
  // Lines are captured instead of going to standard error; the later SetLogOutput({}) restores the
  // default.
  SetLogOutput([&](std::string_view l) { lines.emplace_back(l); });
  Log("hello");
  // This message already ends in LF, so it must not get a second one.
  Log("done\n");
  SetLogOutput({});
  ASSERT_EQ(lines.size(), 2u);
  // "YYYY/MM/DD HH:MM:SS hello\n"
  EXPECT_EQ(lines[0].size(), 20u + 6u);
  EXPECT_EQ(lines[0][4], '/');
  EXPECT_EQ(lines[0][10], ' ');
  EXPECT_EQ(lines[0].substr(19), " hello\n");
  EXPECT_EQ(lines[1].substr(19), " done\n");
  // At time 0 the prefix is 20 bytes: the date and time plus one space.
  EXPECT_EQ(LogPrefix(0).size(), 20u);
}

}  // namespace
}  // namespace quv
