// The AlgorithmIdentifier parameters of a cipher context: written from and read into the context
// through the cipher's own ASN.1 operations, by mode (the IV as an OCTET STRING, the GCM
// parameters of RFC 5084 section 3.2), or as DER exchanged with a provider cipher (through
// algor_exchange.cc).
#include <cstddef>
#include <cstring>

#include "internal/asn1.h"
#include "internal/evp_cipher.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/params.h"

namespace {

// The reports shared by both directions: -2 is an unsupported cipher, any other result of 0 or
// below a parameter error; below -1 becomes -1.
int report(int ret) {
  if (ret == -2)
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
  else if (ret <= 0)
    ERR_raise(ERR_LIB_EVP, EVP_R_CIPHER_PARAMETER_ERROR);
  return ret < -1 ? -1 : ret;
}

bool custom_asn1(const EVP_CIPHER* cipher) {
  return (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_CUSTOM_ASN1) != 0;
}

// The IV length of a context when it fits the context's IV fields, else -1.
int checked_iv_length(const EVP_CIPHER_CTX* c) {
  const int n = EVP_CIPHER_CTX_get_iv_length(c);
  return n >= 0 && n <= EVP_MAX_IV_LENGTH ? n : -1;
}

// GCMParameters (RFC 5084 section 3.2): the nonce, and the ICV length that DER leaves out at
// its default of 12.
struct GcmParams {
  ASN1_OCTET_STRING* nonce;
  ASN1_INTEGER* icv_len;
};
constexpr ASN1_TEMPLATE kGcmParamsFields[] = {
    {0, 0, offsetof(GcmParams, nonce), "aes-nonce", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(GcmParams, icv_len), "aes-ICVlen", ASN1_INTEGER_it},
};
const ASN1_ITEM* gcm_params_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kGcmParamsFields, 2, nullptr,
      sizeof(GcmParams),   "GCMParameters"};
  return &kItem;
}
constexpr long kGcmDefaultIcvLen = 12;
constexpr long kGcmMaxIcvLen = 16;

}  // namespace

int evp_cipher_param_to_asn1_ex(EVP_CIPHER_CTX* c, ASN1_TYPE* type,
                                evp_cipher_aead_asn1_params* asn1_params) {
  if (c == nullptr || c->cipher == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_CIPHER_PARAMETER_ERROR);
  const EVP_CIPHER* cipher = c->cipher;
  int ret;
  if (cipher->set_asn1_parameters != nullptr) {
    ret = tsrl::bridge::call(cipher->set_asn1_parameters, c, type);
  } else if (!custom_asn1(cipher)) {
    switch (EVP_CIPHER_get_mode(cipher)) {
      case EVP_CIPH_WRAP_MODE:
        // The CMS Triple-DES key wrap's identifier carries a NULL (RFC 3217 section 3).
        if (type != nullptr && EVP_CIPHER_is_a(cipher, "id-smime-alg-CMS3DESwrap"))
          ASN1_TYPE_set(type, V_ASN1_NULL, nullptr);
        ret = 1;
        break;
      case EVP_CIPH_GCM_MODE:
        ret = type != nullptr && asn1_params != nullptr
                  ? evp_cipher_set_aead_asn1_params(c, type, asn1_params)
                  : 0;
        break;
      case EVP_CIPH_CCM_MODE:
      case EVP_CIPH_XTS_MODE:
      case EVP_CIPH_OCB_MODE:
        ret = -2;
        break;
      default:
        ret = EVP_CIPHER_set_asn1_iv(c, type);
    }
  } else if (cipher->prov != nullptr) {
    // The provider's DER lands in the caller's value; without one there is nowhere to put it.
    if (type == nullptr) {
      ret = 0;
    } else {
      X509_ALGOR alg{nullptr, type};
      ret = EVP_CIPHER_CTX_get_algor_params(c, &alg);
    }
  } else {
    ret = -2;
  }
  return report(ret);
}

