// Key blobs and PVK files as EVP_PKEY: the readers wrap the RSA or DSA record they find, the
// writers take the key's own RSA or DSA record.
#include <algorithm>
#include <climits>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/pvk.h"
#include "internal/scope_exit.h"
#include "tessrel/dsa.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"

namespace {

// Wraps a key record in a new EVP_PKEY, which becomes its only owner; null for a null key.
EVP_PKEY* evp_pkey_new0_key(void* key, int type) {
  if (key == nullptr) return nullptr;
  auto* rsa = type == EVP_PKEY_RSA ? static_cast<RSA*>(key) : nullptr;
  auto* dsa = type == EVP_PKEY_DSA ? static_cast<DSA*>(key) : nullptr;
  // The record's own reference goes in every case: the EVP_PKEY holds one of its own.
  auto release = tsrl::scope_exit([&] {
    RSA_free(rsa);
    DSA_free(dsa);
  });
  if (rsa == nullptr && dsa == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_INTERNAL_ERROR);
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_EVP_LIB);
  if (!(rsa != nullptr ? EVP_PKEY_set1_RSA(pk, rsa) : EVP_PKEY_set1_DSA(pk, dsa))) {
    EVP_PKEY_free(pk);
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_EVP_LIB);
  }
  return pk;
}

int key_type(int isdss) { return isdss ? EVP_PKEY_DSA : EVP_PKEY_RSA; }

// The key's RSA or DSA record (one of the two), or false for a key of another type.
bool records_of(const EVP_PKEY* pk, const RSA** rsa, const DSA** dsa) {
  *rsa = nullptr;
  *dsa = nullptr;
  if (pk == nullptr) return false;
  if (EVP_PKEY_is_a(pk, "RSA"))
    *rsa = EVP_PKEY_get0_RSA(pk);
  else if (EVP_PKEY_is_a(pk, "DSA"))
    *dsa = EVP_PKEY_get0_DSA(pk);
  return *rsa != nullptr || *dsa != nullptr;
}

int i2b_bio(BIO* out, const EVP_PKEY* pk, int ispub) {
  const RSA* rsa;
  const DSA* dsa;
  if (!records_of(pk, &rsa, &dsa)) return -1;
  unsigned char* blob = nullptr;
  const int len = tsrl_i2b_key(&blob, rsa, dsa, ispub);
  if (len < 0) return -1;
  // A private blob holds the key's secret integers.
  auto free_blob = tsrl::scope_exit([&] { TSRL_clear_free(blob, static_cast<size_t>(len)); });
  return BIO_write(out, blob, len) == len ? len : -1;
}

// A length as the blob parser takes it: a longer buffer than it can count is read as far as it
// counts.
unsigned int blob_length_arg(long length) {
  return static_cast<unsigned int>(
      std::min<unsigned long>(static_cast<unsigned long>(length), UINT_MAX));
}

}  // namespace

EVP_PKEY* tsrl_b2i(const unsigned char** in, unsigned int length, int* ispub) {
  int isdss = -1;
  void* key = tsrl_b2i_key(in, length, &isdss, ispub);
  return evp_pkey_new0_key(key, key_type(isdss));
}

EVP_PKEY* tsrl_b2i_bio(BIO* in, int* ispub) {
  int isdss = -1;
  void* key = tsrl_b2i_key_bio(in, &isdss, ispub);
  return evp_pkey_new0_key(key, key_type(isdss));
}

extern "C" {

EVP_PKEY* b2i_PrivateKey(const unsigned char** in, long length) {
  int ispub = 0;
  if (in == nullptr || *in == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_PASSED_NULL_PARAMETER);
  if (length < 0) return nullptr;
  return tsrl_b2i(in, blob_length_arg(length), &ispub);
}

EVP_PKEY* b2i_PublicKey(const unsigned char** in, long length) {
  int ispub = 1;
  if (length < 0) return nullptr;
  return tsrl_b2i(in, blob_length_arg(length), &ispub);
}

EVP_PKEY* b2i_PrivateKey_bio(BIO* in) {
  int ispub = 0;
  return tsrl_b2i_bio(in, &ispub);
}

EVP_PKEY* b2i_PublicKey_bio(BIO* in) {
  int ispub = 1;
  return tsrl_b2i_bio(in, &ispub);
}

int i2b_PrivateKey_bio(BIO* out, const EVP_PKEY* pk) { return i2b_bio(out, pk, 0); }

int i2b_PublicKey_bio(BIO* out, const EVP_PKEY* pk) { return i2b_bio(out, pk, 1); }

EVP_PKEY* b2i_PVK_bio_ex(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                         const char* propq) {
  int isdss = -1;
  int ispub = -1;
  void* key = tsrl_b2i_PVK_key_bio(in, cb, u, &isdss, &ispub, libctx, propq);
  return evp_pkey_new0_key(key, key_type(isdss));
}

EVP_PKEY* b2i_PVK_bio(BIO* in, pem_password_cb* cb, void* u) {
  return b2i_PVK_bio_ex(in, cb, u, nullptr, nullptr);
}

int i2b_PVK_bio_ex(BIO* out, const EVP_PKEY* pk, int enclevel, pem_password_cb* cb, void* u,
                   TSRL_LIB_CTX* libctx, const char* propq) {
  const RSA* rsa;
  const DSA* dsa;
  if (!records_of(pk, &rsa, &dsa)) return -1;
  return tsrl_i2b_PVK_key_bio(out, rsa, dsa, enclevel, cb, u, libctx, propq);
}

int i2b_PVK_bio(BIO* out, const EVP_PKEY* pk, int enclevel, pem_password_cb* cb, void* u) {
  return i2b_PVK_bio_ex(out, pk, enclevel, cb, u, nullptr, nullptr);
}

}  // extern "C"
