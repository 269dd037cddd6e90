// The response's accessors and the TSTInfo carried inside a time-stamp token.
#include "crypto/ts/ts_local.h"
#include "tessrel/objects.h"
#include "tessrel/ts.h"

extern "C" {

// Gives access to the parts of a response and extracts the TSTInfo from a signed token. Status
// information is copied in, while the token and its TSTInfo are handed over without a copy.
int TS_RESP_set_status_info(TS_RESP* a, TS_STATUS_INFO* info) {
  return tsrl::ts::set_copy(a->status_info, info, TS_STATUS_INFO_dup, TS_STATUS_INFO_free,
                            ERR_R_TS_LIB);
}
TS_STATUS_INFO* TS_RESP_get_status_info(TS_RESP* a) {
  if (a == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  return a->status_info;
}

void TS_RESP_set_tst_info(TS_RESP* a, PKCS7* p7, TS_TST_INFO* tst_info) {
  // The response takes ownership of both arguments and frees the former pair. They are replaced
  // together so that tst_info keeps describing the token.
  PKCS7_free(a->token);
  a->token = p7;
  TS_TST_INFO_free(a->tst_info);
  a->tst_info = tst_info;
}
PKCS7* TS_RESP_get_token(TS_RESP* a) {
  if (a == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  return a->token;
}
TS_TST_INFO* TS_RESP_get_tst_info(TS_RESP* a) {
  if (a == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  return a->tst_info;
}

TS_TST_INFO* PKCS7_to_TS_TST_INFO(PKCS7* token) {
  if (OBJ_obj2nid(token->type) != NID_pkcs7_signedData)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_BAD_PKCS7_TYPE);
  // Detached content is not stored in the token, so there would be nothing to decode.
  if (PKCS7_get_detached(token) != 0) return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_DETACHED_CONTENT);
  const PKCS7* inner = token->d.sign->contents;
  // Each type is tested before the matching union member is read.
  if (OBJ_obj2nid(inner->type) != NID_id_smime_ct_TSTInfo)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_BAD_PKCS7_TYPE);
  const ASN1_TYPE* any = inner->d.other;
  if (ASN1_TYPE_get(any) != V_ASN1_OCTET_STRING)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_BAD_TYPE);
  const ASN1_OCTET_STRING* der = any->value.octet_string;
  // d2i advances the pointer it is given, so it gets a local one. The decoded object is new and
  // belongs to the caller.
  const unsigned char* p = ASN1_STRING_get0_data(der);
  return d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(der));
}

}  // extern "C"
