// The public key in the encoding key exchange sends (a point's octets, the raw X25519 key, the
// DH public value): a provider key's "encoded-pub-key", a legacy key's method controls.
#include <climits>

#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "tessrel/params.h"

namespace {

// The legacy method's control requests that set and get the encoded public key.
constexpr int kCtrlSetEncodedPub = 9;
constexpr int kCtrlGetEncodedPub = 10;

constexpr const char* kEncodedPubKey = "encoded-pub-key";

}  // namespace

extern "C" {

size_t EVP_PKEY_get1_encoded_public_key(EVP_PKEY* pk, unsigned char** ppub) {
  if (pk == nullptr) return 0;
  if (pk->keymgmt != nullptr) {
    size_t size = TSRL_PARAM_UNMODIFIED;
    if (!EVP_PKEY_get_octet_string_param(pk, kEncodedPubKey, nullptr, 0, &size) ||
        size == TSRL_PARAM_UNMODIFIED)
      return 0;
    *ppub = nullptr;
    auto* buf = static_cast<unsigned char*>(TSRL_malloc(size == 0 ? 1 : size));
    if (buf == nullptr) return 0;
    if (!EVP_PKEY_get_octet_string_param(pk, kEncodedPubKey, buf, size, nullptr)) {
      TSRL_free(buf);
      return 0;
    }
    *ppub = buf;
    return size;
  }
  const int rv = evp_pkey_asn1_ctrl(pk, kCtrlGetEncodedPub, 0L, ppub);
  return rv > 0 ? static_cast<size_t>(rv) : 0;
}

int EVP_PKEY_set1_encoded_public_key(EVP_PKEY* pk, const unsigned char* pub, size_t publen) {
  if (pk == nullptr) return 0;
  if (pk->keymgmt != nullptr)
    return EVP_PKEY_set_octet_string_param(pk, kEncodedPubKey, pub, publen);
  if (publen > INT_MAX) return 0;
  return evp_pkey_asn1_ctrl(pk, kCtrlSetEncodedPub, static_cast<long>(publen),
                            const_cast<unsigned char*>(pub)) > 0;
}

}  // extern "C"
