// What the store tests share: the templates certtool makes their certificates from, certtool's
// arguments for a key and a self-signed certificate, and certificates to and from their
// encodings.
#pragma once

#include <string>
#include <vector>

#include "support/hex.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace filestore {

inline std::string templates() {
  return std::string(TESSREL_SOURCE_DIR) + "/test/store_file/templates/";
}

// certtool's arguments for a new P-256 key written to path.
inline std::vector<std::string> ec_key_args(const std::string& path) {
  return {"--generate-privkey", "--key-type", "ecdsa",     "--curve",
          "secp256r1",          "--no-text",  "--outfile", path};
}

// certtool's arguments for a certificate of the named template, signed by its own key.
inline std::vector<std::string> self_signed_args(const std::string& key, const std::string& name,
                                                 const std::string& out) {
  return {"--generate-self-signed",     "--load-privkey", key, "--template",
          templates() + name + ".tmpl", "--outfile",      out};
}

// The DER of x in hex; empty when it does not encode.
inline std::string der_of(X509* x) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(x, &out);
  std::string s = n > 0 ? tsrl::test::to_hex(out, static_cast<size_t>(n)) : "";
  CRYPTO_free(out, __FILE__, __LINE__);
  return s;
}

// The first certificate of a PEM text; nullptr when it holds none.
inline X509* cert_of(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return x;
}

}  // namespace filestore
