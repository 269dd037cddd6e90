/*
 * Builds an X.509 certificate field by field, signs it, and encodes certificates to DER. Names,
 * serial, dates and key structure are made first and go into the certificate, and signing comes
 * last because the signature covers everything set before it. One flag carries success through to
 * the end, so the temporary objects are freed on both paths and a failure gives null, not a
 * half-built certificate.
 */
#include "support/cert_build.h"

#include "internal/x509.h"
#include "support/cert_keys.h"

namespace tsrl::test {
namespace {

// Location -1 with set 0 appends each entry as its own component, so the name reads C, O, CN in
// that order.
X509_NAME* name_of(const char* cn) {
  X509_NAME* n = X509_NAME_new();
  const auto* us = reinterpret_cast<const unsigned char*>("US");
  const auto* org = reinterpret_cast<const unsigned char*>("Example");
  if (!X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, us, -1, -1, 0) ||
      !X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, org, -1, -1, 0) ||
      !X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                                  -1, -1, 0)) {
    X509_NAME_free(n);
    return nullptr;
  }
  return n;
}

}  // namespace

X509* cert_build(EVP_PKEY* subject_key, EVP_PKEY* signer, const EVP_MD* md, const char* subject_cn,
                 const char* issuer_cn, long serial) {
  X509* x = X509_new();
  X509_NAME* subject = name_of(subject_cn);
  X509_NAME* issuer = name_of(issuer_cn);
  ASN1_INTEGER* sn = ASN1_INTEGER_new();
  ASN1_TIME* nb = ASN1_TIME_new();
  ASN1_TIME* na = ASN1_TIME_new();
  X509_PUBKEY* spki = cert_spki_of(subject_key);
  // The chain stops at the first step that fails. Version 2 means X.509 v3, as the field counts
  // from zero.
  bool ok = x != nullptr && subject != nullptr && issuer != nullptr && spki != nullptr &&
            ASN1_INTEGER_set(sn, serial) && ASN1_TIME_set_string_X509(nb, "20260101000000Z") &&
            ASN1_TIME_set_string_X509(na, "20360101000000Z") && X509_set_version(x, 2) &&
            X509_set_serialNumber(x, sn) && X509_set_subject_name(x, subject) &&
            X509_set_issuer_name(x, issuer) && X509_set1_notBefore(x, nb) &&
            X509_set1_notAfter(x, na);
  if (ok) {
    // The key's structure goes in as built, holding the key as X509_PUBKEY_set leaves it: the
    // key encoders are not part of the image yet.
    EVP_PKEY_up_ref(subject_key);
    spki->pkey = subject_key;
    X509_PUBKEY_free(x->cert_info.key);
    x->cert_info.key = spki;
    // The certificate owns the structure now; without this the shared cleanup below would free it
    // a second time.
    spki = nullptr;
    // The key field was written directly and not through a setter, so the change is marked here,
    // before signing.
    tsrl_x509_mark_modified(x);
    ok = X509_sign(x, signer, md) > 0;
  }
  X509_PUBKEY_free(spki);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  ASN1_INTEGER_free(sn);
  ASN1_TIME_free(nb);
  ASN1_TIME_free(na);
  if (!ok) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

// Encodes in two passes, the first for the length and the second for the bytes. i2d_X509 advances
// the pointer it is given, hence the separate p. Gives an empty result on failure or when the two
// lengths differ.
Bytes cert_der(const X509* x) {
  const int len = i2d_X509(x, nullptr);
  if (len <= 0) return {};
  Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  if (i2d_X509(x, &p) != len) return {};
  return out;
}

}  // namespace tsrl::test
