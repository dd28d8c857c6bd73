// The bodies of the extension types RFC 9420 defines (§12.4.3.2,
// §12.4.3.3, §12.1.8.1, §11.1, §17.3), built into and read out of the
// generic Extension. Other types stay opaque.
#ifndef MLS_MESSAGES_EXTENSIONS_H_
#define MLS_MESSAGES_EXTENSIONS_H_

#include <vector>

#include "mls/codec/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/tree/capabilities.h"
#include "mls/tree/credential.h"
#include "mls/tree/extension.h"
#include "mls/tree/ratchet_tree.h"

namespace mls {

// An entry of the external_senders extension.
struct ExternalSender {
  Bytes signature_key;
  Credential credential;

  void encode(Writer& w) const;
  [[nodiscard]] static Result<ExternalSender> decode(Reader& r);
  bool operator==(const ExternalSender&) const = default;
};

// Builders: each returns the extension with its body encoded.
[[nodiscard]] Extension make_application_id_extension(ByteSpan application_id);
[[nodiscard]] Extension make_ratchet_tree_extension(const RatchetTree& tree);
[[nodiscard]] Extension make_required_capabilities_extension(
    const RequiredCapabilities& required);
[[nodiscard]] Extension make_external_pub_extension(ByteSpan external_pub);
[[nodiscard]] Extension make_external_senders_extension(
    const std::vector<ExternalSender>& senders);

// Readers: each decodes the body of an extension of its type, which must
// fill the extension data exactly. They fail on a malformed body; they do
// not check the extension's type.
[[nodiscard]] Result<Bytes> parse_application_id(const Extension& e);
[[nodiscard]] Result<RatchetTree> parse_ratchet_tree(const Extension& e);
[[nodiscard]] Result<RequiredCapabilities> parse_required_capabilities(
    const Extension& e);
[[nodiscard]] Result<Bytes> parse_external_pub(const Extension& e);
[[nodiscard]] Result<std::vector<ExternalSender>> parse_external_senders(
    const Extension& e);

}  // namespace mls

#endif  // MLS_MESSAGES_EXTENSIONS_H_
