// Output buffers for the one-shot digests called without an output buffer, and DES_crypt's
// result. Each task of an
// opener has its own set, so that one task's result is never overwritten by another task's call;
// a second call by the same task of the same function overwrites its earlier result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/wiped.h"

namespace tsrl {

enum class OneShot : uint32_t {
  kMd2,
  kMd4,
  kMd5,
  kSha1Internal,
  kSha1,
  kSha224,
  kSha256,
  kSha384,
  kSha512,
  kHmac,
  kMdc2,
  kDesCrypt,
  kCount
};

// Every buffer holds up to this many bytes.
inline constexpr size_t kOneShotBufferSize = 64;

// The calling task's buffer for `which`, made on first use and freed when the task stops or
// the library is cleaned up; null when it cannot be made.
[[nodiscard]] unsigned char* oneshot_buffer(OneShot which);

// A one-shot digest of n bytes at d in the three steps of a context type, on a state that is
// wiped when it goes out of scope. Without an output buffer the result goes to the calling
// task's buffer for `which`. Null when that buffer cannot be made or a step fails.
template <class Ctx, class Init, class Update, class Final>
unsigned char* oneshot_digest(OneShot which, Init init, Update update, Final final,
                              const unsigned char* d, size_t n, unsigned char* md) {
  if (md == nullptr && (md = oneshot_buffer(which)) == nullptr) return nullptr;
  WipedValue<Ctx> c;
  if (!init(c.get()) || !update(c.get(), d, n) || !final(md, c.get())) return nullptr;
  return md;
}

// Frees the task-local key (TESSREL_cleanup).
void oneshot_buffers_cleanup();

}  // namespace tsrl
