// The DER forms of Diffie-Hellman domains: the DHParameter of PKCS#3 (p, g and the optional
// private-value length) and the DomainParameters of ANSI X9.42 (RFC 3279 section 2.3.3: p, g, q,
// the optional cofactor j and the optional seed and counter of the generation).
#include <cstddef>

#include "internal/asn1.h"
#include "internal/dh.h"
#include "internal/mem.h"
#include "tessrel/asn1t.h"

namespace {

// A decoded or freed DHParameter is a whole DH record. After decoding, the record is plain DH
// and knows whether its numbers are one of the named groups.
int dh_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  switch (operation) {
    case ASN1_OP_NEW_PRE:
      *pval = reinterpret_cast<ASN1_VALUE*>(DH_new());
      return *pval != nullptr ? 2 : 0;
    case ASN1_OP_FREE_PRE:
      DH_free(reinterpret_cast<DH*>(*pval));
      *pval = nullptr;
      return 2;
    case ASN1_OP_D2I_POST: {
      auto* dh = reinterpret_cast<DH*>(*pval);
      DH_clear_flags(dh, DH_FLAG_TYPE_MASK);
      DH_set_flags(dh, DH_FLAG_TYPE_DH);
      tsrl_dh_cache_named_group(dh);
      dh->dirty_cnt++;
      return 1;
    }
    default:
      return 1;
  }
}

constexpr ASN1_AUX kDhAux = {nullptr, 0, 0, 0, dh_cb, 0, nullptr};

constexpr ASN1_TEMPLATE kDhParamsFields[] = {
    {0, 0, offsetof(DH, params.p), "params.p", BIGNUM_it},
    {0, 0, offsetof(DH, params.g), "params.g", BIGNUM_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_EMBED, 0, offsetof(DH, length), "length", ZINT32_it},
};

// The transient records of the X9.42 form; the key takes their numbers.
struct DhValidation {
  ASN1_BIT_STRING* seed;
  BIGNUM* counter;
};

struct DhX942 {
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* g;
  BIGNUM* j;
  DhValidation* vparams;
};

constexpr ASN1_TEMPLATE kValidationFields[] = {
    {0, 0, offsetof(DhValidation, seed), "seed", ASN1_BIT_STRING_it},
    {0, 0, offsetof(DhValidation, counter), "counter", BIGNUM_it},
};

const ASN1_ITEM* dhvparams_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,  V_ASN1_SEQUENCE, kValidationFields, 2, nullptr,
      sizeof(DhValidation), "int_dhvparams"};
  return &kItem;
}

constexpr ASN1_TEMPLATE kX942Fields[] = {
    {0, 0, offsetof(DhX942, p), "p", BIGNUM_it},
    {0, 0, offsetof(DhX942, g), "g", BIGNUM_it},
    {0, 0, offsetof(DhX942, q), "q", BIGNUM_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(DhX942, j), "j", BIGNUM_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(DhX942, vparams), "vparams", dhvparams_it},
};

const ASN1_ITEM* dhx942_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kX942Fields, 5, nullptr,
                                      sizeof(DhX942),      "int_dhx942_dh"};
  return &kItem;
}

DhX942* d2i_int_dhx(const unsigned char** in, long len) {
  return reinterpret_cast<DhX942*>(ASN1_item_d2i(nullptr, in, len, dhx942_it()));
}

int i2d_int_dhx(const DhX942* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, dhx942_it());
}

void free_int_dhx(DhX942* a) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), dhx942_it()); }

}  // namespace

extern "C" const ASN1_ITEM* DHparams_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kDhParamsFields, 3, &kDhAux, sizeof(DH), "DH"};
  return &kItem;
}

extern "C" DH* d2i_DHparams(DH** a, const unsigned char** in, long len) {
  return reinterpret_cast<DH*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, DHparams_it()));
}

extern "C" int i2d_DHparams(const DH* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, DHparams_it());
}

extern "C" DH* d2i_DHxparams(DH** a, const unsigned char** in, long len) {
  DH* dh = DH_new();
  if (dh == nullptr) return nullptr;
  DhX942* dhx = d2i_int_dhx(in, len);
  if (dhx == nullptr) {
    DH_free(dh);
    return nullptr;
  }
  if (a != nullptr) {
    DH_free(*a);
    *a = dh;
  }
  // The key takes the numbers; the record keeps only what is freed below.
  if (DH_set0_pqg(dh, dhx->p, dhx->q, dhx->g) == 1) {
    dhx->p = dhx->q = dhx->g = nullptr;
  }
  tsrl_ffc_params_set0_j(&dh->params, dhx->j);
  dhx->j = nullptr;
  if (DhValidation* v = dhx->vparams; v != nullptr) {
    const auto counter = static_cast<int>(BN_get_word(v->counter));
    // A failed copy of the seed leaves the domain without one; the numbers are whole.
    (void)tsrl_ffc_params_set_validate_params(&dh->params, ASN1_STRING_get0_data(v->seed),
                                              static_cast<size_t>(ASN1_STRING_length(v->seed)),
                                              counter);
  }
  free_int_dhx(dhx);
  DH_clear_flags(dh, DH_FLAG_TYPE_MASK);
  DH_set_flags(dh, DH_FLAG_TYPE_DHX);
  return dh;
}

extern "C" int i2d_DHxparams(const DH* dh, unsigned char** out) {
  const FFC_PARAMS* params = &dh->params;
  DhX942 dhx{params->p, params->q, params->g, params->j, nullptr};
  DhValidation v{nullptr, nullptr};
  ASN1_BIT_STRING seed{};
  if (params->seed != nullptr && params->seedlen > 0 && params->pcounter != -1) {
    // The seed as whole bytes: a BIT STRING with no unused bits.
    seed.type = V_ASN1_BIT_STRING;
    seed.data = params->seed;
    seed.length = params->seedlen;
    seed.flags = ASN1_STRING_FLAG_BITS_LEFT;
    v.seed = &seed;
    v.counter = BN_new();
    if (v.counter == nullptr || !BN_set_word(v.counter, static_cast<BN_ULONG>(params->pcounter))) {
      BN_free(v.counter);
      return 0;
    }
    dhx.vparams = &v;
  }
  const int ret = i2d_int_dhx(&dhx, out);
  BN_free(v.counter);
  return ret;
}

extern "C" DH* DHparams_dup(const DH* dh) {
  DH* ret = DH_new();
  if (ret == nullptr) return nullptr;
  if (!tsrl_ffc_params_copy(&ret->params, &dh->params)) {
    DH_free(ret);
    return nullptr;
  }
  if (dh->params.q == nullptr) ret->length = dh->length;
  ret->dirty_cnt++;
  return ret;
}
