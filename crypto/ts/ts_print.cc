// The text printers of requests, TSTInfo, status information and their parts.
#include <array>
#include <memory>

#include "crypto/ts/ts_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/bn.h"
#include "tessrel/objects.h"
#include "tessrel/ts.h"

namespace {

// Writes time-stamp structures as text to a BIO. The response printer calls the status and TSTInfo
// printers; the TSTInfo and request printers share the ones for imprints, object identifiers,
// integers and extensions. Optional parts that are absent mostly read "unspecified". The request,
// TSTInfo, status and response printers ignore the results of their writes, so a 1 from them means
// the argument was present, not that the text reached the BIO.
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ConfListFree {
  void operator()(TESSREL_STACK* list) const {
    // The list owns its CONF_VALUE entries; freeing just the stack would leak them.
    TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
  }
};

// Indexed by the status number, so the order matters: status 2 prints "Rejected.". The array's
// size is also the upper bound that TS_STATUS_INFO_print_bio tests against.
constexpr std::array<const char*, 6> kStatusText = {
    "Granted.", "Granted with modifications.", "Rejected.",
    "Waiting.", "Revocation warning.",         "Revoked.",
};

struct FailureBit {
  // A bit position for ASN1_BIT_STRING_get_bit, not a mask.
  int bit;
  const char* text;
};
// When several bits are set, their texts print in the order of this table.
constexpr FailureBit kFailureText[] = {
    {TS_INFO_BAD_ALG, "unrecognized or unsupported algorithm identifier"},
    {TS_INFO_BAD_REQUEST, "transaction not permitted or supported"},
    {TS_INFO_BAD_DATA_FORMAT, "the data submitted has the wrong format"},
    {TS_INFO_TIME_NOT_AVAILABLE, "the TSA's time source is not available"},
    {TS_INFO_UNACCEPTED_POLICY, "the requested TSA policy is not supported by the TSA"},
    {TS_INFO_UNACCEPTED_EXTENSION, "the requested extension is not supported by the TSA"},
    {TS_INFO_ADD_INFO_NOT_AVAILABLE,
     "the additional information requested could not be understood or is not available"},
    {TS_INFO_SYSTEM_FAILURE, "the request cannot be handled due to system failure"},
};

// An optional INTEGER, or "unspecified" when it is absent.
void print_optional(BIO* bio, const ASN1_INTEGER* num) {
  if (num == nullptr)
    BIO_puts(bio, "unspecified");
  else
    TS_ASN1_INTEGER_print_bio(bio, num);
}

void print_accuracy(BIO* bio, const TS_ACCURACY* a) {
  // One second and 500 millis with no micros read "0x01 seconds, 0x01F4 millis, unspecified
  // micros".
  print_optional(bio, a->seconds);
  BIO_puts(bio, " seconds, ");
  print_optional(bio, a->millis);
  BIO_puts(bio, " millis, ");
  print_optional(bio, a->micros);
  BIO_puts(bio, " micros");
}

// The name as its name-value list on one line.
void print_general_name(BIO* bio, GENERAL_NAME* name) {
  // The conversion builds a new list that is owned here. If it fails, nothing is printed for the
  // name.
  std::unique_ptr<TESSREL_STACK, ConfListFree> list(i2v_GENERAL_NAME(nullptr, name, nullptr));
  if (list != nullptr) X509V3_EXT_val_prn(bio, list.get(), 0, 0);
}

}  // namespace

extern "C" {

// Returns 1 when both writes succeed, 0 when one fails, and -1 when the conversion fails before
// anything is written. Hex digits come in whole bytes, so 10 prints as 0x0A.
int TS_ASN1_INTEGER_print_bio(BIO* bio, const ASN1_INTEGER* num) {
  std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(num, nullptr));
  if (bn == nullptr) return -1;
  tsrl::Owned<char> hex(BN_bn2hex(bn.get()));
  if (hex == nullptr) return -1;
  // A negative value reads "0x-" then its magnitude.
  return BIO_puts(bio, "0x") > 0 && BIO_puts(bio, hex.get()) > 0 ? 1 : 0;
}

int TS_OBJ_print_bio(BIO* bio, const ASN1_OBJECT* obj) {
  // The buffer starts zeroed, so it is a valid string even if nothing is written to it; longer
  // text is cut to fit. The final 0 lets a registered name take the place of the dotted number.
  std::array<char, 128> text{};
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), obj, 0);
  BIO_printf(bio, "%s\n", text.data());
  return 1;
}

int TS_X509_ALGOR_print_bio(BIO* bio, const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  const int nid = OBJ_obj2nid(obj);
  // On success the result is the character count of BIO_printf, not 1.
  return BIO_printf(bio, "Hash Algorithm: %s\n", nid == NID_undef ? "UNKNOWN" : OBJ_nid2ln(nid));
}

int TS_MSG_IMPRINT_print_bio(BIO* bio, TS_MSG_IMPRINT* a) {
  if (a == nullptr) return 0;
  TS_X509_ALGOR_print_bio(bio, a->hash_algo);
  BIO_puts(bio, "Message data:\n");
  BIO_dump_indent(bio, ASN1_STRING_get0_data(a->hashed_msg), ASN1_STRING_length(a->hashed_msg), 4);
  return 1;
}

