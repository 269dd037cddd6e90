// SubjectPublicKeyInfo (RFC 5280 section 4.1.2.7): the record with its library context, its
// extern item, which turns the algorithm and key bits into a key where a key-type method or a
// provider decoder accepts them, and the generic DER forms between keys and the structure.
#include <cstddef>
#include <cstring>

#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/decoder.h"
#include "tessrel/encoder.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The public key with every domain and other parameter.
constexpr int kPubkeySelection = EVP_SEL_PUBLIC | EVP_SEL_ALL_PARAMS;

constexpr ASN1_TEMPLATE kPubkeyFields[] = {
    {0, 0, offsetof(X509_PUBKEY, algor), "algor", X509_ALGOR_it},
    {0, 0, offsetof(X509_PUBKEY, public_key), "public_key", ASN1_BIT_STRING_it},
};

const ASN1_ITEM* pubkey_internal_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPubkeyFields, 2, nullptr,
      sizeof(X509_PUBKEY), "X509_PUBKEY"};
  return &kItem;
}

void pubkey_ex_free(ASN1_VALUE** pval, const ASN1_ITEM*) {
  if (pval == nullptr || *pval == nullptr) return;
  auto* k = reinterpret_cast<X509_PUBKEY*>(*pval);
  X509_ALGOR_free(k->algor);
  ASN1_BIT_STRING_free(k->public_key);
  EVP_PKEY_free(k->pkey);
  TSRL_free(k->propq);
  TSRL_free(k);
  *pval = nullptr;
}

bool ensure_fields(X509_PUBKEY* k) {
  if (k->algor == nullptr && (k->algor = X509_ALGOR_new()) == nullptr) return false;
  if (k->public_key == nullptr && (k->public_key = ASN1_BIT_STRING_new()) == nullptr) return false;
  return true;
}

int pubkey_ex_new_ex(ASN1_VALUE** pval, const ASN1_ITEM*, TSRL_LIB_CTX* libctx, const char* propq) {
  auto* k = static_cast<X509_PUBKEY*>(TSRL_zalloc(sizeof(X509_PUBKEY)));
  ASN1_VALUE* v = reinterpret_cast<ASN1_VALUE*>(k);
  if (k == nullptr || !ensure_fields(k) ||
      (propq != nullptr && (k->propq = TSRL_strdup(propq)) == nullptr)) {
    pubkey_ex_free(&v, nullptr);
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_X509_LIB);
  }
  k->libctx = libctx;
  *pval = v;
  return 1;
}

int pubkey_ex_i2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_ITEM*, int tag,
                  int aclass) {
  return ASN1_item_ex_i2d(pval, out, pubkey_internal_it(), tag, aclass);
}

int pubkey_ex_print(BIO* out, const ASN1_VALUE** pval, int indent, const char*,
                    const ASN1_PCTX* pctx) {
  return ASN1_item_print(out, *pval, indent, pubkey_internal_it(), pctx);
}

// The legacy key-type route: 1 with a key, 0 without one (its reason recorded), -1 when the key
// object cannot even be made. Without the force flag it serves only key types an engine
// registered a method for.
int x509_pubkey_decode(EVP_PKEY** ppkey, const X509_PUBKEY* key) {
  if (!key->flag_force_legacy) {
    ENGINE* e = ENGINE_get_pkey_asn1_meth_engine(OBJ_obj2nid(key->algor->algorithm));
    if (e == nullptr) return 0;
    ENGINE_finish(e);
  }
  const int ret = tsrl_x509_pubkey_method_decode(ppkey, key);
  return ret == -2 ? 0 : ret;
}

