// The RSA module's interface inside the library: the key, method and prime records and the
// functions the other modules (and the key-management side) call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bn.h"
#include "internal/object_ids.h"
#include "internal/stack.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

struct rsa_prime_info_st {
  BIGNUM* r;
  BIGNUM* d;
  BIGNUM* t;
  BIGNUM* pp;  // product of the primes before r; computed, not encoded
  BN_MONT_CTX* m;
};
typedef struct rsa_prime_info_st RSA_PRIME_INFO;

// Numeric RSA-PSS restrictions; all zero means unrestricted.
struct RSA_PSS_PARAMS_INT {
  int32_t hash_algorithm_nid;
  int32_t mask_gen_algorithm_nid;
  int32_t mask_gen_hash_nid;
  int32_t salt_len;
  int32_t trailer_field;
};

struct rsa_meth_st {
  char* name;
  RSA_meth_crypt_fn rsa_pub_enc;
  RSA_meth_crypt_fn rsa_pub_dec;
  RSA_meth_crypt_fn rsa_priv_enc;
  RSA_meth_crypt_fn rsa_priv_dec;
  RSA_meth_mod_exp_fn rsa_mod_exp;
  RSA_meth_bn_mod_exp_fn bn_mod_exp;
  RSA_meth_key_fn init;
  RSA_meth_key_fn finish;
  int flags;
  void* app_data;
  RSA_meth_sign_fn rsa_sign;
  RSA_meth_verify_fn rsa_verify;
  RSA_meth_keygen_fn rsa_keygen;
  RSA_meth_multi_prime_keygen_fn rsa_multi_prime_keygen;
};

struct rsa_st {
  TSRL_LIB_CTX* libctx;
  int32_t version;
  const RSA_METHOD* meth;
  ENGINE* engine;
  BIGNUM* n;
  BIGNUM* e;
  BIGNUM* d;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* dmp1;
  BIGNUM* dmq1;
  BIGNUM* iqmp;
  RSA_PSS_PARAMS_INT pss_params;
  RSA_PSS_PARAMS* pss;
  tsrl::StackOf<RSA_PRIME_INFO>* prime_infos;
  CRYPTO_EX_DATA ex_data;
  int32_t references;
  int flags;
  BN_MONT_CTX* mont_n;
  BN_MONT_CTX* mont_p;
  BN_MONT_CTX* mont_q;
  BN_BLINDING* blinding;
  BN_BLINDING* mt_blinding;
  CRYPTO_RWLOCK* lock;
  int32_t dirty_cnt;
};

using BignumStack = tsrl::StackOf<BIGNUM>;

// Construction on a library context.
[[nodiscard]] RSA* tsrl_rsa_new_with_ctx(TSRL_LIB_CTX* libctx);
RSA* rsa_new_intern(ENGINE* engine, TSRL_LIB_CTX* libctx);
TSRL_LIB_CTX* tsrl_rsa_get0_libctx(RSA* r);
void tsrl_rsa_set0_libctx(RSA* r, TSRL_LIB_CTX* libctx);
int tsrl_rsa_set0_pss_params(RSA* r, RSA_PSS_PARAMS* pss);
RSA_PSS_PARAMS_INT* tsrl_rsa_get0_pss_params_int(RSA* r);
[[nodiscard]] int tsrl_rsa_get0_all_params(RSA* r, BignumStack* primes, BignumStack* exps,
                                           BignumStack* coeffs);
[[nodiscard]] int tsrl_rsa_set0_all_params(RSA* r, BignumStack* primes, BignumStack* exps,
                                           BignumStack* coeffs);
[[nodiscard]] int tsrl_rsa_check_factors(RSA* r);

// Extra primes.
RSA_PRIME_INFO* tsrl_rsa_multip_info_new();
void tsrl_rsa_multip_info_free(RSA_PRIME_INFO* pinfo);
void tsrl_rsa_multip_info_free_ex(RSA_PRIME_INFO* pinfo);
[[nodiscard]] int tsrl_rsa_multip_calc_product(RSA* rsa);
[[nodiscard]] int tsrl_rsa_multip_cap(int bits);

// The built-in method's pieces.
int rsa_tsrl_mod_exp(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx);
BN_BLINDING* rsa_get_blinding(RSA* rsa, int* local, BN_CTX* ctx);

// Paddings on a library context.
[[nodiscard]] int tsrl_rsa_padding_add_PKCS1_type_2_ex(TSRL_LIB_CTX* libctx, unsigned char* to,
                                                       int tlen, const unsigned char* from,
                                                       int flen);
