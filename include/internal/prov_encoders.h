// The key encoders of the built-in providers: one dispatch table per row of their encoder
// tables, named <key type>_to_<structure>_<output>.
#pragma once

#include "tessrel/core.h"

// Key encoders to DER and PEM: PKCS#8, SubjectPublicKeyInfo and the key type's own structures.
#define TSRL_KEY2ANY_PKCS8_ENCODERS(X, impl) \
  X(impl, EncryptedPrivateKeyInfo)           \
  X(impl, PrivateKeyInfo)                    \
  X(impl, SubjectPublicKeyInfo)
#define TSRL_KEY2ANY_ENCODERS(X)          \
  X(rsa, type_specific_keypair)           \
  X(dh, type_specific_params)             \
  X(dhx, type_specific_params)            \
  X(dsa, type_specific)                   \
  X(ec, type_specific_no_pub)             \
  X(sm2, type_specific_no_pub)            \
  X(rsa, RSA)                             \
  X(dh, DH)                               \
  X(dhx, DHX)                             \
  X(dsa, DSA)                             \
  X(ec, EC)                               \
  X(rsa, PKCS1)                           \
  X(rsapss, PKCS1)                        \
  X(dh, PKCS3)                            \
  X(dhx, X9_42)                           \
  X(ec, X9_62)                            \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, rsa)     \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, rsapss)  \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, dh)      \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, dhx)     \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, dsa)     \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, ec)      \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, x25519)  \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, x448)    \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, ed25519) \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, ed448)   \
  TSRL_KEY2ANY_PKCS8_ENCODERS(X, sm2)

// Each encoder has a DER and a PEM table.
#define TSRL_DECLARE_KEY2ANY_ENCODER(impl, kind)                                \
  extern const TSRL_DISPATCH tsrl_##impl##_to_##kind##_der_encoder_functions[]; \
  extern const TSRL_DISPATCH tsrl_##impl##_to_##kind##_pem_encoder_functions[];
TSRL_KEY2ANY_ENCODERS(TSRL_DECLARE_KEY2ANY_ENCODER)
#undef TSRL_DECLARE_KEY2ANY_ENCODER

// The bare EC point of EC and SM2 keys.
extern const TSRL_DISPATCH tsrl_ec_to_blob_encoder_functions[];
extern const TSRL_DISPATCH tsrl_sm2_to_blob_encoder_functions[];

// The Microsoft key blobs and PVK files of RSA and DSA keys.
extern const TSRL_DISPATCH tsrl_rsa_to_msblob_encoder_functions[];
extern const TSRL_DISPATCH tsrl_rsa_to_pvk_encoder_functions[];
extern const TSRL_DISPATCH tsrl_dsa_to_msblob_encoder_functions[];
extern const TSRL_DISPATCH tsrl_dsa_to_pvk_encoder_functions[];
