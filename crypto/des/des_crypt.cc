// DES_crypt: the password hash into a buffer of the calling task's own, so that concurrent
// tasks of one opener never overwrite each other's result.
#include "internal/oneshot_buf.h"
#include "tessrel/des.h"

static_assert(tsrl::kOneShotBufferSize >= 14);

extern "C" char* DES_crypt(const char* buf, const char* salt) {
  auto* out = reinterpret_cast<char*>(tsrl::oneshot_buffer(tsrl::OneShot::kDesCrypt));
  if (out == nullptr) return nullptr;
  return DES_fcrypt(buf, salt, out);
}
