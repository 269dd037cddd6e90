// The signer certificates and keys of the CMP protection suites (certtool's,
// test/cmp_protect/make_data.sh), with an owning pointer for keys.
#pragma once

#include <memory>
#include <string>

#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::cmp {

inline std::string signer_path(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR "/test/cmp_protect/data/") + name;
}

// The certificate of a kind ("ca", "rsa", "ecdsa", "ed25519", "ed448"), or null.
inline X509* load_cert(const std::string& kind) {
  BIO* in = BIO_new_file(signer_path(kind + ".der").c_str(), "rb");
  X509* cert = in != nullptr ? d2i_X509_bio(in, nullptr) : nullptr;
  BIO_free(in);
  return cert;
}

// The private key of a kind, or null.
inline EVP_PKEY* load_key(const std::string& kind) {
  BIO* in = BIO_new_file(signer_path(kind + ".key").c_str(), "r");
  EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return key;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

}  // namespace tsrl::test::cmp
