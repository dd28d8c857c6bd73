// GroupInfo (RFC 9420 §12.4.3): the signed description of a group's epoch
// that a new member starts from.
#ifndef MLS_MESSAGES_GROUP_INFO_H_
#define MLS_MESSAGES_GROUP_INFO_H_

#include <cstdint>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/crypto/cipher_suite.h"
#include "mls/schedule/group_context.h"
#include "mls/tree/extension.h"
#include "mls/tree/tree_index.h"

namespace mls {

struct GroupInfo {
  GroupContext group_context;
  ExtensionList extensions;
  Bytes confirmation_tag;  // MAC
  LeafIndex signer;        // the signing member
  Bytes signature;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<GroupInfo> decode(Reader& r);
  bool operator==(const GroupInfo&) const = default;

  // The GroupInfoTBS encoding: every field but the signature.
  [[nodiscard]] Bytes to_be_signed() const;
  // Sets `signature` with SignWithLabel(key, "GroupInfoTBS", ...). Fails
  // when signing fails.
  [[nodiscard]] Status sign(const CipherSuite& suite,
                            ByteSpan signature_private_key);
  // True when `signature` verifies under `signer_public_key` (the signature
  // key of leaf `signer` in the group's tree).
  [[nodiscard]] bool verify_signature(const CipherSuite& suite,
                                      ByteSpan signer_public_key) const;
};

}  // namespace mls

#endif  // MLS_MESSAGES_GROUP_INFO_H_
