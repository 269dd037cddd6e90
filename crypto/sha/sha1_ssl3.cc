// The SHA-1 half of the SSL 3.0 master-secret hash (RFC 6101 section 5.6.8) and the SHA-1
// one-shot that needs no provider.
#include <cstring>

#include "internal/oneshot_buf.h"
#include "internal/sha.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

// The digest control that carries the SSL 3.0 master secret.
constexpr int kCtrlSsl3MasterSecret = 29;
constexpr int kMasterSecretLen = 48;
// SHA-1 takes 40 pad bytes (RFC 6101 section 5.2.3.1).
constexpr size_t kPadLen = 40;

}  // namespace

extern "C" {

int tsrl_sha1_ctrl(SHA_CTX* c, int cmd, int mslen, void* ms) {
  if (cmd != kCtrlSsl3MasterSecret) return -2;
  if (c == nullptr || mslen != kMasterSecretLen) return 0;
  unsigned char pad[kPadLen];
  tsrl::Wiped<unsigned char, 20> inner;
  std::memset(pad, 0x36, sizeof(pad));
  if (!SHA1_Update(c, ms, kMasterSecretLen) || !SHA1_Update(c, pad, sizeof(pad)) ||
      !SHA1_Final(inner.data(), c))
    return 0;
  if (!SHA1_Init(c)) return 0;
  std::memset(pad, 0x5c, sizeof(pad));
  if (!SHA1_Update(c, ms, kMasterSecretLen) || !SHA1_Update(c, pad, sizeof(pad)) ||
      !SHA1_Update(c, inner.data(), inner.size()))
    return 0;
  return 1;
}

unsigned char* tsrl_sha1(const unsigned char* d, size_t n, unsigned char* md) {
  return tsrl::oneshot_digest<SHA_CTX>(tsrl::OneShot::kSha1Internal, SHA1_Init, SHA1_Update,
                                       SHA1_Final, d, n, md);
}

}  // extern "C"
