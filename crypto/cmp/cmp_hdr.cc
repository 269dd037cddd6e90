// Operations on the header of a CMP message: version, names, time, nonces, free text and the
// general-information items.
#include <cstdint>
#include <ctime>

#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

extern "C" {

ASN1_OCTET_STRING* TSRL_CMP_HDR_get0_transactionID(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->transactionID;
}

ASN1_OCTET_STRING* TSRL_CMP_HDR_get0_recipNonce(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->recipNonce;
}

TESSREL_STACK* TSRL_CMP_HDR_get0_geninfo_ITAVs(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->generalInfo;
}

}  // extern "C"

int tsrl_cmp_hdr_set_pvno(TSRL_CMP_PKIHEADER* hdr, int pvno) {
  return hdr != nullptr && ASN1_INTEGER_set(hdr->pvno, pvno);
}

int tsrl_cmp_hdr_get_pvno(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return -1;
  // A version that does not read is -1, not an error of its own.
  ERR_set_mark();
  int64_t pvno = 0;
  const int ok = ASN1_INTEGER_get_int64(&pvno, hdr->pvno);
  ERR_pop_to_mark();
  return ok && pvno >= 0 && pvno <= INT32_MAX ? static_cast<int>(pvno) : -1;
}

int tsrl_cmp_hdr_get_protection_nid(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr || hdr->protectionAlg == nullptr) return NID_undef;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, hdr->protectionAlg);
  return OBJ_obj2nid(obj);
}

ASN1_OCTET_STRING* tsrl_cmp_hdr_get0_senderNonce(const TSRL_CMP_PKIHEADER* hdr) {
  return hdr != nullptr ? hdr->senderNonce : nullptr;
}

int tsrl_cmp_general_name_is_NULL_DN(const GENERAL_NAME* name) {
  return name == nullptr ||
         (name->type == GEN_DIRNAME && X509_NAME_entry_count(name->d.directoryName) == 0);
}

int tsrl_cmp_hdr_set1_sender(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name) {
  return hdr != nullptr && GENERAL_NAME_set1_X509_NAME(&hdr->sender, name);
}

int tsrl_cmp_hdr_set1_recipient(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name) {
  return hdr != nullptr && GENERAL_NAME_set1_X509_NAME(&hdr->recipient, name);
}

int tsrl_cmp_hdr_update_messageTime(TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  if (hdr->messageTime == nullptr && (hdr->messageTime = ASN1_GENERALIZEDTIME_new()) == nullptr)
    return 0;
  return ASN1_GENERALIZEDTIME_set(hdr->messageTime, time(nullptr)) != nullptr;
}

int tsrl_cmp_hdr_push0_freeText(TSRL_CMP_PKIHEADER* hdr, ASN1_UTF8STRING* text) {
  return hdr != nullptr && text != nullptr && tsrl_cmp_sk_push_creating(&hdr->freeText, text);
}

int tsrl_cmp_hdr_push1_freeText(TSRL_CMP_PKIHEADER* hdr, const ASN1_UTF8STRING* text) {
  if (hdr == nullptr || text == nullptr) return 0;
  const bool created = hdr->freeText == nullptr;
  if (created && (hdr->freeText = TESSREL_sk_new_null()) == nullptr) return 0;
  if (tsrl_cmp_sk_ASN1_UTF8STRING_push_str(
          hdr->freeText, reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
          ASN1_STRING_length(text)))
    return 1;
  if (created) {
    TESSREL_sk_free(hdr->freeText);
    hdr->freeText = nullptr;
  }
  return 0;
}

int tsrl_cmp_hdr_generalInfo_push0_item(TSRL_CMP_PKIHEADER* hdr, TSRL_CMP_ITAV* itav) {
  return hdr != nullptr && itav != nullptr &&
         TSRL_CMP_ITAV_push0_stack_item(&hdr->generalInfo, itav);
}

int tsrl_cmp_hdr_generalInfo_push1_items(TSRL_CMP_PKIHEADER* hdr, const TESSREL_STACK* itavs) {
  if (hdr == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(itavs); ++i) {
    TSRL_CMP_ITAV* copy =
        TSRL_CMP_ITAV_dup(static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(itavs, i)));
    if (copy == nullptr || !tsrl_cmp_hdr_generalInfo_push0_item(hdr, copy)) {
      TSRL_CMP_ITAV_free(copy);
      return 0;
    }
  }
  return 1;
}

int tsrl_cmp_hdr_set_implicitConfirm(TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  // The NULL is the value itself, as the info type's value member holds it.
  ASN1_NULL* null = ASN1_NULL_new();
  TSRL_CMP_ITAV* itav = null != nullptr
                            ? TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm),
                                                   reinterpret_cast<ASN1_TYPE*>(null))
                            : nullptr;
  if (itav == nullptr) {
    ASN1_NULL_free(null);
    return 0;
  }
  if (!tsrl_cmp_hdr_generalInfo_push0_item(hdr, itav)) {
    TSRL_CMP_ITAV_free(itav);
    return 0;
  }
  return 1;
}

int tsrl_cmp_hdr_has_implicitConfirm(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(hdr->generalInfo); ++i) {
    const auto* itav = static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(hdr->generalInfo, i));
    const ASN1_OBJECT* type = TSRL_CMP_ITAV_get0_type(itav);
    if (type != nullptr && OBJ_obj2nid(type) == NID_id_it_implicitConfirm) return 1;
  }
  return 0;
}
