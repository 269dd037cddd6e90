// Finite-field domains shared by DH and DSA keys: the parameter record, the named groups, domain
// generation and validation (FIPS 186-4 and FIPS 186-2), private-value generation and the range
// and subgroup checks of key values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

struct FFC_PARAMS {
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* g;
  BIGNUM* j;
  unsigned char* seed;
  int32_t seedlen;
  int32_t pcounter;
  int32_t nid;
  int32_t gindex;
  int32_t h;
  uint32_t flags;
  const char* mdname;
  const char* mdprops;
  int32_t keylength;
};

struct FFC_NAMED_GROUP;

// Which checks a validation performs.
inline constexpr uint32_t FFC_PARAM_FLAG_VALIDATE_PQ = 0x01;
inline constexpr uint32_t FFC_PARAM_FLAG_VALIDATE_G = 0x02;
inline constexpr uint32_t FFC_PARAM_FLAG_VALIDATE_PQG = 0x03;
inline constexpr uint32_t FFC_PARAM_FLAG_VALIDATE_LEGACY = 0x04;

inline constexpr int FFC_PARAM_TYPE_DSA = 0;
inline constexpr int FFC_PARAM_TYPE_DH = 1;

inline constexpr int FFC_PARAM_MODE_VERIFY = 0;
inline constexpr int FFC_PARAM_MODE_GENERATE = 1;

inline constexpr int FFC_PARAM_RET_STATUS_FAILED = 0;
inline constexpr int FFC_PARAM_RET_STATUS_SUCCESS = 1;
inline constexpr int FFC_PARAM_RET_STATUS_UNVERIFIABLE_G = 2;

// The result word of generation and validation.
inline constexpr uint32_t FFC_ERROR_PUBKEY_TOO_SMALL = 0x1;
inline constexpr uint32_t FFC_ERROR_PUBKEY_TOO_LARGE = 0x2;
inline constexpr uint32_t FFC_ERROR_PUBKEY_INVALID = 0x4;
inline constexpr uint32_t FFC_ERROR_NOT_SUITABLE_GENERATOR = 0x8;
inline constexpr uint32_t FFC_ERROR_PRIVKEY_TOO_SMALL = 0x10;
inline constexpr uint32_t FFC_ERROR_PRIVKEY_TOO_LARGE = 0x20;
inline constexpr uint32_t FFC_ERROR_PASSED_NULL_PARAM = 0x40;
inline constexpr uint32_t FFC_CHECK_P_NOT_PRIME = 0x1;
inline constexpr uint32_t FFC_CHECK_Q_NOT_PRIME = 0x10;
inline constexpr uint32_t FFC_CHECK_INVALID_Q_VALUE = 0x20;
inline constexpr uint32_t FFC_CHECK_INVALID_PQ = 0x200;
inline constexpr uint32_t FFC_CHECK_INVALID_G = 0x400;
inline constexpr uint32_t FFC_CHECK_MISSING_SEED_OR_COUNTER = 0x200;
inline constexpr uint32_t FFC_CHECK_INVALID_P_Q_PAIR = 0x800;
inline constexpr uint32_t FFC_CHECK_COUNTER_INVALID = 0x1000;
inline constexpr uint32_t FFC_CHECK_P_MISMATCH = 0x2000;
inline constexpr uint32_t FFC_CHECK_Q_MISMATCH = 0x4000;
inline constexpr uint32_t FFC_CHECK_G_MISMATCH = 0x8000;
inline constexpr uint32_t FFC_CHECK_COUNTER_MISMATCH = 0x10000;
inline constexpr uint32_t FFC_CHECK_BAD_LN_PAIR = 0x20000;
inline constexpr uint32_t FFC_CHECK_INVALID_SEED_SIZE = 0x40000;

// Key selection bits of the duplications (the key-management layer's values).
inline constexpr int FFC_SELECT_PRIVATE_KEY = 0x01;
inline constexpr int FFC_SELECT_PUBLIC_KEY = 0x02;
inline constexpr int FFC_SELECT_DOMAIN_PARAMETERS = 0x04;

// The byte length of a number's magnitude.
inline int ffc_num_bytes(const BIGNUM* a) { return (BN_num_bits(a) + 7) / 8; }

// The record.
void tsrl_ffc_params_init(FFC_PARAMS* params);
void tsrl_ffc_params_cleanup(FFC_PARAMS* params);
void tsrl_ffc_params_set0_pqg(FFC_PARAMS* params, BIGNUM* p, BIGNUM* q, BIGNUM* g);
void tsrl_ffc_params_get0_pqg(const FFC_PARAMS* params, const BIGNUM** p, const BIGNUM** q,
                              const BIGNUM** g);
void tsrl_ffc_params_set0_j(FFC_PARAMS* params, BIGNUM* j);
[[nodiscard]] int tsrl_ffc_params_set_seed(FFC_PARAMS* params, const unsigned char* seed,
                                           size_t seedlen);
[[nodiscard]] int tsrl_ffc_params_set_validate_params(FFC_PARAMS* params, const unsigned char* seed,
                                                      size_t seedlen, int counter);
void tsrl_ffc_params_get_validate_params(const FFC_PARAMS* params, unsigned char** seed,
                                         size_t* seedlen, int* pcounter);
