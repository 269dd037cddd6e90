// Private and public keys from DER: the provider decoders first, then the legacy ASN.1 methods
// (the key type's own private-key form, or PKCS#8 through the method's decoder).
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/decoder.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/engine.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

// Stores a key decoded here in the caller's place; a different key that was there is released.
EVP_PKEY* hand_over(EVP_PKEY** a, EVP_PKEY* key) {
  if (a != nullptr) {
    if (*a != key) EVP_PKEY_free(*a);
    *a = key;
  }
  return key;
}

EVP_PKEY* decode_with_decoders(int keytype, EVP_PKEY** a, const unsigned char** pp, long length,
                               TSRL_LIB_CTX* libctx, const char* propq) {
  const char* key_name = nullptr;
  if (keytype != EVP_PKEY_NONE && (key_name = evp_pkey_type2name(keytype)) == nullptr)
    return nullptr;
  if (length < 0) return nullptr;

  // A PrivateKeyInfo is told by its shape; its algorithm names the key without a type.
  char oid_text[50];
  const char* structure = "type-specific";
  ERR_set_mark();
  const unsigned char* p = *pp;
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
  (void)ERR_pop_to_mark();
  if (p8 != nullptr) {
    structure = "PrivateKeyInfo";
    const ASN1_OBJECT* algoid = nullptr;
    if (key_name == nullptr && PKCS8_pkey_get0(&algoid, nullptr, nullptr, nullptr, p8) &&
        OBJ_obj2txt(oid_text, sizeof(oid_text), algoid, 0) > 0)
      key_name = oid_text;
    PKCS8_PRIV_KEY_INFO_free(p8);
  }

  // The decoders build a new key; the caller's is replaced only once that one is complete.
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx =
      TSRL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, key_name, EVP_SEL_ALL, libctx, propq);
  auto free_dctx = tsrl::scope_exit([&] { TSRL_DECODER_CTX_free(dctx); });
  const unsigned char* in = *pp;
  size_t left = static_cast<size_t>(length);
  if (dctx != nullptr && TSRL_DECODER_from_data(dctx, &in, &left) && pkey != nullptr &&
      evp_keymgmt_util_has(pkey, EVP_SEL_PRIVATE)) {
    *pp = in;
    return hand_over(a, pkey);
  }
  EVP_PKEY_free(pkey);
  return nullptr;
}

// The element count of a top-level SEQUENCE tells the legacy key forms apart: 9 (or more) for
// RFC 8017 RSAPrivateKey, 6 for the DSA private key, 4 for RFC 5915 ECPrivateKey, 3 for a
// PrivateKeyInfo.
EVP_PKEY* guess_legacy(EVP_PKEY** a, const unsigned char** pp, long length, TSRL_LIB_CTX* libctx,
                       const char* propq) {
  const unsigned char* p = *pp;
  TESSREL_STACK* inkey = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, length);
  const int count = inkey != nullptr ? TESSREL_sk_num(inkey) : -1;
  TESSREL_sk_pop_free(inkey, reinterpret_cast<TESSREL_sk_freefunc>(ASN1_TYPE_free));
  int keytype = EVP_PKEY_RSA;
  if (count == 6) {
    keytype = EVP_PKEY_DSA;
  } else if (count == 4) {
    keytype = EVP_PKEY_EC;
  } else if (count == 3) {
    p = *pp;
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
    if (p8 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
    EVP_PKEY* ret = evp_pkcs82pkey_legacy(p8, libctx, propq);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (ret == nullptr) return nullptr;
    *pp = p;
    return hand_over(a, ret);
  }
  return tsrl_d2i_PrivateKey_legacy(keytype, a, pp, length, libctx, propq);
}

}  // namespace

