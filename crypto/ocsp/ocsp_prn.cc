// The texts of the response status, certificate status and revocation reason codes, and the
// text forms of requests and responses.
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Turns OCSP codes into words and writes decoded messages to a BIO as indented text. The two
// public print functions reject a null message and then walk it from the outside in: a request
// goes straight to its printer, while a response first shows its status and type and has its inner
// bytes decoded before the details are written. Both paths share the helpers for certificate ids
// and certificates. Text goes out as it is made, so a failure part way leaves the earlier lines in
// the BIO.
struct CodeText {
  long code;
  const char* text;
};

constexpr CodeText kResponseStatus[] = {
    {OCSP_RESPONSE_STATUS_SUCCESSFUL, "successful"},
    {OCSP_RESPONSE_STATUS_MALFORMEDREQUEST, "malformedrequest"},
    {OCSP_RESPONSE_STATUS_INTERNALERROR, "internalerror"},
    {OCSP_RESPONSE_STATUS_TRYLATER, "trylater"},
    {OCSP_RESPONSE_STATUS_SIGREQUIRED, "sigrequired"},
    {OCSP_RESPONSE_STATUS_UNAUTHORIZED, "unauthorized"},
};

constexpr CodeText kCertStatus[] = {
    {V_OCSP_CERTSTATUS_GOOD, "good"},
    {V_OCSP_CERTSTATUS_REVOKED, "revoked"},
    {V_OCSP_CERTSTATUS_UNKNOWN, "unknown"},
};

constexpr CodeText kCrlReason[] = {
    {OCSP_REVOKED_STATUS_UNSPECIFIED, "unspecified"},
    {OCSP_REVOKED_STATUS_KEYCOMPROMISE, "keyCompromise"},
    {OCSP_REVOKED_STATUS_CACOMPROMISE, "cACompromise"},
    {OCSP_REVOKED_STATUS_AFFILIATIONCHANGED, "affiliationChanged"},
    {OCSP_REVOKED_STATUS_SUPERSEDED, "superseded"},
    {OCSP_REVOKED_STATUS_CESSATIONOFOPERATION, "cessationOfOperation"},
    {OCSP_REVOKED_STATUS_CERTIFICATEHOLD, "certificateHold"},
    {OCSP_REVOKED_STATUS_REMOVEFROMCRL, "removeFromCRL"},
    {OCSP_REVOKED_STATUS_PRIVILEGEWITHDRAWN, "privilegeWithdrawn"},
    {OCSP_REVOKED_STATUS_AACOMPROMISE, "aACompromise"},
};

// The rows are searched by value, since the codes have gaps: RFC 6960 leaves response status 4
// unused, so it matches no row and yields the fallback text. The result is a string constant that
// the caller must not free.
template <size_t N>
const char* text_of(const CodeText (&table)[N], long code) {
  for (const auto& row : table)
    if (row.code == code) return row.text;
  return "(UNKNOWN)";
}

// The one-line form of a responder's name.
constexpr unsigned long kNameOneLine = 0x82031F;

// A certificate id; the results of these writes are not examined.
void print_cert_id(BIO* bp, const OCSP_CERTID* a, int indent) {
  // An empty string padded to the width indent makes the margin: a caller passing 8 gets this
  // heading after 8 spaces and the fields below it after 10.
  BIO_printf(bp, "%*sCertificate ID:\n", indent, "");
  indent += 2;
  BIO_printf(bp, "%*sHash Algorithm: ", indent, "");
  i2a_ASN1_OBJECT(bp, a->hashAlgorithm.algorithm);
  BIO_printf(bp, "\n%*sIssuer Name Hash: ", indent, "");
  i2a_ASN1_STRING(bp, &a->issuerNameHash, 0);
  BIO_printf(bp, "\n%*sIssuer Key Hash: ", indent, "");
  i2a_ASN1_STRING(bp, &a->issuerKeyHash, 0);
  BIO_printf(bp, "\n%*sSerial Number: ", indent, "");
  i2a_ASN1_INTEGER(bp, &a->serialNumber);
  BIO_printf(bp, "\n");
}

