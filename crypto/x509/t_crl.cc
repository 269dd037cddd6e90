// The text form of a revocation list: version, signature algorithm, issuer, update times, the
// list's extensions, then each revoked entry with its own extensions, and the signature.
#include "internal/err_raise.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

// Write results are not checked: the list always prints as far as the stream takes it.
extern "C" int X509_CRL_print_ex(BIO* out, X509_CRL* x, unsigned long nmflag) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* sig_alg = nullptr;
  X509_CRL_get0_signature(x, &sig, &sig_alg);
  BIO_printf(out, "Certificate Revocation List (CRL):\n");
  const long l = X509_CRL_get_version(x);
  if (l == 0 || l == 1)
    BIO_printf(out, "%8sVersion %ld (0x%lx)\n", "", l + 1, static_cast<unsigned long>(l));
  else
    BIO_printf(out, "%8sVersion unknown (%ld)\n", "", l);
  BIO_puts(out, "    ");
  X509_signature_print(out, sig_alg, nullptr);
  BIO_printf(out, "%8sIssuer: ", "");
  X509_NAME_print_ex(out, X509_CRL_get_issuer(x), 0, nmflag);
  BIO_puts(out, "\n");
  BIO_printf(out, "%8sLast Update: ", "");
  ASN1_TIME_print(out, X509_CRL_get0_lastUpdate(x));
  BIO_printf(out, "\n%8sNext Update: ", "");
  if (X509_CRL_get0_nextUpdate(x) != nullptr)
    ASN1_TIME_print(out, X509_CRL_get0_nextUpdate(x));
  else
    BIO_printf(out, "NONE");
  BIO_printf(out, "\n");
  X509V3_extensions_print(out, "CRL extensions", X509_CRL_get0_extensions(x), 0, 8);
  const TESSREL_STACK* rev = X509_CRL_get_REVOKED(x);
  BIO_printf(out,
             TESSREL_sk_num(rev) > 0 ? "Revoked Certificates:\n" : "No Revoked Certificates.\n");
  for (int i = 0; i < TESSREL_sk_num(rev); ++i) {
    const auto* r = static_cast<const X509_REVOKED*>(TESSREL_sk_value(rev, i));
    BIO_printf(out, "    Serial Number: ");
    i2a_ASN1_INTEGER(out, X509_REVOKED_get0_serialNumber(r));
    BIO_printf(out, "\n        Revocation Date: ");
    ASN1_TIME_print(out, X509_REVOKED_get0_revocationDate(r));
    BIO_printf(out, "\n");
    X509V3_extensions_print(out, "CRL entry extensions", X509_REVOKED_get0_extensions(r), 0, 8);
  }
  X509_signature_print(out, sig_alg, sig);
  return 1;
}

extern "C" int X509_CRL_print(BIO* bp, X509_CRL* x) { return X509_CRL_print_ex(bp, x, 0); }
