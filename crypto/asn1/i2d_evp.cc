// Keys to DER: a provider key through the encoders of its key management, a legacy key through
// the key type's ASN.1 method or its type-specific DER routine.
#include <climits>

#include "internal/asn1_ameth.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/encoder.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

struct OutputForm {
  const char* type;
  const char* structure;
};

constexpr OutputForm kParamsForms[] = {{"DER", "type-specific"}};
constexpr OutputForm kPrivateForms[] = {{"DER", "type-specific"}, {"DER", "PrivateKeyInfo"}};
constexpr OutputForm kPublicForms[] = {{"DER", "type-specific"}, {"blob", nullptr}};

// Tries each form in order until one is offered; pp as for the other i2d functions. A form
// that is offered and fails (a refused allocation, say) fails the call: the next form would
// give another structure than the caller gets otherwise. The room starts at the largest int,
// so what is left of it tells the bytes written.
template <size_t N>
int i2d_provided(const EVP_PKEY* a, int selection, const OutputForm (&forms)[N],
                 unsigned char** pp) {
  for (size_t i = 0; i < N; ++i) {
    const bool measure_or_allocate = pp == nullptr || *pp == nullptr;
    TSRL_ENCODER_CTX* ctx =
        TSRL_ENCODER_CTX_new_for_pkey(a, selection, forms[i].type, forms[i].structure, nullptr);
    if (ctx == nullptr) return -1;
    auto free_ctx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ctx); });
    if (!tsrl_encoder_ctx_offers_output(ctx)) continue;
    size_t len = INT_MAX;
    if (!TSRL_ENCODER_to_data(ctx, pp, &len)) return -1;
    return measure_or_allocate ? static_cast<int>(len) : INT_MAX - static_cast<int>(len);
  }
  return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_TYPE);
}

}  // namespace

extern "C" int i2d_KeyParams(const EVP_PKEY* a, unsigned char** pp) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (evp_pkey_is_provided(a)) return i2d_provided(a, EVP_SEL_ALL_PARAMS, kParamsForms, pp);
  if (a->asn1_method != nullptr && a->asn1_method->param_encode != nullptr)
    return a->asn1_method->param_encode(a, pp);
  return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_TYPE);
}

extern "C" int i2d_KeyParams_bio(BIO* bp, const EVP_PKEY* pkey) {
  return ASN1_i2d_bio(
      [](const void* x, unsigned char** out) {
        return i2d_KeyParams(static_cast<const EVP_PKEY*>(x), out);
      },
      bp, pkey);
}

extern "C" int i2d_PrivateKey(const EVP_PKEY* a, unsigned char** pp) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (evp_pkey_is_provided(a)) return i2d_provided(a, EVP_SEL_ALL, kPrivateForms, pp);
  const EVP_PKEY_ASN1_METHOD* ameth = a->asn1_method;
  if (ameth != nullptr && ameth->old_priv_encode != nullptr) return ameth->old_priv_encode(a, pp);
  if (ameth != nullptr && ameth->priv_encode != nullptr) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(a);
    if (p8 == nullptr) return 0;
    const int ret = i2d_PKCS8_PRIV_KEY_INFO(p8, pp);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return ret;
  }
  return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
}

extern "C" int i2d_PublicKey(const EVP_PKEY* a, unsigned char** pp) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (evp_pkey_is_provided(a))
    return i2d_provided(a, EVP_SEL_PUBLIC | EVP_SEL_ALL_PARAMS, kPublicForms, pp);
  switch (EVP_PKEY_get_base_id(a)) {
    case EVP_PKEY_RSA:
      return i2d_RSAPublicKey(static_cast<const RSA*>(a->legacy_key), pp);
    case EVP_PKEY_DSA:
      return i2d_DSAPublicKey(static_cast<const DSA*>(a->legacy_key), pp);
    case EVP_PKEY_EC:
      return i2o_ECPublicKey(static_cast<const EC_KEY*>(a->legacy_key), pp);
    default:
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
  }
}
