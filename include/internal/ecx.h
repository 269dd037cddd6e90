// X25519, Ed25519 (RFC 7748, RFC 8032 section 5.1), X448 and Ed448 (section 5.2) on raw byte
// strings, and the key object that holds keys of these four types. The primitives raise no
// errors: they return 1 or 0 and leave the reporting to their callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

inline constexpr size_t X25519_KEYLEN = 32;
inline constexpr size_t X448_KEYLEN = 56;
inline constexpr size_t ED25519_KEYLEN = 32;
inline constexpr size_t ED448_KEYLEN = 57;
inline constexpr size_t ED25519_SIGSIZE = 64;
inline constexpr size_t ED448_SIGSIZE = 114;
inline constexpr size_t MAX_KEYLEN = ED448_KEYLEN;

// X25519: 1, or 0 when the shared secret is all zero (a peer value of small order); the output is
// written either way.
[[nodiscard]] int tsrl_x25519(uint8_t out[32], const uint8_t private_key[32],
                              const uint8_t peer_public_value[32]);
void tsrl_x25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]);

// Ed25519, Ed25519ctx and Ed25519ph by the three flags: prefix (hash the dom2 prefix), prehash
// (the message is the 64-byte SHA-512 of the real one) and context-required.
[[nodiscard]] int tsrl_ed25519_public_from_private(TSRL_LIB_CTX *ctx, uint8_t out_public_key[32],
                                                   const uint8_t private_key[32],
                                                   const char *propq);
[[nodiscard]] int tsrl_ed25519_sign(uint8_t *out_sig, const uint8_t *tbs, size_t tbs_len,
                                    const uint8_t public_key[32], const uint8_t private_key[32],
                                    uint8_t dom2_flag, uint8_t phflag, uint8_t csflag,
                                    const uint8_t *context, size_t context_len,
                                    TSRL_LIB_CTX *libctx, const char *propq);
[[nodiscard]] int tsrl_ed25519_verify(const uint8_t *tbs, size_t tbs_len,
                                      const uint8_t signature[64], const uint8_t public_key[32],
                                      uint8_t dom2_flag, uint8_t phflag, uint8_t csflag,
                                      const uint8_t *context, size_t context_len,
                                      TSRL_LIB_CTX *libctx, const char *propq);
[[nodiscard]] int tsrl_ed25519_pubkey_verify(const uint8_t *pub, size_t pub_len);

[[nodiscard]] int tsrl_x448(uint8_t out_shared_key[56], const uint8_t private_key[56],
                            const uint8_t peer_public_value[56]);
void tsrl_x448_public_from_private(uint8_t out_public_value[56], const uint8_t private_key[56]);
[[nodiscard]] int tsrl_ed448_public_from_private(TSRL_LIB_CTX *ctx, uint8_t out_public_key[57],
                                                 const uint8_t private_key[57], const char *propq);
[[nodiscard]] int tsrl_ed448_sign(TSRL_LIB_CTX *ctx, uint8_t *out_sig, const uint8_t *message,
                                  size_t message_len, const uint8_t public_key[57],
                                  const uint8_t private_key[57], const uint8_t *context,
                                  size_t context_len, const uint8_t phflag, const char *propq);
[[nodiscard]] int tsrl_ed448_verify(TSRL_LIB_CTX *ctx, const uint8_t *message, size_t message_len,
                                    const uint8_t signature[114], const uint8_t public_key[57],
                                    const uint8_t *context, size_t context_len,
                                    const uint8_t phflag, const char *propq);
[[nodiscard]] int tsrl_ed448_pubkey_verify(const uint8_t *pub, size_t pub_len);

// The key object of the four types.
enum ECX_KEY_TYPE {
  ECX_KEY_TYPE_X25519 = 0,
  ECX_KEY_TYPE_X448 = 1,
  ECX_KEY_TYPE_ED25519 = 2,
  ECX_KEY_TYPE_ED448 = 3
};

struct ECX_KEY {
  TSRL_LIB_CTX *libctx;  // borrowed
  char *propq;
  unsigned int haspubkey : 1;
  unsigned char pubkey[MAX_KEYLEN];
  unsigned char *privkey;  // keylen bytes of secure memory, or null
  size_t keylen;
  ECX_KEY_TYPE type;
  int32_t references;
};

// Operations of tsrl_ecx_key_op.
enum ecx_key_op_t { KEY_OP_PUBLIC = 0, KEY_OP_PRIVATE = 1, KEY_OP_KEYGEN = 2 };

// Selection bits of tsrl_ecx_key_dup.
inline constexpr int ECX_SELECT_PRIVATE_KEY = 0x01;
inline constexpr int ECX_SELECT_PUBLIC_KEY = 0x02;

// The key length and key type selected by a key id (the object NIDs of X25519, X448, ED25519
// and ED448).
size_t tsrl_ecx_keylen_of(int id);
ECX_KEY_TYPE tsrl_ecx_type_of(int id);

[[nodiscard]] ECX_KEY *tsrl_ecx_key_new(TSRL_LIB_CTX *libctx, ECX_KEY_TYPE type, int haspubkey,
                                        const char *propq);
void tsrl_ecx_key_free(ECX_KEY *key);
[[nodiscard]] int tsrl_ecx_key_up_ref(ECX_KEY *key);
void tsrl_ecx_key_set0_libctx(ECX_KEY *key, TSRL_LIB_CTX *libctx);
[[nodiscard]] unsigned char *tsrl_ecx_key_allocate_privkey(ECX_KEY *key);
[[nodiscard]] int tsrl_ecx_public_from_private(ECX_KEY *key);
[[nodiscard]] int tsrl_ecx_compute_key(ECX_KEY *peer, ECX_KEY *priv, size_t keylen,
                                       unsigned char *secret, size_t *secretlen, size_t outlen);
[[nodiscard]] int tsrl_ecx_key_fromdata(ECX_KEY *ecx, const TSRL_PARAM params[],
                                        int include_private);
[[nodiscard]] ECX_KEY *tsrl_ecx_key_dup(const ECX_KEY *key, int selection);
[[nodiscard]] ECX_KEY *tsrl_ecx_key_op(const X509_ALGOR *palg, const unsigned char *p, int plen,
                                       int id, ecx_key_op_t op, TSRL_LIB_CTX *libctx,
                                       const char *propq);
// The private key of a PKCS#8 PrivateKeyInfo (RFC 8410 section 7); null on failure.
[[nodiscard]] ECX_KEY *tsrl_ecx_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO *p8inf,
                                               TSRL_LIB_CTX *libctx, const char *propq);

// The legacy operation methods of the four types, listed by the legacy method registry.
const EVP_PKEY_METHOD *tsrl_ecx25519_pkey_method();
const EVP_PKEY_METHOD *tsrl_ecx448_pkey_method();
const EVP_PKEY_METHOD *tsrl_ed25519_pkey_method();
const EVP_PKEY_METHOD *tsrl_ed448_pkey_method();
