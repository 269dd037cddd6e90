// Certificates for the verification suites, built here: names, validity, and the basic
// constraints, key usage and key identifier extensions written as DER.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/opener_fixture.h"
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

// A chain of three built here, each certificate with a P-256 key of its own: Root (serial 1,
// until 2045), Mid (2, until 2044, path length 0) and Leaf (3, until 2043), from 2020 on, with
// key identifiers 1, 2 and 3. The certificates make builds are freed with the fixture.
class VfyChainTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  X509* make(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* signer);

  EVP_PKEY* root_key_ = nullptr;
  EVP_PKEY* mid_key_ = nullptr;
  EVP_PKEY* leaf_key_ = nullptr;
  X509* root_ = nullptr;
  X509* mid_ = nullptr;
  X509* leaf_ = nullptr;
  std::vector<X509*> certs_;
};

}  // namespace tsrl::test
