// The ANSI X9.63 key derivation over an ECDH secret, carried out by the provider's "X963KDF".
#include "crypto/ec/ec_local.h"
#include "internal/scope_exit.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

// Derives outlen bytes from the secret Z, the shared info and a digest by fetching a KDF, giving
// it the inputs as parameters and running it once. ECDH_KDF_X9_62 is the same derivation with a
// null library context and property query.
int tsrl_ecdh_kdf_X9_63(unsigned char* out, size_t outlen, const unsigned char* Z, size_t Zlen,
                        const unsigned char* sinfo, size_t sinfolen, const EVP_MD* md,
                        TSRL_LIB_CTX* libctx, const char* propq) {
  const char* mdname = EVP_MD_get0_name(md);
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "X963KDF", propq);
  EVP_KDF_CTX* kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  auto release = tsrl::scope_exit([&] {
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
  });
  // Tested after the guard is in place, so a fetched kdf is freed even when its context could not
  // be made.
  if (kctx == nullptr || mdname == nullptr) return 0;
  TSRL_PARAM params[4];
  params[0] = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(mdname), 0);
  params[1] = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(Z), Zlen);
  params[2] =
      TSRL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(sinfo), sinfolen);
  params[3] = TSRL_PARAM_construct_end();
  // Folds zero and negative results of the derivation into 0.
  return EVP_KDF_derive(kctx, out, outlen, params) > 0 ? 1 : 0;
}

extern "C" int ECDH_KDF_X9_62(unsigned char* out, size_t outlen, const unsigned char* Z,
                              size_t Zlen, const unsigned char* sinfo, size_t sinfolen,
                              const EVP_MD* md) {
  return tsrl_ecdh_kdf_X9_63(out, outlen, Z, Zlen, sinfo, sinfolen, md, nullptr, nullptr);
}
