// The SHA-1 and SHA-2 one-shots: one buffer digested through the default library context's
// provider digest of the name. Without an output buffer the result goes to the calling task's
// own buffer of the function.
#include "internal/oneshot_buf.h"
#include "tessrel/evp.h"
#include "tessrel/sha.h"

namespace {

unsigned char* oneshot(const char* name, tsrl::OneShot which, const unsigned char* d, size_t n,
                       unsigned char* md) {
  if (md == nullptr && (md = tsrl::oneshot_buffer(which)) == nullptr) return nullptr;
  return EVP_Q_digest(nullptr, name, nullptr, d, n, md, nullptr) ? md : nullptr;
}

}  // namespace

extern "C" {

unsigned char* SHA1(const unsigned char* d, size_t n, unsigned char* md) {
  return oneshot("SHA1", tsrl::OneShot::kSha1, d, n, md);
}
unsigned char* SHA224(const unsigned char* d, size_t n, unsigned char* md) {
  return oneshot("SHA224", tsrl::OneShot::kSha224, d, n, md);
}
unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) {
  return oneshot("SHA256", tsrl::OneShot::kSha256, d, n, md);
}
unsigned char* SHA384(const unsigned char* d, size_t n, unsigned char* md) {
  return oneshot("SHA384", tsrl::OneShot::kSha384, d, n, md);
}
unsigned char* SHA512(const unsigned char* d, size_t n, unsigned char* md) {
  return oneshot("SHA512", tsrl::OneShot::kSha512, d, n, md);
}

}  // extern "C"
