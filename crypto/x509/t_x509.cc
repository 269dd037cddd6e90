// The text form of a certificate: its sections in a fixed layout, each of which a print flag
// can leave out, the trust data after it, and the OCSP hashes of its subject and key.
#include <cinttypes>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// The character after a "Subject:" or "Issuer:" label and the indent of the name after it.
struct NameLayout {
  char separator;
  int indent;
};

// A multi-line name starts on a fresh line, 12 columns in; the other forms continue one space
// after the label.
NameLayout name_layout(unsigned long nmflags) {
  if ((nmflags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE) return {'\n', 12};
  return {' ', 0};
}

// The name printer returns 1 for success in the traditional form, a count otherwise.
bool print_name(BIO* bp, const X509_NAME* name, int indent, unsigned long nmflags) {
  const int r = X509_NAME_print_ex(bp, name, indent, nmflags);
  return nmflags == XN_FLAG_COMPAT ? r >= 1 : r >= 0;
}

bool print_serial(BIO* bp, const ASN1_INTEGER* bs) {
  if (BIO_write(bp, "        Serial Number:", 22) <= 0) return false;
  const bool neg = bs->type == V_ASN1_NEG_INTEGER;
  int64_t v = 0;
  (void)ERR_set_mark();
  // The mark and pop around the read drop any error it raises, because an unreadable number is no
  // failure here and falls through to the hex form.
  const bool read = bs->length <= 4 && ASN1_INTEGER_get_int64(&v, bs) == 1;
  (void)ERR_pop_to_mark();
  // Up to four content bytes print as a number, except the value -1.
  if (read && v != -1) {
    // Negating as unsigned avoids signed overflow and gives the magnitude to put after the
    // explicit sign: -5 becomes 5 and prints as "-5 (-0x5)".
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return BIO_printf(bp, " %s%" PRIu64 " (%s0x%" PRIx64 ")\n", neg ? "-" : "", mag, neg ? "-" : "",
                      mag) > 0;
  }
  // The content bytes hold the magnitude and the type holds the sign, so the sign is written as a
  // word ahead of the bytes. A serial of the five bytes 01 02 03 04 05 prints as 01:02:03:04:05 on
  // a line of its own.
  if (BIO_printf(bp, "\n%12s%s", "", neg ? " (Negative)" : "") <= 0) return false;
  for (int i = 0; i < bs->length; ++i)
    if (BIO_printf(bp, "%02x%c", bs->data[i], i + 1 == bs->length ? '\n' : ':') <= 0) return false;
  return true;
}

bool print_pubkey(BIO* bp, X509* x) {
  if (BIO_write(bp, "        Subject Public Key Info:\n", 33) <= 0 ||
      BIO_printf(bp, "%12sPublic Key Algorithm: ", "") <= 0 ||
      i2a_ASN1_OBJECT(bp, x->cert_info.key->algor->algorithm) <= 0 || BIO_puts(bp, "\n") <= 0)
    return false;
  const EVP_PKEY* pkey = X509_get0_pubkey(x);
  // A key that cannot be loaded is reported in the text together with the queued errors, and the
  // remaining sections are still printed. The key printer's result is ignored as well, so a
  // failure in it does not stop them either; the request printer, by contrast, treats that as an
  // error.
  if (pkey == nullptr) {
    BIO_printf(bp, "%12sUnable to load Public Key\n", "");
    ERR_print_errors(bp);
  } else {
    (void)EVP_PKEY_print_public(bp, pkey, 16, nullptr);
  }
  return true;
}

// Both identifiers are optional, so null is success with nothing written. X509_signature_dump puts
// its 12-column indent before the first byte without a newline, so the first row shares the
// label's line.
bool print_uid(BIO* bp, const char* label, const ASN1_BIT_STRING* uid) {
  if (uid == nullptr) return true;
  return BIO_printf(bp, "%8s%s: ", "", label) > 0 && X509_signature_dump(bp, uid, 12) != 0;
}

// The first failed section ends the function and leaves what came before it in the BIO. A set flag
// leaves its section out, so a cflag of 0 asks for them all.
bool print_body(BIO* bp, X509* x, unsigned long nmflags, unsigned long cflag) {
  const NameLayout layout = name_layout(nmflags);
  X509_CINF* ci = &x->cert_info;
  if ((cflag & X509_FLAG_NO_HEADER) == 0 &&
      (BIO_write(bp, "Certificate:\n", 13) <= 0 || BIO_write(bp, "    Data:\n", 10) <= 0))
    return false;
  if ((cflag & X509_FLAG_NO_VERSION) == 0) {
    const long v = X509_get_version(x);
    // The field is zero-based: 2 prints as "3 (0x2)". Values outside 0 to 2 are shown unchanged
    // and marked unknown.
    const int r = v >= 0 && v <= 2 ? BIO_printf(bp, "%8sVersion: %ld (0x%lx)\n", "", v + 1,
                                                static_cast<unsigned long>(v))
                                   : BIO_printf(bp, "%8sVersion: Unknown (%ld)\n", "", v);
    if (r <= 0) return false;
  }
  if ((cflag & X509_FLAG_NO_SERIAL) == 0 && !print_serial(bp, &ci->serialNumber)) return false;
  // X509_signature_print begins with 4 columns of its own, so the 4 spaces here bring the line to
  // 8, level with the other fields. The null signature limits it to the algorithm; the value is
  // printed after the extensions, with the outer algorithm.
  if ((cflag & X509_FLAG_NO_SIGNAME) == 0 &&
      (BIO_printf(bp, "    ") <= 0 || X509_signature_print(bp, &ci->signature, nullptr) <= 0))
    return false;
  if ((cflag & X509_FLAG_NO_ISSUER) == 0 &&
      (BIO_printf(bp, "        Issuer:%c", layout.separator) <= 0 ||
       !print_name(bp, X509_get_issuer_name(x), layout.indent, nmflags) ||
       BIO_write(bp, "\n", 1) <= 0))
    return false;
  if ((cflag & X509_FLAG_NO_VALIDITY) == 0 &&
      (BIO_write(bp, "        Validity\n", 17) <= 0 ||
       BIO_write(bp, "            Not Before: ", 24) <= 0 ||
       !tsrl_asn1_time_print_ex(bp, X509_get0_notBefore(x), 0) ||
       BIO_write(bp, "\n            Not After : ", 25) <= 0 ||
       !tsrl_asn1_time_print_ex(bp, X509_get0_notAfter(x), 0) || BIO_write(bp, "\n", 1) <= 0))
    return false;
  if ((cflag & X509_FLAG_NO_SUBJECT) == 0 &&
      (BIO_printf(bp, "        Subject:%c", layout.separator) <= 0 ||
       !print_name(bp, X509_get_subject_name(x), layout.indent, nmflags) ||
       BIO_write(bp, "\n", 1) <= 0))
    return false;
  if ((cflag & X509_FLAG_NO_PUBKEY) == 0 && !print_pubkey(bp, x)) return false;
  if ((cflag & X509_FLAG_NO_IDS) == 0 && (!print_uid(bp, "Issuer Unique ID", ci->issuerUID) ||
                                          !print_uid(bp, "Subject Unique ID", ci->subjectUID)))
    return false;
  if ((cflag & X509_FLAG_NO_EXTENSIONS) == 0 &&
      !X509V3_extensions_print(bp, "X509v3 extensions", ci->extensions, cflag, 8))
    return false;
  if ((cflag & X509_FLAG_NO_SIGDUMP) == 0 &&
      X509_signature_print(bp, &x->sig_alg, &x->signature) <= 0)
    return false;
  // The trust data is not part of the signed certificate. Where there is none, X509_aux_print
  // writes nothing and returns 1.
  if ((cflag & X509_FLAG_NO_AUX) == 0 && !X509_aux_print(bp, x, 0)) return false;
  return true;
}

// A null list and an empty one differ: null prints the text in none, while an empty list prints
// the label and an otherwise blank line. Write results are ignored.
void print_uses(BIO* out, const TESSREL_STACK* objs, const char* label, const char* none,
                int indent) {
  if (objs == nullptr) {
    BIO_printf(out, "%*s%s\n", indent, "", none);
    return;
  }
  BIO_printf(out, "%*s%s:\n%*s", indent, "", label, indent + 2, "");
  for (int i = 0; i < TESSREL_sk_num(objs); ++i) {
    char text[80];
    // The name is cut to the 79 characters that fit in front of the terminator.
    OBJ_obj2txt(text, sizeof(text), static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(objs, i)), 0);
    BIO_printf(out, "%s%s", i == 0 ? "" : ", ", text);
  }
  BIO_puts(out, "\n");
}