[[nodiscard]] int tsrl_rsa_padding_check_PKCS1_type_2(TSRL_LIB_CTX* ctx, unsigned char* to,
                                                      int tlen, const unsigned char* from, int flen,
                                                      int num, const unsigned char* kdk);
[[nodiscard]] int tsrl_rsa_prf(TSRL_LIB_CTX* ctx, unsigned char* to, int tlen, const char* label,
                               int llen, const unsigned char* kdk, uint16_t bitlen);
[[nodiscard]] int tsrl_rsa_padding_check_PKCS1_type_2_TLS(TSRL_LIB_CTX* ctx, unsigned char* to,
                                                          size_t tlen, const unsigned char* from,
                                                          size_t flen, int client_version,
                                                          int alt_version);
[[nodiscard]] int tsrl_rsa_padding_add_PKCS1_OAEP_mgf1_ex(TSRL_LIB_CTX* libctx, unsigned char* to,
                                                          int tlen, const unsigned char* from,
                                                          int flen, const unsigned char* param,
                                                          int plen, const EVP_MD* md,
                                                          const EVP_MD* mgf1md);
// The KDK length of the implicit-rejection check.
inline constexpr int kRsaKdkLength = 32;

// Signatures.
[[nodiscard]] int tsrl_rsa_verify(int dtype, const unsigned char* m, unsigned int m_len,
                                  unsigned char* rm, size_t* prm_len, const unsigned char* sigbuf,
                                  size_t siglen, RSA* rsa);
[[nodiscard]] int tsrl_rsa_padding_add_PKCS1_PSS_mgf1(RSA* rsa, unsigned char* EM,
                                                      const unsigned char* mHash,
                                                      const EVP_MD* Hash, const EVP_MD* mgf1Hash,
                                                      int* sLen);
[[nodiscard]] int tsrl_rsa_verify_PKCS1_PSS_mgf1(RSA* rsa, const unsigned char* mHash,
                                                 const EVP_MD* Hash, const EVP_MD* mgf1Hash,
                                                 const unsigned char* EM, int* sLen);

// Key generation.
[[nodiscard]] int tsrl_rsa_multiprime_derive(RSA* rsa, int bits, int primes, BIGNUM* e_value,
                                             BignumStack* factors, BignumStack* exps,
                                             BignumStack* coeffs);
[[nodiscard]] int tsrl_rsa_sp800_56b_generate_key(RSA* rsa, int nbits, const BIGNUM* efixed,
                                                  BN_GENCB* cb);
[[nodiscard]] int tsrl_rsa_fips186_4_gen_prob_primes(RSA* rsa, void* test, int nlen,
                                                     const BIGNUM* e, BN_CTX* ctx, BN_GENCB* cb);
[[nodiscard]] int tsrl_bn_rsa_fips186_4_gen_prob_primes(BIGNUM* p, BIGNUM* Xpout, BIGNUM* p1,
                                                        BIGNUM* p2, const BIGNUM* Xp,
                                                        const BIGNUM* Xp1, const BIGNUM* Xp2,
                                                        int nlen, const BIGNUM* e, BN_CTX* ctx,
                                                        BN_GENCB* cb);
[[nodiscard]] int tsrl_bn_rsa_fips186_4_derive_prime(BIGNUM* Y, BIGNUM* X, const BIGNUM* Xin,
                                                     const BIGNUM* r1, const BIGNUM* r2, int nlen,
                                                     const BIGNUM* e, BN_CTX* ctx, BN_GENCB* cb);
[[nodiscard]] int tsrl_rsa_check_pminusq_diff(BIGNUM* diff, const BIGNUM* p, const BIGNUM* q,
                                              int nbits);
[[nodiscard]] int tsrl_rsa_sp800_56b_derive_params_from_pq(RSA* rsa, int nbits,
                                                           const BIGNUM* efixed, BN_CTX* ctx);
[[nodiscard]] int tsrl_rsa_get_lcm(BN_CTX* ctx, const BIGNUM* p, const BIGNUM* q, BIGNUM* lcm,
                                   BIGNUM* gcd, BIGNUM* p1, BIGNUM* q1, BIGNUM* p1q1);
[[nodiscard]] int tsrl_rsa_sp800_56b_pairwise_test(RSA* rsa, BN_CTX* ctx);
[[nodiscard]] int tsrl_rsa_sp800_56b_validate_strength(int nbits, int strength);
[[nodiscard]] int tsrl_rsa_check_public_exponent(const BIGNUM* e);
// The lower bound of RSA primes: ceil(sqrt(2) * 2^255).
const BIGNUM* tsrl_rsa_sqrt2_bound();

