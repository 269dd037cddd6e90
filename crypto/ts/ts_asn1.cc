// The time-stamp structures (RFC 3161 section 2.4) as items of the codec, with their typed
// functions and stream forms.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "tessrel/asn1t.h"
#include "tessrel/ts.h"

namespace {

// Describes each time-stamp structure as a table of field templates giving flags, tag number,
// member offset, name and item, which the generic ASN.1 codec follows to encode, decode and free
// it. Macros at the end turn most tables into items with typed functions. The response is spelled
// out by hand because it needs a callback, which checks the status against the token after
// decoding and keeps a decoded TSTInfo in step with it. Two small templates supply the stream
// forms.
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;
// Implicit tagging replaces the field's own tag, while explicit tagging wraps the complete field
// in an outer one.
constexpr uint32_t kImpOpt = ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL;
constexpr uint32_t kExpOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;

constexpr ASN1_TEMPLATE kMsgImprintFields[] = {
    {0, 0, offsetof(TS_MSG_IMPRINT, hash_algo), "hash_algo", X509_ALGOR_it},
    {0, 0, offsetof(TS_MSG_IMPRINT, hashed_msg), "hashed_msg", ASN1_OCTET_STRING_it},
};
// Order matters: it is the order of the fields in the encoding. The optional policy, nonce and
// cert_req are told apart by their different universal types, and extensions by its context tag 0.
constexpr ASN1_TEMPLATE kReqFields[] = {
    {0, 0, offsetof(TS_REQ, version), "version", ASN1_INTEGER_it},
    {0, 0, offsetof(TS_REQ, msg_imprint), "msg_imprint", TS_MSG_IMPRINT_it},
    {kOpt, 0, offsetof(TS_REQ, policy_id), "policy_id", ASN1_OBJECT_it},
    {kOpt, 0, offsetof(TS_REQ, nonce), "nonce", ASN1_INTEGER_it},
    {kOpt, 0, offsetof(TS_REQ, cert_req), "cert_req", ASN1_FBOOLEAN_it},
    {kImpOpt | kSeqOf, 0, offsetof(TS_REQ, extensions), "extensions", X509_EXTENSION_it},
};
// All three are optional INTEGERs, so tags must separate them: seconds keeps the universal tag,
// millis takes 0 and micros takes 1. An accuracy of 500 millis alone encodes as 30 04 80 02 01 F4,
// where 80 marks millis and 01 F4 is 500.
constexpr ASN1_TEMPLATE kAccuracyFields[] = {
    {kOpt, 0, offsetof(TS_ACCURACY, seconds), "seconds", ASN1_INTEGER_it},
    {kImpOpt, 0, offsetof(TS_ACCURACY, millis), "millis", ASN1_INTEGER_it},
    {kImpOpt, 1, offsetof(TS_ACCURACY, micros), "micros", ASN1_INTEGER_it},
};
// The tsa tag is explicit because GeneralName is a CHOICE, whose own tag must survive to say which
// alternative is present. An implicit tag would overwrite it.
constexpr ASN1_TEMPLATE kTstInfoFields[] = {
    {0, 0, offsetof(TS_TST_INFO, version), "version", ASN1_INTEGER_it},
    {0, 0, offsetof(TS_TST_INFO, policy_id), "policy_id", ASN1_OBJECT_it},
    {0, 0, offsetof(TS_TST_INFO, msg_imprint), "msg_imprint", TS_MSG_IMPRINT_it},
    {0, 0, offsetof(TS_TST_INFO, serial), "serial", ASN1_INTEGER_it},
    {0, 0, offsetof(TS_TST_INFO, time), "time", ASN1_GENERALIZEDTIME_it},
    {kOpt, 0, offsetof(TS_TST_INFO, accuracy), "accuracy", TS_ACCURACY_it},
    {kOpt, 0, offsetof(TS_TST_INFO, ordering), "ordering", ASN1_FBOOLEAN_it},
    {kOpt, 0, offsetof(TS_TST_INFO, nonce), "nonce", ASN1_INTEGER_it},
    {kExpOpt, 0, offsetof(TS_TST_INFO, tsa), "tsa", GENERAL_NAME_it},
    {kImpOpt | kSeqOf, 1, offsetof(TS_TST_INFO, extensions), "extensions", X509_EXTENSION_it},
};
constexpr ASN1_TEMPLATE kStatusInfoFields[] = {
    {0, 0, offsetof(TS_STATUS_INFO, status), "status", ASN1_INTEGER_it},
    {kSeqOf | kOpt, 0, offsetof(TS_STATUS_INFO, text), "text", ASN1_UTF8STRING_it},
    {kOpt, 0, offsetof(TS_STATUS_INFO, failure_info), "failure_info", ASN1_BIT_STRING_it},
};

// The tst_info member of TS_RESP has no row here, so the codec neither reads nor writes it;
// resp_cb manages it instead.
constexpr ASN1_TEMPLATE kRespFields[] = {
    {0, 0, offsetof(TS_RESP, status_info), "status_info", TS_STATUS_INFO_it},
    {kOpt, 0, offsetof(TS_RESP, token), "token", PKCS7_it},
};

// A decoded response must carry a token exactly when it is granted; the token's TSTInfo is kept
// decoded beside it.
int resp_set_tst_info(TS_RESP* a) {
  // Neither status_info nor its status is optional in the templates, so both pointers are set once
  // decoding has succeeded.
  const long status = ASN1_INTEGER_get(a->status_info->status);
  const bool granted = status == TS_STATUS_GRANTED || status == TS_STATUS_GRANTED_WITH_MODS;
  if (a->token == nullptr) return granted ? TSRL_FAIL(0, ERR_LIB_TS, TS_R_TOKEN_NOT_PRESENT) : 1;
  if (!granted) return TSRL_FAIL(0, ERR_LIB_TS, TS_R_TOKEN_PRESENT);
  // Whatever was held before is freed first, so a repeated decode into one object does not leak.
  // If the conversion fails, the member is left null and can still be freed later.
  TS_TST_INFO_free(a->tst_info);
  a->tst_info = PKCS7_to_TS_TST_INFO(a->token);
  return a->tst_info != nullptr ? 1 : TSRL_FAIL(0, ERR_LIB_TS, TS_R_PKCS7_TO_TS_TST_INFO_FAILED);
}

// The codec calls this at stages of an object's life. Returning 0 makes the operation fail, so a
// response whose status and token disagree is refused by the decoder itself.
int resp_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  auto* a = reinterpret_cast<TS_RESP*>(*pval);
  switch (operation) {
    case ASN1_OP_NEW_POST:
      // Gives the later free and the replacement in resp_set_tst_info a defined pointer to start
      // from.
      a->tst_info = nullptr;
      return 1;
    case ASN1_OP_FREE_POST:
      // The codec frees only members listed in the templates, so this one would leak without the
      // call.
      TS_TST_INFO_free(a->tst_info);
      return 1;
    case ASN1_OP_D2I_POST:
      return resp_set_tst_info(a);
    default:
      return 1;
  }
}

