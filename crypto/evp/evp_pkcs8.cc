// Conversion between keys and PKCS#8 PrivateKeyInfo structures (RFC 5208 section 5): the
// provider decoders and encoders first, the key type's legacy ASN.1 method otherwise.
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/decoder.h"
#include "tessrel/encoder.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

// Builds the key through the ASN.1 method of its type. The algorithm identifier selects the type,
// the type brings the method, and the method decodes the private part into the new key.
EVP_PKEY* evp_pkcs82pkey_legacy(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx,
                                const char* propq) {
  const ASN1_OBJECT* algoid = nullptr;
  if (!PKCS8_pkey_get0(&algoid, nullptr, nullptr, nullptr, p8)) return nullptr;
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  // Each early return below frees the partly built key; the release before the final return is
  // what passes it to the caller.
  auto free_key = tsrl::scope_exit([&] { EVP_PKEY_free(pkey); });

  if (!EVP_PKEY_set_type(pkey, OBJ_obj2nid(algoid))) {
    char obj_tmp[80];
    i2t_ASN1_OBJECT(obj_tmp, sizeof(obj_tmp), algoid);
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRIVATE_KEY_ALGORITHM, "TYPE=%s",
                          obj_tmp);
  }
  const EVP_PKEY_ASN1_METHOD* ameth = pkey->asn1_method;
  // The extended decoder wins when both exist, since it can use the library context and property
  // query. Its failure returns without a further error, whereas a failing plain decoder has one
  // raised for it.
  if (ameth->priv_decode_ex != nullptr) {
    if (!ameth->priv_decode_ex(pkey, p8, libctx, propq)) return nullptr;
  } else if (ameth->priv_decode != nullptr) {
    if (!ameth->priv_decode(pkey, p8))
      return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_PRIVATE_KEY_DECODE_ERROR);
  } else {
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_METHOD_NOT_SUPPORTED);
  }
  free_key.release();
  return pkey;
}

extern "C" EVP_PKEY* EVP_PKCS82PKEY_ex(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx,
                                       const char* propq) {
  const ASN1_OBJECT* algoid = nullptr;
  char keytype[50];
  if (p8 == nullptr || !PKCS8_pkey_get0(&algoid, nullptr, nullptr, nullptr, p8) ||
      OBJ_obj2txt(keytype, sizeof(keytype), algoid, 0) <= 0)
    return nullptr;

  // The decoders read bytes, so the parsed structure is first encoded back to DER. A null pointer
  // makes the encoder allocate the buffer.
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  if (len <= 0) return nullptr;
  // The buffer holds the private key in the clear, so it is wiped before being freed.
  auto free_der = tsrl::scope_exit([&] { TSRL_clear_free(der, static_cast<size_t>(len)); });

  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(&pkey, "DER", "PrivateKeyInfo", keytype,
                                                         EVP_SEL_ALL, libctx, propq);
  if (dctx != nullptr && TSRL_DECODER_CTX_get_num_decoders(dctx) == 0) {
    // The object's text names no decoder: let every PrivateKeyInfo decoder look at it.
    TSRL_DECODER_CTX_free(dctx);
    dctx = TSRL_DECODER_CTX_new_for_pkey(&pkey, "DER", "PrivateKeyInfo", nullptr, EVP_SEL_ALL,
                                         libctx, propq);
  }
  auto free_dctx = tsrl::scope_exit([&] { TSRL_DECODER_CTX_free(dctx); });

  // The decoder advances the pointer and the remaining length, so it works on copies; der and len
  // must keep their values for the wipe.
  const unsigned char* p = der;
  size_t left = static_cast<size_t>(len);
  // The decoder context writes its result through the address of pkey. If decoding fails, whatever
  // it left there is freed before the legacy route assigns its own key.
  if (dctx == nullptr || !TSRL_DECODER_from_data(dctx, &p, &left)) {
    EVP_PKEY_free(pkey);
    pkey = evp_pkcs82pkey_legacy(p8, libctx, propq);
  }
  return pkey;
}

extern "C" EVP_PKEY* EVP_PKCS82PKEY(const PKCS8_PRIV_KEY_INFO* p8) {
  return EVP_PKCS82PKEY_ex(p8, nullptr, nullptr);
}

extern "C" PKCS8_PRIV_KEY_INFO* EVP_PKEY2PKCS8(const EVP_PKEY* pkey) {
  if (pkey == nullptr) return nullptr;
  // A provider key takes the encoder route to its end: a failure there returns null and does not
  // try the legacy method, unlike the import direction.
  if (evp_pkey_is_provided(pkey)) {
    TSRL_ENCODER_CTX* ectx =
        TSRL_ENCODER_CTX_new_for_pkey(pkey, EVP_SEL_ALL, "DER", "PrivateKeyInfo", nullptr);
    auto free_ectx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ectx); });
    unsigned char* der = nullptr;
    size_t derlen = 0;
    if (ectx == nullptr || !TSRL_ENCODER_to_data(ectx, &der, &derlen)) return nullptr;
    auto free_der = tsrl::scope_exit([&] { TSRL_clear_free(der, derlen); });
    const unsigned char* p = der;
    // The encoder yields DER, while callers expect the structure, so the bytes are parsed back.
    // Parsing moves p, and der stays put for the wiping guard.
    return d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(derlen));
  }

  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  if (p8 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_ASN1_LIB);
  auto free_p8 = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8); });
  const EVP_PKEY_ASN1_METHOD* ameth = pkey->asn1_method;
  if (ameth == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_UNSUPPORTED_PRIVATE_KEY_ALGORITHM);
  // The export function is tested apart from the method itself, so a type without any method and a
  // type that cannot export report different errors.
  if (ameth->priv_encode == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_METHOD_NOT_SUPPORTED);
  if (!ameth->priv_encode(p8, pkey))
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_PRIVATE_KEY_ENCODE_ERROR);
  // Encoding succeeded, so the guard is disarmed and the caller now owns the structure.
  free_p8.release();
  return p8;
}
