// PKI status information: reading it, making it, and its text; with the two helpers the message
// code and the validator share (text lists, trust-store filling).
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509_vfy.h"

namespace {

// The status number is used directly as the index, so the entries must keep the numeric order of
// the PKIStatus constants. Raising the upper bound in tsrl_cmp_PKIStatus_to_string needs a
// matching text here, or the lookup would run past the end.
constexpr const char* kStatusTexts[] = {
    "PKIStatus: accepted",
    "PKIStatus: granted with modifications",
    "PKIStatus: rejection",
    "PKIStatus: waiting",
    "PKIStatus: revocation warning - a revocation of the cert is imminent",
    "PKIStatus: revocation notification - a revocation of the cert has occurred",
    "PKIStatus: key update warning - update already done for the cert",
};

// The index is the bit number in the failure info: bit 2 is "badRequest". The size is fixed by the
// highest bit, so a name left out at the end would become a null pointer handed to "%s".
constexpr const char* kFailureNames[TSRL_CMP_PKIFAILUREINFO_MAX + 1] = {
    "badAlg",
    "badMessageCheck",
    "badRequest",
    "badTime",
    "badCertId",
    "badDataFormat",
    "wrongAuthority",
    "incorrectData",
    "missingTimeStamp",
    "badPOP",
    "certRevoked",
    "certConfirmed",
    "wrongIntegrity",
    "badRecipientNonce",
    "timeNotAvailable",
    "unacceptedPolicy",
    "unacceptedExtension",
    "addInfoNotAvailable",
    "badSenderNonce",
    "badCertTemplate",
    "signerNotTrusted",
    "transactionIdInUse",
    "unsupportedVersion",
    "notAuthorized",
    "systemUnavail",
    "systemFailure",
    "duplicateCertReq",
};

// The failure-info code of a bit string: bit i of the code mirrors bit i (0..26).
int failure_code(const ASN1_BIT_STRING* fail_info) {
  // Bits 0 and 2 set give 1 | 4 = 5. Bits above 26 are ignored, so the result is never negative
  // and cannot be mistaken for the -1 that other functions here use for "unknown".
  int code = 0;
  if (fail_info == nullptr) return 0;
  for (int i = 0; i <= TSRL_CMP_PKIFAILUREINFO_MAX; ++i)
    if (ASN1_BIT_STRING_get_bit(fail_info, i)) code |= 1 << i;
  return code;
}

// Bounded writing into what is left of a buffer; false as soon as a piece does not fit.
class Writer {
 public:
  Writer(char* buf, size_t size) : p_(buf), left_(size) {}
  bool put(const char* format, ...) TESSREL_PRINTF_FORMAT(2, 3) {
    va_list args;
    va_start(args, format);
    const int n = BIO_vsnprintf(p_, left_, format, args);
    va_end(args);
    // The terminating null needs a byte too, so a length equal to left_ is already too long: with
    // 10 bytes left, 9 characters pass and 10 do not. A size of zero refuses everything, even an
    // empty piece.
    if (n < 0 || static_cast<size_t>(n) >= left_) return false;
    p_ += n;
    left_ -= static_cast<size_t>(n);
    return true;
  }

 private:
  char* p_;
  size_t left_;
};

}  // namespace

int tsrl_cmp_pkisi_get_status(const TSRL_CMP_PKISI* si) {
  if (si == nullptr || si->status == nullptr) return -1;
  const int status = tsrl_cmp_asn1_get_int(si->status);
  // The helper's -2 is folded into the -1 of a missing status, so a caller sees one value for
  // both. Other numbers pass through without a range check.
  return status == -2 ? -1 : status;
}

TESSREL_STACK* tsrl_cmp_pkisi_get0_statusString(const TSRL_CMP_PKISI* si) {
  return si != nullptr ? si->statusString : nullptr;
}

int tsrl_cmp_pkisi_get_pkifailureinfo(const TSRL_CMP_PKISI* si) {
  if (si == nullptr) return -1;
  // A missing failInfo is 0 here, the same as one with no bits set; -1 is kept for a missing si.
  return si->failInfo != nullptr ? failure_code(si->failInfo) : 0;
}

int tsrl_cmp_pkisi_check_pkifailureinfo(const TSRL_CMP_PKISI* si, int bit) {
  if (si == nullptr || si->failInfo == nullptr) return -1;
  if (bit < 0 || bit > TSRL_CMP_PKIFAILUREINFO_MAX)
    return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_INVALID_ARGS);
  return ASN1_BIT_STRING_get_bit(si->failInfo, bit);
}

const char* tsrl_cmp_PKIStatus_to_string(int status) {
  // This check guards the array index below. A status of 7, for example, yields null and an error
  // carrying "invalid=7".
  if (status < TSRL_CMP_PKISTATUS_accepted || status > TSRL_CMP_PKISTATUS_keyUpdateWarning)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_ERROR_PARSING_PKISTATUS,
                          "PKIStatus: invalid=%d", status);
  return kStatusTexts[status];
}

