// Certificates built and signed here for the certificate suites.
#pragma once

#include "support/hex.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// A version 3 certificate with the given subject and issuer common names (C=US, O=Example),
// serial and subject key, signed with signer and md (null for EdDSA); null on failure.
X509* cert_build(EVP_PKEY* subject_key, EVP_PKEY* signer, const EVP_MD* md, const char* subject_cn,
                 const char* issuer_cn, long serial);

Bytes cert_der(const X509* x);

}  // namespace tsrl::test