// Key checks.
[[nodiscard]] int tsrl_rsa_validate_public(const RSA* key);
[[nodiscard]] int tsrl_rsa_validate_private(const RSA* key);
[[nodiscard]] int tsrl_rsa_validate_pairwise(const RSA* key);
[[nodiscard]] int tsrl_rsa_sp800_56b_check_public(const RSA* rsa);
[[nodiscard]] int tsrl_rsa_sp800_56b_check_private(const RSA* rsa);
[[nodiscard]] int tsrl_rsa_sp800_56b_check_keypair(const RSA* rsa, const BIGNUM* efixed,
                                                   int strength, int nbits);
[[nodiscard]] int tsrl_rsa_check_prime_factor_range(const BIGNUM* p, int nbits, BN_CTX* ctx);
[[nodiscard]] int tsrl_rsa_check_prime_factor(BIGNUM* p, BIGNUM* e, int nbits, BN_CTX* ctx);
[[nodiscard]] int tsrl_rsa_check_private_exponent(const RSA* rsa, int nbits, BN_CTX* ctx);
[[nodiscard]] int tsrl_rsa_check_crt_components(const RSA* rsa, BN_CTX* ctx);

// PSS restrictions.
int tsrl_rsa_pss_params_int_set_defaults(RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_is_unrestricted(const RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_copy(RSA_PSS_PARAMS_INT* to, const RSA_PSS_PARAMS_INT* from);
int tsrl_rsa_pss_params_int_set_hashalg(RSA_PSS_PARAMS_INT* rsa_pss_params, int hashalg_nid);
int tsrl_rsa_pss_params_int_set_maskgenhashalg(RSA_PSS_PARAMS_INT* rsa_pss_params,
                                               int maskgenhashalg_nid);
int tsrl_rsa_pss_params_int_set_saltlen(RSA_PSS_PARAMS_INT* rsa_pss_params, int saltlen);
int tsrl_rsa_pss_params_int_set_trailerfield(RSA_PSS_PARAMS_INT* rsa_pss_params, int trailerfield);
int tsrl_rsa_pss_params_int_hashalg(const RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_maskgenalg(const RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_maskgenhashalg(const RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_saltlen(const RSA_PSS_PARAMS_INT* rsa_pss_params);
int tsrl_rsa_pss_params_int_trailerfield(const RSA_PSS_PARAMS_INT* rsa_pss_params);
const char* tsrl_rsa_pss_digest_nid2name(int nid);
int tsrl_rsa_pss_digest_md2nid(const EVP_MD* md);
const char* tsrl_rsa_pss_mgf_nid2name(int nid);
[[nodiscard]] int tsrl_rsa_is_foreign(const RSA* rsa);

// RSASSA-PSS-params and RSAES-OAEP-params (RFC 8017 appendix A.2); maskHash is the decoded
// hash of the MGF1 parameter, not encoded.
struct rsa_pss_params_st {
  X509_ALGOR* hashAlgorithm;
  X509_ALGOR* maskGenAlgorithm;
  ASN1_INTEGER* saltLength;
  ASN1_INTEGER* trailerField;
  X509_ALGOR* maskHash;
};
struct rsa_oaep_params_st {
  X509_ALGOR* hashFunc;
  X509_ALGOR* maskGenFunc;
  X509_ALGOR* pSourceFunc;
  X509_ALGOR* maskHash;
};
const ASN1_ITEM* tsrl_rsa_prime_info_it();

namespace tsrl::rsa {

// A constant-time view of a number: shares its words and carries BN_FLG_CONSTTIME.
class CtView {
 public:
  explicit CtView(const BIGNUM* b) {
    bn_init(&v_);
    if (b != nullptr) BN_with_flags(&v_, b, BN_FLG_CONSTTIME);
  }
  CtView(const CtView&) = delete;
  CtView& operator=(const CtView&) = delete;
  BIGNUM* get() { return &v_; }

 private:
  BIGNUM v_;
};

inline int num_bytes(const BIGNUM* a) { return (BN_num_bits(a) + 7) / 8; }

// The TLS 1.0 and 1.1 signature digest, MD5 and SHA-1 side by side (it has no object identifier).
inline constexpr int kNidMd5Sha1 = NID_MD5_SHA1;

}  // namespace tsrl::rsa

// Key material and PSS restrictions as parameters.
[[nodiscard]] int tsrl_rsa_pss_params_int_todata(const RSA_PSS_PARAMS_INT* pss, TSRL_PARAM_BLD* bld,
                                                 TSRL_PARAM params[]);
[[nodiscard]] int tsrl_rsa_pss_params_int_fromdata(RSA_PSS_PARAMS_INT* pss, int* defaults_set,
                                                   const TSRL_PARAM params[], TSRL_LIB_CTX* libctx);
[[nodiscard]] int tsrl_rsa_todata(RSA* rsa, TSRL_PARAM_BLD* bld, TSRL_PARAM params[],
                                  int include_private);
[[nodiscard]] int tsrl_rsa_fromdata(RSA* rsa, const TSRL_PARAM params[], int include_private);
[[nodiscard]] RSA* tsrl_rsa_dup(const RSA* rsa, int selection);

// RSASSA-PSS-params of an AlgorithmIdentifier: the decoded structure (its MGF1 hash decoded too;
// a mask generation other than MGF1 is refused); its digests, salt length and trailer field with
// the defaults filled in; and a key's restrictions set from an RSASSA-PSS identifier.
[[nodiscard]] RSA_PSS_PARAMS* tsrl_rsa_pss_decode(const X509_ALGOR* alg);
[[nodiscard]] int tsrl_rsa_pss_get_param_unverified(const RSA_PSS_PARAMS* pss, const EVP_MD** pmd,
                                                    const EVP_MD** pmgf1md, int* psaltlen,
                                                    int* ptrailerField);
[[nodiscard]] int tsrl_rsa_param_decode(RSA* rsa, const X509_ALGOR* alg);
// RSASSA-PSS-params of two digests (the MGF1 digest defaults to the first) and a salt length;
// their digests and salt length read and checked (a negative salt or a trailer other than 1
// is refused).
[[nodiscard]] RSA_PSS_PARAMS* tsrl_rsa_pss_params_create(const EVP_MD* sigmd, const EVP_MD* mgf1md,
                                                         int saltlen);
[[nodiscard]] int tsrl_rsa_pss_get_param(const RSA_PSS_PARAMS* pss, const EVP_MD** pmd,
                                         const EVP_MD** pmgf1md, int* psaltlen);

// Text output: a key (the private parts when priv is set and the key has them; an RSA-PSS key
// with its restrictions), and RSASSA-PSS parameters as a key's restrictions or a signature's.
int tsrl_rsa_print(BIO* bp, const RSA* x, int pss, int off, int priv);
int tsrl_rsa_pss_param_print(BIO* bp, int pss_key, const RSA_PSS_PARAMS* pss, int indent);
// The key of a PKCS#8 PrivateKeyInfo, typed RSA or RSASSA-PSS by its algorithm; null on failure.
[[nodiscard]] RSA* tsrl_rsa_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                                           const char* propq);

// The settings of an RSASSA-PSS identifier put on a verification: with a key, a digest-verify
// operation is started on ctx with the identifier's digest; without one, pkctx's signature
// digest must be that digest. Then PSS padding, the salt length and the MGF1 digest are set.
// 1, or -1 on failure.
[[nodiscard]] int tsrl_rsa_pss_to_ctx(EVP_MD_CTX* ctx, EVP_PKEY_CTX* pkctx,
                                      const X509_ALGOR* sigalg, EVP_PKEY* pkey);
// RSASSA-PSS-params of a signing context's digest, MGF1 digest and salt length (the special
// salt lengths resolved against the digest and key sizes); as a structure or as its DER.
[[nodiscard]] RSA_PSS_PARAMS* tsrl_rsa_ctx_to_pss(EVP_PKEY_CTX* pkctx);
[[nodiscard]] ASN1_STRING* tsrl_rsa_ctx_to_pss_string(EVP_PKEY_CTX* pkctx);

// The signature-side operations of the RSA and RSA-PSS ASN.1 methods: the text of a signature,
// the set-up of certificate signing and verification, and a certificate's signature
// information.
int tsrl_rsa_sig_print(BIO* bp, const X509_ALGOR* sigalg, const ASN1_STRING* sig, int indent,
                       ASN1_PCTX* pctx);
int tsrl_rsa_item_verify(EVP_MD_CTX* ctx, const ASN1_ITEM* it, const void* data,
                         const X509_ALGOR* sigalg, const ASN1_BIT_STRING* sig, EVP_PKEY* pkey);
int tsrl_rsa_item_sign(EVP_MD_CTX* ctx, const ASN1_ITEM* it, const void* data, X509_ALGOR* alg1,
                       X509_ALGOR* alg2, ASN1_BIT_STRING* sig);
int tsrl_rsa_sig_info_set(X509_SIG_INFO* siginf, const X509_ALGOR* sigalg, const ASN1_STRING* sig);
