// Streaming a value's indefinite-length encoding: an "asn1" filter in front of the output
// writes the encoding up to the content as its prefix, the content in chunks, and the rest of
// the encoding (finished by the item's callback once the content has passed) as its suffix.
#include "crypto/bio/bio_local.h"
#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/asn1t.h"

namespace {

struct NDEF_SUPPORT {
  ASN1_VALUE* val;
  const ASN1_ITEM* it;
  BIO* ndef_bio;  // the top of the chain handed to the caller
  BIO* out;
  unsigned char** boundary;  // where the content goes in the encoding
  unsigned char* derbuf;
};

NDEF_SUPPORT* support_of(void* parg) {
  return parg == nullptr ? nullptr : *static_cast<NDEF_SUPPORT**>(parg);
}

int stream_callback(int operation, ASN1_VALUE** pval, const ASN1_ITEM* it, ASN1_STREAM_ARG* sarg) {
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  return tsrl::bridge::call(aux->asn1_cb, operation, pval, it, static_cast<void*>(sarg));
}

// Encodes the value into a new encoding buffer; its length, or -1.
int encode_value(NDEF_SUPPORT* ndef) {
  const int derlen = ASN1_item_ndef_i2d(ndef->val, nullptr, ndef->it);
  if (derlen < 0) return -1;
  TSRL_free(ndef->derbuf);
  ndef->derbuf = static_cast<unsigned char*>(TSRL_malloc(derlen > 0 ? derlen : 1));
  if (ndef->derbuf == nullptr) return -1;
  unsigned char* p = ndef->derbuf;
  return ASN1_item_ndef_i2d(ndef->val, &p, ndef->it);
}

int ndef_prefix(BIO*, unsigned char** pbuf, int* plen, void* parg) {
  NDEF_SUPPORT* ndef = support_of(parg);
  if (ndef == nullptr || encode_value(ndef) < 0) return 0;
  if (*ndef->boundary == nullptr) return 0;
  *pbuf = ndef->derbuf;
  *plen = static_cast<int>(*ndef->boundary - ndef->derbuf);
  return 1;
}

int ndef_prefix_free(BIO*, unsigned char** pbuf, int* plen, void* parg) {
  NDEF_SUPPORT* ndef = support_of(parg);
  if (ndef == nullptr) return 0;
  TSRL_free(ndef->derbuf);
  ndef->derbuf = nullptr;
  *pbuf = nullptr;
  *plen = 0;
  return 1;
}

int ndef_suffix(BIO*, unsigned char** pbuf, int* plen, void* parg) {
  NDEF_SUPPORT* ndef = support_of(parg);
  if (ndef == nullptr) return 0;
  ASN1_STREAM_ARG sarg{ndef->out, ndef->ndef_bio, ndef->boundary};
  if (stream_callback(ASN1_OP_STREAM_POST, &ndef->val, ndef->it, &sarg) <= 0) return 0;
  const int derlen = encode_value(ndef);
  if (derlen < 0 || *ndef->boundary == nullptr) return 0;
  *pbuf = *ndef->boundary;
  *plen = derlen - static_cast<int>(*ndef->boundary - ndef->derbuf);
  return 1;
}

int ndef_suffix_free(BIO* b, unsigned char** pbuf, int* plen, void* parg) {
  if (!ndef_prefix_free(b, pbuf, plen, parg)) return 0;
  auto** pndef = static_cast<NDEF_SUPPORT**>(parg);
  TSRL_free(*pndef);
  *pndef = nullptr;
  return 1;
}

}  // namespace

extern "C" BIO* BIO_new_NDEF(BIO* out, ASN1_VALUE* val, const ASN1_ITEM* it) {
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  if (aux == nullptr || aux->asn1_cb == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_STREAMING_NOT_SUPPORTED);
  auto* ndef = static_cast<NDEF_SUPPORT*>(TSRL_zalloc(sizeof(NDEF_SUPPORT)));
  BIO* asn_bio = BIO_new(BIO_f_asn1());
  bool owned = false;  // once the filter holds the record, freeing the filter frees it
  auto fail = [&]() -> BIO* {
    if (asn_bio != nullptr) {
      BIO_pop(asn_bio);
      BIO_free(asn_bio);
    }
    if (!owned) TSRL_free(ndef);
    return nullptr;
  };
  if (ndef == nullptr || asn_bio == nullptr) return fail();
  BIO* chain = BIO_push(asn_bio, out);  // the filter sits next to the output
  if (chain == nullptr) return fail();
  if (BIO_asn1_set_prefix(asn_bio, ndef_prefix, ndef_prefix_free) <= 0 ||
      BIO_asn1_set_suffix(asn_bio, ndef_suffix, ndef_suffix_free) <= 0 ||
      BIO_ctrl(asn_bio, BIO_C_SET_EX_ARG, 0, ndef) <= 0)
    return fail();
  owned = true;
  ASN1_STREAM_ARG sarg{chain, nullptr, nullptr};
  if (stream_callback(ASN1_OP_STREAM_PRE, &val, it, &sarg) <= 0) return fail();
  ndef->val = val;
  ndef->it = it;
  ndef->ndef_bio = sarg.ndef_bio;
  ndef->out = chain;
  ndef->boundary = sarg.boundary;
  return sarg.ndef_bio;
}
