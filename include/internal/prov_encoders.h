// The key encoders of the built-in providers: one dispatch table per row of their encoder
// tables, named <key type>_to_<structure>_<output>.
#pragma once

#include "tessrel/core.h"

// Key encoders to DER and PEM: PKCS#8, SubjectPublicKeyInfo and the key type's own structures.
#define TSRL_KEY2ANY_ENCODERS(X)        \
  X(rsa, type_specific_keypair, der)    \
  X(ec, type_specific_no_pub, der)      \
  X(sm2, type_specific_no_pub, der)     \
  X(rsa, PrivateKeyInfo, der)           \
  X(rsa, SubjectPublicKeyInfo, der)     \
  X(rsapss, PrivateKeyInfo, der)        \
  X(rsapss, SubjectPublicKeyInfo, der)  \
  X(ec, PrivateKeyInfo, der)            \
  X(ec, SubjectPublicKeyInfo, der)      \
  X(x25519, PrivateKeyInfo, der)        \
  X(x25519, SubjectPublicKeyInfo, der)  \
  X(x448, PrivateKeyInfo, der)          \
  X(x448, SubjectPublicKeyInfo, der)    \
  X(ed25519, PrivateKeyInfo, der)       \
  X(ed25519, SubjectPublicKeyInfo, der) \
  X(ed448, PrivateKeyInfo, der)         \
  X(ed448, SubjectPublicKeyInfo, der)   \
  X(sm2, PrivateKeyInfo, der)           \
  X(sm2, SubjectPublicKeyInfo, der)     \
  X(rsa, RSA, der)                      \
  X(ec, EC, der)                        \
  X(rsa, PKCS1, der)                    \
  X(rsapss, PKCS1, der)                 \
  X(ec, X9_62, der)

#define TSRL_DECLARE_KEY2ANY_ENCODER(impl, kind, output) \
  extern const TSRL_DISPATCH tsrl_##impl##_to_##kind##_##output##_encoder_functions[];
TSRL_KEY2ANY_ENCODERS(TSRL_DECLARE_KEY2ANY_ENCODER)
#undef TSRL_DECLARE_KEY2ANY_ENCODER

// The bare EC point of EC and SM2 keys.
extern const TSRL_DISPATCH tsrl_ec_to_blob_encoder_functions[];
extern const TSRL_DISPATCH tsrl_sm2_to_blob_encoder_functions[];
