// The confirmed and interim transcript hashes and the confirmation tag of
// RFC 9420 §8.2 and §6.1.
#ifndef QUV_MLS_SCHEDULE_TRANSCRIPT_HASH_H_
#define QUV_MLS_SCHEDULE_TRANSCRIPT_HASH_H_

#include "mls/codec/bytes.h"
#include "mls/crypto/cipher_suite.h"

namespace mls {

// Hash(interim_transcript_hash_before || ConfirmedTranscriptHashInput), where
// `confirmed_input` is the encoding of wire_format, the commit's
// FramedContent and its signature.
Bytes confirmed_transcript_hash(const CipherSuite& suite,
                                ByteSpan interim_before,
                                ByteSpan confirmed_input);

// Hash(confirmed_transcript_hash || InterimTranscriptHashInput), the latter
// being the confirmation tag as an opaque<V>.
Bytes interim_transcript_hash(const CipherSuite& suite,
                              ByteSpan confirmed_transcript_hash,
                              ByteSpan confirmation_tag);

// confirmation_tag = MAC(confirmation_key, confirmed_transcript_hash).
Bytes confirmation_tag(const CipherSuite& suite, ByteSpan confirmation_key,
                       ByteSpan confirmed_transcript_hash);

// Whether `tag` is the confirmation tag for the hash, compared in constant
// time.
bool verify_confirmation_tag(const CipherSuite& suite,
                             ByteSpan confirmation_key,
                             ByteSpan confirmed_transcript_hash, ByteSpan tag);

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_TRANSCRIPT_HASH_H_
