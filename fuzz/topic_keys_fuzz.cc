// QUV_KEYS text: parsing never crashes, and an error never repeats the
// text (tokens are secrets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/mcp/topic_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = quv::mcp::ParseTopicKeys(text);
  if (!keys) {
    // The fixed parts of the messages hold no long run of input: any run
    // of 12 input bytes found in the message would be an echo.
    const std::string& message = keys.error().message();
    for (std::size_t i = 0; i + 12 <= text.size(); i += 12) {
      const std::string_view piece = text.substr(i, 12);
      if (piece.find_first_not_of(' ') != std::string_view::npos &&
          message.find(piece) != std::string::npos &&
          std::string_view("QUV_KEYS must be a JSON object of topic_id -> "
                           "token: unexpected end of JSON input at byte "
                           "offset invalid JSON found a the value is a "
                           "number, not a string QUV_KEYS contains no entries")
                  .find(piece) == std::string_view::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
