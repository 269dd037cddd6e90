// Copies of values made by encoding and decoding them.
#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

// Copies a value by encoding it to DER in a temporary buffer and decoding that into a new object,
// with either a pair of i2d and d2i functions or an item template, whose callback can act before
// and after the copy.
extern "C" void* ASN1_dup(i2d_of_void* i2d, d2i_of_void* d2i, const void* x) {
  if (x == nullptr) return nullptr;
  const int i = tsrl::bridge::call(i2d, x, static_cast<unsigned char**>(nullptr));
  if (i <= 0) return nullptr;
  auto* b = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(i) + 10));
  if (b == nullptr) return nullptr;
  unsigned char* p = b;
  const int n = tsrl::bridge::call(i2d, x, &p);
  const unsigned char* p2 = b;
  void* ret = tsrl::bridge::call(d2i, static_cast<void**>(nullptr), &p2, static_cast<long>(n));
  TSRL_free(b);
  return ret;
}

extern "C" void* ASN1_item_dup(const ASN1_ITEM* it, const void* x) {
  if (x == nullptr) return nullptr;
  const ASN1_AUX* aux = nullptr;
  // Only for these item types is funcs read as an ASN1_AUX; any other type is copied with no
  // callback.
  if (it->itype == ASN1_ITYPE_SEQUENCE || it->itype == ASN1_ITYPE_CHOICE ||
      it->itype == ASN1_ITYPE_NDEF_SEQUENCE)
    aux = static_cast<const ASN1_AUX*>(it->funcs);
  ASN1_aux_cb* cb = aux != nullptr ? aux->asn1_cb : nullptr;
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  auto* src = const_cast<ASN1_VALUE*>(static_cast<const ASN1_VALUE*>(x));
  auto aux_err = [&] {
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_ASN1, ASN1_R_AUX_ERROR, "Type=%s", it->sname);
  };
  // The context and property query are asked for first because the decoder below needs them.
  if (cb != nullptr) {
    if (!tsrl_asn1_call_aux(cb, ASN1_OP_DUP_PRE, &src, it, nullptr) ||
        !tsrl_asn1_call_aux(cb, ASN1_OP_GET0_LIBCTX, &src, it, &libctx) ||
        !tsrl_asn1_call_aux(cb, ASN1_OP_GET0_PROPQ, &src, it, &propq))
      return aux_err();
  }
  unsigned char* b = nullptr;
  const int i = ASN1_item_i2d(src, &b, it);
  if (i < 0 || b == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  const unsigned char* p = b;
  ASN1_VALUE* ret = ASN1_item_d2i_ex(nullptr, &p, i, it, libctx, propq);
  TSRL_free(b);
  // The last hook gets the new value and the original x; if it refuses, the copy is freed and the
  // caller gets null.
  if (cb != nullptr && ret != nullptr &&
      !tsrl_asn1_call_aux(cb, ASN1_OP_DUP_POST, &ret, it, const_cast<void*>(x))) {
    ASN1_item_free(ret, it);
    return aux_err();
  }
  return ret;
}
