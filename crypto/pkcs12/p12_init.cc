// An empty PKCS#12 file with its context, and a file from a list of safes.
#include "crypto/pkcs12/p12_local.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

extern "C" {

// Makes a version 3 file whose authenticated safe is an empty PKCS7 of type data, the one mode
// accepted, and in the list form packs the given safes into it. The library context and property
// query are stored with that PKCS7, from which the MAC code later reads them. A failure at any
// step frees the half-built file and returns null.
PKCS12* PKCS12_init_ex(int mode, TSRL_LIB_CTX* libctx, const char* propq) {
  PKCS12* p12 = PKCS12_new();
  if (p12 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_ASN1_LIB);
  if (!ASN1_INTEGER_set(p12->version, 3) || mode != NID_pkcs7_data) {
    PKCS12_free(p12);
    return mode != NID_pkcs7_data
               ? TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_UNSUPPORTED_PKCS12_MODE)
               : nullptr;
  }
  PKCS7* as = tsrl::p12::pkcs7_make(NID_pkcs7_data, libctx, propq);
  if (as == nullptr) {
    PKCS12_free(p12);
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, ERR_R_PKCS7_LIB);
  }
  // Whatever the constructor put here is freed first, or it would leak when the PKCS7 with the
  // context takes its place.
  PKCS7_free(p12->authsafes);
  p12->authsafes = as;
  return p12;
}

PKCS12* PKCS12_init(int mode) { return PKCS12_init_ex(mode, nullptr, nullptr); }

PKCS12* PKCS12_add_safes_ex(TESSREL_STACK* safes, int p7_nid, TSRL_LIB_CTX* ctx,
                            const char* propq) {
  // Zero or a negative NID stands for the data type, so callers such as PKCS12_create_ex2 can pass
  // 0.
  PKCS12* p12 = PKCS12_init_ex(p7_nid <= 0 ? NID_pkcs7_data : p7_nid, ctx, propq);
  if (p12 == nullptr) return nullptr;
  if (!PKCS12_pack_authsafes(p12, safes)) {
    PKCS12_free(p12);
    return nullptr;
  }
  return p12;
}

PKCS12* PKCS12_add_safes(TESSREL_STACK* safes, int p7_nid) {
  return PKCS12_add_safes_ex(safes, p7_nid, nullptr, nullptr);
}

int ERR_load_PKCS12_strings(void) {
  (void)tsrl_err_load_PKCS12_strings();
  return 1;
}

}  // extern "C"
