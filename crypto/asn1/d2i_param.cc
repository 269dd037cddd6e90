// Key parameters from DER through the key type's ASN.1 method.
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/buffer.h"

// On success *pp moves past the bytes read and *a receives the key. On failure both stay as they
// were, since decoding works on a local pointer. The upper limit on length exists because
// param_decode takes an int.
extern "C" EVP_PKEY* d2i_KeyParams(int type, EVP_PKEY** a, const unsigned char** pp, long length) {
  if (pp == nullptr || *pp == nullptr || length < 0 || length > INT32_MAX) return nullptr;
  EVP_PKEY* ret = a != nullptr ? *a : nullptr;
  if (ret == nullptr && (ret = EVP_PKEY_new()) == nullptr) return nullptr;
  // Tells a key allocated here from the caller's, so that a failure frees only the former.
  const bool made_here = a == nullptr || *a != ret;
  const unsigned char* p = *pp;
  const EVP_PKEY_ASN1_METHOD* ameth = nullptr;
  bool ok = type == EVP_PKEY_get_id(ret) || EVP_PKEY_set_type(ret, type);
  if (ok) {
    ameth = ret->asn1_method;
    if (ameth == nullptr || ameth->param_decode == nullptr) {
      ERR_raise(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_TYPE);
      ok = false;
    }
  }
  if (ok) ok = ameth->param_decode(ret, &p, static_cast<int>(length)) != 0;
  if (!ok) {
    if (made_here) EVP_PKEY_free(ret);
    return nullptr;
  }
  *pp = p;
  if (a != nullptr) *a = ret;
  return ret;
}

extern "C" EVP_PKEY* d2i_KeyParams_bio(int type, EVP_PKEY** a, BIO* in) {
  BUF_MEM* b = nullptr;
  const int len = asn1_d2i_read_bio(in, &b);
  EVP_PKEY* ret = nullptr;
  if (len >= 0) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b->data);
    // p points into b, so the buffer must outlive the decoding and is freed only afterwards.
    ret = d2i_KeyParams(type, a, &p, len);
  }
  BUF_MEM_free(b);
  return ret;
}
