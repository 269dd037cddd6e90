// ngtcp2's QUIC crypto helpers (over GnuTLS) as the QUIC interop tests use them: the three
// suites as ngtcp2 names them, its packet-protection keys of a traffic secret, its AEAD seal and
// its header-protection mask. Only for test directories that link ngtcp2's crypto archive.
#pragma once

#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>

#include "ssl/quic/quic_record_shared.h"
#include "support/hex.h"

// ngtcp2's own derivations, global in its static crypto archive but in none of its installed
// headers; declared as that archive defines them.
extern "C" {
int ngtcp2_crypto_derive_initial_secrets(uint32_t version, uint8_t* rx_secret, uint8_t* tx_secret,
                                         uint8_t* initial_secret, const ngtcp2_cid* client_dcid,
                                         ngtcp2_crypto_side side);
int ngtcp2_crypto_derive_packet_protection_key(uint8_t* key, uint8_t* iv, uint8_t* hp_key,
                                               uint32_t version, const ngtcp2_crypto_aead* aead,
                                               const ngtcp2_crypto_md* md, const uint8_t* secret,
                                               size_t secretlen);
int ngtcp2_crypto_update_traffic_secret(uint8_t* dest, const ngtcp2_crypto_md* md,
                                        const uint8_t* secret, size_t secretlen);
int ngtcp2_crypto_cipher_ctx_encrypt_init(ngtcp2_crypto_cipher_ctx* cipher_ctx,
                                          const ngtcp2_crypto_cipher* cipher, const uint8_t* key);
void ngtcp2_crypto_cipher_ctx_free(ngtcp2_crypto_cipher_ctx* cipher_ctx);
}

namespace tsrl::test::ngtcp2_peer {

inline constexpr uint32_t kVersion1 = 1;

struct Suite {
  uint32_t id;
  gnutls_cipher_algorithm_t aead;
  gnutls_digest_algorithm_t md;
  gnutls_cipher_algorithm_t hp;  // ngtcp2's header-protection cipher of the suite
};
inline constexpr Suite kSuites[] = {
    {kQrlSuiteAes128Gcm, GNUTLS_CIPHER_AES_128_GCM, GNUTLS_DIG_SHA256, GNUTLS_CIPHER_AES_128_CBC},
    {kQrlSuiteAes256Gcm, GNUTLS_CIPHER_AES_256_GCM, GNUTLS_DIG_SHA384, GNUTLS_CIPHER_AES_256_CBC},
    {kQrlSuiteChacha20Poly1305, GNUTLS_CIPHER_CHACHA20_POLY1305, GNUTLS_DIG_SHA256,
     GNUTLS_CIPHER_CHACHA20_32},
};

// ngtcp2's packet protection of one secret: key, IV, header-protection key.
struct Keys {
  Bytes key, iv, hp;
};

inline ngtcp2_crypto_aead aead_of(const Suite& s) {
  ngtcp2_crypto_aead a{};
  a.native_handle = reinterpret_cast<void*>(static_cast<intptr_t>(s.aead));
  a.max_overhead = gnutls_cipher_get_tag_size(s.aead);
  return a;
}

inline ngtcp2_crypto_md md_of(const Suite& s) {
  ngtcp2_crypto_md m{};
  ngtcp2_crypto_md_init(&m, reinterpret_cast<void*>(static_cast<intptr_t>(s.md)));
  return m;
}

inline Keys keys_of(const Suite& s, const Bytes& secret) {
  const ngtcp2_crypto_aead aead = aead_of(s);
  const ngtcp2_crypto_md md = md_of(s);
  Keys k{Bytes(ngtcp2_crypto_aead_keylen(&aead)),
         Bytes(ngtcp2_crypto_packet_protection_ivlen(&aead)),
         Bytes(ngtcp2_crypto_aead_keylen(&aead))};
  EXPECT_EQ(
      ngtcp2_crypto_derive_packet_protection_key(k.key.data(), k.iv.data(), k.hp.data(), kVersion1,
                                                 &aead, &md, secret.data(), secret.size()),
      0);
  return k;
}

inline Bytes update_secret(const Suite& s, const Bytes& secret) {
  const ngtcp2_crypto_md md = md_of(s);
  Bytes out(secret.size());
  EXPECT_EQ(ngtcp2_crypto_update_traffic_secret(out.data(), &md, secret.data(), secret.size()), 0);
  return out;
}

// The AEAD seal of one packet's payload (RFC 9001 section 5.3's nonce), tag appended.
inline Bytes seal(const Suite& s, const Keys& k, uint64_t pn, const Bytes& aad,
                  const Bytes& plain) {
  const ngtcp2_crypto_aead aead = aead_of(s);
  ngtcp2_crypto_aead_ctx ctx{};
  EXPECT_EQ(ngtcp2_crypto_aead_ctx_encrypt_init(&ctx, &aead, k.key.data(), k.iv.size()), 0);
  Bytes nonce = k.iv;
  for (size_t i = 0; i < 8; ++i)
    nonce[nonce.size() - 1 - i] ^= static_cast<unsigned char>(pn >> (8 * i));
  Bytes out(plain.size() + aead.max_overhead);
  EXPECT_EQ(ngtcp2_crypto_encrypt(out.data(), &aead, &ctx, plain.data(), plain.size(), nonce.data(),
                                  nonce.size(), aad.data(), aad.size()),
            0);
  ngtcp2_crypto_aead_ctx_free(&ctx);
  return out;
}

// The five mask bytes of a header-protection sample under a key.
inline Bytes hp_mask(const Suite& s, const Bytes& hp_key, const unsigned char* sample) {
  ngtcp2_crypto_cipher hp{reinterpret_cast<void*>(static_cast<intptr_t>(s.hp))};
  ngtcp2_crypto_cipher_ctx ctx{};
  EXPECT_EQ(ngtcp2_crypto_cipher_ctx_encrypt_init(&ctx, &hp, hp_key.data()), 0);
  Bytes mask(NGTCP2_HP_SAMPLELEN);
  EXPECT_EQ(ngtcp2_crypto_hp_mask(mask.data(), &hp, &ctx, sample), 0);
  ngtcp2_crypto_cipher_ctx_free(&ctx);
  mask.resize(5);
  return mask;
}

// The callbacks of a connection that ngtcp2's crypto helpers provide, for either side.
inline void use_crypto_callbacks(ngtcp2_callbacks& cb, bool server) {
  if (server)
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  else
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
  if (!server) cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
}

}  // namespace tsrl::test::ngtcp2_peer
