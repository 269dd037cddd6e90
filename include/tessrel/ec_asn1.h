/* EC domain parameters and keys in DER: the X9.62 and RFC 5480 parameter structures, the RFC 5915
 * private key, the public point as octets, and the group checks. */
#ifndef TESSREL_EC_ASN1_H
#define TESSREL_EC_ASN1_H

#include "tessrel/asn1.h"
#include "tessrel/ec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ECPARAMETERS spells out the field, curve, generator and order. ECPKPARAMETERS is the outer
   choice between such a set and a curve's name, so a named curve can be expressed in the second
   type but not in the first. */
typedef struct ec_parameters_st ECPARAMETERS;
typedef struct ecpk_parameters_st ECPKPARAMETERS;

const ASN1_ITEM *ECPARAMETERS_it(void);
const ASN1_ITEM *ECPKPARAMETERS_it(void);
ECPARAMETERS *ECPARAMETERS_new(void);
void ECPARAMETERS_free(ECPARAMETERS *a);
ECPKPARAMETERS *ECPKPARAMETERS_new(void);
void ECPKPARAMETERS_free(ECPKPARAMETERS *a);

ECPARAMETERS *EC_GROUP_get_ecparameters(const EC_GROUP *group, ECPARAMETERS *params);
ECPKPARAMETERS *EC_GROUP_get_ecpkparameters(const EC_GROUP *group, ECPKPARAMETERS *params);
EC_GROUP *EC_GROUP_new_from_ecparameters(const ECPARAMETERS *params);
EC_GROUP *EC_GROUP_new_from_ecpkparameters(const ECPKPARAMETERS *params);

EC_GROUP *d2i_ECPKParameters(EC_GROUP **a, const unsigned char **in, long len);
int i2d_ECPKParameters(const EC_GROUP *a, unsigned char **out);
EC_KEY *d2i_ECParameters(EC_KEY **key, const unsigned char **in, long len);
int i2d_ECParameters(const EC_KEY *key, unsigned char **out);
/* RFC 5915 makes the curve parameters optional. When they are absent, the curve has to come from a
   key passed in through key, whose group is already set. */
EC_KEY *d2i_ECPrivateKey(EC_KEY **key, const unsigned char **in, long len);
int i2d_ECPrivateKey(const EC_KEY *key, unsigned char **out);
/* Reads a bare encoded point, which doesn't name its curve; unlike the DER decoders it depends on
   a group in *key. */
EC_KEY *o2i_ECPublicKey(EC_KEY **key, const unsigned char **in, long len);
int i2o_ECPublicKey(const EC_KEY *key, unsigned char **out);

/* Encoder flags of a key (EC_KEY_set_enc_flags). */
#define EC_PKEY_NO_PARAMETERS 0x001
/* A separate bit from EC_PKEY_NO_PARAMETERS, so 0x001 | 0x002 = 0x003 leaves out both optional
   fields. A reader then needs the curve from elsewhere and must compute the public point from the
   scalar. */
#define EC_PKEY_NO_PUBKEY 0x002

int EC_GROUP_check(const EC_GROUP *group, BN_CTX *ctx);
int EC_GROUP_check_named_curve(const EC_GROUP *group, int nist_only, BN_CTX *ctx);
EC_GROUP *EC_GROUP_new_from_params(const TSRL_PARAM params[], TSRL_LIB_CTX *libctx,
                                   const char *propq);
TSRL_PARAM *EC_GROUP_to_params(const EC_GROUP *group, TSRL_LIB_CTX *libctx, const char *propq,
                               BN_CTX *bnctx);

/* Text output of keys and domain parameters. */
int EC_KEY_print(BIO *bp, const EC_KEY *key, int off);
int ECParameters_print(BIO *bp, const EC_KEY *key);
int ECPKParameters_print(BIO *bp, const EC_GROUP *group, int off);

#ifdef __cplusplus
}
#endif

#endif