// The provider route over the SubjectPublicKeyInfo as received; a clean decode leaves the key
// in k->pkey. 0 only for a decode that left bytes over or a failure to prepare the input.
int provider_decode(X509_PUBKEY* k, const unsigned char* der, size_t len, int aclass) {
  unsigned char* copy = nullptr;
  auto free_copy = tsrl::scope_exit([&] { TSRL_free(copy); });
  if (aclass != V_ASN1_UNIVERSAL) {
    // An implicitly tagged field: the decoders expect the plain SEQUENCE.
    if ((copy = static_cast<unsigned char*>(TSRL_memdup(der, len))) == nullptr) return 0;
    copy[0] = V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED;
    der = copy;
  }
  char txtoidname[50];
  if (OBJ_obj2txt(txtoidname, sizeof(txtoidname), k->algor->algorithm, 0) <= 0) return 0;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(
      &k->pkey, "DER", "SubjectPublicKeyInfo", txtoidname, kPubkeySelection, k->libctx, k->propq);
  auto free_dctx = tsrl::scope_exit([&] { TSRL_DECODER_CTX_free(dctx); });
  if (dctx != nullptr) {
    const unsigned char* p = der;
    size_t left = len;
    if (TSRL_DECODER_from_data(dctx, &p, &left) && left != 0)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  }
  return 1;
}

// The key of the parsed fields by the first route that serves its type: 1 with the key or
// without one (a key no route accepts leaves pkey null; asking for the key reports it), else 0,
// or -1 when the legacy route cannot even make the key object.
int decode_key(X509_PUBKEY* k, const unsigned char* der, size_t len, int aclass) {
  const int legacy = x509_pubkey_decode(&k->pkey, k);
  if (legacy == -1) return -1;
  if (legacy > 0 || k->flag_force_legacy) return 1;
  // The built-in key types go straight from the parsed fields to their key management; the
  // decoder chain serves the rest.
  if (tsrl_x509_pubkey_decode_direct(k, &k->pkey)) return 1;
  return provider_decode(k, der, len, aclass);
}

int pubkey_ex_d2i_ex(ASN1_VALUE** pval, const unsigned char** in, long len, const ASN1_ITEM*,
                     int tag, int aclass, char opt, void* ctx, TSRL_LIB_CTX* libctx,
                     const char* propq) {
  const unsigned char* const start = *in;
  const bool created = *pval == nullptr;
  if (created && !pubkey_ex_new_ex(pval, nullptr, libctx, propq)) return 0;
  auto* k = reinterpret_cast<X509_PUBKEY*>(*pval);
  if (!ensure_fields(k)) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_X509_LIB);
  // The SEQUENCE goes into a temporary record first, so that a failed decode leaves the
  // record's own fields (library context, query, key) to its owner.
  ASN1_VALUE* tmp = nullptr;
  const int ret = ASN1_item_ex_d2i(&tmp, in, len, pubkey_internal_it(), tag, aclass, opt,
                                   static_cast<ASN1_TLC*>(ctx));
  if (ret <= 0) {
    if (created) pubkey_ex_free(pval, nullptr);
    return ret;
  }
  auto* t = reinterpret_cast<X509_PUBKEY*>(tmp);
  X509_ALGOR_free(k->algor);
  ASN1_BIT_STRING_free(k->public_key);
  k->algor = t->algor;
  k->public_key = t->public_key;
  t->algor = nullptr;
  t->public_key = nullptr;
  ASN1_item_free(tmp, pubkey_internal_it());
  const auto consumed = static_cast<size_t>(*in - start);
  if (consumed == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);

  EVP_PKEY_free(k->pkey);
  k->pkey = nullptr;
  (void)ERR_set_mark();
  const uint32_t refusals = tsrl_mem_refusals();
  const int decoded = decode_key(k, start, consumed, aclass);
  // Short of memory, a key that no route took tells nothing of the key: the read fails with the
  // allocation's reason rather than hand back a record that stays keyless.
  if (decoded <= 0 || (k->pkey == nullptr && tsrl_mem_refusals() != refusals)) {
    (void)ERR_clear_last_mark();
    return decoded < 0 ? -1 : 0;
  }
  (void)ERR_pop_to_mark();
  return 1;
}

