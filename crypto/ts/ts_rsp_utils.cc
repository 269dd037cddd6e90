// The accessors of TSTInfo, its accuracy and the status information of a response.
#include "crypto/ts/ts_local.h"
#include "tessrel/objects.h"
#include "tessrel/ts.h"

using tsrl::ts::set_copy;

namespace {

// millis and micros may be removed by giving null; RFC 3161 bounds them to 1..999.
int set_or_clear(ASN1_INTEGER*& field, const ASN1_INTEGER* value) {
  // ASN1_INTEGER_free accepts null, so clearing a field that is already absent also succeeds. The
  // pointer must be reset after the free, or the getter would hand out freed memory.
  if (value == nullptr) {
    ASN1_INTEGER_free(field);
    field = nullptr;
    return 1;
  }
  // The range is checked before anything is stored, so a refused value leaves the field as it was:
  // 1 and 999 go on to set_copy, while 0 and 1000 raise an error and return 0.
  const long v = ASN1_INTEGER_get(value);
  if (v < 1 || v > 999) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_INVALID_ARGUMENT);
  return set_copy(field, value, ASN1_INTEGER_dup, ASN1_INTEGER_free, ERR_R_ASN1_LIB);
}

}  // namespace

extern "C" {

// Writes into the integer that the structure already holds instead of replacing it, so a->version
// must be allocated beforehand.
int TS_TST_INFO_set_version(TS_TST_INFO* a, long version) {
  return ASN1_INTEGER_set(a->version, version);
}
long TS_TST_INFO_get_version(const TS_TST_INFO* a) { return ASN1_INTEGER_get(a->version); }

// The setters built on set_copy hand it a dup and a free function, and both must fit the type of
// the field.
int TS_TST_INFO_set_policy_id(TS_TST_INFO* a, ASN1_OBJECT* policy_id) {
  return set_copy(a->policy_id, policy_id, OBJ_dup, ASN1_OBJECT_free, ERR_R_OBJ_LIB);
}
// Returns the member itself, still owned by the TSTInfo. The caller must not free it, and must not
// use it after the structure is freed or the field is set again. The other getters of pointers
// here work the same way.
ASN1_OBJECT* TS_TST_INFO_get_policy_id(TS_TST_INFO* a) { return a->policy_id; }

int TS_TST_INFO_set_msg_imprint(TS_TST_INFO* a, TS_MSG_IMPRINT* msg_imprint) {
  return set_copy(a->msg_imprint, msg_imprint, TS_MSG_IMPRINT_dup, TS_MSG_IMPRINT_free,
                  ERR_R_TS_LIB);
}
TS_MSG_IMPRINT* TS_TST_INFO_get_msg_imprint(TS_TST_INFO* a) { return a->msg_imprint; }

int TS_TST_INFO_set_serial(TS_TST_INFO* a, const ASN1_INTEGER* serial) {
  return set_copy(a->serial, serial, ASN1_INTEGER_dup, ASN1_INTEGER_free, ERR_R_ASN1_LIB);
}
const ASN1_INTEGER* TS_TST_INFO_get_serial(const TS_TST_INFO* a) { return a->serial; }

// ASN1_GENERALIZEDTIME is an ASN1_STRING underneath, so the general string dup copies it.
int TS_TST_INFO_set_time(TS_TST_INFO* a, const ASN1_GENERALIZEDTIME* gtime) {
  return set_copy(a->time, gtime, ASN1_STRING_dup, ASN1_GENERALIZEDTIME_free, ERR_R_ASN1_LIB);
}
const ASN1_GENERALIZEDTIME* TS_TST_INFO_get_time(const TS_TST_INFO* a) { return a->time; }

int TS_TST_INFO_set_accuracy(TS_TST_INFO* a, TS_ACCURACY* accuracy) {
  return set_copy(a->accuracy, accuracy, TS_ACCURACY_dup, TS_ACCURACY_free, ERR_R_TS_LIB);
}
TS_ACCURACY* TS_TST_INFO_get_accuracy(TS_TST_INFO* a) { return a->accuracy; }

int TS_TST_INFO_set_ordering(TS_TST_INFO* a, int ordering) {
  // DER encodes a true BOOLEAN as 0xFF, so any nonzero argument is normalised to that: 2 is stored
  // as 0xFF, and the getter reports it as 1.
  a->ordering = ordering != 0 ? 0xFF : 0;
  return 1;
}
int TS_TST_INFO_get_ordering(const TS_TST_INFO* a) { return a->ordering != 0 ? 1 : 0; }

int TS_TST_INFO_set_nonce(TS_TST_INFO* a, const ASN1_INTEGER* nonce) {
  return set_copy(a->nonce, nonce, ASN1_INTEGER_dup, ASN1_INTEGER_free, ERR_R_ASN1_LIB);
}
const ASN1_INTEGER* TS_TST_INFO_get_nonce(const TS_TST_INFO* a) { return a->nonce; }

int TS_TST_INFO_set_tsa(TS_TST_INFO* a, GENERAL_NAME* tsa) {
  return set_copy(a->tsa, tsa, GENERAL_NAME_dup, GENERAL_NAME_free, ERR_R_ASN1_LIB);
}
GENERAL_NAME* TS_TST_INFO_get_tsa(TS_TST_INFO* a) { return a->tsa; }

// Hands out the live list, so a change made through it changes the TSTInfo.
TESSREL_STACK* TS_TST_INFO_get_exts(TS_TST_INFO* a) { return a->extensions; }

// Seconds have no upper bound here, unlike millis and micros, so the value goes directly to
// set_copy.
int TS_ACCURACY_set_seconds(TS_ACCURACY* a, const ASN1_INTEGER* seconds) {
  return set_copy(a->seconds, seconds, ASN1_INTEGER_dup, ASN1_INTEGER_free, ERR_R_ASN1_LIB);
}
const ASN1_INTEGER* TS_ACCURACY_get_seconds(const TS_ACCURACY* a) { return a->seconds; }
// Keeps to the same 1..999 bounds that accuracy_well_formed applies when a token is verified, so a
// value accepted here passes that test too.
int TS_ACCURACY_set_millis(TS_ACCURACY* a, const ASN1_INTEGER* millis) {
  return set_or_clear(a->millis, millis);
}
const ASN1_INTEGER* TS_ACCURACY_get_millis(const TS_ACCURACY* a) { return a->millis; }
int TS_ACCURACY_set_micros(TS_ACCURACY* a, const ASN1_INTEGER* micros) {
  return set_or_clear(a->micros, micros);
}
const ASN1_INTEGER* TS_ACCURACY_get_micros(const TS_ACCURACY* a) { return a->micros; }

// Updates the existing status integer in place, so a->status must already be allocated.
int TS_STATUS_INFO_set_status(TS_STATUS_INFO* a, int i) { return ASN1_INTEGER_set(a->status, i); }
const ASN1_INTEGER* TS_STATUS_INFO_get0_status(const TS_STATUS_INFO* a) { return a->status; }
const TESSREL_STACK* TS_STATUS_INFO_get0_text(const TS_STATUS_INFO* a) { return a->text; }
const ASN1_BIT_STRING* TS_STATUS_INFO_get0_failure_info(const TS_STATUS_INFO* a) {
  return a->failure_info;
}

}  // extern "C"

TSRL_TS_EXT_FUNCTIONS(TS_TST_INFO)
