// Digests of a value's DER encoding.
#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

// Hashes the DER encoding of a value, built in a temporary heap buffer that is freed before
// returning, either through a bare i2d function or through an item template, where the digest may
// first be fetched from a provider.
extern "C" int ASN1_digest(i2d_of_void* i2d, const EVP_MD* type, char* data, unsigned char* md,
                           unsigned int* len) {
  const int inl = tsrl::bridge::call(i2d, static_cast<const void*>(data),
                                     static_cast<unsigned char**>(nullptr));
  if (inl <= 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
  auto* str = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(inl)));
  if (str == nullptr) return 0;
  // The encoder moves the cursor it is given, so p is passed and str keeps the start for hashing
  // and freeing.
  unsigned char* p = str;
  tsrl::bridge::call(i2d, static_cast<const void*>(data), &p);
  const int ret = EVP_Digest(str, static_cast<size_t>(inl), md, len, type, nullptr);
  TSRL_free(str);
  return ret;
}

int tsrl_asn1_item_digest_ex(const ASN1_ITEM* it, const EVP_MD* md, void* asn, unsigned char* data,
                             unsigned int* len, TSRL_LIB_CTX* libctx, const char* propq) {
  unsigned char* str = nullptr;
  const int i = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(asn), &str, it);
  if (i < 0 || str == nullptr) return 0;
  // A digest without a provider is fetched by its name; no engine supplies digests here.
  EVP_MD* fetched = nullptr;
  const EVP_MD* use = md;
  if (EVP_MD_get0_provider(md) == nullptr) {
    fetched = EVP_MD_fetch(libctx, EVP_MD_get0_name(md), propq);
    use = fetched;
  }
  int ret = 0;
  // A failed fetch leaves use null and ret 0, and control still reaches both frees below.
  if (use != nullptr) ret = EVP_Digest(str, static_cast<size_t>(i), data, len, use, nullptr);
  TSRL_free(str);
  // Only the fetched digest is released; md stays the caller's.
  EVP_MD_free(fetched);
  return ret;
}

extern "C" int ASN1_item_digest(const ASN1_ITEM* it, const EVP_MD* md, void* asn,
                                unsigned char* data, unsigned int* len) {
  return tsrl_asn1_item_digest_ex(it, md, asn, data, len, nullptr, nullptr);
}
