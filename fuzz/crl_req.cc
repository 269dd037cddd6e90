// Revocation lists and certificate requests from outside bytes, printed and verified. The input
// is a DER list or request, optionally followed by a DER certificate whose key checks the
// list's signature; a request is checked with its own key. The printers run under the usual
// name forms, and a verification answer must be 1, 0 or -1.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace {

constexpr unsigned long kNameFlags[] = {
    XN_FLAG_COMPAT, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_SPC_EQ | XN_FLAG_FN_SN,
    XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | XN_FLAG_FN_ALIGN,
    XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV | XN_FLAG_FN_OID | XN_FLAG_DUMP_UNKNOWN_FIELDS};

void check_answer(int r) {
  if (r < -1 || r > 1) tsrl::fuzz::fail("a verification answers outside -1..1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  BIO* out = BIO_new(BIO_s_mem());
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(size))) {
    for (unsigned long f : kNameFlags) (void)X509_CRL_print_ex(out, crl, f);
    (void)X509_CRL_print(out, crl);
    if (X509* issuer = d2i_X509(nullptr, &p, end - p)) {
      if (EVP_PKEY* key = X509_get0_pubkey(issuer)) check_answer(X509_CRL_verify(crl, key));
      (void)X509_CRL_check_suiteb(crl, X509_get0_pubkey(issuer), 0);
      X509_free(issuer);
    }
    X509_CRL_free(crl);
  }
  p = data;
  if (X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(size))) {
    for (unsigned long f : kNameFlags) (void)X509_REQ_print_ex(out, req, f, X509_FLAG_COMPAT);
    (void)X509_REQ_print(out, req);
    if (EVP_PKEY* key = X509_REQ_get0_pubkey(req)) check_answer(X509_REQ_verify(req, key));
    TESSREL_STACK* exts = X509_REQ_get_extensions(req);
    TESSREL_sk_pop_free(exts,
                        [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
    X509_REQ_free(req);
  }
  BIO_free(out);
  ERR_clear_error();
  return 0;
}
