/*
 * Derives the key schedule: the init and commit secrets extract into the joiner secret, the joiner
 * and PSK secrets extract into a member secret, and from that come the welcome secret and the
 * epoch secret, which expands into the nine named secrets of an epoch. next_epoch_secrets chains
 * the two steps for an existing member, while a joiner starts from the joiner secret directly. The
 * remaining functions derive the welcome AEAD key and nonce, exported secrets and the external
 * HPKE key pair from secrets made here.
 */
#include "mls/schedule/key_schedule.h"

#include "support/try.h"

namespace mls {
namespace {

// An empty secret input stands for Nh zero bytes.
Secret or_zero(const CipherSuite& suite, ByteSpan value) {
  // With a 32-byte hash, an absent commit or PSK secret becomes 32 zero bytes, so a caller passes
  // an empty span to mean none.
  return value.empty() ? Secret::zeros(suite.hash_size()) : Secret(value);
}

}  // namespace

Result<Secret> derive_joiner_secret(const CipherSuite& suite,
                                    ByteSpan init_secret,
                                    ByteSpan commit_secret,
                                    ByteSpan group_context) {
  // The group context enters only at the expand step, so the joiner secret binds to this epoch's
  // context.
  Secret prk = suite.extract(init_secret, or_zero(suite, commit_secret));
  return suite.expand_with_label(prk, "joiner", group_context,
                                 suite.hash_size());
}

Result<Secret> derive_welcome_secret(const CipherSuite& suite,
                                     const Secret& joiner_secret,
                                     ByteSpan psk_secret) {
  // The same member secret derive_epoch_secrets builds, so both give the same welcome secret for
  // the same inputs.
  Secret member = suite.extract(joiner_secret, or_zero(suite, psk_secret));
  return suite.derive_secret(member, "welcome");
}

Result<EpochSecrets> derive_epoch_secrets(const CipherSuite& suite,
                                          const Secret& joiner_secret,
                                          ByteSpan psk_secret,
                                          ByteSpan group_context) {
  EpochSecrets out;
  // Kept in the result alongside everything derived from it.
  out.joiner_secret = joiner_secret;
  Secret member = suite.extract(joiner_secret, or_zero(suite, psk_secret));
  QUV_ASSIGN_OR_RETURN(out.welcome_secret,
                       suite.derive_secret(member, "welcome"));
  QUV_ASSIGN_OR_RETURN(Secret epoch_secret,
                       suite.expand_with_label(member, "epoch", group_context,
                                               suite.hash_size()));
  struct Derived {
    const char* label;
    Secret EpochSecrets::*field;
  };
  // Each label is paired with the field it fills; swapping two entries would silently swap the
  // secrets while everything still derives.
  static constexpr Derived kDerived[] = {
      {"sender data", &EpochSecrets::sender_data_secret},
      {"encryption", &EpochSecrets::encryption_secret},
      {"exporter", &EpochSecrets::exporter_secret},
      {"external", &EpochSecrets::external_secret},
      {"confirm", &EpochSecrets::confirmation_key},
      {"membership", &EpochSecrets::membership_key},
      {"resumption", &EpochSecrets::resumption_psk},
      {"authentication", &EpochSecrets::epoch_authenticator},
      {"init", &EpochSecrets::init_secret},
  };
  // Every secret comes from epoch_secret; the first failing derivation returns at once and the
  // partial result is dropped.
  for (const Derived& d : kDerived) {
    QUV_ASSIGN_OR_RETURN(out.*(d.field),
                         suite.derive_secret(epoch_secret, d.label));
  }
  return out;
}

Result<EpochSecrets> next_epoch_secrets(const CipherSuite& suite,
                                        ByteSpan init_secret,
                                        ByteSpan commit_secret,
                                        ByteSpan psk_secret,
                                        ByteSpan group_context) {
  QUV_ASSIGN_OR_RETURN(
      Secret joiner,
      derive_joiner_secret(suite, init_secret, commit_secret, group_context));
  return derive_epoch_secrets(suite, joiner, psk_secret, group_context);
}

Result<WelcomeKey> welcome_key(const CipherSuite& suite,
                               const Secret& welcome_secret) {
  WelcomeKey out;
  // Key and nonce use the AEAD's own sizes and an empty context, so both depend only on the
  // welcome secret.
  QUV_ASSIGN_OR_RETURN(out.key, suite.expand_with_label(welcome_secret, "key",
                                                        {}, suite.key_size()));
  QUV_ASSIGN_OR_RETURN(
      out.nonce,
      suite.expand_with_label(welcome_secret, "nonce", {}, suite.nonce_size()));
  return out;
}

Result<Secret> mls_exporter(const CipherSuite& suite,
                            const Secret& exporter_secret,
                            std::string_view label, ByteSpan context,
                            size_t length) {
  QUV_ASSIGN_OR_RETURN(Secret derived,
                       suite.derive_secret(exporter_secret, label));
  // The context is hashed first, so a context of any length enters the expansion at a fixed size.
  return suite.expand_with_label(derived, "exported", suite.hash(context),
                                 length);
}

Result<HpkeKeyPair> external_key_pair(const CipherSuite& suite,
                                      const Secret& external_secret) {
  // Deterministic: the same external secret always yields the same key pair.
  return suite.derive_key_pair(external_secret);
}

}  // namespace mls
