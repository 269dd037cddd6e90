// The certificates, keys, CRL and request of the CMP message and validation suites (certtool's,
// test/cmp_vfy/make_data.sh).
#pragma once

#include <string>

#include "cmp_protect/cmp_signers.h"
#include "tessrel/bio.h"
#include "tessrel/x509.h"

namespace tsrl::test::cmp {

inline std::string vfy_path(const std::string& file) {
  return std::string(TESSREL_SOURCE_DIR "/test/cmp_vfy/data/") + file;
}

// The certificate of a name ("ca", "rsa", "ecdsa", "ed25519", "expired", "revoked", "noku",
// "other_ca", "other", "edca"), or null.
inline X509* vfy_cert(const std::string& name) {
  BIO* in = BIO_new_file(vfy_path(name + ".der").c_str(), "rb");
  X509* cert = in != nullptr ? d2i_X509_bio(in, nullptr) : nullptr;
  BIO_free(in);
  return cert;
}

inline EVP_PKEY* vfy_key(const std::string& name) {
  BIO* in = BIO_new_file(vfy_path(name + ".key").c_str(), "r");
  EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return key;
}

// The CA's CRL, which revokes "revoked".
inline X509_CRL* vfy_crl() {
  BIO* in = BIO_new_file(vfy_path("crl.der").c_str(), "rb");
  X509_CRL* crl = in != nullptr ? d2i_X509_CRL_bio(in, nullptr) : nullptr;
  BIO_free(in);
  return crl;
}

// The PKCS#10 request of "request", asking for a key usage.
inline X509_REQ* vfy_request() {
  BIO* in = BIO_new_file(vfy_path("request.der").c_str(), "rb");
  X509_REQ* req = in != nullptr ? d2i_X509_REQ_bio(in, nullptr) : nullptr;
  BIO_free(in);
  return req;
}

}  // namespace tsrl::test::cmp
