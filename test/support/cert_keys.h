// Keys for the certificate suites, made through key management from their components: the
// public key of a SubjectPublicKeyInfo, generated key pairs, and the structure of a key.
#pragma once

#include <string>

#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// The public key a SubjectPublicKeyInfo carries (RSA, RSA-PSS, EC, Ed25519, Ed448); null when
// the type is not one of these.
EVP_PKEY* cert_key_from_spki(const X509_PUBKEY* spki);

// A new key pair: "RSA" (2048 bits), "RSA-PSS", "EC" with a group name, "ED25519", "ED448".
EVP_PKEY* cert_key_generate(const std::string& type, const std::string& group = {});

// The SubjectPublicKeyInfo of a key made by key management, built from its components.
X509_PUBKEY* cert_spki_of(const EVP_PKEY* pkey);

}  // namespace tsrl::test
