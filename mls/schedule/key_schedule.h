// The key schedule of RFC 9420 §8: from the previous init secret, the commit
// secret, the PSK secret and the GroupContext to the secrets of an epoch.
#ifndef QUV_MLS_SCHEDULE_KEY_SCHEDULE_H_
#define QUV_MLS_SCHEDULE_KEY_SCHEDULE_H_

#include <string_view>

#include "mls/codec/bytes.h"
#include "mls/codec/secret.h"
#include "mls/crypto/cipher_suite.h"

namespace mls {

// Everything an epoch derives from its epoch_secret (RFC 9420 §8, Table 4),
// plus the joiner and welcome secrets that led to it and the init secret
// that the next epoch starts from. The epoch_secret itself is consumed and
// not kept.
struct EpochSecrets {
  Secret joiner_secret;
  Secret welcome_secret;
  Secret sender_data_secret;
  Secret encryption_secret;
  Secret exporter_secret;
  Secret external_secret;
  Secret confirmation_key;
  Secret membership_key;
  Secret resumption_psk;
  Secret epoch_authenticator;
  // init_secret_[n], the input of the next epoch's key schedule.
  Secret init_secret;
};

// joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret),
// "joiner", group_context, Nh). An empty `commit_secret` stands for the
// all-zero one (a commit without a path, or group creation). `group_context`
// is the encoded GroupContext of the new epoch.
[[nodiscard]] Result<Secret> derive_joiner_secret(const CipherSuite& suite,
                                                  ByteSpan init_secret,
                                                  ByteSpan commit_secret,
                                                  ByteSpan group_context);

// The secrets of an epoch from its joiner secret, as a new member computes
// them from a Welcome and a member after a commit. An empty `psk_secret`
// stands for the all-zero one (no PSKs).
[[nodiscard]] Result<EpochSecrets> derive_epoch_secrets(
    const CipherSuite& suite, const Secret& joiner_secret, ByteSpan psk_secret,
    ByteSpan group_context);

// derive_joiner_secret followed by derive_epoch_secrets.
[[nodiscard]] Result<EpochSecrets> next_epoch_secrets(const CipherSuite& suite,
                                                      ByteSpan init_secret,
                                                      ByteSpan commit_secret,
                                                      ByteSpan psk_secret,
                                                      ByteSpan group_context);

// welcome_secret = DeriveSecret(Extract(joiner_secret, psk_secret),
// "welcome").
[[nodiscard]] Result<Secret> derive_welcome_secret(const CipherSuite& suite,
                                                   const Secret& joiner_secret,
                                                   ByteSpan psk_secret);

// The AEAD key and nonce that protect a Welcome's GroupInfo
// (RFC 9420 §12.4.3.1).
struct WelcomeKey {
  Secret key;
  Secret nonce;
};
[[nodiscard]] Result<WelcomeKey> welcome_key(const CipherSuite& suite,
                                             const Secret& welcome_secret);

// MLS-Exporter(label, context, length) of RFC 9420 §8.5.
[[nodiscard]] Result<Secret> mls_exporter(const CipherSuite& suite,
                                          const Secret& exporter_secret,
                                          std::string_view label,
                                          ByteSpan context, size_t length);

// The group's external key pair, KEM.DeriveKeyPair(external_secret)
// (RFC 9420 §8).
[[nodiscard]] Result<HpkeKeyPair> external_key_pair(
    const CipherSuite& suite, const Secret& external_secret);

}  // namespace mls

#endif  // QUV_MLS_SCHEDULE_KEY_SCHEDULE_H_