// Status 2, fail_info 4 and one string "no" give: PKIStatus: rejection; PKIFailureInfo:
// badRequest; StatusString: "no". On null the buffer may already hold the pieces that did fit, so
// its content must not be used.
char* tsrl::cmp::snprint_PKIStatusInfo_parts(int status, int fail_info,
                                             const TESSREL_STACK* status_strings, char* buf,
                                             size_t bufsize) {
  if (buf == nullptr || status < 0) return nullptr;
  const char* text = tsrl_cmp_PKIStatus_to_string(status);
  if (text == nullptr) return nullptr;
  Writer out(buf, bufsize);
  if (!out.put("%s", text)) return nullptr;
  const bool ok_status =
      status == TSRL_CMP_PKISTATUS_accepted || status == TSRL_CMP_PKISTATUS_grantedWithMods;
  // -1 has to be excluded as well as 0: it has every bit set and would print all 27 names.
  if (fail_info != 0 && fail_info != -1) {
    if (!out.put("; PKIFailureInfo: ")) return nullptr;
    bool named = false;
    for (int i = 0; i <= TSRL_CMP_PKIFAILUREINFO_MAX; ++i) {
      if ((fail_info & (1 << i)) == 0) continue;
      if (!out.put("%s%s", named ? ", " : "", kFailureNames[i])) return nullptr;
      named = true;
    }
    if (!named && !ok_status && !out.put("; <no failure info>")) return nullptr;
  } else if (!ok_status && !out.put("; <no failure info>")) {
    return nullptr;
  }
  const int n = TESSREL_sk_num(status_strings);
  if (n > 0) {
    if (!out.put("; StatusString%s: ", n > 1 ? "s" : "")) return nullptr;
    for (int i = 0; i < n; ++i) {
      const auto* s = static_cast<const ASN1_UTF8STRING*>(TESSREL_sk_value(status_strings, i));
      // The precision bounds the read by the string's own length, since ASN.1 string data need not
      // end in a null byte.
      if (!out.put("\"%.*s\"%s", ASN1_STRING_length(s),
                   reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), i < n - 1 ? ", " : ""))
        return nullptr;
    }
  }
  return buf;
}

int tsrl_cmp_sk_ASN1_UTF8STRING_push_str(TESSREL_STACK* sk, const char* text, int len) {
  if (sk == nullptr || text == nullptr) return 0;
  ASN1_UTF8STRING* utf8 = ASN1_UTF8STRING_new();
  // A successful push hands utf8 to the list. If any of the three steps fails, it still belongs to
  // this function and is freed here, leaving the list as it was.
  if (utf8 == nullptr || !ASN1_STRING_set(utf8, text, len) || TESSREL_sk_push(sk, utf8) <= 0) {
    ASN1_UTF8STRING_free(utf8);
    return 0;
  }
  return 1;
}

int tsrl_cmp_X509_STORE_add1_certs(X509_STORE* store, const TESSREL_STACK* certs,
                                   int only_self_signed) {
  if (store == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    auto* cert = static_cast<X509*>(TESSREL_sk_value(certs, i));
    // Anything but a clear 1 skips the certificate, an error result included; skipping does not
    // make the call fail.
    if (only_self_signed && X509_self_signed(cert, 0) != 1) continue;
    // A failure stops at once, but the certificates added before it stay in the store.
    if (!X509_STORE_add_cert(store, cert)) return 0;
  }
  return 1;
}

extern "C" {

TSRL_CMP_PKISI* TSRL_CMP_STATUSINFO_new(int status, int fail_info, const char* text) {
  TSRL_CMP_PKISI* si = TSRL_CMP_PKISI_new();
  if (si == nullptr) return nullptr;
  // The status strings and the bit string hang on si as soon as they exist, so freeing si releases
  // a half-built object at any point.
  auto fail = [si] {
    TSRL_CMP_PKISI_free(si);
    return nullptr;
  };
  if (!ASN1_INTEGER_set(si->status, status)) return fail();
  if (text != nullptr) {
    if ((si->statusString = TESSREL_sk_new_null()) == nullptr ||
        !tsrl_cmp_sk_ASN1_UTF8STRING_push_str(si->statusString, text, -1))
      return fail();
  }
  // The reverse of failure_code: fail_info 5 sets bits 0 and 2, and bits above 26 are dropped.
  for (int i = 0; i <= TSRL_CMP_PKIFAILUREINFO_MAX; ++i) {
    if ((fail_info & (1 << i)) == 0) continue;
    // The bit string is made at the first set bit, so a fail_info of 0 leaves the optional field
    // out.
    if (si->failInfo == nullptr && (si->failInfo = ASN1_BIT_STRING_new()) == nullptr) return fail();
    if (!ASN1_BIT_STRING_set_bit(si->failInfo, i, 1)) return fail();
  }
  return si;
}

char* TSRL_CMP_snprint_PKIStatusInfo(const TSRL_CMP_PKISI* statusInfo, char* buf, size_t bufsize) {
  if (statusInfo == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // An unreadable status reads as -1 without an error of its own.
  ERR_set_mark();
  const long status = ASN1_INTEGER_get(statusInfo->status);
  ERR_pop_to_mark();
  const int fail_info = failure_code(statusInfo->failInfo);
  // Clamping comes before the cast because a 64-bit long could wrap: 4294967296 would turn into 0
  // and read as "accepted". Clamped to INT32_MAX it is rejected as an invalid status instead, and
  // a negative one makes the call return null.
  const int value = status < 0 ? -1 : status > INT32_MAX ? INT32_MAX : static_cast<int>(status);
  return tsrl::cmp::snprint_PKIStatusInfo_parts(value, fail_info, statusInfo->statusString, buf,
                                                bufsize);
}

char* TSRL_CMP_CTX_snprint_PKIStatus(const TSRL_CMP_CTX* ctx, char* buf, size_t bufsize) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // The context holds the failure info as a code already, so no bit string is converted; a
  // negative stored status yields null.
  return tsrl::cmp::snprint_PKIStatusInfo_parts(ctx->status, ctx->failInfoCode, ctx->statusString,
                                                buf, bufsize);
}

}  // extern "C"
