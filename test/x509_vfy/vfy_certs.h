// Certificates for the verification suites, built here: names, validity, and the basic
// constraints, key usage and key identifier extensions written as DER.
#pragma once

#include <string>
#include <utility>

#include "support/bytes.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {

struct CertSpec {
  CertSpec(std::string subject_cn, std::string issuer_cn, long serial_number = 1,
           const char* from = "20200101000000Z", const char* to = "20400101000000Z",
           bool is_ca = false, int path_len = -1, Bytes subject_key_id = {},
           Bytes authority_key_id = {}, bool with_critical_unknown = false)
      : subject(std::move(subject_cn)),
        issuer(std::move(issuer_cn)),
        serial(serial_number),
        not_before(from),
        not_after(to),
        ca(is_ca),
        pathlen(path_len),
        skid(std::move(subject_key_id)),
        akid(std::move(authority_key_id)),
        critical_unknown(with_critical_unknown) {}
  std::string subject;
  std::string issuer;
  long serial;
  const char* not_before;
  const char* not_after;
  bool ca;                // adds basicConstraints cA and keyUsage keyCertSign, cRLSign (critical)
  int pathlen;            // with ca, a path length constraint
  Bytes skid;             // subjectKeyIdentifier when not empty
  Bytes akid;             // authorityKeyIdentifier keyIdentifier when not empty
  bool critical_unknown;  // adds a critical extension of an unhandled kind
};

// A version 3 certificate of key, signed by signer with SHA-256 (none for EdDSA); null on
// failure.
X509* vfy_cert(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* signer);

}  // namespace tsrl::test
