// Packet-protection key material of one direction of a QUIC connection: the three packet
// protection suites of RFC 9001 with their limits, the keys, IVs and header-protection keys each
// encryption level derives from its traffic secret, the 1-RTT key update with its two key slots
// and cooldown, and the Initial secrets of RFC 9001 section 5.2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/evp.h"

// Suite ids.
inline constexpr uint32_t kQrlSuiteAes128Gcm = 1;
inline constexpr uint32_t kQrlSuiteAes256Gcm = 2;
inline constexpr uint32_t kQrlSuiteChacha20Poly1305 = 3;

// What the limit getters answer for an unknown suite.
inline constexpr uint64_t kQrlSuiteNoLimit = ~uint64_t{0};

const char* tsrl_qrl_get_suite_cipher_name(uint32_t suite_id);
const char* tsrl_qrl_get_suite_md_name(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_secret_len(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_cipher_key_len(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_cipher_iv_len(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_cipher_tag_len(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_hdr_prot_key_len(uint32_t suite_id);
uint32_t tsrl_qrl_get_suite_hdr_prot_cipher_id(uint32_t suite_id);
// Confidentiality limit: packets one key may protect.
uint64_t tsrl_qrl_get_suite_max_pkt(uint32_t suite_id);
// Integrity limit: forged packets one key may fail to open.
uint64_t tsrl_qrl_get_suite_max_forged_pkt(uint32_t suite_id);

// States of a level.
enum QrlElState : unsigned char {
  kQrlElStateUnprov = 0,
  kQrlElStateProvNormal = 1,
  kQrlElStateProvUpdating = 2,
  kQrlElStateProvCooldown = 3,
  kQrlElStateDiscarded = 4,
};

inline constexpr size_t kQrlIvStorageLen = 16;
inline constexpr size_t kQrlSecretStorageLen = 64;
inline constexpr size_t kQrlHdrProtKeyStorageLen = 32;

struct TSRL_QRL_ENC_LEVEL {
  QUIC_HDR_PROTECTOR hpr;   // set up from the "quic hp" key; the same for every key epoch
  EVP_MD* md;               // owned: the digest of the HKDF steps
  EVP_CIPHER_CTX* cctx[2];  // one per key slot
  TSRL_LIB_CTX* libctx;     // borrowed
  const char* propq;        // borrowed
  uint64_t key_epoch;       // key updates done; bit 0 is the key phase
  uint64_t op_count;        // packets protected with the current key (the TX layer counts)
  uint32_t suite_id;
  uint32_t tag_len;
  unsigned char state;
  unsigned char is_tx;
  unsigned char iv[2][kQrlIvStorageLen];
  unsigned char ku[kQrlSecretStorageLen];  // the secret of the next key epoch
};

struct TSRL_QRL_ENC_LEVEL_SET {
  TSRL_QRL_ENC_LEVEL el[kQuicEncLevelNum];
};

TSRL_QRL_ENC_LEVEL* tsrl_qrl_enc_level_set_get(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level,
                                               int require_prov);
// 0 unprovisioned, 1 provisioned, -1 discarded.
int tsrl_qrl_enc_level_set_have_el(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level);
// A digest given belongs to the level on success and stays the caller's on failure.
[[nodiscard]] int tsrl_qrl_enc_level_set_provide_secret(
    TSRL_QRL_ENC_LEVEL_SET* els, TSRL_LIB_CTX* libctx, const char* propq, uint32_t enc_level,
    uint32_t suite_id, EVP_MD* md, const unsigned char* secret, size_t secret_len,
    unsigned char init_key_phase_bit, int is_tx);
[[nodiscard]] int tsrl_qrl_enc_level_set_key_update(TSRL_QRL_ENC_LEVEL_SET* els,
                                                    uint32_t enc_level);
[[nodiscard]] int tsrl_qrl_enc_level_set_key_update_done(TSRL_QRL_ENC_LEVEL_SET* els,
                                                         uint32_t enc_level);
[[nodiscard]] int tsrl_qrl_enc_level_set_key_cooldown_done(TSRL_QRL_ENC_LEVEL_SET* els,
                                                           uint32_t enc_level);
void tsrl_qrl_enc_level_set_discard(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level);

[[nodiscard]] int tsrl_quic_hkdf_extract(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md,
                                         const unsigned char* salt, size_t salt_len,
                                         const unsigned char* ikm, size_t ikm_len,
                                         unsigned char* out, size_t out_len);

// The Initial secrets of RFC 9001 section 5.2, derived with SHA-256 (md) from the client's first
// destination connection id: the client's and the server's, each into its output unless that is
// null. The record layers get them from the connection's side (quic_initial_secret.h).
inline constexpr size_t kQuicInitialSecretLen = 32;
[[nodiscard]] int tsrl_quic_derive_initial_secrets(TSRL_LIB_CTX* libctx, const char* propq,
                                                   const EVP_MD* md,
                                                   const QUIC_CONN_ID* dst_conn_id,
                                                   unsigned char* client, unsigned char* server);
