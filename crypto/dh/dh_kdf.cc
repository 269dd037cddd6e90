// The ANSI X9.42 key derivation over a DH secret with the DER OtherInfo of RFC 2631 section
// 2.1.2, carried out by the provider's "X942KDF-ASN1".
#include "internal/dh.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

// Derives outlen bytes from the shared secret by passing it, the digest name, the key-wrap
// algorithm and an optional ukm to a fetched KDF. DH_KDF_X9_42 is the entry for callers with a
// digest and an OID: it takes the library context from the digest's provider, turns the OID into
// text and then calls the general function. Both return 1 on success and 0 on failure.
int tsrl_dh_kdf_X9_42_asn1(unsigned char* out, size_t outlen, const unsigned char* Z, size_t Zlen,
                           const char* cek_alg, const unsigned char* ukm, size_t ukmlen,
                           const EVP_MD* md, TSRL_LIB_CTX* libctx, const char* propq) {
  const char* mdname = EVP_MD_get0_name(md);
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "X942KDF-ASN1", propq);
  EVP_KDF_CTX* kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // Set up before the first return, so a fetched kdf is freed even when no context could be made
  // for it.
  auto release = tsrl::scope_exit([&] {
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
  });
  if (kctx == nullptr || mdname == nullptr) return 0;
  // Five slots are the most that can be used: digest, key, ukm, cekalg and the end marker.
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(mdname), 0);
  *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(Z), Zlen);
  // A null ukm is left out, while a non-null one of length 0 is still passed.
  if (ukm != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("ukm", const_cast<unsigned char*>(ukm), ukmlen);
  *p++ = TSRL_PARAM_construct_utf8_string("cekalg", const_cast<char*>(cek_alg), 0);
  *p = TSRL_PARAM_construct_end();
  return EVP_KDF_derive(kctx, out, outlen, params) > 0 ? 1 : 0;
}

extern "C" int DH_KDF_X9_42(unsigned char* out, size_t outlen, const unsigned char* Z, size_t Zlen,
                            ASN1_OBJECT* key_oid, const unsigned char* ukm, size_t ukmlen,
                            const EVP_MD* md) {
  if (md == nullptr) return 0;
  const TSRL_PROVIDER* prov = EVP_MD_get0_provider(md);
  TSRL_LIB_CTX* libctx = prov != nullptr ? tsrl_provider_libctx(prov) : nullptr;
  // The key-wrap algorithm by name where it has one (at most 49 characters).
  char key_alg[50];
  if (OBJ_obj2txt(key_alg, sizeof(key_alg), key_oid, 0) <= 0) return 0;
  return tsrl_dh_kdf_X9_42_asn1(out, outlen, Z, Zlen, key_alg, ukm, ukmlen, md, libctx, nullptr);
}
