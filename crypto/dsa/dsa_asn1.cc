// The DER forms of DSA keys and domains: the traditional private key (version, p, q, g, y, x),
// the public key (y, p, q, g) and the Dss-Parms of RFC 3279 section 2.3.2 (p, q, g).
#include <cstddef>

#include "internal/asn1.h"
#include "internal/dsa.h"
#include "tessrel/asn1t.h"

namespace {

// A decoded or freed value is a whole DSA record.
int dsa_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // The return value steers the generic item code: 2 says the step was done here and its own
  // handling is skipped, 1 lets it go on as usual, and 0 reports failure.
  switch (operation) {
    // Allocation goes through DSA_new because a merely zeroed block would lack the lock, the
    // reference count and the method that a DSA record needs.
    case ASN1_OP_NEW_PRE:
      *pval = reinterpret_cast<ASN1_VALUE*>(DSA_new());
      return *pval != nullptr ? 2 : 0;
    case ASN1_OP_FREE_PRE:
      // This drops one reference, so the record outlives the call if DSA_up_ref was used on it;
      // the caller's pointer is cleared either way.
      DSA_free(reinterpret_cast<DSA*>(*pval));
      *pval = nullptr;
      return 2;
    default:
      return 1;
  }
}

constexpr ASN1_AUX kDsaAux = {nullptr, 0, 0, 0, dsa_cb, 0, nullptr};

// Table order is the order on the wire, while the offsets say where each value lands in the
// record. version is stored inside DSA and so needs the embed flag; the other fields are BIGNUM
// pointers. priv_key uses the CBIGNUM item, the variant for secret numbers.
constexpr ASN1_TEMPLATE kPrivateFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(DSA, version), "version", INT32_it},
    {0, 0, offsetof(DSA, params.p), "params.p", BIGNUM_it},
    {0, 0, offsetof(DSA, params.q), "params.q", BIGNUM_it},
    {0, 0, offsetof(DSA, params.g), "params.g", BIGNUM_it},
    {0, 0, offsetof(DSA, pub_key), "pub_key", BIGNUM_it},
    {0, 0, offsetof(DSA, priv_key), "priv_key", CBIGNUM_it},
};

// The public value comes ahead of the domain here, so this form is not kParamsFields with y
// appended.
constexpr ASN1_TEMPLATE kPublicFields[] = {
    {0, 0, offsetof(DSA, pub_key), "pub_key", BIGNUM_it},
    {0, 0, offsetof(DSA, params.p), "params.p", BIGNUM_it},
    {0, 0, offsetof(DSA, params.q), "params.q", BIGNUM_it},
    {0, 0, offsetof(DSA, params.g), "params.g", BIGNUM_it},
};

constexpr ASN1_TEMPLATE kParamsFields[] = {
    {0, 0, offsetof(DSA, params.p), "params.p", BIGNUM_it},
    {0, 0, offsetof(DSA, params.q), "params.q", BIGNUM_it},
    {0, 0, offsetof(DSA, params.g), "params.g", BIGNUM_it},
};

const ASN1_ITEM* private_it() {
  // The count 6 has to be kept in step with kPrivateFields by hand.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPrivateFields, 6, &kDsaAux, sizeof(DSA), "DSA"};
  return &kItem;
}

const ASN1_ITEM* public_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPublicFields, 4, &kDsaAux, sizeof(DSA), "DSA"};
  return &kItem;
}

const ASN1_ITEM* params_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kParamsFields, 3, &kDsaAux, sizeof(DSA), "DSA"};
  return &kItem;
}

DSA* d2i(DSA** a, const unsigned char** in, long len, const ASN1_ITEM* it) {
  return reinterpret_cast<DSA*>(ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, it));
}

int i2d(const DSA* a, unsigned char** out, const ASN1_ITEM* it) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, it);
}

}  // namespace

extern "C" DSA* d2i_DSAPrivateKey(DSA** a, const unsigned char** in, long len) {
  return d2i(a, in, len, private_it());
}
extern "C" int i2d_DSAPrivateKey(const DSA* a, unsigned char** out) {
  return i2d(a, out, private_it());
}
extern "C" DSA* d2i_DSAPublicKey(DSA** a, const unsigned char** in, long len) {
  return d2i(a, in, len, public_it());
}
extern "C" int i2d_DSAPublicKey(const DSA* a, unsigned char** out) {
  return i2d(a, out, public_it());
}
extern "C" DSA* d2i_DSAparams(DSA** a, const unsigned char** in, long len) {
  return d2i(a, in, len, params_it());
}
extern "C" int i2d_DSAparams(const DSA* a, unsigned char** out) { return i2d(a, out, params_it()); }
// Copies by encoding and decoding with params_it, so the result carries p, q and g alone: keys,
// application data and any generation seed stay behind.
extern "C" DSA* DSAparams_dup(const DSA* dsa) {
  return static_cast<DSA*>(ASN1_item_dup(params_it(), dsa));
}