// SHA-1 of the bytes as 40 upper-case hex digits.
bool print_sha1(BIO* bp, const EVP_MD* sha1, const unsigned char* data, size_t len) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  if (!EVP_Digest(data, len, md, &mdlen, sha1, nullptr)) return false;
  for (unsigned int i = 0; i < mdlen; ++i)
    if (BIO_printf(bp, "%02X", md[i]) <= 0) return false;
  return true;
}

}  // namespace

extern "C" int X509_print_ex(BIO* bp, X509* x, unsigned long nmflags, unsigned long cflag) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return print_body(bp, x, nmflags, cflag) ? 1 : 0;
}

extern "C" int X509_print(BIO* bp, X509* x) { return X509_print_ex(bp, x, XN_FLAG_COMPAT, 0); }

extern "C" int X509_aux_print(BIO* out, X509* x, int indent) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  const X509_CERT_AUX* aux = x->aux;
  if (aux == nullptr) return 1;
  print_uses(out, aux->trust, "Trusted Uses", "No Trusted Uses.", indent);
  print_uses(out, aux->reject, "Rejected Uses", "No Rejected Uses.", indent);
  // The length goes in as the precision, so the alias needs no terminator.
  if (aux->alias != nullptr)
    BIO_printf(out, "%*sAlias: %.*s\n", indent, "", aux->alias->length,
               reinterpret_cast<const char*>(aux->alias->data));
  if (aux->keyid != nullptr) {
    BIO_printf(out, "%*sKey Id: ", indent, "");
    for (int i = 0; i < aux->keyid->length; ++i)
      BIO_printf(out, "%s%02X", i == 0 ? "" : ":", aux->keyid->data[i]);
    BIO_write(out, "\n", 1);
  }
  return 1;
}

