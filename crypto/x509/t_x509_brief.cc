// The short description of a certificate that the diagnostic verification callback prints,
// and that callback: what failed, where, what was expected, and the certificates it had.
#include "internal/mem.h"
#include "internal/x509.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// RFC 2253 escaping with quotes escaped, unknown fields dumped, ", " and " + " between parts.
constexpr unsigned long kBriefNameFlags = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                          ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_QUOTE |
                                          ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN |
                                          ASN1_STRFLGS_DUMP_DER | XN_FLAG_SEP_CPLUS_SPC;

// Every section but the given ones left out.
bool print_only(BIO* bio, X509* cert, unsigned long sections) {
  // The X509_FLAG_NO_ constants serve here as names of the sections to show, since inverting them
  // sets the leave-out bits of the others. With X509_FLAG_NO_SUBJECT that one bit is clear, and
  // just the subject is printed.
  return X509_print_ex(bio, cert, kBriefNameFlags, ~sections) > 0;
}

bool print_certs(BIO* bio, const TESSREL_STACK* certs) {
  // A null stack counts as -1 and takes this branch too.
  if (TESSREL_sk_num(certs) <= 0) return BIO_printf(bio, "    (no certificates)\n") > 0;
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    auto* cert = static_cast<X509*>(TESSREL_sk_value(certs, i));
    if (cert == nullptr) continue;
    // Each entry gets the brief form without extra sections, then just its key identifier
    // extensions, the values that link a certificate to its issuer.
    if (!tsrl_x509_print_ex_brief(bio, cert, 0) ||
        !X509V3_extensions_print(bio, nullptr, X509_get0_extensions(cert),
                                 X509_FLAG_EXTENSIONS_ONLY_KID, 8))
      return false;
  }
  return true;
}

// The errors about a missing or untrusted issuer, after which the candidates are shown.
bool about_issuers(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_STORE_LOOKUP:
      return true;
    default:
      return false;
  }
}

void print_expected(BIO* bio, X509_VERIFY_PARAM* vpm, int error) {
  switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      (void)BIO_printf(bio, "Expected hostname(s) = ");
      // The names are read by index up to the first null. They are borrowed from the parameters
      // and not freed.
      for (int i = 0; const char* host = X509_VERIFY_PARAM_get0_host(vpm, i); ++i)
        (void)BIO_printf(bio, "%s%s", i == 0 ? "" : ", ", host);
      (void)BIO_printf(bio, "\n");
      break;
    case X509_V_ERR_EMAIL_MISMATCH:
      if (const char* email = X509_VERIFY_PARAM_get0_email(vpm); email != nullptr)
        (void)BIO_printf(bio, "Expected email address = %s\n", email);
      break;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      // Unlike the host and email lookups, this one returns a string that the caller owns.
      if (char* ip = X509_VERIFY_PARAM_get1_ip_asc(vpm); ip != nullptr) {
        (void)BIO_printf(bio, "Expected IP address = %s\n", ip);
        TSRL_free(ip);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Calls X509_print_ex once per group of sections, which gives an order of its own: subject,
// issuer, serial number and validity, then remarks on the dates. extra_sections takes the
// leave-out constants with the inverted meaning they have in print_only, so the callback passes
// X509_FLAG_NO_EXTENSIONS to have the extensions shown. A null certificate prints a line saying so
// and counts as success.
int tsrl_x509_print_ex_brief(BIO* bio, X509* cert, unsigned long extra_sections) {
  if (cert == nullptr) return BIO_printf(bio, "    (no certificate)\n") > 0 ? 1 : 0;
  if (BIO_printf(bio, "    certificate\n") <= 0 || !print_only(bio, cert, X509_FLAG_NO_SUBJECT))
    return 0;
  // Asks whether the certificate could be its own issuer, going by names and key identifiers. The
  // signature is not verified, hence "self-issued" and not "self-signed".
  if (X509_check_issued(cert, cert) == X509_V_OK) {
    if (BIO_printf(bio, "        self-issued\n") <= 0) return 0;
  } else if (BIO_printf(bio, " ") <= 0 || !print_only(bio, cert, X509_FLAG_NO_ISSUER)) {
    return 0;
  }
  if (!print_only(bio, cert, X509_FLAG_NO_SERIAL | X509_FLAG_NO_VALIDITY)) return 0;
  // The comparison gives 0 for a time it cannot read, so such a time gets no remark.
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0 &&
      BIO_printf(bio, "        not yet valid\n") <= 0)
    return 0;
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0 &&
      BIO_printf(bio, "        no more valid\n") <= 0)
    return 0;
  // X509_FLAG_EXTENSIONS_ONLY_KID narrows the extension list instead of leaving out a section. The
  // inversion would set it, so it is cleared again.
  return X509_print_ex(
      bio, cert, kBriefNameFlags,
      ~extra_sections & ~static_cast<unsigned long>(X509_FLAG_EXTENSIONS_ONLY_KID));
}

extern "C" {

void sk_X509_pop_free(TESSREL_STACK* certs) {
  TESSREL_sk_pop_free(certs, [](void* x) { X509_free(static_cast<X509*>(x)); });
}

// Adds diagnostics without changing the verdict: a nonzero ok passes through as it is, and a
// failure stays 0.
int X509_STORE_CTX_print_verify_cb(int ok, X509_STORE_CTX* ctx) {
  if (ok != 0 || ctx == nullptr) return ok;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return 0;
  const int error = X509_STORE_CTX_get_error(ctx);
  (void)BIO_printf(bio, "%s at depth = %d error = %d (%s)\n",
                   X509_STORE_CTX_get0_parent_ctx(ctx) != nullptr ? "CRL path validation"
                                                                  : "Certificate verification",
                   X509_STORE_CTX_get_error_depth(ctx), error,
                   X509_verify_cert_error_string(error));
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  if (X509_VERIFY_PARAM* vpm = store != nullptr ? X509_STORE_get0_param(store) : nullptr;
      vpm != nullptr)
    print_expected(bio, vpm, error);
  (void)BIO_printf(bio, "Failure for:\n");
  (void)tsrl_x509_print_ex_brief(bio, X509_STORE_CTX_get_current_cert(ctx),
                                 X509_FLAG_NO_EXTENSIONS);
  if (about_issuers(error)) {
    (void)BIO_printf(bio, "Non-trusted certs:\n");
    (void)print_certs(bio, X509_STORE_CTX_get0_untrusted(ctx));
    (void)BIO_printf(bio, "Certs in trust store:\n");
    if (store != nullptr) {
      // This list holds references of its own and is freed with them, while the untrusted list
      // above belongs to the context.
      TESSREL_STACK* certs = X509_STORE_get1_all_certs(store);
      (void)print_certs(bio, certs);
      sk_X509_pop_free(certs);
    } else {
      (void)BIO_printf(bio, "    (no trusted store)\n");
    }
  }
  // The error must be raised before the text is added, because the text is attached to the newest
  // entry in the error queue.
  ERR_raise(ERR_LIB_X509, X509_R_CERTIFICATE_VERIFICATION_FAILED);
  ERR_add_error_mem_bio("\n", bio);
  BIO_free(bio);
  return 0;
}

}  // extern "C"