void tsrl_ffc_params_set_gindex(FFC_PARAMS* params, int index);
void tsrl_ffc_params_set_pcounter(FFC_PARAMS* params, int index);
void tsrl_ffc_params_set_h(FFC_PARAMS* params, int index);
void tsrl_ffc_params_set_flags(FFC_PARAMS* params, unsigned int flags);
void tsrl_ffc_params_enable_flags(FFC_PARAMS* params, unsigned int flags, int enable);
void tsrl_ffc_set_digest(FFC_PARAMS* params, const char* alg, const char* props);
[[nodiscard]] int tsrl_ffc_params_copy(FFC_PARAMS* dst, const FFC_PARAMS* src);
[[nodiscard]] int tsrl_ffc_params_cmp(const FFC_PARAMS* a, const FFC_PARAMS* b, int ignore_q);

// Typed parameters both ways (keys "p", "q", "g", "j", "gindex", "pcounter", "hindex", "seed",
// "group", "validate-pq", "validate-g", "validate-legacy", "digest", "properties"), and text.
[[nodiscard]] int tsrl_ffc_params_todata(const FFC_PARAMS* ffc, TSRL_PARAM_BLD* bld,
                                         TSRL_PARAM* params);
[[nodiscard]] int tsrl_ffc_params_fromdata(FFC_PARAMS* ffc, const TSRL_PARAM* params);
// Pushes the key values that are present as "pub" and "priv", adding their selection bits to
// *selection; 0 when a push fails.
[[nodiscard]] int tsrl_ffc_key_todata(TSRL_PARAM_BLD* bld, const BIGNUM* pub, const BIGNUM* priv,
                                      int* selection);
[[nodiscard]] int tsrl_ffc_params_print(BIO* bp, const FFC_PARAMS* ffc, int indent);

// Named groups.
const FFC_NAMED_GROUP* tsrl_ffc_name_to_dh_named_group(const char* name);
const FFC_NAMED_GROUP* tsrl_ffc_uid_to_dh_named_group(int uid);
const FFC_NAMED_GROUP* tsrl_ffc_numbers_to_dh_named_group(const BIGNUM* p, const BIGNUM* q,
                                                          const BIGNUM* g);
// Whether (p, q) are those of a built-in group of a safe prime p = 2 q + 1 (RFC 7919, RFC 3526),
// compared by value.
bool tsrl_ffc_is_safe_prime_group(const BIGNUM* p, const BIGNUM* q);
int tsrl_ffc_named_group_get_uid(const FFC_NAMED_GROUP* group);
const char* tsrl_ffc_named_group_get_name(const FFC_NAMED_GROUP* group);
int tsrl_ffc_named_group_get_keylength(const FFC_NAMED_GROUP* group);
const BIGNUM* tsrl_ffc_named_group_get_q(const FFC_NAMED_GROUP* group);
// The group's constant p and g (for the RFC 5114 getters and the tests).
const BIGNUM* tsrl_ffc_named_group_get_p(const FFC_NAMED_GROUP* group);
const BIGNUM* tsrl_ffc_named_group_get_g(const FFC_NAMED_GROUP* group);
[[nodiscard]] int tsrl_ffc_named_group_set(FFC_PARAMS* ffc, const FFC_NAMED_GROUP* group);

// Generation and validation.
[[nodiscard]] int tsrl_ffc_params_FIPS186_4_gen_verify(TSRL_LIB_CTX* libctx, FFC_PARAMS* params,
                                                       int mode, int type, size_t L, size_t N,
                                                       int* res, BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_FIPS186_4_generate(TSRL_LIB_CTX* libctx, FFC_PARAMS* params,
                                                     int type, size_t L, size_t N, int* res,
                                                     BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_FIPS186_4_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params,
                                                     int type, int* res, BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_FIPS186_2_gen_verify(TSRL_LIB_CTX* libctx, FFC_PARAMS* params,
                                                       int mode, int type, size_t L, size_t N,
                                                       int* res, BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_FIPS186_2_generate(TSRL_LIB_CTX* libctx, FFC_PARAMS* params,
                                                     int type, size_t L, size_t N, int* res,
                                                     BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_FIPS186_2_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params,
                                                     int type, int* res, BN_GENCB* cb);
[[nodiscard]] int tsrl_ffc_params_validate_unverifiable_g(BN_CTX* ctx, BN_MONT_CTX* mont,
                                                          const BIGNUM* p, const BIGNUM* q,
                                                          const BIGNUM* g, BIGNUM* tmp, int* ret);
[[nodiscard]] int tsrl_ffc_params_simple_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params,
                                                  int paramstype, int* res);
[[nodiscard]] int tsrl_ffc_params_full_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params,
                                                int paramstype, int* res);

// Private values and key checks.
[[nodiscard]] int tsrl_ffc_generate_private_key(BN_CTX* ctx, const FFC_PARAMS* params, int N, int s,
                                                BIGNUM* priv);
[[nodiscard]] int tsrl_ffc_validate_public_key_partial(const FFC_PARAMS* params,
                                                       const BIGNUM* pub_key, int* ret);
[[nodiscard]] int tsrl_ffc_validate_public_key(const FFC_PARAMS* params, const BIGNUM* pub_key,
                                               int* ret);
[[nodiscard]] int tsrl_ffc_validate_private_key(const BIGNUM* upper, const BIGNUM* priv, int* ret);

// The security strength in bits of a finite-field or integer-factorisation modulus of n bits
// (SP 800-56B rev. 2 appendix D, in fixed point).
uint16_t tsrl_ifc_ffc_compute_security_bits(int n);
