/*
 * Builds the bodies of the RFC 9420 extension types into an Extension with a Writer, and reads
 * them back with a Reader. Each builder passes only its body encoding to build, which wraps it
 * under the type. parse_single_opaque and parse_external_senders call expect_end, so bytes left
 * after the body are an error.
 */
#include "mls/messages/extensions.h"

#include "mls/tree/registry.h"

namespace mls {
namespace {

// Runs `body` on a fresh Writer and wraps whatever it wrote under `type`.
template <typename F>
Extension build(uint16_t type, F body) {
  Writer w;
  body(w);
  return Extension{type, w.take()};
}

// Shared by application_id and external_pub, whose body is a single length-prefixed opaque.
// expect_end rejects, for example, a correct value followed by one stray byte.
Result<Bytes> parse_single_opaque(const Extension& e) {
  Reader r(e.extension_data);
  QUV_ASSIGN_OR_RETURN(Bytes value, r.read_opaque());
  QUV_TRY(r.expect_end());
  return value;
}

}  // namespace

void ExternalSender::encode(Writer& w) const {
  w.write_opaque(signature_key);
  credential.encode(w);
}

// Reads the fields in the order encode writes them: the signature key, then the credential.
Result<ExternalSender> ExternalSender::decode(Reader& r) {
  ExternalSender s;
  QUV_ASSIGN_OR_RETURN(s.signature_key, r.read_opaque());
  QUV_ASSIGN_OR_RETURN(s.credential, Credential::decode(r));
  return s;
}

Extension make_application_id_extension(ByteSpan application_id) {
  return build(kExtensionApplicationId,
               [&](Writer& w) { w.write_opaque(application_id); });
}

Extension make_ratchet_tree_extension(const RatchetTree& tree) {
  return build(kExtensionRatchetTree, [&](Writer& w) { tree.encode(w); });
}

Extension make_required_capabilities_extension(
    const RequiredCapabilities& required) {
  return build(kExtensionRequiredCapabilities,
               [&](Writer& w) { required.encode(w); });
}

Extension make_external_pub_extension(ByteSpan external_pub) {
  return build(kExtensionExternalPub,
               [&](Writer& w) { w.write_opaque(external_pub); });
}

Extension make_external_senders_extension(
    const std::vector<ExternalSender>& senders) {
  return build(kExtensionExternalSenders,
               [&](Writer& w) { w.write_list(senders); });
}

Result<Bytes> parse_application_id(const Extension& e) {
  return parse_single_opaque(e);
}

Result<RatchetTree> parse_ratchet_tree(const Extension& e) {
  return decode_all<RatchetTree>(e.extension_data);
}

Result<RequiredCapabilities> parse_required_capabilities(const Extension& e) {
  return decode_all<RequiredCapabilities>(e.extension_data);
}

Result<Bytes> parse_external_pub(const Extension& e) {
  return parse_single_opaque(e);
}

// The body is a single list of ExternalSender entries, and expect_end makes the list fill the
// whole extension.
Result<std::vector<ExternalSender>> parse_external_senders(const Extension& e) {
  Reader r(e.extension_data);
  QUV_ASSIGN_OR_RETURN(std::vector<ExternalSender> senders,
                       read_list<ExternalSender>(r));
  QUV_TRY(r.expect_end());
  return senders;
}

}  // namespace mls