constexpr ASN1_EXTERN_FUNCS kPubkeyFuncs = {
    nullptr,       nullptr,         pubkey_ex_free,   nullptr,          nullptr,
    pubkey_ex_i2d, pubkey_ex_print, pubkey_ex_new_ex, pubkey_ex_d2i_ex,
};

// An empty record carrying a library context, a query and the force flag.
X509_PUBKEY* pubkey_with(TSRL_LIB_CTX* libctx, const char* propq, bool force_legacy) {
  auto* k = static_cast<X509_PUBKEY*>(TSRL_zalloc(sizeof(X509_PUBKEY)));
  if (k == nullptr) return nullptr;
  if (propq != nullptr && (k->propq = TSRL_strdup(propq)) == nullptr) {
    TSRL_free(k);
    return nullptr;
  }
  k->libctx = libctx;
  k->flag_force_legacy = force_legacy ? 1 : 0;
  return k;
}

// The provider encoder's SubjectPublicKeyInfo of a key; false when no encoder serves it.
bool provider_encode(const EVP_PKEY* pkey, unsigned char** data, size_t* len) {
  TSRL_ENCODER_CTX* ectx =
      TSRL_ENCODER_CTX_new_for_pkey(pkey, kPubkeySelection, "DER", "SubjectPublicKeyInfo", nullptr);
  auto free_ectx = tsrl::scope_exit([&] { TSRL_ENCODER_CTX_free(ectx); });
  *data = nullptr;
  return ectx != nullptr && TSRL_ENCODER_CTX_get_num_encoders(ectx) > 0 &&
         TSRL_ENCODER_to_data(ectx, data, len) && *data != nullptr;
}

}  // namespace

extern "C" const ASN1_ITEM* X509_PUBKEY_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_EXTERN, V_ASN1_SEQUENCE, nullptr, 0, &kPubkeyFuncs, 0, "X509_PUBKEY"};
  return &kItem;
}

extern "C" X509_PUBKEY* X509_PUBKEY_new(void) {
  return reinterpret_cast<X509_PUBKEY*>(ASN1_item_new(X509_PUBKEY_it()));
}

extern "C" X509_PUBKEY* X509_PUBKEY_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* k = reinterpret_cast<X509_PUBKEY*>(ASN1_item_new_ex(X509_PUBKEY_it(), libctx, propq));
  if (k == nullptr) return nullptr;
  k->libctx = libctx;
  TSRL_free(k->propq);
  k->propq = nullptr;
  if (propq != nullptr && (k->propq = TSRL_strdup(propq)) == nullptr) {
    X509_PUBKEY_free(k);
    return nullptr;
  }
  return k;
}

extern "C" void X509_PUBKEY_free(X509_PUBKEY* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_PUBKEY_it());
}

extern "C" X509_PUBKEY* d2i_X509_PUBKEY(X509_PUBKEY** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_PUBKEY*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_PUBKEY_it()));
}

extern "C" int i2d_X509_PUBKEY(const X509_PUBKEY* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_PUBKEY_it());
}

X509_PUBKEY* tsrl_d2i_X509_PUBKEY_INTERNAL(const unsigned char** pp, long len, TSRL_LIB_CTX* libctx,
                                           const char* propq) {
  return reinterpret_cast<X509_PUBKEY*>(
      ASN1_item_d2i_ex(nullptr, pp, len, pubkey_internal_it(), libctx, propq));
}

void tsrl_X509_PUBKEY_INTERNAL_free(X509_PUBKEY* key) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(key), pubkey_internal_it());
}

int tsrl_x509_PUBKEY_get0_libctx(TSRL_LIB_CTX** plibctx, const char** ppropq,
                                 const X509_PUBKEY* key) {
  if (plibctx != nullptr) *plibctx = key->libctx;
  if (ppropq != nullptr) *ppropq = key->propq;
  return 1;
}

