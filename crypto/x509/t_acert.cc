// The text form of an attribute certificate: version, serial, holder, issuer, validity,
// attributes, extensions and signature, each of which a print flag can leave out.
#include "crypto/x509/x509_acert_local.h"
#include "internal/err_raise.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Prints an attribute certificate to a BIO section by section, in a fixed order, and stops at the
// first section that fails. Each helper reports a Step, which the printing entry point turns into
// its 1 or 0: kBufFail also raises a buffer error there, while kFail, used for the signature,
// returns 0 without adding one. Text written before a failure stays in the stream, so a result of
// 0 can come with partial output.
enum class Step { kOk, kBufFail, kFail };

bool is_text(int type) {
  return type == V_ASN1_PRINTABLESTRING || type == V_ASN1_T61STRING ||
         type == V_ASN1_NUMERICSTRING || type == V_ASN1_UTF8STRING || type == V_ASN1_IA5STRING;
}

// The object name padded so that 37 characters precede the colon, then each value.
Step print_attribute(BIO* bp, X509_ATTRIBUTE* a) {
  if (BIO_printf(bp, "%12s", "") <= 0) return Step::kBufFail;
  const int n = i2a_ASN1_OBJECT(bp, X509_ATTRIBUTE_get0_object(a));
  if (n <= 0) return Step::kBufFail;
  const int count = X509_ATTRIBUTE_count(a);
  // An attribute without values ends the whole print, after its name has already been written.
  if (count == 0) {
    ERR_raise(ERR_LIB_X509, X509_R_INVALID_ATTRIBUTES);
    return Step::kBufFail;
  }
  // A 10-character name gets 15 spaces: 12 + 10 + 15 = 37. From 25 characters on the padding must
  // be skipped: a width of 0 writes nothing, which the check would take for a failure, and a
  // negative width would still pad.
  if (n <= 24 && BIO_printf(bp, "%*s", 25 - n, "") <= 0) return Step::kBufFail;
  if (BIO_puts(bp, ":") <= 0) return Step::kBufFail;
  for (int i = 0; i < count; ++i) {
    const ASN1_TYPE* at = X509_ATTRIBUTE_get0_type(a, i);
    // Only the first value follows the colon directly; later ones start on lines of their own. A
    // type that is neither text nor a sequence gets a line with its number and does not fail the
    // print.
    if (is_text(at->type)) {
      const ASN1_STRING* s = at->value.asn1_string;
      if (BIO_write(bp, s->data, s->length) != s->length || BIO_puts(bp, "\n") <= 0)
        return Step::kBufFail;
    } else if (at->type == V_ASN1_SEQUENCE) {
      if (BIO_puts(bp, "\n") <= 0) return Step::kBufFail;
      // The dump's result is dropped, so a sequence that does not parse does not stop the
      // remaining values.
      const ASN1_STRING* s = at->value.sequence;
      (void)ASN1_parse_dump(bp, s->data, s->length, i, 1);
    } else if (BIO_printf(bp, "unable to print attribute of type 0x%X\n", at->type) <= 0) {
      return Step::kBufFail;
    }
  }
  return Step::kOk;
}

Step print_holder(BIO* bp, const X509_holder_st& holder, char sep, unsigned long nmflags) {
  if (BIO_printf(bp, "%8sHolder:\n", "") <= 0) return Step::kBufFail;
  for (int i = 0; i < TESSREL_sk_num(holder.entityName); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(holder.entityName, i));
    if (BIO_printf(bp, "%12sName:%c", "", sep) <= 0 || GENERAL_NAME_print(bp, gen) <= 0 ||
        BIO_puts(bp, "\n") <= 0)
      return Step::kBufFail;
  }
  const TSRL_ISSUER_SERIAL* base = holder.baseCertificateID;
  const X509_NAME* issuer = base != nullptr ? TSRL_ISSUER_SERIAL_get0_issuer(base) : nullptr;
  // Without an issuer name the serial and the issuer UID are left out as well, and the holder ends
  // after its entity names.
  if (issuer == nullptr) return Step::kOk;
  if (BIO_printf(bp, "%12sIssuer:%c", "", sep) <= 0 ||
      X509_NAME_print_ex(bp, issuer, 0, nmflags) <= 0 || BIO_puts(bp, "\n") <= 0 ||
      BIO_printf(bp, "%12sSerial: ", "") <= 0 || i2a_ASN1_INTEGER(bp, &base->serial) <= 0)
    return Step::kBufFail;
  if (base->issuerUID != nullptr && (BIO_printf(bp, "%12sIssuer UID: ", "") <= 0 ||
                                     X509_signature_dump(bp, base->issuerUID, 24) <= 0))
    return Step::kBufFail;
  return BIO_puts(bp, "\n") > 0 ? Step::kOk : Step::kBufFail;
}

Step print_extensions(BIO* bp, const TESSREL_STACK* exts, unsigned long cflag) {
  // An absent or empty list prints no heading and counts as success.
  if (TESSREL_sk_num(exts) <= 0) return Step::kOk;
  if (BIO_printf(bp, "%8sExtensions:\n", "") <= 0) return Step::kBufFail;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (BIO_printf(bp, "%12s", "") <= 0 || i2a_ASN1_OBJECT(bp, ext->object) <= 0 ||
        BIO_printf(bp, ": %s\n", ext->critical ? "critical" : "") <= 0)
      return Step::kBufFail;
    // When the extension printer returns 0, the raw value is printed instead, indented by 16. Only
    // a failure of that fallback ends the print.
    if (!X509V3_EXT_print(bp, ext, cflag, 20) &&
        (BIO_printf(bp, "%16s", "") <= 0 || ASN1_STRING_print(bp, &ext->value) <= 0))
      return Step::kBufFail;
    if (BIO_puts(bp, "\n") <= 0) return Step::kBufFail;
  }
  return Step::kOk;
}

