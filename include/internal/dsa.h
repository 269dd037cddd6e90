// The DSA module inside the library: the key record, the method table, the signature value and
// the internal operations of the signature and key-management providers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/ffc.h"
#include "tessrel/dsa.h"
#include "tessrel/x509.h"

struct dsa_st {
  int32_t version;
  FFC_PARAMS params;
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  int flags;
  BN_MONT_CTX* method_mont_p;
  int32_t references;
  CRYPTO_EX_DATA ex_data;
  const DSA_METHOD* meth;
  ENGINE* engine;
  CRYPTO_RWLOCK* lock;
  TSRL_LIB_CTX* libctx;
  int dirty_cnt;
};

struct DSA_SIG_st {
  BIGNUM* r;
  BIGNUM* s;
};

struct dsa_method {
  char* name;
  DSA_SIG* (*dsa_do_sign)(const unsigned char* dgst, int dlen, DSA* dsa);
  int (*dsa_sign_setup)(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp);
  int (*dsa_do_verify)(const unsigned char* dgst, int dgst_len, DSA_SIG* sig, DSA* dsa);
  int (*dsa_mod_exp)(DSA* dsa, BIGNUM* rr, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* in_mont);
  int (*bn_mod_exp)(DSA* dsa, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                    BN_CTX* ctx, BN_MONT_CTX* m_ctx);
  int (*init)(DSA* dsa);
  int (*finish)(DSA* dsa);
  int flags;
  void* app_data;
  int (*dsa_paramgen)(DSA* dsa, int bits, const unsigned char* seed, int seed_len, int* counter_ret,
                      unsigned long* h_ret, BN_GENCB* cb);
  int (*dsa_keygen)(DSA* dsa);
};

// Nonce types of signing.
inline constexpr int DSA_NONCE_RANDOM = 0;
inline constexpr int DSA_NONCE_DETERMINISTIC = 1;

DSA* tsrl_dsa_new(TSRL_LIB_CTX* libctx);
FFC_PARAMS* tsrl_dsa_get0_params(DSA* dsa);
[[nodiscard]] int tsrl_dsa_is_foreign(const DSA* dsa);
DSA* tsrl_dsa_dup(const DSA* dsa, int selection);

[[nodiscard]] int tsrl_dsa_sign_int(int type, const unsigned char* dgst, int dlen,
                                    unsigned char* sig, unsigned int* siglen, DSA* dsa,
                                    unsigned int nonce_type, const char* digestname,
                                    TSRL_LIB_CTX* libctx, const char* propq);
DSA_SIG* tsrl_dsa_do_sign_int(const unsigned char* dgst, int dlen, DSA* dsa,
                              unsigned int nonce_type, const char* digestname, TSRL_LIB_CTX* libctx,
                              const char* propq);

[[nodiscard]] int tsrl_dsa_generate_ffc_parameters(DSA* dsa, int type, int pbits, int qbits,
                                                   BN_GENCB* cb);
[[nodiscard]] int tsrl_dsa_generate_public_key(BN_CTX* ctx, const DSA* dsa, const BIGNUM* priv_key,
                                               BIGNUM* pub_key);
[[nodiscard]] int tsrl_dsa_check_params(const DSA* dsa, int checktype, int* ret);
[[nodiscard]] int tsrl_dsa_check_pub_key(const DSA* dsa, const BIGNUM* pub_key, int* ret);
[[nodiscard]] int tsrl_dsa_check_pub_key_partial(const DSA* dsa, const BIGNUM* pub_key, int* ret);
[[nodiscard]] int tsrl_dsa_check_priv_key(const DSA* dsa, const BIGNUM* priv_key, int* ret);
[[nodiscard]] int tsrl_dsa_check_pairwise(const DSA* dsa);

// Domains and key values ("pub", "priv") from typed parameters.
[[nodiscard]] int tsrl_dsa_ffc_params_fromdata(DSA* dsa, const TSRL_PARAM* params);
[[nodiscard]] int tsrl_dsa_key_fromdata(DSA* dsa, const TSRL_PARAM* params, int include_private);

// A private key from a PrivateKeyInfo, its public value computed.
[[nodiscard]] DSA* tsrl_dsa_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                                           const char* propq);

// The text form: form 0 the domain, 1 the public key, 2 the private key.
[[nodiscard]] int tsrl_dsa_print(BIO* bp, const DSA* dsa, int indent, int form);
// The text of a DSA signature: r and s, or a hex dump of bytes that are no DSA-Sig-Value.
int tsrl_dsa_sig_print(BIO* bp, const X509_ALGOR* sigalg, const ASN1_STRING* sig, int indent,
                       ASN1_PCTX* pctx);

// The legacy operation table of the DSA key type.
const EVP_PKEY_METHOD* tsrl_dsa_pkey_method();
