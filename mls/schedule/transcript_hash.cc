#include "mls/schedule/transcript_hash.h"

#include "mls/codec/writer.h"

namespace mls {

Bytes confirmed_transcript_hash(const CipherSuite& suite,
                                ByteSpan interim_before,
                                ByteSpan confirmed_input) {
  // The input holds a whole commit, megabytes for a large group's path:
  // hashed after the interim hash without a joined copy.
  return suite.hash(interim_before, confirmed_input);
}

Bytes interim_transcript_hash(const CipherSuite& suite,
                              ByteSpan confirmed_transcript_hash,
                              ByteSpan confirmation_tag) {
  Writer w;
  w.write_bytes(confirmed_transcript_hash);
  w.write_opaque(confirmation_tag);
  return suite.hash(w.bytes());
}

Bytes confirmation_tag(const CipherSuite& suite, ByteSpan confirmation_key,
                       ByteSpan confirmed_transcript_hash) {
  return suite.mac(confirmation_key, confirmed_transcript_hash);
}

bool verify_confirmation_tag(const CipherSuite& suite,
                             ByteSpan confirmation_key,
                             ByteSpan confirmed_transcript_hash, ByteSpan tag) {
  return equal_constant_time(
      confirmation_tag(suite, confirmation_key, confirmed_transcript_hash),
      tag);
}

}  // namespace mls
