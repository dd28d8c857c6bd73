/*
 * Derives the key and nonce that protect a message's sender data. Both are expanded from the
 * epoch's sender_data_secret with a prefix of the message's ciphertext as context.
 */
#include "mls/schedule/sender_data.h"

#include <algorithm>

#include "support/try.h"

namespace mls {

Result<SenderDataKey> sender_data_key(const CipherSuite& suite,
                                      const Secret& sender_data_secret,
                                      ByteSpan ciphertext) {
  // With Nh 32, a 20-byte ciphertext is used whole, and an empty one gives an empty sample rather
  // than failing.
  ByteSpan sample =
      ciphertext.first(std::min(ciphertext.size(), suite.hash_size()));
  SenderDataKey out;
  QUV_ASSIGN_OR_RETURN(
      out.key, suite.expand_with_label(sender_data_secret, "key", sample,
                                       suite.key_size()));
  QUV_ASSIGN_OR_RETURN(
      out.nonce, suite.expand_with_label(sender_data_secret, "nonce", sample,
                                         suite.nonce_size()));
  return out;
}

}  // namespace mls