extern "C" int X509_ocspid_print(BIO* bp, X509* x) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (BIO_printf(bp, "        Subject OCSP hash: ") <= 0) return 0;
  // Starting from null makes i2d_X509_NAME allocate the buffer. The guard captures der by
  // reference and is set up before the call, so it frees whatever der holds on each return below.
  unsigned char* der = nullptr;
  auto drop_der = tsrl::scope_exit([&] { TSRL_free(der); });
  const int derlen = i2d_X509_NAME(X509_get_subject_name(x), &der);
  if (derlen <= 0) return 0;
  EVP_MD* sha1 = EVP_MD_fetch(x->libctx, "SHA1", x->propq);
  if (sha1 == nullptr) return 0;
  auto drop_md = tsrl::scope_exit([&] { EVP_MD_free(sha1); });
  if (!print_sha1(bp, sha1, der, static_cast<size_t>(derlen))) return 0;
  if (BIO_printf(bp, "\n        Public key OCSP hash: ") <= 0) return 0;
  // This hash covers just the key bits, without the tag, length and unused-bits byte of the BIT
  // STRING, while the subject hash covers the whole DER encoding of the name. OCSP identifies an
  // issuer by hashes over the same ranges.
  const ASN1_BIT_STRING* keybits = X509_get0_pubkey_bitstr(x);
  if (keybits == nullptr ||
      !print_sha1(bp, sha1, keybits->data, static_cast<size_t>(keybits->length)))
    return 0;
  return BIO_printf(bp, "\n") > 0 ? 1 : 0;
}
