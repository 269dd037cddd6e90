// The text form of a certification request: version, subject, key, the attributes other than
// the extension request, the requested extensions and the signature.
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Writes a certification request to a BIO as indented text, in a fixed order of sections that the
// print flags can leave out. Both entry points end in print_request, which calls the helpers in
// turn and stops at the first failure, so text already written stays in the BIO. The helpers
// report a Step or a bool, and X509_REQ_print_ex turns the outcome into a raised error and the 1
// or 0 result. The extension request is stored among the attributes but skipped in their list and
// shown under its own title.
void ext_free(void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); }

bool is_text(int type) {
  return type == V_ASN1_PRINTABLESTRING || type == V_ASN1_T61STRING ||
         type == V_ASN1_NUMERICSTRING || type == V_ASN1_UTF8STRING || type == V_ASN1_IA5STRING;
}

// Keeps a failed write apart from an attribute without values, since X509_REQ_print_ex raises a
// different reason for each.
enum class Step { kOk, kBufFail, kInvalidAttr };

// One attribute: its name padded to 25 characters, then each value after a colon; further
// values start a line of their own.
Step print_attribute(BIO* bp, X509_ATTRIBUTE* a) {
  if (BIO_printf(bp, "%12s", "") <= 0) return Step::kBufFail;
  const int n = i2a_ASN1_OBJECT(bp, X509_ATTRIBUTE_get0_object(a));
  int count = X509_ATTRIBUTE_count(a);
  // An attribute is a set of at least one value, so a written name with no value is malformed and
  // ends the printing.
  if (n > 0 && count == 0) return Step::kInvalidAttr;
  // A name that could not be written is taken to have one value of type 0.
  const bool unnamed = n <= 0;
  if (unnamed) count = 1;
  // j is the width of the name: challengePassword has 17 characters and is followed by 8 spaces,
  // which puts the colon 25 columns after the indent.
  int j = n > 0 ? n : 0;
  for (int i = 0; i < count; ++i) {
    const ASN1_TYPE* at = unnamed ? nullptr : X509_ATTRIBUTE_get0_type(a, i);
    const int type = at != nullptr ? at->type : 0;
    if (25 - j > 0) {
      if (BIO_printf(bp, "%*s", 25 - j, "") <= 0) return Step::kBufFail;
      // The name is used up, so a further value, on its own line, is padded by the full 25
      // columns.
      j = 0;
    } else {
      // A name of 30 characters needs no padding and leaves j at -5; the second value then gets 25
      // + 5 = 30 columns.
      j = 25 - j;
    }
    if (BIO_puts(bp, ":") <= 0) return Step::kBufFail;
    // Text types are written as they are. Other types, and a missing value, get a fixed message
    // and do not count as a failure.
    if (is_text(type)) {
      const ASN1_STRING* s = at->value.asn1_string;
      if (BIO_write(bp, s->data, s->length) != s->length || BIO_puts(bp, "\n") <= 0)
        return Step::kBufFail;
    } else if (BIO_puts(bp, "unable to print attribute\n") <= 0) {
      return Step::kBufFail;
    }
  }
  return Step::kOk;
}

Step print_attributes(BIO* bp, X509_REQ* x) {
  if (BIO_printf(bp, "%8sAttributes:\n", "") <= 0) return Step::kBufFail;
  const int count = X509_REQ_get_attr_count(x);
  if (count <= 0) return BIO_printf(bp, "%12s(none)\n", "") > 0 ? Step::kOk : Step::kBufFail;
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* a = X509_REQ_get_attr(x, i);
    // The extension request is left to print_requested_extensions. If it is the sole attribute,
    // the heading stands with nothing below it, since "(none)" depends on the unfiltered count.
    if (X509_REQ_extension_nid(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)))) continue;
    const Step s = print_attribute(bp, a);
    if (s != Step::kOk) return s;
  }
  return Step::kOk;
}