// The certificates a message carries, as text and as PEM; results not examined.
void print_certs(BIO* bp, const TESSREL_STACK* certs) {
  // A message without certificates may have a null list; its count is -1, so the loop does not
  // run.
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    X509* x = static_cast<X509*>(TESSREL_sk_value(certs, i));
    X509_print(bp, x);
    PEM_write_bio_X509(bp, x);
  }
}

// A missing version item means the default, 0. The callers print the number plus one beside the
// raw value, so an absent version appears as 1 (0x0).
long version_of(const ASN1_INTEGER* v) { return v != nullptr ? ASN1_INTEGER_get(v) : 0; }

bool print_request(BIO* bp, OCSP_REQUEST* o, unsigned long flags) {
  const OCSP_REQINFO& inf = o->tbsRequest;
  const long l = version_of(inf.version);
  // BIO_write is given the length by hand, so the 19 here and the 21s below must change together
  // with their texts.
  if (BIO_write(bp, "OCSP Request Data:\n", 19) <= 0 ||
      BIO_printf(bp, "    Version: %lu (0x%lx)", l + 1, l) <= 0)
    return false;
  // The name is optional. Its text starts with a newline because the version line above was left
  // open.
  if (inf.requestorName != nullptr && (BIO_write(bp, "\n    Requestor Name: ", 21) <= 0 ||
                                       GENERAL_NAME_print(bp, inf.requestorName) <= 0))
    return false;
  if (BIO_write(bp, "\n    Requestor List:\n", 21) <= 0) return false;
  for (int i = 0; i < TESSREL_sk_num(inf.requestList); ++i) {
    const auto* one = static_cast<const OCSP_ONEREQ*>(TESSREL_sk_value(inf.requestList, i));
    print_cert_id(bp, one->reqCert, 8);
    // The flags go to the extension printer alone; they change nothing else in the output.
    if (!X509V3_extensions_print(bp, "Request Single Extensions", one->singleRequestExtensions,
                                 flags, 8))
      return false;
  }
  if (!X509V3_extensions_print(bp, "Request Extensions", inf.requestExtensions, flags, 4))
    return false;
  // A request need not be signed; without a signature the text ends after the extensions.
  if (const OCSP_SIGNATURE* sig = o->optionalSignature; sig != nullptr) {
    X509_signature_print(bp, &sig->signatureAlgorithm, sig->signature);
    print_certs(bp, sig->certs);
  }
  return true;
}

// From the status on, each label starts with the newline that closes the line before it, so an
// optional line can be left out without leaving a gap. The write after the last date closes that
// line.
bool print_single(BIO* bp, const OCSP_SINGLERESP* single, unsigned long flags) {
  print_cert_id(bp, single->certId, 4);
  const OCSP_CERTSTATUS* cst = single->certStatus;
  if (BIO_printf(bp, "    Cert Status: %s", OCSP_cert_status_str(cst->type)) <= 0) return false;
  // Only in this state is value.revoked the live union member; for the other two the pointer leads
  // to an ASN1_NULL, not to this record.
  if (cst->type == V_OCSP_CERTSTATUS_REVOKED) {
    const OCSP_REVOKEDINFO* rev = cst->value.revoked;
    if (BIO_printf(bp, "\n    Revocation Time: ") <= 0 ||
        !ASN1_GENERALIZEDTIME_print(bp, rev->revocationTime))
      return false;
    // No reason at all is different from the reason "unspecified": the first prints no line, the
    // second prints one.
    if (rev->revocationReason != nullptr) {
      const long reason = ASN1_ENUMERATED_get(rev->revocationReason);
      if (BIO_printf(bp, "\n    Revocation Reason: %s (0x%lx)", OCSP_crl_reason_str(reason),
                     reason) <= 0)
        return false;
    }
  }
  if (BIO_printf(bp, "\n    This Update: ") <= 0 ||
      !ASN1_GENERALIZEDTIME_print(bp, single->thisUpdate))
    return false;
  if (single->nextUpdate != nullptr && (BIO_printf(bp, "\n    Next Update: ") <= 0 ||
                                        !ASN1_GENERALIZEDTIME_print(bp, single->nextUpdate)))
    return false;
  return BIO_write(bp, "\n", 1) > 0 &&
         X509V3_extensions_print(bp, "Response Single Extensions", single->singleExtensions, flags,
                                 8) &&
         BIO_write(bp, "\n", 1) > 0;
}