constexpr ASN1_AUX kRespAux = {nullptr, 0, 0, 0, resp_cb, 0, nullptr};

// The item accessor is a template argument, so the macro below can pair each type with its own
// item and the cast from void pointer stays in one place.
template <typename T, const ASN1_ITEM* (*It)()>
T* read_bio(BIO* bio, T** a) {
  return static_cast<T*>(ASN1_item_d2i_bio(It(), bio, a));
}

template <const ASN1_ITEM* (*It)()>
int write_bio(BIO* bio, const void* a) {
  return ASN1_item_i2d_bio(It(), bio, a);
}

}  // namespace

// The item is a static constant, so every call returns the same address. The auxiliary record in
// it is what connects resp_cb to the codec.
extern "C" const ASN1_ITEM* TS_RESP_it(void) {
  static constexpr ASN1_ITEM kItem =
      ASN1_ITEM{ASN1_ITYPE_SEQUENCE,
                V_ASN1_SEQUENCE,
                kRespFields,
                static_cast<int32_t>(sizeof(kRespFields) / sizeof(kRespFields[0])),
                &kRespAux,
                sizeof(TS_RESP),
                "TS_RESP"};
  return &kItem;
}
TSRL_ASN1_ITEM_FUNCTIONS(TS_RESP)
extern "C" TS_RESP* TS_RESP_dup(const TS_RESP* a) {
  return static_cast<TS_RESP*>(ASN1_item_dup(TS_RESP_it(), a));
}

// Defines the d2i and i2d stream functions for one type, deriving the item accessor by appending
// _it to the type name.
#define TSRL_TS_BIO(name)                                 \
  extern "C" name* d2i_##name##_bio(BIO* bio, name** a) { \
    return read_bio<name, name##_it>(bio, a);             \
  }                                                       \
  extern "C" int i2d_##name##_bio(BIO* bio, const name* a) { return write_bio<name##_it>(bio, a); }

// Each line ties a type to its field table above. TS_RESP is absent because its item is already
// defined by hand.
TSRL_ASN1_SEQUENCE_DUP(TS_MSG_IMPRINT, kMsgImprintFields)
TSRL_ASN1_SEQUENCE_DUP(TS_REQ, kReqFields)
TSRL_ASN1_SEQUENCE_DUP(TS_ACCURACY, kAccuracyFields)
TSRL_ASN1_SEQUENCE_DUP(TS_TST_INFO, kTstInfoFields)
TSRL_ASN1_SEQUENCE_DUP(TS_STATUS_INFO, kStatusInfoFields)

TSRL_TS_BIO(TS_MSG_IMPRINT)
TSRL_TS_BIO(TS_REQ)
TSRL_TS_BIO(TS_TST_INFO)
TSRL_TS_BIO(TS_RESP)
