// The PEM signing helpers: a digest over the data, then its signature in base64.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/evp_encode.h"
#include "tessrel/pem.h"

// Hashes data through a digest context and turns the resulting signature into base64 text.
// Initialise, update as often as needed, then finish with the private key.
extern "C" int PEM_SignInit(EVP_MD_CTX* ctx, EVP_MD* type) {
  return EVP_DigestInit_ex(ctx, type, nullptr);
}

extern "C" int PEM_SignUpdate(EVP_MD_CTX* ctx, const unsigned char* d, unsigned int cnt) {
  return EVP_DigestUpdate(ctx, d, cnt);
}

extern "C" int PEM_SignFinal(EVP_MD_CTX* ctx, unsigned char* sigret, unsigned int* siglen,
                             EVP_PKEY* pkey) {
  const int size = EVP_PKEY_get_size(pkey);
  if (size <= 0) return 0;
  const auto room = static_cast<size_t>(size);
  auto* sig = static_cast<unsigned char*>(TSRL_malloc(room));
  if (sig == nullptr) return 0;
  auto free_sig = tsrl::scope_exit([&] { TSRL_free(sig); });
  unsigned int len = 0;
  // The raw signature needs a buffer of its own because sigret receives text: 256 bytes become 344
  // characters plus a terminator, which siglen does not count.
  if (EVP_SignFinal(ctx, sig, &len, pkey) <= 0) return 0;
  *siglen = static_cast<unsigned int>(EVP_EncodeBlock(sigret, sig, static_cast<int>(len)));
  return 1;
}