bool print_basic(BIO* bp, const OCSP_BASICRESP* br, unsigned long flags) {
  const OCSP_RESPDATA& rd = br->tbsResponseData;
  const long l = version_of(rd.version);
  if (BIO_printf(bp, "\n    Version: %lu (0x%lx)\n", l + 1, l) <= 0 ||
      BIO_printf(bp, "    Responder Id: ") <= 0)
    return false;
  const OCSP_RESPID& rid = rd.responderId;
  // The type decides which union member may be read; a type that is neither leaves nothing after
  // the label.
  if (rid.type == V_OCSP_RESPID_NAME) {
    // Only a negative result is a failure here, so a result of zero does not stop the printing.
    if (X509_NAME_print_ex(bp, rid.value.byName, 0, kNameOneLine) < 0) return false;
  } else if (rid.type == V_OCSP_RESPID_KEY) {
    if (i2a_ASN1_STRING(bp, rid.value.byKey, 0) <= 0) return false;
  }
  if (BIO_printf(bp, "\n    Produced At: ") <= 0 ||
      !ASN1_GENERALIZEDTIME_print(bp, rd.producedAt) || BIO_printf(bp, "\n    Responses:\n") <= 0)
    return false;
  for (int i = 0; i < TESSREL_sk_num(rd.responses); ++i) {
    const auto* single = static_cast<const OCSP_SINGLERESP*>(TESSREL_sk_value(rd.responses, i));
    if (single != nullptr && !print_single(bp, single, flags)) return false;
  }
  if (!X509V3_extensions_print(bp, "Response Extensions", rd.responseExtensions, flags, 4) ||
      X509_signature_print(bp, &br->signatureAlgorithm, br->signature) <= 0)
    return false;
  print_certs(bp, br->certs);
  return true;
}

}  // namespace

extern "C" {

int OCSP_REQUEST_print(BIO* bp, OCSP_REQUEST* o, unsigned long flags) {
  if (o == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  return print_request(bp, o, flags) ? 1 : 0;
}

// Returns 1 also for a message that has only a status or carries another response type, since all
// that can be shown was written. A null message, a failed write or an undecodable basic response
// gives 0.
int OCSP_RESPONSE_print(BIO* bp, OCSP_RESPONSE* o, unsigned long flags) {
  if (o == nullptr) return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  const long status = ASN1_ENUMERATED_get(o->responseStatus);
  if (BIO_puts(bp, "OCSP Response Data:\n") <= 0 ||
      BIO_printf(bp, "    OCSP Response Status: %s (0x%lx)\n", OCSP_response_status_str(status),
                 status) <= 0)
    return 0;
  const OCSP_RESPBYTES* rb = o->responseBytes;
  // An error status such as trylater comes without response bytes, so the status line is the whole
  // text.
  if (rb == nullptr) return 1;
  if (BIO_puts(bp, "    Response Type: ") <= 0 || i2a_ASN1_OBJECT(bp, rb->responseType) <= 0)
    return 0;
  if (OBJ_obj2nid(rb->responseType) != NID_basicOCSPResponse)
    return BIO_puts(bp, " (unknown response type)\n") > 0 ? 1 : 0;
  // The call hands over a separately decoded record, which is freed here on both ways out.
  std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> br(OCSP_response_get1_basic(o),
                                                                     OCSP_BASICRESP_free);
  if (br == nullptr) return 0;
  return print_basic(bp, br.get(), flags) ? 1 : 0;
}

// These three accept any code and never return null, so the printers can hand the result straight
// to %s.
const char* OCSP_response_status_str(long s) { return text_of(kResponseStatus, s); }
const char* OCSP_cert_status_str(long s) { return text_of(kCertStatus, s); }
const char* OCSP_crl_reason_str(long s) { return text_of(kCrlReason, s); }

}  // extern "C"