int evp_cipher_asn1_to_param_ex(EVP_CIPHER_CTX* c, ASN1_TYPE* type,
                                evp_cipher_aead_asn1_params* asn1_params) {
  if (c == nullptr || c->cipher == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_CIPHER_PARAMETER_ERROR);
  const EVP_CIPHER* cipher = c->cipher;
  int ret;
  if (cipher->get_asn1_parameters != nullptr) {
    ret = tsrl::bridge::call(cipher->get_asn1_parameters, c, type);
  } else if (!custom_asn1(cipher)) {
    switch (EVP_CIPHER_get_mode(cipher)) {
      case EVP_CIPH_WRAP_MODE:
        ret = 1;
        break;
      case EVP_CIPH_GCM_MODE:
        ret = evp_cipher_get_aead_asn1_params(c, type, asn1_params);
        break;
      case EVP_CIPH_CCM_MODE:
      case EVP_CIPH_XTS_MODE:
      case EVP_CIPH_OCB_MODE:
        ret = -2;
        break;
      default:
        ret = EVP_CIPHER_get_asn1_iv(c, type) >= 0 ? 1 : -1;
    }
  } else if (cipher->prov != nullptr) {
    X509_ALGOR alg{nullptr, type};
    ret = EVP_CIPHER_CTX_set_algor_params(c, &alg);
  } else {
    ret = -2;
  }
  return report(ret);
}

extern "C" int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX* c, ASN1_TYPE* type) {
  return evp_cipher_param_to_asn1_ex(c, type, nullptr);
}

extern "C" int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX* c, ASN1_TYPE* type) {
  return evp_cipher_asn1_to_param_ex(c, type, nullptr);
}

extern "C" int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX* c, ASN1_TYPE* type) {
  if (type == nullptr) return 0;
  // The initial IV is read from fields of EVP_MAX_IV_LENGTH bytes: a longer or unknown length
  // has no IV to write.
  const int n = checked_iv_length(c);
  if (n < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  const unsigned char* iv = EVP_CIPHER_CTX_original_iv(c);
  if (iv == nullptr && n > 0) return 0;
  return ASN1_TYPE_set_octetstring(type, iv, n);
}

extern "C" int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX* c, ASN1_TYPE* type) {
  if (type == nullptr) return 0;
  const int n = checked_iv_length(c);
  if (n < 0) return -1;
  unsigned char iv[EVP_MAX_IV_LENGTH];
  if (ASN1_TYPE_get_octetstring(type, iv, n) != n) return -1;
  if (!EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1)) return -1;
  return n;
}

int evp_cipher_get_aead_asn1_params(EVP_CIPHER_CTX*, const ASN1_TYPE* type,
                                    evp_cipher_aead_asn1_params* asn1_params) {
  if (type == nullptr || asn1_params == nullptr) return 0;
  GcmParams* params = nullptr;
  if (type->type == V_ASN1_SEQUENCE && type->value.sequence != nullptr)
    params = static_cast<GcmParams*>(ASN1_TYPE_unpack_sequence(gcm_params_it(), type));
  if (params == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_DATA_IS_WRONG);
  auto free_params = tsrl::scope_exit(
      [&] { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(params), gcm_params_it()); });
  long icv_len = kGcmDefaultIcvLen;
  if (params->icv_len != nullptr) icv_len = ASN1_INTEGER_get(params->icv_len);
  // The ICV lengths RFC 5084 allows: 12 to 16 bytes.
  if (icv_len < kGcmDefaultIcvLen || icv_len > kGcmMaxIcvLen) return -1;
  const int n = ASN1_STRING_length(params->nonce);
  // A nonce longer than the record holds is refused rather than cut.
  if (n <= 0 || n > EVP_MAX_IV_LENGTH) return -1;
  memcpy(asn1_params->iv, ASN1_STRING_get0_data(params->nonce), static_cast<size_t>(n));
  asn1_params->iv_len = n;
  asn1_params->tag_len = static_cast<int>(icv_len);
  return n;
}

int evp_cipher_set_aead_asn1_params(EVP_CIPHER_CTX*, ASN1_TYPE* type,
                                    const evp_cipher_aead_asn1_params* asn1_params) {
  if (type == nullptr || asn1_params == nullptr) return 0;
  if (asn1_params->iv_len < 0 || asn1_params->iv_len > EVP_MAX_IV_LENGTH) return 0;
  return tsrl_asn1_type_set_octetstring_int(type, asn1_params->tag_len, asn1_params->iv,
                                            asn1_params->iv_len);
}
