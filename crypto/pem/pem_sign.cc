// The digest half of the PEM signing helpers.
#include "tessrel/pem.h"

extern "C" int PEM_SignInit(EVP_MD_CTX* ctx, EVP_MD* type) {
  return EVP_DigestInit_ex(ctx, type, nullptr);
}

extern "C" int PEM_SignUpdate(EVP_MD_CTX* ctx, const unsigned char* d, unsigned int cnt) {
  return EVP_DigestUpdate(ctx, d, cnt);
}
