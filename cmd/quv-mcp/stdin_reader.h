// Standard input as the program's byte source.
#ifndef QUV_CMD_QUV_MCP_STDIN_READER_H_
#define QUV_CMD_QUV_MCP_STDIN_READER_H_

#include <cstddef>

#include "internal/base/error.h"
#include "internal/base/line_reader.h"
#include "platform/console.h"

namespace quv::cmd {

// platform::StdinReader as a ByteReader, for the server's line reader and
// the sign-in prompt; its errors become the program's.
class StdinReader final : public ByteReader {
 public:
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n) override {
    return stdin_.Read(buf, n);
  }

 private:
  platform::StdinReader stdin_;
};

}  // namespace quv::cmd

#endif  // QUV_CMD_QUV_MCP_STDIN_READER_H_