bool print_requested_extensions(BIO* bp, X509_REQ* x, unsigned long cflag) {
  // The list is owned here and freed at the end. A failed write gets there too, because the loop
  // stops through ok instead of returning.
  TESSREL_STACK* exts = X509_REQ_get_extensions(x);
  if (exts == nullptr) return true;
  bool ok = BIO_printf(bp, "%12sRequested Extensions:\n", "") > 0;
  for (int i = 0; ok && i < TESSREL_sk_num(exts); ++i) {
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    ok = BIO_printf(bp, "%16s", "") > 0 && i2a_ASN1_OBJECT(bp, ext->object) > 0 &&
         BIO_printf(bp, ": %s\n", ext->critical ? "critical" : "") > 0;
    // A value that the extension printer cannot show falls back to its raw characters, at the same
    // 20 columns.
    if (ok && !X509V3_EXT_print(bp, ext, cflag, 20))
      ok = BIO_printf(bp, "%20s", "") > 0 && ASN1_STRING_print(bp, &ext->value) > 0;
    ok = ok && BIO_puts(bp, "\n") > 0;
  }
  TESSREL_sk_pop_free(exts, ext_free);
  return ok;
}

Step print_request(BIO* bp, X509_REQ* x, unsigned long nmflags, unsigned long cflag) {
  const bool multiline = (nmflags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE;
  if ((cflag & X509_FLAG_NO_HEADER) == 0 &&
      (BIO_write(bp, "Certificate Request:\n", 21) <= 0 || BIO_write(bp, "    Data:\n", 10) <= 0))
    return Step::kBufFail;
  if ((cflag & X509_FLAG_NO_VERSION) == 0) {
    const long v = X509_REQ_get_version(x);
    // The stored version is zero-based, so an encoded 0 prints as "1 (0x0)".
    const int r = v == X509_REQ_VERSION_1 ? BIO_printf(bp, "%8sVersion: %ld (0x%lx)\n", "", 1L, 0UL)
                                          : BIO_printf(bp, "%8sVersion: Unknown (%ld)\n", "", v);
    if (r <= 0) return Step::kBufFail;
  }
  if ((cflag & X509_FLAG_NO_SUBJECT) == 0) {
    if (BIO_printf(bp, "        Subject:%c", multiline ? '\n' : ' ') <= 0) return Step::kBufFail;
    const int r = X509_NAME_print_ex(bp, X509_REQ_get_subject_name(x), multiline ? 12 : 0, nmflags);
    // The traditional form returns 1 for success. The other forms return a count, which may be 0,
    // so only a negative result is a failure there.
    if ((nmflags == XN_FLAG_COMPAT ? r < 1 : r < 0) || BIO_write(bp, "\n", 1) <= 0)
      return Step::kBufFail;
  }
  if ((cflag & X509_FLAG_NO_PUBKEY) == 0) {
    if (BIO_write(bp, "        Subject Public Key Info:\n", 33) <= 0 ||
        BIO_printf(bp, "%12sPublic Key Algorithm: ", "") <= 0 ||
        i2a_ASN1_OBJECT(bp, x->req_info.pubkey->algor->algorithm) <= 0 || BIO_puts(bp, "\n") <= 0)
      return Step::kBufFail;
    const EVP_PKEY* pkey = X509_REQ_get0_pubkey(x);
    // A key that cannot be decoded does not end the printing: the queued errors are moved into the
    // text and the later sections still follow.
    if (pkey == nullptr) {
      BIO_printf(bp, "%12sUnable to load Public Key\n", "");
      ERR_print_errors(bp);
    } else if (EVP_PKEY_print_public(bp, pkey, 16, nullptr) <= 0) {
      return Step::kBufFail;
    }
  }
  if ((cflag & X509_FLAG_NO_ATTRIBUTES) == 0) {
    const Step s = print_attributes(bp, x);
    if (s != Step::kOk) return s;
  }
  if ((cflag & X509_FLAG_NO_EXTENSIONS) == 0 && !print_requested_extensions(bp, x, cflag))
    return Step::kBufFail;
  if ((cflag & X509_FLAG_NO_SIGDUMP) == 0 &&
      X509_signature_print(bp, &x->sig_alg, x->signature) <= 0)
    return Step::kBufFail;
  return Step::kOk;
}

}  // namespace

extern "C" int X509_REQ_print_ex(BIO* bp, X509_REQ* x, unsigned long nmflags, unsigned long cflag) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  switch (print_request(bp, x, nmflags, cflag)) {
    case Step::kOk:
      return 1;
    case Step::kInvalidAttr:
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_INVALID_ATTRIBUTES);
    case Step::kBufFail:
    default:
      return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BUF_LIB);
  }
}

extern "C" int X509_REQ_print(BIO* bp, X509_REQ* req) {
  return X509_REQ_print_ex(bp, req, XN_FLAG_COMPAT, X509_FLAG_COMPAT);
}
