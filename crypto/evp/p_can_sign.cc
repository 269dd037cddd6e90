// Whether a key can sign: by the signature methods its provider offers for the key's type, or by
// the legacy type; and whether digest signing with a given digest can start.
#include "internal/evp_pkey.h"
#include "internal/provider.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"

extern "C" {

int EVP_PKEY_digestsign_supports_digest(EVP_PKEY* pkey, TSRL_LIB_CTX* libctx, const char* name,
                                        const char* propq) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return -1;
  // A trial start: its failure is the answer, not an error of the caller's.
  (void)ERR_set_mark();
  const int rv = EVP_DigestSignInit_ex(ctx, nullptr, name, libctx, propq, pkey, nullptr);
  (void)ERR_pop_to_mark();
  EVP_MD_CTX_free(ctx);
  return rv;
}

int EVP_PKEY_can_sign(const EVP_PKEY* pkey) {
  if (pkey->keymgmt != nullptr) {
    TSRL_LIB_CTX* libctx = tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(pkey->keymgmt));
    const char* name = evp_keymgmt_util_query_operation_name(pkey->keymgmt, TSRL_OP_SIGNATURE);
    EVP_SIGNATURE* sig = EVP_SIGNATURE_fetch(libctx, name, nullptr);
    if (sig == nullptr) return 0;
    EVP_SIGNATURE_free(sig);
    return 1;
  }
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
      return 1;
    case EVP_PKEY_EC: {
      const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pkey);
      return ec != nullptr && EC_KEY_can_sign(ec);
    }
    default:
      return 0;
  }
}

}  // extern "C"