EVP_PKEY* tsrl_d2i_PrivateKey_legacy(int keytype, EVP_PKEY** a, const unsigned char** pp,
                                     long length, TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_PKEY* ret = nullptr;
  if (a == nullptr || *a == nullptr) {
    if ((ret = EVP_PKEY_new()) == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  } else {
    ret = *a;
    ENGINE_finish(ret->engine);
    ret->engine = nullptr;
  }
  // A key made here is freed on failure; the caller's stays theirs.
  auto free_ret = tsrl::scope_exit([&] {
    if (a == nullptr || *a != ret) EVP_PKEY_free(ret);
  });
  if (!EVP_PKEY_set_type(ret, keytype))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE);

  const unsigned char* p = *pp;
  const EVP_PKEY_ASN1_METHOD* ameth = ret->asn1_method;
  ERR_set_mark();
  if (ameth->old_priv_decode != nullptr &&
      ameth->old_priv_decode(ret, &p, static_cast<int>(length))) {
    (void)ERR_clear_last_mark();
  } else if (ameth->priv_decode != nullptr || ameth->priv_decode_ex != nullptr) {
    p = *pp;
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
    if (p8 == nullptr) {
      (void)ERR_clear_last_mark();
      return nullptr;
    }
    EVP_PKEY* tmp = evp_pkcs82pkey_legacy(p8, libctx, propq);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (tmp == nullptr) {
      (void)ERR_clear_last_mark();
      return nullptr;
    }
    (void)ERR_pop_to_mark();
    // The caller's key is released only when the converted key is the one asked for.
    if (EVP_PKEY_type(keytype) != EVP_PKEY_get_base_id(tmp)) {
      EVP_PKEY_free(tmp);
      return nullptr;
    }
    if (a == nullptr || *a != ret) EVP_PKEY_free(ret);
    ret = tmp;
  } else {
    (void)ERR_clear_last_mark();
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  free_ret.release();
  *pp = p;
  return hand_over(a, ret);
}

extern "C" EVP_PKEY* d2i_PrivateKey_ex(int keytype, EVP_PKEY** a, const unsigned char** pp,
                                       long length, TSRL_LIB_CTX* libctx, const char* propq) {
  if (pp == nullptr || *pp == nullptr) return nullptr;
  EVP_PKEY* ret = decode_with_decoders(keytype, a, pp, length, libctx, propq);
  if (ret == nullptr) ret = tsrl_d2i_PrivateKey_legacy(keytype, a, pp, length, libctx, propq);
  return ret;
}

extern "C" EVP_PKEY* d2i_PrivateKey(int type, EVP_PKEY** a, const unsigned char** pp, long length) {
  return d2i_PrivateKey_ex(type, a, pp, length, nullptr, nullptr);
}

extern "C" EVP_PKEY* d2i_AutoPrivateKey_ex(EVP_PKEY** a, const unsigned char** pp, long length,
                                           TSRL_LIB_CTX* libctx, const char* propq) {
  if (pp == nullptr || *pp == nullptr) return nullptr;
  EVP_PKEY* ret = decode_with_decoders(EVP_PKEY_NONE, a, pp, length, libctx, propq);
  if (ret == nullptr) ret = guess_legacy(a, pp, length, libctx, propq);
  return ret;
}

extern "C" EVP_PKEY* d2i_AutoPrivateKey(EVP_PKEY** a, const unsigned char** pp, long length) {
  return d2i_AutoPrivateKey_ex(a, pp, length, nullptr, nullptr);
}

extern "C" EVP_PKEY* d2i_PublicKey(int type, EVP_PKEY** a, const unsigned char** pp, long length) {
  if (pp == nullptr || *pp == nullptr) return nullptr;
  EVP_PKEY* ret = nullptr;
  if (a == nullptr || *a == nullptr) {
    if ((ret = EVP_PKEY_new()) == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  } else {
    ret = *a;
  }
  EVP_PKEY* copy = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    if (a == nullptr || *a != ret) EVP_PKEY_free(ret);
  });
  auto free_copy = tsrl::scope_exit([&] { EVP_PKEY_free(copy); });

  // A provider EC key keeps its group through a legacy copy: the point alone carries none.
  if (evp_pkey_is_provided(ret) && EVP_PKEY_get_base_id(ret) == EVP_PKEY_EC &&
      !evp_pkey_copy_downgraded(&copy, ret))
    return nullptr;
  if ((type != EVP_PKEY_get_id(ret) || copy != nullptr) && !EVP_PKEY_set_type(ret, type))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_EVP_LIB);

  void* obj = nullptr;
  switch (EVP_PKEY_get_base_id(ret)) {
    case EVP_PKEY_RSA:
      obj = d2i_RSAPublicKey(nullptr, pp, length);
      break;
    case EVP_PKEY_DSA:
      obj = d2i_DSAPublicKey(nullptr, pp, length);
      break;
    case EVP_PKEY_EC: {
      EC_KEY* ec = nullptr;
      if (copy != nullptr) {
        ec = static_cast<EC_KEY*>(copy->legacy_key);
        copy->legacy_key = nullptr;
      } else if (ret->legacy_key != nullptr) {
        ec = EC_KEY_dup(static_cast<const EC_KEY*>(ret->legacy_key));
      }
      if (ec != nullptr && o2i_ECPublicKey(&ec, pp, length) == nullptr) {
        EC_KEY_free(ec);
        ec = nullptr;
      }
      obj = ec;
      break;
    }
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE);
  }
  if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  if (!EVP_PKEY_assign(ret, EVP_PKEY_get_id(ret), obj)) {
    // The assignment took nothing: the object is still ours to free.
    switch (EVP_PKEY_get_base_id(ret)) {
      case EVP_PKEY_RSA:
        RSA_free(static_cast<RSA*>(obj));
        break;
      case EVP_PKEY_DSA:
        DSA_free(static_cast<DSA*>(obj));
        break;
      default:
        EC_KEY_free(static_cast<EC_KEY*>(obj));
        break;
    }
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_EVP_LIB);
  }
  cleanup.release();
  return hand_over(a, ret);
}
