// The Diffie-Hellman module inside the library: the key record, the method table and the
// internal operations the providers and the DSA conversion use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/ffc.h"
#include "tessrel/dh.h"
#include "tessrel/x509.h"

struct dh_st {
  FFC_PARAMS params;
  int32_t length;
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  int flags;
  BN_MONT_CTX* method_mont_p;
  int32_t references;
  CRYPTO_EX_DATA ex_data;
  ENGINE* engine;
  TSRL_LIB_CTX* libctx;
  const DH_METHOD* meth;
  CRYPTO_RWLOCK* lock;
  int dirty_cnt;
};

struct dh_method {
  char* name;
  int (*generate_key)(DH* dh);
  int (*compute_key)(unsigned char* key, const BIGNUM* pub_key, DH* dh);
  int (*bn_mod_exp)(const DH* dh, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                    BN_CTX* ctx, BN_MONT_CTX* m_ctx);
  int (*init)(DH* dh);
  int (*finish)(DH* dh);
  int flags;
  char* app_data;
  int (*generate_params)(DH* dh, int prime_len, int generator, BN_GENCB* cb);
};

DH* tsrl_dh_new_ex(TSRL_LIB_CTX* libctx);
DH* tsrl_dh_new_by_nid_ex(TSRL_LIB_CTX* libctx, int nid);
void tsrl_dh_set0_libctx(DH* d, TSRL_LIB_CTX* libctx);
const DH_METHOD* tsrl_dh_get_method(const DH* dh);
[[nodiscard]] int tsrl_dh_is_foreign(const DH* dh);
DH* tsrl_dh_dup(const DH* dh, int selection);
FFC_PARAMS* tsrl_dh_get0_params(DH* dh);
int tsrl_dh_get0_nid(const DH* dh);
[[nodiscard]] int tsrl_dh_is_named_safe_prime_group(const DH* dh);
void tsrl_dh_cache_named_group(DH* dh);

[[nodiscard]] int tsrl_dh_compute_key(unsigned char* key, const BIGNUM* pub_key, DH* dh);
[[nodiscard]] int tsrl_dh_generate_public_key(BN_CTX* ctx, const DH* dh, const BIGNUM* priv_key,
                                              BIGNUM* pub_key);
size_t tsrl_dh_key2buf(const DH* dh, unsigned char** pbuf, size_t size, int alloc);
[[nodiscard]] int tsrl_dh_buf2key(DH* key, const unsigned char* buf, size_t len);

[[nodiscard]] int tsrl_dh_generate_ffc_parameters(DH* dh, int type, int pbits, int qbits,
                                                  BN_GENCB* cb);
int tsrl_dh_get_named_group_uid_from_size(int pbits);
[[nodiscard]] int tsrl_dh_check_pub_key_partial(const DH* dh, const BIGNUM* pub_key, int* ret);
[[nodiscard]] int tsrl_dh_check_priv_key(const DH* dh, const BIGNUM* priv_key, int* ret);
[[nodiscard]] int tsrl_dh_check_pairwise(const DH* dh);
// A peer's public value before it is used (SP 800-56A rev. 3 section 5.6.2.3.1: 2 <= y <= p-2,
// and y^q = 1 mod p when q is known): a value outside the subgroup would leak the private key's
// residues modulo small factors of p-1. "invalid public key" when it fails.
[[nodiscard]] int tsrl_dh_check_peer_pub_key(const DH* dh, const BIGNUM* pub_key);

namespace tsrl::dh {

// The peer value a key exchange last checked, with the domain it was checked in (p and q), so
// that deriving again from the same value in the same domain does not repeat the check. Any
// other value, or the same one in another domain, is checked.
class PeerCheck {
 public:
  PeerCheck() = default;
  ~PeerCheck() { reset(); }
  PeerCheck(const PeerCheck&) = delete;
  PeerCheck& operator=(const PeerCheck&) = delete;

  // tsrl_dh_check_peer_pub_key(dh, pub_key) unless this value passed it last in dh's domain.
  [[nodiscard]] int check(const DH* dh, const BIGNUM* pub_key);
  void reset();

 private:
  BIGNUM* pub_ = nullptr;
  BIGNUM* p_ = nullptr;
  BIGNUM* q_ = nullptr;  // null when the domain had none
};

}  // namespace tsrl::dh

// Domains ("priv_len" beside the finite-field keys) and key values ("pub", "priv") as typed
// parameters.
[[nodiscard]] int tsrl_dh_params_fromdata(DH* dh, const TSRL_PARAM* params);
[[nodiscard]] int tsrl_dh_key_fromdata(DH* dh, const TSRL_PARAM* params, int include_private);
[[nodiscard]] int tsrl_dh_params_todata(const DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM* params);
[[nodiscard]] int tsrl_dh_key_todata(const DH* dh, TSRL_PARAM_BLD* bld, TSRL_PARAM* params,
                                     int include_private);

// A private key of either DH form from a PrivateKeyInfo, its public value computed.
[[nodiscard]] DH* tsrl_dh_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                                         const char* propq);

// The X9.42 derivation of out from the secret Z with the key-wrap algorithm's name.
[[nodiscard]] int tsrl_dh_kdf_X9_42_asn1(unsigned char* out, size_t outlen, const unsigned char* Z,
                                         size_t Zlen, const char* cek_alg, const unsigned char* ukm,
                                         size_t ukmlen, const EVP_MD* md, TSRL_LIB_CTX* libctx,
                                         const char* propq);

// The text form: kind 0 the domain, 1 the public key, 2 the private key.
[[nodiscard]] int tsrl_dh_print(BIO* bp, const DH* dh, int indent, int kind);

// The legacy operation tables of the "DH" and "X9.42 DH" key types.
const EVP_PKEY_METHOD* tsrl_dh_pkey_method();
const EVP_PKEY_METHOD* tsrl_dhx_pkey_method();
