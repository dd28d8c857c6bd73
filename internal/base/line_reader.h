// Reading lines from a byte stream with a bounded buffer.
#ifndef QUV_INTERNAL_BASE_LINE_READER_H_
#define QUV_INTERNAL_BASE_LINE_READER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv {

// A source of bytes.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `n` bytes into `buf`; returns how many, 0 at end of input.
  [[nodiscard]] virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// A ByteReader over a text held in memory, handing out at most `chunk`
// bytes per read (0: all that is left).
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string data, std::size_t chunk = 0)
      : data_(std::move(data)), chunk_(chunk) {}
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// The error of a line that does not fit in the reader's buffer; compare with
// Is().
const Error& ErrLineTooLong();

// Splits a stream into lines. A line is the bytes before the next LF, with
// a CR right before the LF dropped too; the last line may end without LF.
// The buffer starts at `initial` bytes and grows to at most `max`; a line
// and its LF must fit in it together (a last line without LF counts as if
// it had one).
class LineReader {
 public:
  static constexpr std::size_t kInitialBuffer = 64 * 1024;
  static constexpr std::size_t kMaxBuffer = 4 * 1024 * 1024;

  explicit LineReader(ByteReader& in, std::size_t initial = kInitialBuffer,
                      std::size_t max = kMaxBuffer);

  // The next line, viewing the reader's buffer (valid until the next call),
  // or nullopt at the end of input. Fails with the read error, or with
  // ErrLineTooLong; after a failure nothing more is read.
  [[nodiscard]] Result<std::optional<std::string_view>> Next();

 private:
  ByteReader& in_;
  std::size_t max_;
  std::string buf_;
  std::size_t start_ = 0;    // first unconsumed byte
  std::size_t end_ = 0;      // one past the last buffered byte
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no LF
  bool eof_ = false;
  std::optional<Error> failed_;
};

}  // namespace quv

#endif  // QUV_INTERNAL_BASE_LINE_READER_H_
