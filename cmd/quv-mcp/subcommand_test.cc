/*
 * Tests readLine against in-memory readers. A table covers a first line, a line feed that arrives
 * in a later read, an input with no line feed, an empty line, a line longer than the read buffer,
 * and an empty input. A reader that fails every read checks that the read error is passed through
 * unchanged. A reader that blocks until released shows that cancellation returns while the reader
 * thread is still blocked.
 */
#include "cmd/quv-mcp/subcommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quv::cmd {
namespace {

// Fails every read.
class BrokenReader : public ByteReader {
 public:
  Result<std::size_t> Read(char*, std::size_t) override {
    return Fail("input/output error");
  }
};

// Blocks until released, then reports the end of input.
class BlockedReader : public ByteReader {
 public:
  explicit BlockedReader(std::shared_future<void> release)
      : release_(std::move(release)) {}
  Result<std::size_t> Read(char*, std::size_t) override {
    // Holds the reader thread until the test sets the promise; only after that does it report end
    // of input.
    release_.wait();
    return std::size_t{0};
  }

 private:
  std::shared_future<void> release_;
};

TEST(ReadLine, ReadsOneLine) {
  // At 10001 bytes this is larger than the 4096-byte read buffer, so the line must be joined from
  // several reads.
  const std::string long_line = std::string(10000, 'x') + "\n";
  const struct {
    const char* name;
    std::string input;
    std::size_t chunk;
    std::string want;  // the line, or "error: " and the message
  } cases[] = {
      {"first line only", "link\nmore\n", 0, "link\n"},
      {"line feed in a later read",
       "li"
       "nk\nmore",
       2, "link\n"},
      {"end without a line feed", "link", 0, "link"},
      {"empty line", "\n", 0, "\n"},
      {"longer than the buffer", long_line + "next\n", 0, long_line},
      {"nothing at all", "", 0, "error: EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readLine(mcp::Context(),
                        std::make_shared<StringReader>(c.input, c.chunk));
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want);
  }
  auto broken = readLine(mcp::Context(), std::make_shared<BrokenReader>());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "input/output error");
}

// The flag is set after 30 ms, while the reader is still blocked; because readLine polls every 20
// ms, it returns soon after without waiting for the reader.
TEST(ReadLine, CancellationDoesNotWaitForTheReader) {
  std::promise<void> release;
  auto reader = std::make_shared<BlockedReader>(release.get_future().share());
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  auto got = readLine(mcp::Context(&cancel), reader);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(mcp::IsCancellation(got.error()));
  // The reader is still blocked; letting it go now must not disturb anything.
  release.set_value();
}

}  // namespace
}  // namespace quv::cmd
