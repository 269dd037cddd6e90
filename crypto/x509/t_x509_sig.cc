// Text output of a signature: the algorithm line, then either the key type's own printer
// (RSASSA-PSS parameters, the DSA r and s) or a hex dump of the signature bytes.
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"

namespace {

// Prints a signature algorithm and, if a signature is given, its value. The algorithm is mapped to
// its key type, whose printer, if there is one, takes over the rest of the output; otherwise
// X509_signature_dump writes the bytes in hex.
constexpr int kSigIndent = 8;
constexpr int kBytesPerLine = 18;

bool write_all(BIO* bp, const char* s) { return BIO_puts(bp, s) > 0; }

}  // namespace

extern "C" int X509_signature_dump(BIO* bp, const ASN1_STRING* sig, int indent) {
  const unsigned char* s = sig->data;
  const int n = sig->length;
  for (int i = 0; i < n; ++i) {
    // A row's newline is written when the next row starts: 20 bytes give a row of 18, ending in a
    // colon, and a row of 2.
    if (i % kBytesPerLine == 0) {
      if (i > 0 && !write_all(bp, "\n")) return 0;
      if (BIO_indent(bp, indent, indent) <= 0) return 0;
    }
    if (BIO_printf(bp, "%02x%s", s[i], i + 1 == n ? "" : ":") <= 0) return 0;
  }
  return write_all(bp, "\n") ? 1 : 0;
}

extern "C" int X509_signature_print(BIO* bp, const X509_ALGOR* sigalg, const ASN1_STRING* sig) {
  if (sigalg == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (BIO_printf(bp, "%*sSignature Algorithm: ", 4, "") <= 0 ||
      i2a_ASN1_OBJECT(bp, sigalg->algorithm) <= 0)
    return 0;
  // A null signature asks for the algorithm alone, as the certificate printer does for the
  // algorithm inside the signed body.
  if (sig != nullptr && BIO_printf(bp, "\n%*sSignature Value:", 4, "") <= 0) return 0;
  const int sig_nid = OBJ_obj2nid(sigalg->algorithm);
  int pkey_nid = NID_undef;
  if (sig_nid != NID_undef && OBJ_find_sigid_algs(sig_nid, nullptr, &pkey_nid)) {
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find(nullptr, pkey_nid);
    if (ameth != nullptr && ameth->sig_print != nullptr)
      return ameth->sig_print(bp, sigalg, sig, kSigIndent, nullptr);
  }
  if (!write_all(bp, "\n")) return 0;
  return sig != nullptr ? X509_signature_dump(bp, sig, kSigIndent) : 1;
}
