/*
 * Converts the PreSharedKeyID structure to and from its wire form, and folds an ordered list of
 * PSKs into one psk_secret. decode reads the fields in the order encode writes them, with the
 * leading type byte choosing the branch, so the two must change together. Each id's encoding
 * becomes part of the label of its derivation step.
 */
#include "mls/schedule/psk.h"

#include "support/try.h"

namespace mls {

void PreSharedKeyId::encode(Writer& w) const {
  w.write_u8(static_cast<uint8_t>(psk_type));
  // External ids carry only psk_id, and resumption ids carry usage, group id and epoch. Both end
  // with the nonce.
  if (psk_type == PskType::kExternal) {
    w.write_opaque(psk_id);
  } else {
    w.write_u8(static_cast<uint8_t>(usage));
    w.write_opaque(psk_group_id);
    w.write_u64(psk_epoch);
  }
  w.write_opaque(psk_nonce);
}

Result<PreSharedKeyId> PreSharedKeyId::decode(Reader& r) {
  PreSharedKeyId out;
  QUV_ASSIGN_OR_RETURN(uint8_t type, r.read_u8());
  if (type == static_cast<uint8_t>(PskType::kExternal)) {
    out.psk_type = PskType::kExternal;
    QUV_ASSIGN_OR_RETURN(out.psk_id, r.read_opaque());
  } else if (type == static_cast<uint8_t>(PskType::kResumption)) {
    out.psk_type = PskType::kResumption;
    QUV_ASSIGN_OR_RETURN(uint8_t usage, r.read_u8());
    // Usages outside 1..3 are refused here, so the cast below only ever produces a declared
    // enumerator.
    if (usage < 1 || usage > 3) return error("psk: unknown resumption usage");
    out.usage = static_cast<ResumptionPskUsage>(usage);
    QUV_ASSIGN_OR_RETURN(out.psk_group_id, r.read_opaque());
    QUV_ASSIGN_OR_RETURN(out.psk_epoch, r.read_u64());
  } else {
    return error("psk: unknown psk type");
  }
  QUV_ASSIGN_OR_RETURN(out.psk_nonce, r.read_opaque());
  return out;
}

Result<Secret> derive_psk_secret(const CipherSuite& suite,
                                 const std::vector<PskWithSecret>& psks) {
  // Each label stores the count as a uint16, so a longer list could not be labelled.
  if (psks.size() > 0xffff) return error("psk: too many pre-shared keys");
  Secret zero = Secret::zeros(suite.hash_size());
  Secret secret = zero;
  const auto count = static_cast<uint16_t>(psks.size());
  // Each step gives secret = extract(input_i, secret), starting from zeros. With two PSKs the
  // result is extract(input_1, extract(input_0, zero)), so order matters. An empty list skips the
  // loop and returns the Nh zero bytes.
  for (uint16_t i = 0; i < count; ++i) {
    // PSKLabel { PreSharedKeyID id; uint16 index; uint16 count; }
    Writer label;
    psks[i].id.encode(label);
    label.write_u16(i);
    label.write_u16(count);
    // Each PSK is first extracted with a zero salt, then expanded under its own label, so equal
    // PSK values at different positions give different inputs.
    Secret extracted = suite.extract(zero, psks[i].psk);
    QUV_ASSIGN_OR_RETURN(Secret input, suite.expand_with_label(
                                           extracted, "derived psk",
                                           label.bytes(), suite.hash_size()));
    secret = suite.extract(input, secret);
  }
  return secret;
}

}  // namespace mls