Step print_acert(BIO* bp, X509_ACERT* x, unsigned long nmflags, unsigned long cflag) {
  const X509_ACERT_INFO* ai = x->acinfo;
  // Multiline names start on a line below their label; in the other formats a space keeps the name
  // on the label's line.
  const char sep = (nmflags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE ? '\n' : ' ';
  if ((cflag & X509_FLAG_NO_HEADER) == 0 &&
      (BIO_printf(bp, "Attribute Certificate:\n") <= 0 || BIO_printf(bp, "%4sData:\n", "") <= 0))
    return Step::kBufFail;
  if ((cflag & X509_FLAG_NO_VERSION) == 0) {
    const long v = X509_ACERT_get_version(x);
    // The known version prints as "2 (0x1)", the version number followed by its encoded value,
    // which is one lower. Any other value is shown as unknown and the print goes on.
    const int r = v == X509_ACERT_VERSION_2
                      ? BIO_printf(bp, "%8sVersion: %ld (0x%lx)\n", "", 2L, 1UL)
                      : BIO_printf(bp, "%8sVersion: Unknown (%ld)\n", "", v);
    if (r <= 0) return Step::kBufFail;
  }
  if ((cflag & X509_FLAG_NO_SERIAL) == 0 &&
      (BIO_printf(bp, "%8sSerial Number: ", "") <= 0 ||
       i2a_ASN1_INTEGER(bp, &ai->serialNumber) <= 0 || BIO_puts(bp, "\n") <= 0))
    return Step::kBufFail;
  // The holder takes the place that the subject has in a public key certificate, so the subject
  // flag controls it.
  if ((cflag & X509_FLAG_NO_SUBJECT) == 0) {
    const Step s = print_holder(bp, ai->holder, sep, nmflags);
    if (s != Step::kOk) return s;
  }
  if ((cflag & X509_FLAG_NO_ISSUER) == 0) {
    if (BIO_printf(bp, "%8sIssuer:%c", "", sep) <= 0) return Step::kBufFail;
    const X509_NAME* issuer = X509_ACERT_get0_issuerName(x);
    // An issuer form that yields no name prints a fixed text in its place, and the remaining
    // sections still follow.
    if (issuer != nullptr) {
      // Only a negative result is a failure here, so a name that prints as nothing is accepted.
      if (X509_NAME_print_ex(bp, issuer, 0, nmflags) < 0) return Step::kBufFail;
    } else if (BIO_printf(bp, "Unsupported Issuer Type") <= 0) {
      return Step::kBufFail;
    }
    if (BIO_puts(bp, "\n") <= 0) return Step::kBufFail;
  }
  if ((cflag & X509_FLAG_NO_VALIDITY) == 0 &&
      (BIO_printf(bp, "%8sValidity\n", "") <= 0 || BIO_printf(bp, "%12sNot Before: ", "") <= 0 ||
       ASN1_GENERALIZEDTIME_print(bp, X509_ACERT_get0_notBefore(x)) <= 0 ||
       BIO_printf(bp, "\n%12sNot After : ", "") <= 0 ||
       ASN1_GENERALIZEDTIME_print(bp, X509_ACERT_get0_notAfter(x)) <= 0 || BIO_puts(bp, "\n") <= 0))
    return Step::kBufFail;
  if ((cflag & X509_FLAG_NO_ATTRIBUTES) == 0) {
    if (BIO_printf(bp, "%8sAttributes:\n", "") <= 0) return Step::kBufFail;
    const int count = X509_ACERT_get_attr_count(x);
    // The loop below does not run for a count of 0 or less, so "(none)" is then the only line
    // under the heading.
    if (count <= 0 && BIO_printf(bp, "%12s(none)\n", "") <= 0) return Step::kBufFail;
    for (int i = 0; i < count; ++i) {
      const Step s = print_attribute(bp, X509_ACERT_get_attr(x, i));
      if (s != Step::kOk) return s;
    }
  }
  if ((cflag & X509_FLAG_NO_EXTENSIONS) == 0) {
    const Step s = print_extensions(bp, ai->extensions, cflag);
    if (s != Step::kOk) return s;
  }
  // A failed signature print reports nothing more of its own.
  if ((cflag & X509_FLAG_NO_SIGDUMP) == 0 &&
      X509_signature_print(bp, &x->sig_alg, &x->signature) <= 0)
    return Step::kFail;
  return Step::kOk;
}

}  // namespace

extern "C" int X509_ACERT_print_ex(BIO* bp, X509_ACERT* x, unsigned long nmflags,
                                   unsigned long cflag) {
  // A null certificate is refused before anything is written.
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  switch (print_acert(bp, x, nmflags, cflag)) {
    case Step::kOk:
      return 1;
    case Step::kFail:
      return 0;
    // The buffer error is raised on top of what a helper has already queued, such as the one for
    // an attribute without values.
    case Step::kBufFail:
    default:
      return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BUF_LIB);
  }
}

// With both flag words 0 no section is left out, and names follow their labels on the same line.
extern "C" int X509_ACERT_print(BIO* bp, X509_ACERT* x) { return X509_ACERT_print_ex(bp, x, 0, 0); }
