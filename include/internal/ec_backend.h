// The EC side of the key-data exchange with providers: name tables, a group or key to and from
// parameter arrays, key copies by selection, and the key checks the key managers run.
#pragma once

#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

// EC_KEY flag bits of the group-check type.
inline constexpr int kEcFlagCheckNamed = 0x2000;
inline constexpr int kEcFlagCheckNamedNist = 0x4000;
inline constexpr int kEcFlagCheckGroupMask = 0x6000;

[[nodiscard]] int tsrl_ec_encoding_name2id(const char* name);
[[nodiscard]] int tsrl_ec_encoding_param2id(const TSRL_PARAM* p, int* id);
[[nodiscard]] int tsrl_ec_pt_format_name2id(const char* name);
[[nodiscard]] const char* tsrl_ec_pt_format_id2name(int id);
[[nodiscard]] int tsrl_ec_pt_format_param2id(const TSRL_PARAM* p, int* id);
[[nodiscard]] const char* tsrl_ec_check_group_type_id2name(int id);
[[nodiscard]] int tsrl_ec_set_check_group_type_from_name(EC_KEY* key, const char* name);
[[nodiscard]] int tsrl_ec_set_ecdh_cofactor_mode(EC_KEY* key, int mode);

[[nodiscard]] int tsrl_ec_group_todata(const EC_GROUP* group, TSRL_PARAM_BLD* bld,
                                       TSRL_PARAM* params, TSRL_LIB_CTX* libctx, const char* propq,
                                       BN_CTX* bnctx, unsigned char** genbuf);
[[nodiscard]] int tsrl_ec_group_fromdata(EC_KEY* key, const TSRL_PARAM params[]);
[[nodiscard]] int tsrl_ec_group_set_params(EC_GROUP* group, const TSRL_PARAM params[]);
[[nodiscard]] int tsrl_ec_key_fromdata(EC_KEY* key, const TSRL_PARAM params[], int include_private);
[[nodiscard]] int tsrl_ec_key_otherparams_fromdata(EC_KEY* key, const TSRL_PARAM params[]);
[[nodiscard]] int tsrl_ec_key_is_foreign(const EC_KEY* key);
// The key pair derived from input keying material (RFC 9180 DeriveKeyPair, P-256, P-384 and
// P-521). 1, or 0 with no private scalar left and the public point at infinity.
[[nodiscard]] int tsrl_ec_generate_key_dhkem(EC_KEY* key, const unsigned char* ikm, size_t ikmlen);
EC_KEY* tsrl_ec_key_dup(const EC_KEY* key, int selection);
[[nodiscard]] int tsrl_x509_algor_is_sm2(const X509_ALGOR* algor);
EC_KEY* tsrl_ec_key_param_from_x509_algor(const X509_ALGOR* algor, TSRL_LIB_CTX* libctx,
                                          const char* propq);
// The EC or SM2 private key of a PKCS#8 PrivateKeyInfo, its group from the algorithm identifier.
EC_KEY* tsrl_ec_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                               const char* propq);

// The key checks of the EC key object.
[[nodiscard]] int tsrl_ec_key_public_check_quick(const EC_KEY* key, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_key_public_check(const EC_KEY* key, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_key_private_check(const EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_pairwise_check(const EC_KEY* key, BN_CTX* ctx);
TSRL_LIB_CTX* tsrl_ec_key_get_libctx(const EC_KEY* key);
const char* tsrl_ec_key_get0_propq(const EC_KEY* key);
void tsrl_ec_key_set0_libctx(EC_KEY* key, TSRL_LIB_CTX* libctx);
