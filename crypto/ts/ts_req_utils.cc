// The accessors of time-stamp requests and message imprints.
#include "crypto/ts/ts_local.h"
#include "internal/err_raise.h"
#include "tessrel/objects.h"
#include "tessrel/ts.h"

using tsrl::ts::set_copy;

extern "C" {

// Reads and writes the fields of a request and of its message imprint. The setters for the
// imprint, policy, nonce and algorithm go through set_copy, so the caller keeps what it passed in
// and a failed copy leaves the old value. The pointer getters hand out the stored object itself,
// which still belongs to the structure.
int TS_REQ_set_version(TS_REQ* a, long version) { return ASN1_INTEGER_set(a->version, version); }
long TS_REQ_get_version(const TS_REQ* a) { return ASN1_INTEGER_get(a->version); }

int TS_REQ_set_msg_imprint(TS_REQ* a, TS_MSG_IMPRINT* msg_imprint) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  return set_copy(a->msg_imprint, msg_imprint, TS_MSG_IMPRINT_dup, TS_MSG_IMPRINT_free,
                  ERR_R_TS_LIB);
}
TS_MSG_IMPRINT* TS_REQ_get_msg_imprint(TS_REQ* a) { return a->msg_imprint; }

int TS_REQ_set_policy_id(TS_REQ* a, const ASN1_OBJECT* policy) {
  return set_copy(a->policy_id, policy, OBJ_dup, ASN1_OBJECT_free, ERR_R_OBJ_LIB);
}
ASN1_OBJECT* TS_REQ_get_policy_id(TS_REQ* a) { return a->policy_id; }

int TS_REQ_set_nonce(TS_REQ* a, const ASN1_INTEGER* nonce) {
  return set_copy(a->nonce, nonce, ASN1_INTEGER_dup, ASN1_INTEGER_free, ERR_R_ASN1_LIB);
}
const ASN1_INTEGER* TS_REQ_get_nonce(const TS_REQ* a) { return a->nonce; }

int TS_REQ_set_cert_req(TS_REQ* a, int cert_req) {
  // DER encodes TRUE as 0xFF, so 1 and 5 are both stored as 0xFF; TS_REQ_get_cert_req turns that
  // back into 1.
  a->cert_req = cert_req != 0 ? 0xFF : 0;
  return 1;
}
int TS_REQ_get_cert_req(const TS_REQ* a) { return a->cert_req != 0 ? 1 : 0; }

TESSREL_STACK* TS_REQ_get_exts(TS_REQ* a) { return a->extensions; }

int TS_MSG_IMPRINT_set_algo(TS_MSG_IMPRINT* a, X509_ALGOR* alg) {
  return set_copy(a->hash_algo, alg, X509_ALGOR_dup, X509_ALGOR_free, ERR_R_ASN1_LIB);
}
X509_ALGOR* TS_MSG_IMPRINT_get_algo(TS_MSG_IMPRINT* a) { return a->hash_algo; }

int TS_MSG_IMPRINT_set_msg(TS_MSG_IMPRINT* a, unsigned char* d, int len) {
  // The bytes are copied into the existing hashed_msg, so d stays the caller's.
  return ASN1_OCTET_STRING_set(a->hashed_msg, d, len);
}
ASN1_OCTET_STRING* TS_MSG_IMPRINT_get_msg(TS_MSG_IMPRINT* a) { return a->hashed_msg; }

}  // extern "C"

TSRL_TS_EXT_FUNCTIONS(TS_REQ)
