// The key of a signed public key and challenge, and the base64 text form in which key-generation
// forms send it: one block, no line breaks.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/netscape.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/evp_encode.h"

extern "C" int NETSCAPE_SPKI_set_pubkey(NETSCAPE_SPKI* x, EVP_PKEY* pkey) {
  // Guards against a record without its inner part, where the key is kept.
  if (x == nullptr || x->spkac == nullptr) return 0;
  return X509_PUBKEY_set(&x->spkac->pubkey, pkey);
}

extern "C" EVP_PKEY* NETSCAPE_SPKI_get_pubkey(const NETSCAPE_SPKI* x) {
  if (x == nullptr || x->spkac == nullptr) return nullptr;
  return X509_PUBKEY_get(x->spkac->pubkey);
}

extern "C" NETSCAPE_SPKI* NETSCAPE_SPKI_b64_decode(const char* str, int len) {
  // A len of zero or less means that str is NUL-terminated.
  if (len <= 0) len = static_cast<int>(strlen(str));
  // The decoded bytes take less space than the text, so len + 1 is ample.
  auto* der = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len) + 1));
  if (der == nullptr) return nullptr;
  auto drop_der = tsrl::scope_exit([&] { TSRL_free(der); });
  const int n = EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(str), len);
  // The block decoder takes the text in groups of four characters and returns a negative number
  // for malformed input.
  if (n < 0) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_BASE64_DECODE_ERROR);
  const unsigned char* p = der;
  // n also counts the zero bytes that padding stands for, up to two more than the real data:
  // "AA==" gives 3 for one byte. The decoder takes the true length from the DER itself.
  return d2i_NETSCAPE_SPKI(nullptr, &p, n);
}

extern "C" char* NETSCAPE_SPKI_b64_encode(NETSCAPE_SPKI* x) {
  // The first call just measures, so that both buffers can be sized.
  const int der_len = i2d_NETSCAPE_SPKI(x, nullptr);
  if (der_len <= 0) return nullptr;
  // Four characters for every three bytes begun, and the terminating NUL.
  const size_t text_len = (static_cast<size_t>(der_len) + 2) / 3 * 4 + 1;
  auto* der = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(der_len)));
  auto* text = static_cast<char*>(TSRL_malloc(text_len));
  auto drop_der = tsrl::scope_exit([&] { TSRL_free(der); });
  // Either allocation may have failed. der is released by the scope guard, while text needs
  // freeing by hand because on success it goes to the caller.
  if (der == nullptr || text == nullptr) {
    TSRL_free(text);
    return nullptr;
  }
  unsigned char* p = der;
  // The second encoding has to match the measured length, on which the size of text rests: 10
  // bytes make 4 groups, 16 characters and the NUL, 17 in all.
  if (i2d_NETSCAPE_SPKI(x, &p) != der_len) {
    TSRL_free(text);
    return nullptr;
  }
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), der, der_len);
  return text;
}
