// The decoders of the built-in providers: their dispatch tables.
#pragma once

#include "tessrel/core.h"

// DER to key, by key type and structure ("type_specific" and the key type's own structure are
// two rows with the same behaviour).
// clang-format off
#define TSRL_PROV_DER2KEY_DECODERS(X)                                          \
  X(dh_pki) X(dh_spki) X(dh_type_specific) X(dh_dh)                           \
  X(dhx_pki) X(dhx_spki) X(dhx_type_specific) X(dhx_dhx)                       \
  X(dsa_pki) X(dsa_spki) X(dsa_type_specific) X(dsa_dsa)                       \
  X(ec_pki) X(ec_spki) X(ec_type_specific) X(ec_ec)                            \
  X(sm2_pki) X(sm2_spki) X(sm2_type_specific)                                  \
  X(x25519_pki) X(x25519_spki) X(x448_pki) X(x448_spki)                        \
  X(ed25519_pki) X(ed25519_spki) X(ed448_pki) X(ed448_spki)                    \
  X(rsa_pki) X(rsa_spki) X(rsa_type_specific) X(rsa_rsa)                       \
  X(rsapss_pki) X(rsapss_spki)
// clang-format on

#define TSRL_DECLARE_DER2KEY_TABLE(name) \
  extern const TSRL_DISPATCH tsrl_der2key_##name##_functions[];
TSRL_PROV_DER2KEY_DECODERS(TSRL_DECLARE_DER2KEY_TABLE)
#undef TSRL_DECLARE_DER2KEY_TABLE

// The structural steps: PEM to DER, EncryptedPrivateKeyInfo to PrivateKeyInfo, and
// SubjectPublicKeyInfo labelled with its key type.
extern const TSRL_DISPATCH tsrl_pem_to_der_decoder_functions[];
extern const TSRL_DISPATCH tsrl_epki_to_pki_decoder_functions[];
extern const TSRL_DISPATCH tsrl_spki_to_typespki_decoder_functions[];
