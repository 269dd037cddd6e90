// The keys of the MAC and KDF key managements, which let symmetric MACs and KDFs be driven
// through the public-key interface: a MAC key holds a secret (and, for CMAC, a cipher); a KDF
// key holds nothing. Both are shared by reference count with the operations that use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/provider_cipher.h"
#include "tessrel/core.h"

struct PROV_MAC_KEY {
  TSRL_LIB_CTX* libctx;
  int32_t refcnt;
  unsigned char* priv_key;  // secure memory, wiped on free
  size_t priv_key_len;
  PROV_CIPHER cipher;
  char* properties;
  int cmac;  // importing parameters also loads the cipher
};

struct PROV_KDF_KEY {
  TSRL_LIB_CTX* libctx;
  int32_t refcnt;
};

[[nodiscard]] PROV_MAC_KEY* tsrl_mac_key_new(TSRL_LIB_CTX* libctx, int cmac);
[[nodiscard]] int tsrl_mac_key_up_ref(PROV_MAC_KEY* key);
void tsrl_mac_key_free(PROV_MAC_KEY* key);

[[nodiscard]] PROV_KDF_KEY* tsrl_kdf_key_new(TSRL_LIB_CTX* libctx);
[[nodiscard]] int tsrl_kdf_key_up_ref(PROV_KDF_KEY* key);
void tsrl_kdf_key_free(PROV_KDF_KEY* key);