int TS_ext_print_bio(BIO* bio, const TESSREL_STACK* extensions) {
  BIO_puts(bio, "Extensions:\n");
  const int n = X509v3_get_ext_count(extensions);
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* ext = X509v3_get_ext(extensions, i);
    // A failed write of the identifier ends the list early with 0, a result that TS_REQ_print_bio
    // and TS_TST_INFO_print_bio ignore.
    if (i2a_ASN1_OBJECT(bio, X509_EXTENSION_get_object(ext)) <= 0) return 0;
    BIO_printf(bio, ":%s\n", X509_EXTENSION_get_critical(ext) ? " critical" : "");
    // An extension that has no printer, or whose value cannot be decoded, is shown by its raw
    // contents after four spaces.
    if (!X509V3_EXT_print(bio, ext, 0, 4)) {
      BIO_printf(bio, "%4s", "");
      ASN1_STRING_print(bio, X509_EXTENSION_get_data(ext));
    }
    BIO_puts(bio, "\n");
  }
  return 1;
}

int TS_REQ_print_bio(BIO* bio, TS_REQ* a) {
  if (a == nullptr) return 0;
  BIO_printf(bio, "Version: %d\n", static_cast<int>(TS_REQ_get_version(a)));
  TS_MSG_IMPRINT_print_bio(bio, a->msg_imprint);
  // Both branches end the line themselves: TS_OBJ_print_bio adds its own newline, whereas
  // print_optional, used for the nonce, does not.
  BIO_puts(bio, "Policy OID: ");
  if (a->policy_id == nullptr)
    BIO_puts(bio, "unspecified\n");
  else
    TS_OBJ_print_bio(bio, a->policy_id);
  BIO_puts(bio, "Nonce: ");
  print_optional(bio, a->nonce);
  BIO_puts(bio, "\n");
  BIO_printf(bio, "Certificate required: %s\n", a->cert_req != 0 ? "yes" : "no");
  TS_ext_print_bio(bio, a->extensions);
  return 1;
}

int TS_TST_INFO_print_bio(BIO* bio, TS_TST_INFO* a) {
  if (a == nullptr) return 0;
  BIO_printf(bio, "Version: %d\n", static_cast<int>(TS_TST_INFO_get_version(a)));
  BIO_puts(bio, "Policy OID: ");
  TS_OBJ_print_bio(bio, a->policy_id);
  TS_MSG_IMPRINT_print_bio(bio, a->msg_imprint);
  BIO_puts(bio, "Serial number: ");
  print_optional(bio, a->serial);
  // print_optional left the serial number's line open, so this label starts with the newline.
  BIO_puts(bio, "\nTime stamp: ");
  ASN1_GENERALIZEDTIME_print(bio, a->time);
  BIO_puts(bio, "\nAccuracy: ");
  if (a->accuracy == nullptr)
    BIO_puts(bio, "unspecified");
  else
    print_accuracy(bio, a->accuracy);
  BIO_puts(bio, "\n");
  BIO_printf(bio, "Ordering: %s\n", a->ordering != 0 ? "yes" : "no");
  BIO_puts(bio, "Nonce: ");
  print_optional(bio, a->nonce);
  BIO_puts(bio, "\nTSA: ");
  if (a->tsa == nullptr)
    BIO_puts(bio, "unspecified");
  else
    print_general_name(bio, a->tsa);
  BIO_puts(bio, "\n");
  TS_ext_print_bio(bio, a->extensions);
  return 1;
}

int TS_STATUS_INFO_print_bio(BIO* bio, TS_STATUS_INFO* a) {
  // Unlike the request and TSTInfo printers, which just return 0 for null, this one also raises an
  // error.
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  const long status = ASN1_INTEGER_get(a->status);
  BIO_puts(bio, "Status: ");
  // The range test must come before the table lookup. A status of 6 or more, or the -1 that
  // ASN1_INTEGER_get gives on failure, prints "out of bounds".
  if (status >= 0 && status < static_cast<long>(kStatusText.size()))
    BIO_printf(bio, "%s\n", kStatusText[static_cast<size_t>(status)]);
  else
    BIO_puts(bio, "out of bounds\n");

  BIO_puts(bio, "Status description: ");
  const int lines = a->text != nullptr ? TESSREL_sk_num(a->text) : 0;
  for (int i = 0; i < lines; ++i) {
    // The first text follows the label and later ones go on lines of their own behind a tab, so
    // texts A and B print as "Status description: A" and then a tab and "B".
    if (i > 0) BIO_puts(bio, "\t");
    ASN1_STRING_print_ex(bio, static_cast<ASN1_STRING*>(TESSREL_sk_value(a->text, i)), 0);
    BIO_puts(bio, "\n");
  }
  if (lines == 0) BIO_puts(bio, "unspecified\n");

  BIO_puts(bio, "Failure info: ");
  // Serves both as the comma switch and as the test for the fallback: a bit string with none of
  // the listed bits set prints "unspecified", just as a missing one does.
  bool any = false;
  if (a->failure_info != nullptr) {
    for (const auto& f : kFailureText) {
      if (!ASN1_BIT_STRING_get_bit(a->failure_info, f.bit)) continue;
      if (any) BIO_puts(bio, ", ");
      BIO_puts(bio, f.text);
      any = true;
    }
  }
  if (!any) BIO_puts(bio, "unspecified");
  BIO_puts(bio, "\n");
  return 1;
}

int TS_RESP_print_bio(BIO* bio, TS_RESP* a) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  BIO_puts(bio, "Status info:\n");
  TS_STATUS_INFO_print_bio(bio, a->status_info);
  BIO_puts(bio, "\nTST info:\n");
  // A response rejected by TS_RESP_create_response has no TSTInfo, since it is attached only after
  // signing succeeds.
  if (a->tst_info != nullptr)
    TS_TST_INFO_print_bio(bio, a->tst_info);
  else
    BIO_puts(bio, "Not included.\n");
  return 1;
}

}  // extern "C"