extern "C" X509_PUBKEY* X509_PUBKEY_dup(const X509_PUBKEY* a) {
  X509_PUBKEY* k = pubkey_with(a->libctx, a->propq, false);
  if (k == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
  auto free_k = tsrl::scope_exit([&] { X509_PUBKEY_free(k); });
  if ((k->algor = X509_ALGOR_dup(a->algor)) == nullptr ||
      (k->public_key = ASN1_BIT_STRING_new()) == nullptr ||
      !ASN1_STRING_set(k->public_key, a->public_key->data, a->public_key->length))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
  // The unused-bit count goes with the bits: derived again, it would drop trailing zero octets
  // of the key and change it.
  k->public_key->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07L);
  k->public_key->flags |= a->public_key->flags & (ASN1_STRING_FLAG_BITS_LEFT | 0x07L);
  if (a->pkey != nullptr) {
    (void)ERR_set_mark();
    k->pkey = EVP_PKEY_dup(a->pkey);
    if (k->pkey == nullptr) {
      k->flag_force_legacy = 1;
      if (x509_pubkey_decode(&k->pkey, k) <= 0) {
        (void)ERR_clear_last_mark();
        return nullptr;
      }
    }
    (void)ERR_pop_to_mark();
  }
  free_k.release();
  return k;
}

extern "C" EVP_PKEY* X509_PUBKEY_get0(const X509_PUBKEY* key) {
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (key->pkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  return key->pkey;
}

extern "C" EVP_PKEY* X509_PUBKEY_get(const X509_PUBKEY* key) {
  EVP_PKEY* ret = X509_PUBKEY_get0(key);
  if (ret != nullptr && !EVP_PKEY_up_ref(ret))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
  return ret;
}

extern "C" int X509_PUBKEY_set(X509_PUBKEY** x, EVP_PKEY* pkey) {
  if (x == nullptr || pkey == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  X509_PUBKEY* pk = nullptr;
  auto free_pk = tsrl::scope_exit([&] { X509_PUBKEY_free(pk); });
  if (pkey->asn1_method != nullptr) {
    if ((pk = X509_PUBKEY_new()) == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_ASN1_LIB);
    if (pkey->asn1_method->pub_encode == nullptr)
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_METHOD_NOT_SUPPORTED);
    if (!pkey->asn1_method->pub_encode(pk, pkey))
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_PUBLIC_KEY_ENCODE_ERROR);
  } else if (pkey->keymgmt != nullptr) {
    unsigned char* der = nullptr;
    size_t derlen = 0;
    if (provider_encode(pkey, &der, &derlen)) {
      const unsigned char* p = der;
      pk = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(derlen));
    }
    TSRL_free(der);
  }
  if (pk == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
  if (!EVP_PKEY_up_ref(pkey)) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
  X509_PUBKEY_free(*x);
  EVP_PKEY_free(pk->pkey);
  pk->pkey = pkey;
  *x = pk;
  free_pk.release();
  return 1;
}

extern "C" int X509_PUBKEY_eq(const X509_PUBKEY* a, const X509_PUBKEY* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  if (a->algor == nullptr || b->algor == nullptr) return -2;
  if (X509_ALGOR_cmp(a->algor, b->algor) != 0) return 0;
  const EVP_PKEY* pa = X509_PUBKEY_get0(a);
  const EVP_PKEY* pb = X509_PUBKEY_get0(b);
  if (pa == nullptr || pb == nullptr) return -2;
  return EVP_PKEY_eq(pa, pb);
}

extern "C" int X509_PUBKEY_set0_param(X509_PUBKEY* pub, ASN1_OBJECT* aobj, int ptype, void* pval,
                                      unsigned char* penc, int penclen) {
  if (!X509_ALGOR_set0(pub->algor, aobj, ptype, pval)) return 0;
  if (penc != nullptr) X509_PUBKEY_set0_public_key(pub, penc, penclen);
  return 1;
}

