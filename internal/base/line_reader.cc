/*
 * Implements the in-memory ByteReader and the buffered line splitter. Next searches the buffered
 * bytes for LF and returns a view into its buffer. Only when no LF is buffered does it move the
 * partial line to the front, grow the buffer up to max_, and read more.
 */
#include "internal/base/line_reader.h"

#include <algorithm>
#include <cstring>

namespace quv {

// Returns 0 once pos_ reaches the end, which callers take as end of input. chunk_ caps each read.
Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  std::size_t take = std::min(n, data_.size() - pos_);
  if (chunk_ != 0) take = std::min(take, chunk_);
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

const Error& ErrLineTooLong() {
  static const Error e = Error::Sentinel("line too long");
  return e;
}

LineReader::LineReader(ByteReader& in, std::size_t initial, std::size_t max)
    : in_(in), max_(max), buf_(std::min(initial, max), '\0') {}

Result<std::optional<std::string_view>> LineReader::Next() {
  if (failed_) return std::unexpected(*failed_);
  while (true) {
    const char* base = buf_.data();
    const void* lf =
        std::memchr(base + start_ + scanned_, '\n', end_ - start_ - scanned_);
    if (lf != nullptr || (eof_ && end_ > start_)) {
      const std::size_t stop =
          lf != nullptr
              ? static_cast<std::size_t>(static_cast<const char*>(lf) - base)
              : end_;
      std::size_t len = stop - start_;
      if (len > 0 && base[start_ + len - 1] == '\r') --len;
      std::string_view line(base + start_, len);
      start_ = lf != nullptr ? stop + 1 : stop;
      scanned_ = 0;
      return line;
    }
    if (eof_) return std::nullopt;
    scanned_ = end_ - start_;
    // A full max_ bytes with no LF fails, since no room is left for the LF. With max 8, seven
    // bytes plus LF fit, but "12345678" fails.
    if (end_ - start_ >= max_) {
      failed_ = ErrLineTooLong();
      return std::unexpected(*failed_);
    }
    // Make room: move the partial line to the front, then grow if full.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      // The size is raised to at least 1 before doubling, so a zero initial buffer still grows.
      buf_.resize(std::min(max_, std::max<std::size_t>(buf_.size() * 2, 1)));
    }
    auto n = in_.Read(buf_.data() + end_, buf_.size() - end_);
    if (!n) {
      failed_ = n.error();
      return std::unexpected(*failed_);
    }
    if (*n == 0) {
      eof_ = true;
    } else {
      end_ += *n;
    }
  }
}

}  // namespace quv
