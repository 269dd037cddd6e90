// Output buffers for the one-shot digests called without an output buffer, and DES_crypt's
// result. Each task of an
// opener has its own set, so that one task's result is never overwritten by another task's call;
// a second call by the same task of the same function overwrites its earlier result.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Frees the task-local key (TESSREL_cleanup).
void oneshot_buffers_cleanup();

}  // namespace tsrl