extern "C" void X509_PUBKEY_set0_public_key(X509_PUBKEY* pub, unsigned char* penc, int penclen) {
  ASN1_STRING_set0(pub->public_key, penc, penclen);
  // No unused bits: the key is whole octets.
  pub->public_key->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07L);
  pub->public_key->flags |= ASN1_STRING_FLAG_BITS_LEFT;
}

extern "C" int X509_PUBKEY_get0_param(ASN1_OBJECT** ppkalg, const unsigned char** pk, int* ppklen,
                                      X509_ALGOR** pa, const X509_PUBKEY* pub) {
  if (ppkalg != nullptr) *ppkalg = pub->algor->algorithm;
  // Each output is written only when asked for: a caller may want the bytes or the length alone.
  if (pk != nullptr) *pk = pub->public_key->data;
  if (ppklen != nullptr) *ppklen = pub->public_key->length;
  if (pa != nullptr) *pa = pub->algor;
  return 1;
}

namespace {

EVP_PKEY* d2i_pubkey_int(EVP_PKEY** a, const unsigned char** pp, long len, TSRL_LIB_CTX* libctx,
                         const char* propq, bool force_legacy) {
  if (pp == nullptr || *pp == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  const unsigned char* q = *pp;
  X509_PUBKEY* xpk = nullptr;
  if (libctx != nullptr || propq != nullptr || force_legacy) {
    if ((xpk = pubkey_with(libctx, propq, force_legacy)) == nullptr) return nullptr;
  }
  if (d2i_X509_PUBKEY(&xpk, &q, len) == nullptr) {
    X509_PUBKEY_free(xpk);
    return nullptr;
  }
  EVP_PKEY* ret = X509_PUBKEY_get(xpk);
  X509_PUBKEY_free(xpk);
  if (ret == nullptr) return nullptr;
  *pp = q;
  if (a != nullptr) {
    EVP_PKEY_free(*a);
    *a = ret;
  }
  return ret;
}

}  // namespace

extern "C" EVP_PKEY* d2i_PUBKEY_ex(EVP_PKEY** a, const unsigned char** pp, long len,
                                   TSRL_LIB_CTX* libctx, const char* propq) {
  return d2i_pubkey_int(a, pp, len, libctx, propq, false);
}

extern "C" EVP_PKEY* d2i_PUBKEY(EVP_PKEY** a, const unsigned char** pp, long len) {
  return d2i_pubkey_int(a, pp, len, nullptr, nullptr, false);
}

EVP_PKEY* tsrl_d2i_PUBKEY_legacy(EVP_PKEY** a, const unsigned char** pp, long len) {
  return d2i_pubkey_int(a, pp, len, nullptr, nullptr, true);
}

extern "C" int i2d_PUBKEY(const EVP_PKEY* a, unsigned char** pp) {
  if (a == nullptr) return 0;
  if (a->asn1_method != nullptr) {
    X509_PUBKEY* xpk = X509_PUBKEY_new();
    if (xpk == nullptr) return -1;
    auto free_xpk = tsrl::scope_exit([&] { X509_PUBKEY_free(xpk); });
    if (a->asn1_method->pub_encode == nullptr || !a->asn1_method->pub_encode(xpk, a)) return -1;
    xpk->pkey = const_cast<EVP_PKEY*>(a);  // borrowed for the encoding only
    const int ret = i2d_X509_PUBKEY(xpk, pp);
    xpk->pkey = nullptr;
    return ret;
  }
  if (a->keymgmt != nullptr) {
    unsigned char* der = nullptr;
    size_t len = 0;
    if (!provider_encode(a, &der, &len) || len > 0x7fffffff) {
      TSRL_free(der);
      return -1;
    }
    if (pp != nullptr && *pp == nullptr) {
      *pp = der;  // the caller owns it, pointing at its start
      return static_cast<int>(len);
    }
    if (pp != nullptr) {
      memcpy(*pp, der, len);
      *pp += len;
    }
    TSRL_free(der);
    return static_cast<int>(len);
  }
  return -1;
}
