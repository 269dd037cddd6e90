// Signatures over data wrapped in a DER OCTET STRING, the form of old SSL client certificates.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

// Signs and verifies data wrapped in a DER OCTET STRING under PKCS#1 v1.5 padding, with no digest
// identifier inside. Signing encodes the wrapper and applies the private key; verification undoes
// the padding, decodes the wrapper and compares its content. Both ignore their first argument.
extern "C" int RSA_sign_ASN1_OCTET_STRING(int, const unsigned char* m, unsigned int m_len,
                                          unsigned char* sigret, unsigned int* siglen, RSA* rsa) {
  ASN1_OCTET_STRING sig;
  sig.type = V_ASN1_OCTET_STRING;
  sig.length = static_cast<int>(m_len);
  // The stack object only borrows the caller's bytes for encoding, so it must not be freed; the
  // cast is needed because the field is not const.
  sig.data = const_cast<unsigned char*>(m);
  sig.flags = 0;
  // With a null output the encoder only reports the length, which sizes the check below.
  int i = i2d_ASN1_OCTET_STRING(&sig, nullptr);
  int j = RSA_size(rsa);
  if (i < 0) return 0;
  // The padding takes 11 bytes, so a 256-byte key leaves 245 for the wrapper; a 32-byte input
  // needs 34 with its tag and length.
  if (i > j - RSA_PKCS1_PADDING_SIZE)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  auto len = static_cast<size_t>(j) + 1;
  auto* s = static_cast<unsigned char*>(TSRL_malloc(len));
  if (s == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { TSRL_clear_free(s, len); });
  // The encoder advances the pointer it is given, so s keeps the start of the buffer.
  unsigned char* p = s;
  if (i2d_ASN1_OCTET_STRING(&sig, &p) < 0) return 0;
  int r = RSA_private_encrypt(i, s, sigret, rsa, RSA_PKCS1_PADDING);
  if (r <= 0) return 0;
  *siglen = static_cast<unsigned int>(r);
  return 1;
}

extern "C" int RSA_verify_ASN1_OCTET_STRING(int, const unsigned char* m, unsigned int m_len,
                                            unsigned char* sigbuf, unsigned int siglen, RSA* rsa) {
  if (siglen != static_cast<unsigned int>(RSA_size(rsa)))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_WRONG_SIGNATURE_LENGTH);
  auto* s = static_cast<unsigned char*>(TSRL_malloc(siglen));
  if (s == nullptr) return 0;
  ASN1_OCTET_STRING* sig = nullptr;
  // Captured by reference, sig is freed with the value it has at return, although it is assigned
  // later.
  auto done = tsrl::scope_exit([&] {
    ASN1_OCTET_STRING_free(sig);
    TSRL_clear_free(s, siglen);
  });
  int i = RSA_public_decrypt(static_cast<int>(siglen), sigbuf, s, rsa, RSA_PKCS1_PADDING);
  if (i <= 0) return 0;
  const unsigned char* p = s;
  sig = d2i_ASN1_OCTET_STRING(nullptr, &p, i);
  if (sig == nullptr) return 0;
  // Lengths are compared first so the memcmp never reads past the decoded content.
  if (static_cast<unsigned int>(sig->length) != m_len ||
      (m_len > 0 && std::memcmp(m, sig->data, m_len) != 0))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
  return 1;
}
